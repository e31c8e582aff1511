#include "libs/platform/host/host_sockets.h"

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/unique_fd.h"

// Loopback only. Raw ICMP sockets receive every ICMP datagram of the machine, including other
// programs' pings, so the ICMP tests read past foreign datagrams to the one they are about.

namespace vexa::platform::host {
namespace {

constexpr Ipv4Address kLoopback4{127, 0, 0, 1};
constexpr Ipv6Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A TCP listener on the loopback address of `domain`, port chosen by the system.
struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Listener listen_on_loopback(int domain, int backlog) {
  Listener listener{UniqueFd(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))};
  if (!listener.fd.valid()) return listener;
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (domain == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof(sockaddr_in6);
  }
  if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
      ::listen(listener.fd.get(), backlog) != 0 ||
      ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&storage), &size) != 0) {
    listener.fd = UniqueFd();
    return listener;
  }
  listener.port = ntohs(domain == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return listener;
}

// A loopback port nothing listens on: bound for a moment to get a free number, then closed.
std::uint16_t closed_port(int domain) {
  Listener listener = listen_on_loopback(domain, 1);
  return listener.port;
}

bool can_open_raw_icmp() {
  UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  return fd.valid();
}

bool has_ipv6_loopback() { return listen_on_loopback(AF_INET6, 1).fd.valid(); }

std::string kernel_message(int code) {
  char buffer[256];
  return ::strerror_r(code, buffer, sizeof buffer);
}

// An ICMP echo request with `payload_bytes` of data. IPv4 carries the Internet checksum; the
// kernel fills in the ICMPv6 one.
std::vector<std::uint8_t> echo_request(AddressFamily family, std::uint16_t identifier, std::size_t payload_bytes) {
  std::vector<std::uint8_t> datagram(8 + payload_bytes, 0);
  datagram[0] = family == AddressFamily::Inet ? 8 : 128;
  datagram[4] = static_cast<std::uint8_t>(identifier >> 8);
  datagram[5] = static_cast<std::uint8_t>(identifier);
  if (family == AddressFamily::Inet) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < datagram.size(); i += 2)
      sum += static_cast<std::uint32_t>(datagram[i] << 8 | (i + 1 < datagram.size() ? datagram[i + 1] : 0));
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    const auto checksum = static_cast<std::uint16_t>(~sum);
    datagram[2] = static_cast<std::uint8_t>(checksum >> 8);
    datagram[3] = static_cast<std::uint8_t>(checksum);
  }
  return datagram;
}

std::uint16_t test_identifier() { return static_cast<std::uint16_t>(::getpid() ^ 0x5a5a); }

struct IcmpHeader {
  std::uint8_t type = 0;
  std::uint16_t identifier = 0;
};

// The ICMP header of a received datagram: after the IP header for IPv4, at the start for ICMPv6.
std::optional<IcmpHeader> icmp_header(AddressFamily family, std::span<const std::uint8_t> data) {
  const std::size_t offset = family == AddressFamily::Inet && !data.empty() ? (data[0] & 0x0f) * 4u : 0;
  if (data.size() < offset + 8) return std::nullopt;
  return IcmpHeader{data[offset], static_cast<std::uint16_t>(data[offset + 4] << 8 | data[offset + 5])};
}

TEST(HostSockets, TcpConnectToListeningLoopbackPortConnects) {
  Listener listener = listen_on_loopback(AF_INET, 8);
  ASSERT_TRUE(listener.fd.valid());
  HostSockets sockets;
  auto connection = sockets.tcp_connect(kLoopback4, listener.port, 1000);
  ASSERT_TRUE(connection.has_value()) << connection.error().error.message;
  UniqueFd accepted(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  EXPECT_TRUE(accepted.valid()) << "the listener has no connection to accept";
}

TEST(HostSockets, TcpConnectToClosedPortFailsWithConnectionRefused) {
  HostSockets sockets;
  struct Case {
    const char* name;
    int domain;
    IpAddress target;
  };
  const Case cases[] = {{"ipv4", AF_INET, kLoopback4}, {"ipv6", AF_INET6, kLoopback6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.domain == AF_INET6 && !has_ipv6_loopback()) continue;
    auto connection = sockets.tcp_connect(c.target, closed_port(c.domain), 1000);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), (TcpConnectError{TcpConnectError::Kind::Failed,
                                                   SocketError{ECONNREFUSED, kernel_message(ECONNREFUSED)}}));
    EXPECT_EQ(connection.error().error.message, "Connection refused");
  }
}

TEST(HostSockets, TcpConnectThatNeverCompletesTimesOut) {
  // A listener that accepts nothing: once its queue is full the kernel drops further handshakes,
  // so a connect stays pending until the time-out.
  Listener listener = listen_on_loopback(AF_INET, 0);
  ASSERT_TRUE(listener.fd.valid());
  HostSockets sockets;
  std::vector<std::unique_ptr<TcpConnection>> queued;
  std::optional<TcpConnectError> failure;
  for (int attempt = 0; attempt < 16 && !failure; ++attempt) {
    auto connection = sockets.tcp_connect(kLoopback4, listener.port, 100);
    if (connection) {
      queued.push_back(std::move(*connection));
    } else {
      failure = connection.error();
    }
  }
  ASSERT_TRUE(failure.has_value()) << "every connect completed";
  EXPECT_EQ(*failure, (TcpConnectError{TcpConnectError::Kind::TimedOut, {}}));
}

TEST(HostSockets, OpeningIcmpSocketWithoutRawSocketRightFailsAtCreate) {
  HostSockets sockets;
  std::optional<std::expected<std::unique_ptr<IcmpEchoSocket>, IcmpSocketError>> opened;
  // Capabilities belong to a thread: this one gives up CAP_NET_RAW, the test process keeps it.
  std::thread without_raw([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, 2> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return;
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    if (::syscall(SYS_capset, &header, data.data()) != 0) return;
    opened = sockets.open_icmp_echo(AddressFamily::Inet, 500);
  });
  without_raw.join();
  ASSERT_TRUE(opened.has_value()) << "could not drop CAP_NET_RAW";
  ASSERT_FALSE(opened->has_value());
  EXPECT_EQ(opened->error(),
            (IcmpSocketError{IcmpSocketError::Step::Create, SocketError{EPERM, "Operation not permitted"}}));
}

TEST(HostSockets, OpeningIcmpSocketOfUnknownFamilyFailsAtCreate) {
  HostSockets sockets;
  auto opened = sockets.open_icmp_echo(static_cast<AddressFamily>(99), 500);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(),
            (IcmpSocketError{IcmpSocketError::Step::Create, SocketError{EAFNOSUPPORT, kernel_message(EAFNOSUPPORT)}}));
}

TEST(HostSockets, IcmpReceiveWithNothingArrivingTimesOut) {
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  HostSockets sockets;
  auto socket = sockets.open_icmp_echo(AddressFamily::Inet, 20);
  ASSERT_TRUE(socket.has_value());
  std::array<std::uint8_t, 1024> buffer{};
  // A raw socket sees every ICMP datagram of the machine: replies and oversized replies that
  // neighbouring tests cause are read past until nothing arrives.
  std::optional<SocketError> failure;
  for (int datagram = 0; datagram < 100 && !failure; ++datagram) {
    auto received = (*socket)->receive_from(buffer);
    if (!received && received.error().code != EMSGSIZE) failure = received.error();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, (SocketError{EAGAIN, "Resource temporarily unavailable"}));
}

TEST(HostSockets, IcmpSendOfDatagramLargerThanAnIpPacketFails) {
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  HostSockets sockets;
  auto socket = sockets.open_icmp_echo(AddressFamily::Inet, 20);
  ASSERT_TRUE(socket.has_value());
  const auto request = echo_request(AddressFamily::Inet, test_identifier(), 70000);
  auto sent = (*socket)->send_to(request, kLoopback4);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), (SocketError{EMSGSIZE, "Message too long"}));
}

TEST(HostSockets, IcmpReplyLargerThanBufferIsAnErrorNotCut) {
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  HostSockets sockets;
  auto socket = sockets.open_icmp_echo(AddressFamily::Inet, 1000);
  ASSERT_TRUE(socket.has_value());
  ASSERT_TRUE((*socket)->send_to(echo_request(AddressFamily::Inet, test_identifier(), 1200), kLoopback4));
  std::array<std::uint8_t, 1024> buffer{};
  std::optional<SocketError> failure;
  for (int datagram = 0; datagram < 100 && !failure; ++datagram) {
    auto received = (*socket)->receive_from(buffer);
    if (!received) failure = received.error();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, (SocketError{EMSGSIZE, "Message too long"}));
}

// The machine's own echo requests never reach the socket: the first datagram carrying this test's
// identifier is the loopback's reply, from the loopback address.
TEST(HostSockets, IcmpEchoOverLoopbackDeliversTheReplyNotOwnRequest) {
  if (!can_open_raw_icmp()) GTEST_SKIP() << "raw ICMP sockets need CAP_NET_RAW";
  struct Case {
    const char* name;
    AddressFamily family;
    IpAddress target;
    std::uint8_t reply_type;
  };
  const Case cases[] = {{"ipv4", AddressFamily::Inet, kLoopback4, 0}, {"ipv6", AddressFamily::Inet6, kLoopback6, 129}};
  HostSockets sockets;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.family == AddressFamily::Inet6 && !has_ipv6_loopback()) continue;
    auto socket = sockets.open_icmp_echo(c.family, 1000);
    ASSERT_TRUE(socket.has_value()) << socket.error().error.message;
    const std::uint16_t identifier = test_identifier();
    ASSERT_TRUE((*socket)->send_to(echo_request(c.family, identifier, 8), c.target));
    std::array<std::uint8_t, 1024> buffer{};
    std::optional<IcmpHeader> ours;
    for (int datagram = 0; datagram < 100 && !ours; ++datagram) {
      auto received = (*socket)->receive_from(buffer);
      // A raw socket sees every ICMP datagram of the machine: one longer than this buffer is
      // another test's (this request's reply carries 8 bytes).
      if (!received && received.error().code == EMSGSIZE) continue;
      ASSERT_TRUE(received.has_value()) << received.error().message;
      const auto header = icmp_header(c.family, std::span<const std::uint8_t>(buffer.data(), received->bytes));
      if (header && header->identifier == identifier) {
        ours = header;
        EXPECT_EQ(received->sender, c.target);
      }
    }
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->type, c.reply_type);
  }
}

}  // namespace
}  // namespace vexa::platform::host
