#include "service/sensor-worker/src/platform/worker_hooks.h"

namespace vexa::sensor_worker {
namespace {

class PlaceholderLiveCollector final : public LiveCollector {
 public:
  void reset_sensor_cache(std::size_t sensor_count) override { sensor_count_ = sensor_count; }
  std::vector<std::int32_t> tracked_sensor_indices() const override {
    std::vector<std::int32_t> indices;
    for (std::size_t i = 0; i < sensor_count_; ++i) indices.push_back(static_cast<std::int32_t>(i));
    return indices;
  }
  void collect_system_telemetry(system::System&, Hwinfo&) override {}

 private:
  std::size_t sensor_count_ = 0;
};

}  // namespace

std::unique_ptr<LiveCollector> placeholder_live_collector() { return std::make_unique<PlaceholderLiveCollector>(); }

ReportHooks placeholder_report_hooks() {
  return ReportHooks{
      .save_raw_sensor_dump = [](Hwinfo&, const platform::WinPath&) { return std::expected<void, std::string>{}; },
      .initialize_xml_report = [](system::System&, Hwinfo&) { return std::expected<void, std::string>{}; },
  };
}

}  // namespace vexa::sensor_worker
