#pragma once
// The kernel's process events (the proc connector) as the benchmarks' bare peers receive them:
// the subscription a peer's own connector socket sends once it is bound to the events' group.

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace vexa::bench {

// Asks the kernel to send every process event to `socket`; false when the request cannot be sent.
inline bool listen_to_process_events(int socket) {
  alignas(nlmsghdr) std::uint8_t listen[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
  auto* header = reinterpret_cast<nlmsghdr*>(listen);
  header->nlmsg_len = sizeof listen;
  header->nlmsg_type = NLMSG_DONE;
  auto* message = static_cast<cn_msg*>(NLMSG_DATA(header));
  message->id.idx = CN_IDX_PROC;
  message->id.val = CN_VAL_PROC;
  message->len = sizeof(proc_cn_mcast_op);
  const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
  std::memcpy(message->data, &op, sizeof op);
  return ::send(socket, listen, sizeof listen, 0) >= 0;
}

}  // namespace vexa::bench
