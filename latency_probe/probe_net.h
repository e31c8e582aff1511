// The sockets the latency probe measures with, behind a small interface so that the measurement
// loops run against a scripted network in tests. platform_probe_net.cpp holds the real one, on the
// platform layer's sockets; it also turns their failures into the texts the probe prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "latency_probe/ip_address.h"

namespace vexa::platform {
class Processes;
class Sockets;
}  // namespace vexa::platform

namespace vexa::latency_probe {

// A connected stream socket; dropping it closes the socket.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
};

// A raw ICMP (IPv4) or ICMPv6 socket aimed at one target. Errors are the sockets error numbers.
class IcmpSocket {
 public:
  virtual ~IcmpSocket() = default;
  // Sends one datagram to the target, port 0.
  [[nodiscard]] virtual std::expected<void, int> send(std::span<const std::uint8_t> datagram) = 0;
  // Receives one datagram, waiting at most the receive time-out; an IPv4 datagram starts with the
  // IP header. A datagram larger than `buffer` is an error, never silently cut.
  [[nodiscard]] virtual std::expected<std::size_t, int> receive(std::span<std::uint8_t> buffer) = 0;
};

class ProbeNet {
 public:
  virtual ~ProbeNet() = default;

  // Creates a stream socket of the target's family and connects it within `timeout_ms`. The error
  // is the text for the failure line: the system message with " (os error N)", or
  // "connection timed out".
  [[nodiscard]] virtual std::expected<std::unique_ptr<TcpConnection>, std::string> tcp_connect(
      const IpAddress& target, std::uint16_t port, std::uint64_t timeout_ms) = 0;

  // Opens the raw socket of the target's family with the given receive time-out (at least 1 ms).
  // The error is the complete set-up failure line, without its line feed.
  [[nodiscard]] virtual std::expected<std::unique_ptr<IcmpSocket>, std::string> open_icmp(
      const IpAddress& target, std::uint32_t receive_timeout_ms) = 0;

  [[nodiscard]] virtual std::uint32_t process_id() = 0;
};

// The platform's sockets; the process id is the current process's.
[[nodiscard]] std::unique_ptr<ProbeNet> make_platform_probe_net(std::shared_ptr<platform::Sockets> sockets,
                                                                std::shared_ptr<platform::Processes> processes);

}  // namespace vexa::latency_probe
