// The latency probe's real sockets on this machine: TCP connect with a deadline, and raw ICMP and
// ICMPv6 sockets. Error numbers and texts are this machine's.
#include "latency_probe/probe_net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vexa::latency_probe {
namespace {

class SocketFd {
 public:
  explicit SocketFd(int fd = -1) noexcept : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketFd& operator=(SocketFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string system_message(int code) {
  char buffer[256];
  return ::strerror_r(code, buffer, sizeof buffer);  // GNU form: returns the message
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", system_message(code), code);
}

// The socket address of the target with the given port; IPv6 with flow information and scope id 0.
std::pair<sockaddr_storage, socklen_t> socket_address(const IpAddress& target, std::uint16_t port) {
  sockaddr_storage storage{};
  if (const auto* v4 = std::get_if<Ipv4Address>(&target)) {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    std::memcpy(&address->sin_addr, v4->data(), v4->size());
    return {storage, sizeof(sockaddr_in)};
  }
  const auto& v6 = std::get<Ipv6Address>(target);
  auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
  address->sin6_family = AF_INET6;
  address->sin6_port = htons(port);
  std::memcpy(&address->sin6_addr, v6.data(), v6.size());
  return {storage, sizeof(sockaddr_in6)};
}

bool set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

class SystemTcpConnection final : public TcpConnection {
 public:
  explicit SystemTcpConnection(SocketFd fd) : fd_(std::move(fd)) {}

 private:
  SocketFd fd_;
};

class SystemIcmpSocket final : public IcmpSocket {
 public:
  SystemIcmpSocket(SocketFd fd, sockaddr_storage destination, socklen_t destination_size)
      : fd_(std::move(fd)), destination_(destination), destination_size_(destination_size) {}

  std::expected<void, int> send(std::span<const std::uint8_t> datagram) override {
    const ssize_t sent =
        ::sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&destination_), destination_size_);
    if (sent < 0) return std::unexpected(errno);
    return {};
  }

  std::expected<std::size_t, int> receive(std::span<std::uint8_t> buffer) override {
    sockaddr_storage sender{};
    socklen_t sender_size = sizeof sender;
    // MSG_TRUNC reports the datagram's real length: a longer one fails like a too-small buffer
    // on Windows instead of being judged from its first bytes.
    const ssize_t received = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (received < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(received) > buffer.size()) return std::unexpected(EMSGSIZE);
    return static_cast<std::size_t>(received);
  }

 private:
  SocketFd fd_;
  sockaddr_storage destination_;
  socklen_t destination_size_;
};

// A Linux raw ICMP socket also receives this host's own outgoing echo requests (seen on loopback),
// which a Windows raw socket never delivers. Only echo requests are filtered out: foreign replies
// and ICMP errors still arrive and decide an attempt.
std::expected<void, std::string> filter_echo_requests(int fd, bool ipv6) {
  if (!ipv6) {
    icmp_filter filter{};
    filter.data = 1u << ICMP_ECHO;  // a set bit drops that ICMP type
    if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
      return std::unexpected(fmt::format("setsockopt ICMP_FILTER failed: WSA error {}", errno));
    }
    return {};
  }
  icmp6_filter filter{};
  ICMP6_FILTER_SETPASSALL(&filter);
  ICMP6_FILTER_SETBLOCK(ICMP6_ECHO_REQUEST, &filter);
  if (::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
    return std::unexpected(fmt::format("setsockopt ICMP6_FILTER failed: WSA error {}", errno));
  }
  return {};
}

class SystemProbeNet final : public ProbeNet {
 public:
  std::expected<std::unique_ptr<TcpConnection>, std::string> tcp_connect(
      const IpAddress& target, std::uint16_t port, std::uint64_t timeout_ms) override {
    const auto [address, address_size] = socket_address(target, port);
    SocketFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.valid()) return std::unexpected(os_error_text(errno));
    if (!set_blocking(fd.get(), false)) return std::unexpected(os_error_text(errno));
    const int connected =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_size);
    const int connect_error = connected == 0 ? 0 : errno;
    if (!set_blocking(fd.get(), true)) return std::unexpected(os_error_text(errno));
    if (connect_error != 0 && connect_error != EINPROGRESS) {
      return std::unexpected(os_error_text(connect_error));
    }
    if (connect_error == EINPROGRESS) {
      if (auto waited = wait_for_connect(fd.get(), timeout_ms); !waited) {
        return std::unexpected(waited.error());
      }
    }
    return std::make_unique<SystemTcpConnection>(std::move(fd));
  }

  std::expected<std::unique_ptr<IcmpSocket>, std::string> open_icmp(
      const IpAddress& target, std::uint32_t receive_timeout_ms) override {
    const bool ipv6 = is_ipv6(target);
    SocketFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                         ipv6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP));
    if (!fd.valid()) {
      const int code = errno;
      return std::unexpected(fmt::format("failed to create raw socket: {} (0x{:08X})",
                                         system_message(code), static_cast<unsigned>(code)));
    }
    if (auto filtered = filter_echo_requests(fd.get(), ipv6); !filtered) {
      return std::unexpected(filtered.error());
    }
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(receive_timeout_ms / 1000);
    timeout.tv_usec = static_cast<suseconds_t>(receive_timeout_ms % 1000 * 1000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
      return std::unexpected(fmt::format("setsockopt SO_RCVTIMEO failed: WSA error {}", errno));
    }
    const auto [destination, destination_size] = socket_address(target, 0);
    return std::make_unique<SystemIcmpSocket>(std::move(fd), destination, destination_size);
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }

 private:
  // Waits for the pending connect to finish: writable (connected or failed) or an error, within
  // the time-out split into whole seconds (capped at 2147483647) and microseconds.
  static std::expected<void, std::string> wait_for_connect(int fd, std::uint64_t timeout_ms) {
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(std::min<std::uint64_t>(timeout_ms / 1000, 2147483647));
    timeout.tv_nsec = static_cast<long>(timeout_ms % 1000 * 1'000'000);
    pollfd waited{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::ppoll(&waited, 1, &timeout, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return std::unexpected(os_error_text(errno));
    if (ready == 0) return std::unexpected(std::string("connection timed out"));
    // Linux reports a failed connect as writable too, so the pending error is always asked for.
    int pending = 0;
    socklen_t pending_size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &pending_size) != 0) {
      return std::unexpected(os_error_text(errno));
    }
    if (pending != 0) return std::unexpected(os_error_text(pending));
    return {};
  }
};

}  // namespace

std::unique_ptr<ProbeNet> make_system_probe_net() { return std::make_unique<SystemProbeNet>(); }

}  // namespace vexa::latency_probe
