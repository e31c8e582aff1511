#include "src/overlay/graph_overlay.h"

#include <gtest/gtest.h>

namespace vexa::app {
namespace {

const GraphSeries& metric(const SystemMetrics& m, SystemMetric which) { return m[static_cast<std::size_t>(which)]; }

TEST(GraphSeries, APushKeepsTheNewestFiftyValues) {
  GraphSeries full;
  for (int i = 0; i < 50; ++i) push_graph_value(full, i);
  push_graph_value(full, 50);
  ASSERT_EQ(full.size(), 50u);
  EXPECT_EQ(full.front(), 1);
  EXPECT_EQ(full.back(), 50);
  // A longer series read back from the store is cut at its next push.
  GraphSeries long_one(70, 1.0);
  push_graph_value(long_one, 2.0);
  EXPECT_EQ(long_one.size(), 50u);
  EXPECT_EQ(long_one.back(), 2.0);
}

TEST(GraphOverlaySystemValues, MissingReadingsClearTheirSeriesOnly) {
  system::System with;
  with.cpu.current_temperature = 60;
  with.cpu.current_load = 20;
  with.gpus.resize(1);
  with.gpus[0].temperature = 70;
  with.gpus[0].load.core = 40;
  SystemMetrics m;
  record_system_values(m, with);
  system::System without = with;
  without.cpu.current_temperature.reset();
  without.gpus.clear();
  record_system_values(m, without);
  EXPECT_TRUE(metric(m, SystemMetric::CpuTemperature).empty());
  EXPECT_TRUE(metric(m, SystemMetric::GpuTemperature).empty());
  EXPECT_EQ(metric(m, SystemMetric::CpuLoad), (GraphSeries{20, 20}));
  EXPECT_EQ(metric(m, SystemMetric::GpuLoad), (GraphSeries{40}));
  record_system_values(m, with);
  EXPECT_EQ(metric(m, SystemMetric::CpuTemperature), (GraphSeries{60}));
}

}  // namespace
}  // namespace vexa::app
