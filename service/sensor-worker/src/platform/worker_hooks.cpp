#include "service/sensor-worker/src/platform/worker_hooks.h"

#include <algorithm>
#include <climits>

#include "service/sensor-worker/src/xml_report/xml_report_task.h"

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

class TableLiveCollector final : public LiveCollector {
 public:
  explicit TableLiveCollector(const LiveFacilities& facilities) : facilities_(facilities) {}
  system::System new_system() const override { return new_worker_system(); }
  void reset_sensor_cache(std::size_t sensor_count) override {
    rebuild_sensor_table(state_, static_cast<std::int32_t>(std::min<std::size_t>(sensor_count, INT32_MAX)));
  }
  std::vector<std::int32_t> tracked_sensor_indices() const override { return sensors_with_readings(state_); }
  void collect_system_telemetry(system::System& system, Hwinfo& hwinfo) override {
    sensor_worker::collect_system_telemetry(system, hwinfo, state_, sample_count_, facilities_);
  }

 private:
  LiveFacilities facilities_;
  TelemetryCollectorState state_;
  std::uint64_t sample_count_ = 0;
};

}  // namespace

std::unique_ptr<LiveCollector> make_live_collector(const LiveFacilities& facilities) {
  return std::make_unique<TableLiveCollector>(facilities);
}

ReportHooks make_report_hooks(SaveRunner& saves, platform::FileSystem& files, platform::KnownFolders& known_folders) {
  return ReportHooks{
      .save_raw_sensor_dump = [&saves](Hwinfo& hwinfo,
                                       const platform::WinPath& product_folder) -> std::expected<void, std::string> {
        const DebugArtifact artifact =
            RawSensorDumpArtifact{hwinfo, [](const SensorReadResult& reading) { return text_form(reading); }};
        auto started = build_debug_artifact(saves, product_folder, artifact);
        if (!started) return std::unexpected(started.error().text);
        return {};
      },
      .initialize_xml_report =
          [&saves, &files, &known_folders](system::System& system, Hwinfo& hwinfo) {
            return initialize_xml_report(system, hwinfo, XmlReportEnvironment{files, known_folders, saves});
          },
  };
}

std::unique_ptr<LiveCollector> placeholder_live_collector() { return std::make_unique<PlaceholderLiveCollector>(); }

ReportHooks placeholder_report_hooks() {
  return ReportHooks{
      .save_raw_sensor_dump = [](Hwinfo&, const platform::WinPath&) { return std::expected<void, std::string>{}; },
      .initialize_xml_report = [](system::System&, Hwinfo&) { return std::expected<void, std::string>{}; },
  };
}

}  // namespace vexa::sensor_worker
