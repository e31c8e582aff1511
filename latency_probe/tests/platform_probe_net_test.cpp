// The probe's network over a scripted platform sockets facility: what reaches the facility and
// which text each of its failures becomes.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "latency_probe/probe_net.h"
#include "libs/platform/sockets.h"

namespace vexa::latency_probe {
namespace {

using platform::IcmpSocketError;
using platform::SocketError;
using platform::TcpConnectError;
using Bytes = std::vector<std::uint8_t>;

// Stands in for the platform's sockets. Calls are recorded, and their outcomes come from the
// failure fields or from the queues, which need one entry per send or receive because they are
// read without checking for empty.
class ScriptedSockets final : public platform::Sockets {
 public:
  struct Sent {
    Bytes datagram;
    platform::IpAddress destination;
  };

  std::optional<TcpConnectError> tcp_failure;
  std::vector<std::tuple<IpAddress, std::uint16_t, std::uint64_t>> tcp_calls;

  std::optional<IcmpSocketError> icmp_failure;
  std::optional<std::pair<platform::AddressFamily, std::uint32_t>> icmp_opened;
  std::deque<platform::SocketResult<void>> send_results;
  std::deque<platform::SocketResult<Bytes>> receive_results;
  std::vector<Sent> sent;

  std::expected<std::unique_ptr<platform::TcpConnection>, TcpConnectError> tcp_connect(
      const platform::IpAddress& target, std::uint16_t port, std::uint64_t timeout_ms) override {
    // The call is noted before the scripted failure is returned, so refused connects are recorded
    // too.
    tcp_calls.emplace_back(target, port, timeout_ms);
    if (tcp_failure) return std::unexpected(*tcp_failure);
    return std::make_unique<platform::TcpConnection>();
  }

  std::expected<std::unique_ptr<platform::IcmpEchoSocket>, IcmpSocketError> open_icmp_echo(
      platform::AddressFamily family, std::uint32_t receive_timeout_ms) override {
    icmp_opened.emplace(family, receive_timeout_ms);
    if (icmp_failure) return std::unexpected(*icmp_failure);
    return std::make_unique<Socket>(*this);
  }

 private:
  // Keeps a reference to the facility, so the facility must outlive the socket. The tests hold it
  // through their own shared pointer.
  struct Socket final : platform::IcmpEchoSocket {
    explicit Socket(ScriptedSockets& owner) : owner_(owner) {}
    platform::SocketResult<void> send_to(std::span<const std::uint8_t> datagram,
                                         const platform::IpAddress& destination) override {
      owner_.sent.push_back({Bytes(datagram.begin(), datagram.end()), destination});
      // Copied before the pop, which destroys the front entry.
      auto result = owner_.send_results.front();
      owner_.send_results.pop_front();
      return result;
    }
    platform::SocketResult<platform::ReceivedDatagram> receive_from(std::span<std::uint8_t> buffer) override {
      auto result = owner_.receive_results.front();
      owner_.receive_results.pop_front();
      if (!result) return std::unexpected(result.error());
      // The copy is not limited to the buffer's size, so a scripted datagram must fit.
      std::copy(result->begin(), result->end(), buffer.begin());
      // The sender is fixed to loopback whatever the target was; the probe's receive passes on a
      // length or an error number, not an address.
      return platform::ReceivedDatagram{result->size(), platform::Ipv4Address{127, 0, 0, 1}};
    }
    ScriptedSockets& owner_;
  };
};

// Both lie in ranges reserved for documentation, and since the sockets are scripted, nothing is
// sent to them.
constexpr Ipv4Address kTarget4{203, 0, 113, 7};
constexpr Ipv6Address kTarget6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(PlatformProbeNet, TcpConnectPassesTargetPortAndTimeOut) {
  // The test keeps its own share of the facility, so it can read the records after handing it to
  // the net.
  auto sockets = std::make_shared<ScriptedSockets>();
  auto net = make_platform_probe_net(sockets, nullptr);
  auto connection = net->tcp_connect(kTarget6, 443, 750);
  EXPECT_TRUE(connection.has_value());
  ASSERT_EQ(sockets->tcp_calls.size(), 1u);
  // Target, port and time-out arrive unchanged, with the time-out still in milliseconds and 64
  // bits wide.
  EXPECT_EQ(sockets->tcp_calls[0], std::make_tuple(IpAddress(kTarget6), std::uint16_t{443}, std::uint64_t{750}));
}

TEST(PlatformProbeNet, TcpConnectFailuresBecomeTheAttemptTexts) {
  struct Case {
    const char* name;
    TcpConnectError failure;
    std::string text;
  };
  // A system failure becomes its text followed by the number in decimal. A time-out has no system
  // error behind it, so its text is fixed and carries no number.
  const Case cases[] = {
      {"refused", {TcpConnectError::Kind::Failed, {111, "Connection refused"}}, "Connection refused (os error 111)"},
      {"unreachable",
       {TcpConnectError::Kind::Failed, {101, "Network is unreachable"}},
       "Network is unreachable (os error 101)"},
      {"timed_out", {TcpConnectError::Kind::TimedOut, {}}, "connection timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sockets = std::make_shared<ScriptedSockets>();
    sockets->tcp_failure = c.failure;
    auto connection = make_platform_probe_net(sockets, nullptr)->tcp_connect(kTarget4, 80, 500);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error(), c.text);
  }
}

TEST(PlatformProbeNet, IcmpSetUpFailuresBecomeTheSetUpLines) {
  using Step = IcmpSocketError::Step;
  struct Case {
    const char* name;
    IpAddress target;
    IcmpSocketError failure;
    std::string line;
  };
  // A create failure prints the system's text and the code as eight upper-case hex digits, so 0x2b
  // becomes 0x0000002B. The option failures drop the text and print the number in decimal. For the
  // filter step the option name follows the target's family, which is why it appears with both
  // targets.
  const Case cases[] = {
      {"create",
       kTarget4,
       {Step::Create, {1, "Operation not permitted"}},
       "failed to create raw socket: Operation not permitted (0x00000001)"},
      {"create_hex_upper_case",
       kTarget6,
       {Step::Create, {0x2b, "Protocol not supported"}},
       "failed to create raw socket: Protocol not supported (0x0000002B)"},
      {"filter_ipv4",
       kTarget4,
       {Step::ReceiveFilter, {22, "Invalid argument"}},
       "setsockopt ICMP_FILTER failed: WSA error 22"},
      {"filter_ipv6",
       kTarget6,
       {Step::ReceiveFilter, {22, "Invalid argument"}},
       "setsockopt ICMP6_FILTER failed: WSA error 22"},
      {"receive_timeout",
       kTarget4,
       {Step::ReceiveTimeout, {33, "Numerical argument out of domain"}},
       "setsockopt SO_RCVTIMEO failed: WSA error 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sockets = std::make_shared<ScriptedSockets>();
    sockets->icmp_failure = c.failure;
    // The facility refuses before any socket exists, so the line comes back from open_icmp itself.
    auto socket = make_platform_probe_net(sockets, nullptr)->open_icmp(c.target, 500);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), c.line);
  }
}

TEST(PlatformProbeNet, IcmpSocketOpensTheTargetsFamilyAndSendsToTheTarget) {
  struct Case {
    const char* name;
    IpAddress target;
    platform::AddressFamily family;
  };
  const Case cases[] = {{"ipv4", kTarget4, platform::AddressFamily::Inet},
                        {"ipv6", kTarget6, platform::AddressFamily::Inet6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sockets = std::make_shared<ScriptedSockets>();
    // The net is a temporary that the test gives up at the end of this statement, and the socket
    // must keep working without it for the sends below.
    auto socket = make_platform_probe_net(sockets, nullptr)->open_icmp(c.target, 250);
    ASSERT_TRUE(socket.has_value());
    // The family is derived from the target, as the caller passes none.
    EXPECT_EQ(sockets->icmp_opened, std::make_pair(c.family, std::uint32_t{250}));

    // One success, then one failure, taken in that order by the two sends below.
    sockets->send_results = {platform::SocketResult<void>{},
                             std::unexpected(SocketError{101, "Network is unreachable"})};
    const Bytes request = {8, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_TRUE((*socket)->send(request).has_value());
    auto failed = (*socket)->send(request);
    ASSERT_FALSE(failed.has_value());
    // The number alone reaches the probe; the system's text is dropped.
    EXPECT_EQ(failed.error(), 101);
    ASSERT_EQ(sockets->sent.size(), 2u);
    EXPECT_EQ(sockets->sent[0].datagram, request);
    // send() takes just the datagram, so the destination has to be the target remembered from
    // open_icmp.
    EXPECT_EQ(sockets->sent[0].destination, platform::IpAddress(c.target));
  }
}

TEST(PlatformProbeNet, IcmpReceiveGivesTheDatagramLengthOrTheErrorNumber) {
  auto sockets = std::make_shared<ScriptedSockets>();
  auto socket = make_platform_probe_net(sockets, nullptr)->open_icmp(kTarget4, 500);
  ASSERT_TRUE(socket.has_value());
  // The header's length field claims 28 bytes, but four are delivered. The expected result is 4,
  // the number received and not the number claimed.
  sockets->receive_results = {Bytes{0x45, 0, 0, 28},
                              std::unexpected(SocketError{11, "Resource temporarily unavailable"}),
                              std::unexpected(SocketError{90, "Message too long"})};
  std::array<std::uint8_t, 1024> buffer{};
  auto first = (*socket)->receive(buffer);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 4u);
  EXPECT_EQ(buffer[0], 0x45);
  // Both numbers pass through as they are: a time-out (11) gets no special treatment compared with
  // another receive error (90).
  for (int code : {11, 90}) {
    auto failed = (*socket)->receive(buffer);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), code);
  }
}

}  // namespace
}  // namespace vexa::latency_probe
