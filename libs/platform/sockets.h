#pragma once
// Windows Sockets 2.2 as round-trip measurements use it: a TCP connect bounded by a deadline, and
// raw ICMP (IPv4, protocol 1) and ICMPv6 (protocol 58) sockets that send and receive one echo
// datagram per call under a receive time-out.
//
// A raw ICMP socket receives the replies and ICMP errors that reach the machine, never the
// machine's own outgoing echo requests: whatever arrives first is the next datagram received.
//
// A failed call reports the sockets error number (what WSAGetLastError gives right after it) with
// the system's message text for that number. The implementation fixes the numbering: on this
// machine it is the kernel's own error numbers and texts (host/host_sockets.h), so that what a
// program prints names the real failure.
//
// Thread-safe: the facility keeps no state. A socket object is used by one thread at a time;
// destroying it closes the socket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "libs/platform/ip_address.h"

namespace vexa::platform {

struct SocketError {
  std::uint32_t code = 0;
  std::string message;
  friend bool operator==(const SocketError&, const SocketError&) = default;
};

template <typename T>
using SocketResult = std::expected<T, SocketError>;

// A connected TCP socket in blocking mode.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
};

struct TcpConnectError {
  enum class Kind : std::uint8_t {
    Failed,    // creating the socket, connecting or waiting failed, or the pending socket error
    TimedOut,  // the connect was still pending when the time-out ran out; `error` is empty
  };
  Kind kind = Kind::Failed;
  SocketError error;
  friend bool operator==(const TcpConnectError&, const TcpConnectError&) = default;
};

struct ReceivedDatagram {
  std::size_t bytes = 0;
  IpAddress sender;
};

// A raw ICMP or ICMPv6 socket.
class IcmpEchoSocket {
 public:
  virtual ~IcmpEchoSocket() = default;
  // sendto: the whole datagram (ICMP header and data) to `destination` with port 0 (IPv6: flow
  // information 0, scope id 0).
  [[nodiscard]] virtual SocketResult<void> send_to(std::span<const std::uint8_t> datagram,
                                                   const IpAddress& destination) = 0;
  // recvfrom: one datagram, waiting at most the receive time-out; its running out is an error. An
  // IPv4 datagram begins with its IP header, an ICMPv6 one with the ICMPv6 header. A datagram
  // larger than `buffer` is an error, as on Windows, never silently cut.
  [[nodiscard]] virtual SocketResult<ReceivedDatagram> receive_from(std::span<std::uint8_t> buffer) = 0;
};

struct IcmpSocketError {
  enum class Step : std::uint8_t {
    Create,          // socket()
    ReceiveFilter,   // keeping the machine's own echo requests out, where the system does not
    ReceiveTimeout,  // setsockopt SO_RCVTIMEO
  };
  Step step = Step::Create;
  SocketError error;
  friend bool operator==(const IcmpSocketError&, const IcmpSocketError&) = default;
};

class Sockets {
 public:
  virtual ~Sockets() = default;

  // Creates a stream socket of the target's family, not inherited by child processes; switches it
  // to non-blocking, starts the connect and switches it back to blocking; a connect that would
  // block is waited for (writable or an error) for at most `timeout_ms`, taken as whole seconds
  // (capped at 2147483647) and the rest; then the socket's pending error decides.
  [[nodiscard]] virtual std::expected<std::unique_ptr<TcpConnection>, TcpConnectError> tcp_connect(
      const IpAddress& target, std::uint16_t port, std::uint64_t timeout_ms) = 0;

  // Opens a raw socket of `family` with the ICMP protocol of that family and sets its receive
  // time-out (0 waits without limit, as on Windows).
  [[nodiscard]] virtual std::expected<std::unique_ptr<IcmpEchoSocket>, IcmpSocketError> open_icmp_echo(
      AddressFamily family, std::uint32_t receive_timeout_ms) = 0;
};

}  // namespace vexa::platform
