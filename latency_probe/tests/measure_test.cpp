/*
 * Runs the whole probe in-process, from arguments to exit code and output, against a scripted
 * network and a hand-moved clock, so the printed times are exact. A test queues steps, and the
 * network takes one per attempt, moves the clock by the step's duration and returns the scripted
 * result. It also records what the probe asked for, so a test can check time-outs, sent packets
 * and closed connections. The script must hold a step for each attempt, because the queues are
 * read without checking for empty.
 */
#include "latency_probe/measure.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <vector>

#include "latency_probe/icmp_echo.h"

namespace vexa::latency_probe {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A clock that advances only when told; the scripted network moves it to stand for time spent.
struct FakeClock {
  // Starting away from zero means that a time not taken as a difference would show up in the
  // result.
  std::chrono::nanoseconds now{1s};
  // The returned function points back to this object and reads `now` at each call, so the clock
  // must outlive it.
  MonotonicNow reader() {
    return [this] { return now; };
  }
};

// One ICMP attempt. `receive` and `takes` go unused when `send` holds an error.
struct ScriptedIcmpStep {
  std::expected<void, int> send;
  std::expected<Bytes, int> receive;
  std::chrono::nanoseconds takes{};
};

class ScriptedNet final : public ProbeNet {
 public:
  explicit ScriptedNet(FakeClock& clock) : clock_(clock) {}

  // TCP: each attempt takes `takes` and then succeeds or fails with the given text.
  struct TcpStep {
    std::chrono::nanoseconds takes;
    std::optional<std::string> error;
  };
  std::deque<TcpStep> tcp_steps;
  std::vector<std::uint64_t> tcp_timeouts_ms;
  int tcp_open_connections = 0;

  std::optional<std::string> icmp_open_error;
  std::optional<std::uint32_t> icmp_receive_timeout_ms;
  std::deque<ScriptedIcmpStep> icmp_steps;
  std::vector<Bytes> icmp_sent;

  std::expected<std::unique_ptr<TcpConnection>, std::string> tcp_connect(const IpAddress&, std::uint16_t,
                                                                         std::uint64_t timeout_ms) override {
    // Recorded before the outcome is known, so failed attempts count as well.
    tcp_timeouts_ms.push_back(timeout_ms);
    auto step = tcp_steps.front();
    tcp_steps.pop_front();
    // The clock moves before returning, so the probe sees the step as time spent inside the
    // connect.
    clock_.now += step.takes;
    if (step.error) return std::unexpected(*step.error);
    return std::make_unique<Connection>(*this);
  }

  std::expected<std::unique_ptr<IcmpSocket>, std::string> open_icmp(const IpAddress&,
                                                                    std::uint32_t receive_timeout_ms) override {
    icmp_receive_timeout_ms = receive_timeout_ms;
    if (icmp_open_error) return std::unexpected(*icmp_open_error);
    return std::make_unique<Socket>(*this);
  }

  // A bit above the low 16 is set, so the tests notice if the identifier is not cut down to
  // 0x1234.
  std::uint32_t process_id() override { return 0x00051234; }

 private:
  struct Connection final : TcpConnection {
    // The count rises here and falls in the destructor, so it is zero once the probe has released
    // its connections.
    explicit Connection(ScriptedNet& net) : net_(net) { ++net_.tcp_open_connections; }
    ~Connection() override {
      --net_.tcp_open_connections;
      net_.clock_.now += 1s;  // closing is slow; it must not count towards the RTT
    }
    ScriptedNet& net_;
  };

  struct Socket final : IcmpSocket {
    explicit Socket(ScriptedNet& net) : net_(net) {}
    std::expected<void, int> send(std::span<const std::uint8_t> datagram) override {
      net_.icmp_sent.emplace_back(datagram.begin(), datagram.end());
      // The result is copied out first, because popping destroys the front step. After a
      // successful send the step stays queued for receive() to take.
      auto sent = net_.icmp_steps.front().send;
      if (!sent) net_.icmp_steps.pop_front();  // a failed send ends the attempt without a receive
      return sent;
    }
    std::expected<std::size_t, int> receive(std::span<std::uint8_t> buffer) override {
      auto step = net_.icmp_steps.front();
      net_.icmp_steps.pop_front();
      net_.clock_.now += step.takes;
      if (!step.receive) return std::unexpected(step.receive.error());
      // Nothing limits the copy to the buffer's size, so a scripted datagram must fit into the
      // buffer the probe passes.
      std::copy(step.receive->begin(), step.receive->end(), buffer.begin());
      return step.receive->size();
    }
    ScriptedNet& net_;
  };

  FakeClock& clock_;
};

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

// Calls the probe's entry point with string streams in place of the standard ones, which makes
// both outputs comparable as whole texts.
RunResult run(std::vector<std::string> args, ScriptedNet& net, FakeClock& clock) {
  std::ostringstream out, err;
  const int code = run_latency_probe(args, net, clock.reader(), out, err);
  return {code, out.str(), err.str()};
}

// A 28-byte datagram: a 20-byte header with version 4 and IHL 5, then eight ICMP bytes. Another
// `type` turns it into something other than an echo reply.
Bytes ipv4_reply(std::uint16_t identifier, std::uint8_t type = 0) {
  Bytes out(20, 0);
  out[0] = 0x45;
  const Bytes icmp = {
      type, 0, 0, 0, static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier & 0xff), 0, 0};
  out.insert(out.end(), icmp.begin(), icmp.end());
  return out;
}

TEST(LatencyProbeRun, TcpRunWithTwoOfFourSuccessesPrintsTheirMean) {
  FakeClock clock;
  ScriptedNet net(clock);
  // The mean is (10 + 15) / 2 = 12.5. The failed attempts' 500 ms and 1 ms do not count, nor does
  // the second that each close takes.
  net.tcp_steps = {{10ms, std::nullopt},
                   {500ms, "connection timed out"},
                   {15ms, std::nullopt},
                   {1ms, "Connection refused (os error 111)"}};
  const auto got = run({"--mode", "tcp", "--target", "10.0.0.1", "--port", "443", "--timeout", "750"}, net, clock);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "12.5\n");
  EXPECT_EQ(got.err,
            "TCP connect attempt 2/4 failed: connection timed out\n"
            "TCP connect attempt 4/4 failed: Connection refused (os error 111)\n");
  // Without --count there are four attempts, and each gets the full 750 ms rather than a share of
  // it.
  EXPECT_EQ(net.tcp_timeouts_ms, (std::vector<std::uint64_t>(4, 750)));
  EXPECT_EQ(net.tcp_open_connections, 0) << "every connection is closed after its attempt";
}

TEST(LatencyProbeRun, TcpRunWithoutSuccessExitsThree) {
  FakeClock clock;
  ScriptedNet net(clock);
  net.tcp_steps = {{1ms, "Connection refused (os error 111)"}, {1ms, "Connection refused (os error 111)"}};
  const auto got = run({"--mode", "tcp", "--target", "::1", "--port", "9", "--count", "2"}, net, clock);
  EXPECT_EQ(got.exit_code, 3);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "TCP connect attempt 1/2 failed: Connection refused (os error 111)\n"
            "TCP connect attempt 2/2 failed: Connection refused (os error 111)\n"
            "all measurement attempts failed\n");
}

TEST(LatencyProbeRun, ArgumentErrorWritesMessageAndUsageBeforeAnyNetworkUse) {
  FakeClock clock;
  ScriptedNet net(clock);
  const auto got = run({"--mode", "tcp", "--target", "localhost", "--port", "80"}, net, clock);
  EXPECT_EQ(got.exit_code, 2);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "error: invalid IP address 'localhost': invalid IP address syntax\n" + std::string(kUsageText));
  // Both records are still empty, so neither a connect nor an ICMP open was tried.
  EXPECT_TRUE(net.tcp_timeouts_ms.empty());
  EXPECT_FALSE(net.icmp_receive_timeout_ms.has_value());
}

TEST(LatencyProbeRun, HelpWritesUsageToStandardErrorAndExitsZero) {
  FakeClock clock;
  ScriptedNet net(clock);
  const auto got = run({"-h", "--nonsense"}, net, clock);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, kUsageText);
}

TEST(LatencyProbeRun, IcmpSendsNumberedRequestsAndTheFirstDatagramDecides) {
  FakeClock clock;
  ScriptedNet net(clock);
  const std::uint16_t own_id = 0x1234;  // low 16 bits of the process id
  // Attempts 1 and 7 succeed, giving (2 + 4) / 2 = 3 ms. After a wrong datagram the attempt fails
  // at once and does not wait for another: the step after 0x9999 belongs to attempt 3.
  net.icmp_steps = {
      {{}, ipv4_reply(own_id), 2ms},    {{}, ipv4_reply(0x9999), 1ms},  // another program's reply arrived first
      {{}, ipv4_reply(own_id, 3), 1ms}, {std::unexpected(101), Bytes{}, 0ms}, {{}, std::unexpected(11), 500ms},
      {{}, Bytes(12, 0x45), 1ms},       {{}, ipv4_reply(own_id), 4ms},
  };
  const auto got = run({"--mode", "icmp", "--target", "127.0.0.1", "--count", "7"}, net, clock);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "3\n");
  EXPECT_EQ(got.err,
            "ICMP ping attempt 2/7: identifier mismatch (expected 4660, got 39321)\n"
            "ICMP ping attempt 3/7: unexpected ICMP type 3 (expected Echo Reply type 0)\n"
            "ICMP ping attempt 4/7 sendto failed: WSA error 101\n"
            "ICMP ping attempt 5/7 recvfrom failed: WSA error 11\n"
            "ICMP ping attempt 6/7: response too short (12 bytes)\n");
  // The request whose send failed is recorded too. Sequence numbers start at 0, while the messages
  // count attempts from 1.
  ASSERT_EQ(net.icmp_sent.size(), 7u);
  for (std::uint16_t i = 0; i < 7; ++i) {
    const auto want = build_echo_request(IcmpFamily::V4, own_id, i);
    EXPECT_EQ(net.icmp_sent[i], Bytes(want.begin(), want.end()));
  }
  // No --timeout was given, so this is the default.
  EXPECT_EQ(net.icmp_receive_timeout_ms, 500u);
}

TEST(LatencyProbeRun, IcmpOverIpv6UsesEchoRequestType128) {
  FakeClock clock;
  ScriptedNet net(clock);
  // The reply starts at the ICMPv6 type, with no IP header in front, and 250 microseconds print as
  // 0.25.
  net.icmp_steps = {{{}, Bytes{129, 0, 0, 0, 0x12, 0x34, 0, 0}, 250us}};
  const auto got = run({"--mode", "icmp", "--target", "::1", "--count", "1"}, net, clock);
  EXPECT_EQ(got.exit_code, 0);
  EXPECT_EQ(got.out, "0.25\n");
  ASSERT_EQ(net.icmp_sent.size(), 1u);
  EXPECT_EQ(net.icmp_sent[0][0], 128);
}

TEST(LatencyProbeRun, IcmpSetupFailureEndsTheRunWithExitThree) {
  FakeClock clock;
  ScriptedNet net(clock);
  // No steps are queued: when the open fails, the run ends before any send, and the set-up line
  // appears once instead of once per attempt.
  net.icmp_open_error = "failed to create raw socket: Operation not permitted (0x00000001)";
  const auto got = run({"--mode", "icmp", "--target", "127.0.0.1"}, net, clock);
  EXPECT_EQ(got.exit_code, 3);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "failed to create raw socket: Operation not permitted (0x00000001)\n"
            "all measurement attempts failed\n");
}

TEST(LatencyProbeRun, IcmpReceiveTimeoutIsClampedToThirtyTwoBits) {
  // The second case is the largest value that passes unchanged, and the last is the largest 64-bit
  // number.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"1", 1u},
      {"4294967295", 4294967295u},
      // Truncating 2^32 would give 0, which a socket takes as "no time-out".
      {"4294967296", 4294967295u},
      {"18446744073709551615", 4294967295u},
  };
  for (const auto& [timeout, want] : cases) {
    SCOPED_TRACE(timeout);
    FakeClock clock;
    ScriptedNet net(clock);
    // The refusal ends the run early, so no steps are needed. The network stores the time-out
    // before it refuses, which leaves it readable below.
    net.icmp_open_error = "set-up refused";
    (void)run({"--mode", "icmp", "--target", "127.0.0.1", "--timeout", timeout}, net, clock);
    EXPECT_EQ(net.icmp_receive_timeout_ms, want);
  }
}

}  // namespace
}  // namespace vexa::latency_probe
