/*
 * Checks which series a hardware summary lists, in what order and with which figures, by comparing
 * the whole JSON text, so key order and number format count too.
 */
#include "libs/frametime/hardware_statistics.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vexa::frametime {
namespace {

HardwareReadings readings(std::initializer_list<std::pair<std::size_t, float>> values) {
  HardwareReadings r{};
  for (const auto& [slot, v] : values) r[slot] = v;
  return r;
}

TEST(HardwareStatistics, SummarisesEachSeriesInTheOrderOfItsFirstReading) {
  constexpr std::size_t kCpuLoad = 0, kRamLoad = 9, kGpuPower = 6;
  // RAM load is first read in sample one and CPU load in sample two, so RAM leads although its
  // slot, 9, is higher than 0. The NaN power reading must leave no series.
  const std::vector<HardwareReadings> samples = {
      readings({{kRamLoad, 40.0f}}),
      readings({{kCpuLoad, 1.0f}, {kRamLoad, 42.0f}}),
      readings({{kCpuLoad, 2.0f}, {kGpuPower, NAN}}),
      readings({{kCpuLoad, 3.0f}}),
  };
  EXPECT_EQ(to_json(summarize_hardware(samples)),
            R"({"RAM Load":{"min":40.0,"max":42.0,"avg":41.0},"CPU Load":{"min":1.0,"max":3.0,"avg":2.0}})");
}

TEST(HardwareStatistics, OneReadingIsMinMaxAndMeanAndNoSamplesIsEmpty) {
  const std::vector<HardwareReadings> one = {readings({{4, 77.5f}})};
  EXPECT_EQ(to_json(summarize_hardware(one)), R"({"GPU Load":{"min":77.5,"max":77.5,"avg":77.5}})");
  EXPECT_EQ(to_json(summarize_hardware({})), "{}");
}

}  // namespace
}  // namespace vexa::frametime
