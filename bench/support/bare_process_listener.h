#pragma once
// The benchmarks' bare peer of the host's process feed: a listener on the kernel's process-event
// connector, filtered in the kernel as the feed filters it (exec and exit of whole processes), on
// a thread of its own, that does the least work a listener can for every exec and reports the CPU
// time of its thread. The connector needs CAP_NET_ADMIN (root).

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "bench/support/process_events.h"

namespace vexa::bench {

// A listener on the kernel's process-event connector, on a thread of its own, that does `work` for
// every exec of a whole process and reports the CPU time of its thread.
class BareListener {
 public:
  enum class Work : std::uint8_t { ProgramPath, HostReads };

  explicit BareListener(Work work) : work_(work) {}
  BareListener(const BareListener&) = delete;
  BareListener& operator=(const BareListener&) = delete;
  ~BareListener() { stop(); }

  // False when the connector is refused (no CAP_NET_ADMIN).
  bool start() {
    socket_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (socket_ < 0) return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // The kernel filter the host's feed uses: exec and exit of thread-group leaders only.
    constexpr std::uint32_t kEventAt = NLMSG_LENGTH(0) + offsetof(cn_msg, data) + offsetof(proc_event, what);
    constexpr std::uint32_t kPidAt = NLMSG_LENGTH(0) + offsetof(cn_msg, data) + offsetof(proc_event, event_data);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kEventAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXEC), 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(proc_event::PROC_EVENT_EXIT), 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPidAt + 4),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kPidAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::setsockopt(socket_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return false;
    const int bytes = 4 << 20;
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      (void)::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    const timeval wake{0, 100'000};  // so that the thread sees its stop
    (void)::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    if (!listen_to_process_events(socket_)) return false;
    thread_ = std::thread([this] { listen_loop(); });
    return true;
  }

  // The thread's CPU time from now on is what `cpu_ns_since_mark` reports.
  void mark() { mark_requested_ = true; }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  [[nodiscard]] std::uint64_t cpu_ns_since_mark() const { return cpu_at_end_ns_ - cpu_at_mark_ns_; }

 private:
  static std::uint64_t thread_cpu_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
  }

  void on_exec(std::uint32_t pid) {
    char path[48];
    char buffer[PATH_MAX];
    if (work_ == Work::HostReads) {
      for (const char* file : {"environ", "stat"}) {
        std::snprintf(path, sizeof path, "/proc/%u/%s", pid, file);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)!::read(fd, buffer, sizeof buffer);
        ::close(fd);
      }
    }
    std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
    (void)!::readlink(path, buffer, sizeof buffer);
  }

  void listen_loop() {
    alignas(nlmsghdr) std::uint8_t buffer[4096];
    while (!stopping_) {
      if (mark_requested_.exchange(false)) cpu_at_mark_ns_ = thread_cpu_ns();
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      auto remaining = static_cast<unsigned>(got);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
        const auto* message = static_cast<const cn_msg*>(NLMSG_DATA(h));
        if (message->len < sizeof(proc_event)) continue;
        proc_event event{};
        std::memcpy(&event, message->data, sizeof event);
        if (event.what == proc_event::PROC_EVENT_EXEC)
          on_exec(static_cast<std::uint32_t>(event.event_data.exec.process_tgid));
      }
    }
    cpu_at_end_ns_ = thread_cpu_ns();
  }

  Work work_;
  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> mark_requested_{false};
  std::uint64_t cpu_at_mark_ns_ = 0;  // written by the listener thread, read after it is joined
  std::uint64_t cpu_at_end_ns_ = 0;
};

}  // namespace vexa::bench
