/*
 * Exchanges ICMP echoes with addresses whose answers are scripted under a temporary root, and once
 * with the real loopback. Scripts are written before the requester is opened, and each test has
 * its own root, so no script reaches another test. A timeout or an unreachable target is a reply
 * with a status; a result without a value means the call itself failed.
 */
#include "libs/platform/host/host_icmp_echo.h"

#include <gtest/gtest.h>

#include <array>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::uint8_t, 32> kPayload{};

IpAddress address(std::string_view text) { return *parse_ip_address(text); }

TEST(HostIcmpEcho, ScriptedAddressesAnswerEchoByEchoAndTheLastRepeats) {
  testing::TempRoot root;
  // One step is used per send_echo: 10 gives Success with a 10 ms round trip, "timed_out" a reply
  // with that status, "echo_failure" no reply at all.
  ASSERT_TRUE(
      sim_set_icmp_answer(root.path(), "198.51.100.10", nlohmann::json{10, "timed_out", "echo_failure"}).has_value());
  ASSERT_TRUE(sim_set_icmp_answer(root.path(), "2001:db8::5", "unreachable").has_value());
  ASSERT_TRUE(sim_set_icmp_answer(root.path(), "198.51.100.13", "requester_failure").has_value());
  auto icmp = make_host_icmp_echo(root.path());

  auto requester = icmp->open(address("198.51.100.10"), 128, 5000ms);
  ASSERT_TRUE(requester.has_value());
  auto first = (*requester)->send_echo(kPayload);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, IcmpEchoStatus::Success);
  EXPECT_EQ(first->round_trip, 10ms);
  auto second = (*requester)->send_echo(kPayload);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, IcmpEchoStatus::TimedOut);
  EXPECT_EQ(second->ip_status, kIpReqTimedOut);
  // The first pass uses up the third step, the second pass repeats it.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE((*requester)->send_echo(kPayload).has_value()) << "the last step repeats";

  auto v6 = icmp->open(address("2001:db8::5"), 128, 5000ms);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ((*v6)->send_echo(kPayload)->status, IcmpEchoStatus::Unreachable);
  // This script already fails at open, so there is no requester to send with.
  EXPECT_EQ(icmp->open(address("198.51.100.13"), 128, 5000ms).error().code, win::kGenFailure);

  auto silent = icmp->open(address("192.0.2.1"), 128, 5000ms);
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ((*silent)->send_echo(kPayload)->status, IcmpEchoStatus::TimedOut) << "nothing leaves the machine";
}

TEST(HostIcmpEcho, UnscriptedLoopbackGetsARealEcho) {
  testing::TempRoot root;
  auto requester = make_host_icmp_echo(root.path())->open(address("127.0.0.1"), 128, 2000ms);
  // Whether an unprivileged process may open such a socket depends on the system's settings, so a
  // refusal here skips the test.
  if (!requester) GTEST_SKIP() << "ICMP datagram sockets are not permitted here";
  auto reply = (*requester)->send_echo(kPayload);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, IcmpEchoStatus::Success);
  EXPECT_LT(reply->round_trip, 1000ms);
}

}  // namespace
}  // namespace vexa::platform::host
