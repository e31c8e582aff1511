#include "latency_probe/rtt.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace vexa::latency_probe {
namespace {

using namespace std::chrono_literals;

TEST(RttFormat, PrintsShortestRoundTripFormWithoutExponent) {
  const std::pair<float, std::string_view> cases[] = {
      {12.5f, "12.5"},
      {3.0f, "3"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {0.0001f, "0.0001"},
      {1e-7f, "0.0000001"},
      {123456.79f, "123456.79"},
      {60000.0f, "60000"},
      {1e10f, "10000000000"},
      {16777216.0f, "16777216"},
      {0.0f, "0"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(format_rtt_ms(value), want);
  }
}

TEST(RttFormat, EveryPrintedValueReadsBackAsTheSameFloat) {
  for (float value = 0.0013f; value < 1e7f; value *= 1.37f) {
    const std::string text = format_rtt_ms(value);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, value) << text;
  }
}

TEST(RttFormat, ElapsedTimeBecomesMillisecondsInFloat) {
  EXPECT_EQ(rtt_ms_from_elapsed(12'500'000ns), 12.5f);
  EXPECT_EQ(rtt_ms_from_elapsed(3s), 3000.0f);
  EXPECT_EQ(rtt_ms_from_elapsed(2s + 250ms), 2250.0f);
  EXPECT_EQ(rtt_ms_from_elapsed(1ns), 1.0f / 1'000'000'000.0f * 1000.0f);
  // Computed as float(seconds) + float(nanos) / 1e9 then times 1000, not from a double.
  const float expected = (1.0f + 123'456'789.0f / 1'000'000'000.0f) * 1000.0f;
  EXPECT_EQ(rtt_ms_from_elapsed(1'123'456'789ns), expected);
}

TEST(RttFormat, MeanIsTheFloatSumInOrderOverTheCount) {
  EXPECT_EQ(mean_rtt_ms(std::vector<float>{1.0f, 2.0f}), 1.5f);
  EXPECT_EQ(mean_rtt_ms(std::vector<float>{0.25f}), 0.25f);
  const std::vector<float> rtts = {16777216.0f, 1.0f, 1.0f};
  // In float, 2^24 + 1 + 1 stays 2^24 when added in order.
  EXPECT_EQ(mean_rtt_ms(rtts), 16777216.0f / 3.0f);
}

}  // namespace
}  // namespace vexa::latency_probe
