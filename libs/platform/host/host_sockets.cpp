/*
 * Opens TCP connections with a time limit and raw ICMP sockets for echo traffic, straight on the
 * kernel's socket calls. Addresses go through socket_address on the way in and address_of on the
 * way out, and a failed call's errno is turned into a number with its message text. A descriptor
 * is held by a UniqueFd from its creation and moves into the returned object only after the whole
 * setup has worked. TCP failures tell a timeout from other errors; ICMP failures name the setup
 * step that failed.
 */
#include "libs/platform/host/host_sockets.h"

#include <fcntl.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

// The GNU strerror_r may return a constant string and leave the buffer untouched, so its return
// value is used and not the buffer.
SocketError socket_error(int code) {
  char buffer[256];
  return SocketError{static_cast<std::uint32_t>(code), ::strerror_r(code, buffer, sizeof buffer)};  // GNU form
}

TcpConnectError connect_failure(int code) { return TcpConnectError{TcpConnectError::Kind::Failed, socket_error(code)}; }

// Room for either family, with the length that belongs to the one filled in; both are passed to
// the kernel together.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

// IPv6 with flow information and scope id 0.
SocketAddress socket_address(const IpAddress& address, std::uint16_t port) {
  SocketAddress result;
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) {
    auto* in = reinterpret_cast<sockaddr_in*>(&result.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    // The address bytes are already in network order and are copied as they are; only the port
    // needs htons.
    std::memcpy(&in->sin_addr, v4->data(), v4->size());
    result.size = sizeof(sockaddr_in);
    return result;
  }
  const auto& v6 = std::get<Ipv6Address>(address);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, v6.data(), v6.size());
  result.size = sizeof(sockaddr_in6);
  return result;
}

// Any family other than AF_INET6 is read as IPv4, so call it only with an address from an IPv4 or
// IPv6 socket.
IpAddress address_of(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    Ipv6Address bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, bytes.size());
    return bytes;
  }
  Ipv4Address bytes{};
  std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, bytes.size());
  return bytes;
}

// Reads the flags first and changes one bit, so that the descriptor's other status flags survive.
bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// Waits for a pending connect to finish: writable (connected or failed) or an error.
std::expected<void, TcpConnectError> wait_for_connect(int fd, std::uint64_t timeout_ms) {
  timespec timeout{};
  // Splits the milliseconds: 2500 gives 2 s and 500,000,000 ns. The cap keeps a huge timeout
  // within a 32-bit time_t, and the remainder stays below one second as ppoll demands.
  timeout.tv_sec = static_cast<time_t>(std::min<std::uint64_t>(timeout_ms / 1000, 2147483647));
  timeout.tv_nsec = static_cast<long>(timeout_ms % 1000 * 1'000'000);
  pollfd waited{fd, POLLOUT, 0};
  int ready;
  do {
    // A signal that interrupts the wait says nothing about the connect, so the wait is taken up
    // again.
    ready = ::ppoll(&waited, 1, &timeout, nullptr);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return std::unexpected(connect_failure(errno));
  // No event within the time is the one case reported as TimedOut, with no error number; a timeout
  // of 0 only checks the present state.
  if (ready == 0) return std::unexpected(TcpConnectError{TcpConnectError::Kind::TimedOut, {}});
  // Linux reports a failed connect as writable too, so the pending error is always asked for.
  int pending = 0;
  socklen_t pending_size = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pending_size) != 0) {
    return std::unexpected(connect_failure(errno));
  }
  // The kernel's reason for the failed connect, for example 111 for a refused one, arrives here
  // and not in errno.
  if (pending != 0) return std::unexpected(connect_failure(pending));
  return {};
}

// Holds the connected descriptor for the life of the object and adds no operations of its own.
class HostTcpConnection final : public TcpConnection {
 public:
  explicit HostTcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

class HostIcmpEchoSocket final : public IcmpEchoSocket {
 public:
  explicit HostIcmpEchoSocket(UniqueFd fd) : fd_(std::move(fd)) {}

  SocketResult<void> send_to(std::span<const std::uint8_t> datagram, const IpAddress& destination) override {
    // ICMP has no ports, so the port is 0.
    const auto address = socket_address(destination, 0);
    const ssize_t sent = ::sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&address.storage), address.size);
    if (sent < 0) return std::unexpected(socket_error(errno));
    return {};
  }

  // Waits until a datagram arrives or the receive timeout set by open_icmp_echo runs out, which
  // comes back as an EAGAIN error. On an IPv4 raw socket the data begins with the IP header; on an
  // ICMPv6 one it begins with the ICMP header.
  SocketResult<ReceivedDatagram> receive_from(std::span<std::uint8_t> buffer) override {
    sockaddr_storage sender{};
    socklen_t sender_size = sizeof sender;
    // MSG_TRUNC reports the datagram's real length: a longer one fails like a too-small buffer
    // on Windows instead of being judged from its first bytes.
    const ssize_t received = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) return std::unexpected(socket_error(errno));
    // With a 1024-byte buffer and a 1500-byte datagram the call returns 1500, and the datagram is
    // refused. Past this check the size is within the buffer.
    if (static_cast<std::size_t>(received) > buffer.size()) return std::unexpected(socket_error(EMSGSIZE));
    return ReceivedDatagram{static_cast<std::size_t>(received), address_of(sender)};
  }

 private:
  UniqueFd fd_;
};

// Drops the echo requests (set bits of the ICMP filter, the blocked types of the ICMPv6 one).
bool filter_echo_requests(int fd, bool ipv6) {
  if (!ipv6) {
    icmp_filter filter{};
    // One bit for each type: echo request is type 8, so the mask is 1 << 8 = 256.
    filter.data = 1u << ICMP_ECHO;
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
  }
  icmp6_filter filter{};
  // Must come before the block below, because it resets the whole filter.
  ICMP6_FILTER_SETPASSALL(&filter);
  ICMP6_FILTER_SETBLOCK(ICMP6_ECHO_REQUEST, &filter);
  return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

IcmpSocketError icmp_failure(IcmpSocketError::Step step, int code) { return IcmpSocketError{step, socket_error(code)}; }

}  // namespace

// Makes the socket non-blocking for the connect alone, so that wait_for_connect can limit the
// time, and hands back a blocking one. On any failure no connection is returned.
std::expected<std::unique_ptr<TcpConnection>, TcpConnectError> HostSockets::tcp_connect(const IpAddress& target,
                                                                                        std::uint16_t port,
                                                                                        std::uint64_t timeout_ms) {
  const auto address = socket_address(target, port);
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd.valid()) return std::unexpected(connect_failure(errno));
  if (!set_blocking(fd.get(), false)) return std::unexpected(connect_failure(errno));
  const int connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.size);
  // errno is saved at once, as the fcntl calls in set_blocking may overwrite it.
  const int connect_error = connected == 0 ? 0 : errno;
  if (!set_blocking(fd.get(), true)) return std::unexpected(connect_failure(errno));
  // EINPROGRESS means the connect is under way; any other error is final. A connect that succeeded
  // at once skips the wait.
  if (connect_error != 0 && connect_error != EINPROGRESS) return std::unexpected(connect_failure(connect_error));
  if (connect_error == EINPROGRESS) {
    if (auto waited = wait_for_connect(fd.get(), timeout_ms); !waited) return std::unexpected(waited.error());
  }
  return std::make_unique<HostTcpConnection>(std::move(fd));
}

std::expected<std::unique_ptr<IcmpEchoSocket>, IcmpSocketError> HostSockets::open_icmp_echo(
    AddressFamily family, std::uint32_t receive_timeout_ms) {
  using Step = IcmpSocketError::Step;
  // Other families are refused before a socket is made, since the code below treats everything but
  // Inet6 as IPv4.
  if (family != AddressFamily::Inet && family != AddressFamily::Inet6) {
    return std::unexpected(icmp_failure(Step::Create, EAFNOSUPPORT));
  }
  const bool ipv6 = family == AddressFamily::Inet6;
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP));
  if (!fd.valid()) return std::unexpected(icmp_failure(Step::Create, errno));
  if (!filter_echo_requests(fd.get(), ipv6)) return std::unexpected(icmp_failure(Step::ReceiveFilter, errno));
  timeval timeout{};
  // 1500 ms gives 1 s and 500,000 µs. A timeout of 0 means no limit to the kernel, so receive_from
  // would then block until something arrives.
  timeout.tv_sec = static_cast<time_t>(receive_timeout_ms / 1000);
  timeout.tv_usec = static_cast<suseconds_t>(receive_timeout_ms % 1000 * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return std::unexpected(icmp_failure(Step::ReceiveTimeout, errno));
  }
  return std::make_unique<HostIcmpEchoSocket>(std::move(fd));
}

std::unique_ptr<Sockets> make_sockets() { return std::make_unique<HostSockets>(); }

}  // namespace vexa::platform::host
