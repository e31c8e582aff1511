#pragma once
// Windows Sockets on this machine: real kernel sockets. Error numbers and message texts are the
// kernel's (111 "Connection refused"), not the WSA numbers Windows would give.
//
// Raw ICMP sockets need CAP_NET_RAW; without it opening one fails at the Create step with 1
// ("Operation not permitted"). A Linux raw ICMP socket also receives the machine's own outgoing
// echo requests (they are seen on loopback), which Windows never delivers, so opening one sets a
// receive filter dropping echo requests (ICMP type 8, ICMPv6 type 128): foreign replies and ICMP
// errors still arrive.
//
// Thread-safe: holds nothing.

#include <memory>

#include "libs/platform/sockets.h"

namespace vexa::platform::host {

class HostSockets final : public Sockets {
 public:
  std::expected<std::unique_ptr<TcpConnection>, TcpConnectError> tcp_connect(const IpAddress& target,
                                                                             std::uint16_t port,
                                                                             std::uint64_t timeout_ms) override;
  std::expected<std::unique_ptr<IcmpEchoSocket>, IcmpSocketError> open_icmp_echo(
      AddressFamily family, std::uint32_t receive_timeout_ms) override;
};

[[nodiscard]] std::unique_ptr<Sockets> make_sockets();

}  // namespace vexa::platform::host
