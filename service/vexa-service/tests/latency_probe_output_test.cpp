// What the latency monitor makes of the probe's command line and printed result.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/vexa-service/src/latency/worker.h"

namespace vexa::service::latency {
namespace {

// Copies the text byte for byte, without a terminating zero, so an empty view gives the empty
// output of a probe that printed nothing.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(LatencyProbeArguments, TcpAndIcmpFormsInTheirFixedOrder) {
  EXPECT_EQ(probe_arguments(platform::Ipv4Address{203, 0, 113, 7}, ProbeMode::Tcp, 8889),
            (std::vector<std::string>{"--target", "203.0.113.7", "--mode", "tcp", "--port", "8889"}));
  // The port is passed here too, but ICMP has none, so it must not appear among the arguments.
  EXPECT_EQ(probe_arguments(platform::Ipv4Address{10, 0, 0, 1}, ProbeMode::Icmp, 8889),
            (std::vector<std::string>{"--target", "10.0.0.1", "--mode", "icmp"}));
  // The braces zero all sixteen bytes. Bytes 4 to 14 stay zero and shorten to "::", and the group
  // 0db8 loses its leading zero, which gives 2001:db8::7.
  platform::Ipv6Address v6{};
  v6[0] = 0x20;
  v6[1] = 0x01;
  v6[2] = 0x0d;
  v6[3] = 0xb8;
  v6[15] = 7;
  EXPECT_EQ(probe_arguments(v6, ProbeMode::Tcp, 80),
            (std::vector<std::string>{"--target", "2001:db8::7", "--mode", "tcp", "--port", "80"}));
}

TEST(LatencyProbeOutput, AcceptsFiniteValuesInRange) {
  struct Case {
    std::string_view output;
    float want;
  };
  // The upper bound 60000 is itself accepted. Surrounding white space, a leading plus sign, an
  // exponent and a missing digit on one side of the point are all allowed.
  const Case cases[] = {
      {"12.5\n", 12.5f}, {"  0.25 \r\n", 0.25f}, {"60000", 60000.0f}, {"+7", 7.0f},      {"1e3", 1000.0f},
      {"5.", 5.0f},      {".5", 0.5f},           {"6E+4", 60000.0f},  {"1e-40", 1e-40f},  // below the smallest normal
                                                                                          // float, still above 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto rtt = parse_probe_rtt(bytes(c.output));
    // Ends the test at the first case without a value, because reading the value below needs one.
    // The error is evaluated only on that failure.
    ASSERT_TRUE(rtt.has_value()) << rtt.error();
    // Compares without tolerance: the parser must round to the same float as the compiler does for
    // the literal.
    EXPECT_EQ(*rtt, c.want);
  }
}

TEST(LatencyProbeOutput, RejectsValuesOutsideTheRangeWithTheValueInTheMessage) {
  struct Case {
    std::string_view output;
    std::string_view shown;
  };
  // The message shows the converted float, not the printed text: 1e39 exceeds the largest float
  // and becomes inf, 1e-50 is below the smallest subnormal and becomes 0. NaN loses its sign,
  // while -0 keeps it. Floats near 60000 are 1/256 apart, so 60000.01 still lands above the limit.
  const Case cases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"-3", "-3"},
      {"60000.01", "60000.01"},
      {"60000.1", "60000.1"},
      {"inf", "inf"},
      {"-Infinity", "-inf"},
      {"NaN", "NaN"},
      {"-nan", "NaN"},
      {"1e39", "inf"},
      {"1e-50", "0"},
      {"-1e99999999999999999999", "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto rtt = parse_probe_rtt(bytes(c.output));
    ASSERT_FALSE(rtt.has_value());
    EXPECT_EQ(rtt.error(), "rejecting invalid RTT value from latency_probe: " + std::string(c.shown) +
                               " ms (must be finite and within (0, 60000])");
  }
}

TEST(LatencyProbeOutput, RejectsTextThatIsNoNumber) {
  struct Case {
    std::string_view output;
    std::string_view want;
  };
  // The whole trimmed text must be one decimal number, so a valid start such as 12.5 does not
  // rescue what follows it. White space alone counts as empty, and the message quotes the text
  // after trimming, with inner line breaks kept. Hexadecimal and nan(1), which strtof would take,
  // are refused.
  const Case cases[] = {
      {"", "failed to parse latency_probe output '': cannot parse float from empty string"},
      {" \n\t", "failed to parse latency_probe output '': cannot parse float from empty string"},
      {"garbage", "failed to parse latency_probe output 'garbage': invalid float literal"},
      {"12.5 ms", "failed to parse latency_probe output '12.5 ms': invalid float literal"},
      {"12.5\n13.0", "failed to parse latency_probe output '12.5\n13.0': invalid float literal"},
      {"0x10", "failed to parse latency_probe output '0x10': invalid float literal"},
      {".", "failed to parse latency_probe output '.': invalid float literal"},
      {"+", "failed to parse latency_probe output '+': invalid float literal"},
      {"1e", "failed to parse latency_probe output '1e': invalid float literal"},
      {"nan(1)", "failed to parse latency_probe output 'nan(1)': invalid float literal"},
      {"1,5", "failed to parse latency_probe output '1,5': invalid float literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto rtt = parse_probe_rtt(bytes(c.output));
    ASSERT_FALSE(rtt.has_value());
    EXPECT_EQ(rtt.error(), c.want);
  }
}

TEST(LatencyProbeOutput, InvalidUtf8IsReplacedAndWhiteSpaceTrimmed) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::string want;
  };
  // One mark stands for the longest start of a sequence that could still have become valid: E2 82
  // is such a start, so it gets one. ED may only be followed by 80 to 9F, so in ED A0 80 each byte
  // fails alone and gets its own.
  const Case cases[] = {
      {{' ', 'a', 'b', '\n'}, "ab"},
      {{0xC3, 0xA9}, "\xC3\xA9"},                                    // é stays
      {{'x', 0xFF, 'y'}, "x\xEF\xBF\xBDy"},                          // a stray byte
      {{0xE2, 0x82, 'z'}, "\xEF\xBF\xBDz"},                          // a broken three-byte sequence: one mark
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three marks
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{'1', 0xC3}, "1\xEF\xBF\xBD"},  // cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(output_text(c.in), c.want);

  // The replaced byte stays in the text as a mark, so the output is not read as 1, and the error
  // quotes the replaced text.
  auto rtt = parse_probe_rtt(std::vector<std::uint8_t>{'1', 0xFF});
  ASSERT_FALSE(rtt.has_value());
  EXPECT_EQ(rtt.error(), "failed to parse latency_probe output '1\xEF\xBF\xBD': invalid float literal");
}

TEST(LatencyProbeOutput, NoMeasurementMarkerIsTheLargestFiniteFloat) {
  std::uint32_t bits = 0;
  // Copying the bits checks the exact pattern. One step higher, 0x7F800000, is infinity. The
  // marker is finite but far above 60000, so it can't be mistaken for an accepted measurement.
  std::memcpy(&bits, &kNoMeasurement, sizeof bits);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
}

}  // namespace
}  // namespace vexa::service::latency
