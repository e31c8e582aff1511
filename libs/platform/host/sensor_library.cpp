#include "libs/platform/host/sensor_library.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine_sensors.h"

namespace vexa::platform::host {
namespace {

namespace vendor = sensor_vendor;

// Ordinals of the simulated library's exports.
constexpr std::uint16_t kInit = 764;
constexpr std::uint16_t kShutdown = 334;
constexpr std::uint16_t kReport = 506;
constexpr std::uint16_t kSensorCount = 815;
constexpr std::uint16_t kRefresh = 320;
constexpr std::uint16_t kRefreshSensor = 283;
constexpr std::uint16_t kReserved = 997;
constexpr std::uint16_t kReadReading = 241;
constexpr std::uint16_t kAllExports[] = {kInit,    kShutdown,      kReport,   kSensorCount,
                                         kRefresh, kRefreshSensor, kReserved, kReadReading};

using Reading = MachineReading;
using Sensor = MachineSensor;

struct LibraryState {
  std::set<std::uint16_t> exports{std::begin(kAllExports), std::end(kAllExports)};
  std::int32_t init_result = 0;
  std::optional<std::string> report;
  std::int32_t report_result = 0;
  std::vector<Sensor> sensors;
  bool machine = true;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void copy_text(vendor::Text& out, const std::string& text) {
  out.fill(0);
  std::memcpy(out.data(), text.data(), std::min(text.size(), out.size()));
}

std::optional<LibraryState> read_state(const std::filesystem::path& root) {
  LibraryState state;
  const auto path = root / kSensorLibraryStateFile;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return state;
  try {
    const auto json = nlohmann::json::parse(read_text(path));
    state.machine = json.value("machine", false);
    if (json.contains("exports")) {
      state.exports.clear();
      for (const auto& ordinal : json.at("exports")) state.exports.insert(ordinal.get<std::uint16_t>());
    }
    state.init_result = json.value("init_result", 0);
    if (json.contains("report")) state.report = json.at("report").get<std::string>();
    state.report_result = json.value("report_result", 0);
    for (const auto& s : json.value("sensors", nlohmann::json::array())) {
      Sensor sensor;
      sensor.name = s.value("name", "");
      sensor.name2 = s.value("name2", "");
      sensor.location = s.value("location", 0);
      sensor.location2 = s.value("location2", 0);
      std::map<std::int32_t, std::int32_t> next_index_by_type;
      for (const auto& r : s.value("readings", nlohmann::json::array())) {
        Reading reading;
        reading.type = r.value("type", 0);
        reading.sub_type = r.value("sub_type", 0);
        reading.index = r.contains("index") ? r.at("index").get<std::int32_t>() : next_index_by_type[reading.type];
        next_index_by_type[reading.type] = reading.index + 1;
        reading.label = r.value("label", "");
        reading.location = r.value("location", 0);
        reading.location_index = r.value("location_index", 0);
        reading.location_index2 = r.value("location_index2", 0);
        reading.value = r.value("value", 0.0);
        reading.valid = r.value("valid", 1);
        sensor.readings.push_back(std::move(reading));
      }
      state.sensors.push_back(std::move(sensor));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // a damaged library file
  }
  return state;
}

class HostSensorModule final : public SensorLibraryModule {
 public:
  HostSensorModule(std::filesystem::path root, LibraryState state)
      : faults_(root),
        state_(std::move(state)),
        machine_(LinuxSources{}, processor_description(root, "/sys"), read_topology_name(root)) {
    take_snapshot();
  }

  WinResult<SensorEntryPoint> resolve_ordinal(std::uint16_t ordinal) override {
    if (auto fault = faults_.take("sensor_library", "resolve", std::to_string(ordinal))) return std::unexpected(*fault);
    if (!state_.exports.contains(ordinal)) return std::unexpected(WinError{sensor_library_error::kProcNotFound});
    return SensorEntryPoint{ordinal};
  }

  std::int32_t call_with_flags(SensorEntryPoint entry, std::uint32_t) override {
    if (entry.ordinal != kInit) return 0;
    initialised_ = state_.init_result == 0;
    return state_.init_result;
  }

  std::int32_t call(SensorEntryPoint entry) override {
    switch (entry.ordinal) {
      case kShutdown: initialised_ = false; return 0;
      case kSensorCount: return initialised_ ? static_cast<std::int32_t>(snapshot_.size()) : 0;
      case kRefresh:
        if (initialised_) take_snapshot();
        return 0;
      default: return 0;
    }
  }

  std::int32_t call_with_index(SensorEntryPoint, std::int32_t) override { return 0; }

  std::int32_t call_read(SensorEntryPoint entry, std::uint32_t reading_type, std::int32_t sensor_index,
                         std::int32_t reading_index, vendor::SENSOR_READ_RESULT* out) override {
    if (entry.ordinal != kReadReading || !initialised_ || out == nullptr) return 0;
    if (sensor_index < 0 || static_cast<std::size_t>(sensor_index) >= snapshot_.size()) return 0;
    const Sensor& sensor = snapshot_[static_cast<std::size_t>(sensor_index)];
    for (const Reading& r : sensor.readings) {
      if (static_cast<std::uint32_t>(r.type) != reading_type || r.index != reading_index) continue;
      *out = vendor::SENSOR_READ_RESULT{};
      out->IsValid = r.valid;
      out->value = r.value;
      auto& location = out->tSensorInfo.tSensorLocation;
      location.eSensorLocation = sensor.location;
      location.eSensorLocation2 = sensor.location2;
      location.iLocationIndex = sensor_index;
      copy_text(location.szLocationName, sensor.name);
      copy_text(location.szLocationName2, sensor.name2);
      auto& reading = out->tSensorInfo.tReadingLocation;
      reading.eReadingLocation = r.location;
      reading.iLocationIndex = r.location_index;
      reading.iLocationIndex2 = r.location_index2;
      copy_text(reading.szLocationName, r.label);
      out->tSensorInfo.tReadingType.eType = r.type;
      out->tSensorInfo.tReadingType.eSubType = r.sub_type;
      return 1;
    }
    return 0;
  }

  std::int32_t call_with_buffer(SensorEntryPoint entry, std::uint8_t* buffer, std::int32_t* length) override {
    if (entry.ordinal != kReport || length == nullptr) return -1;
    if (!initialised_) return -1;
    if (state_.report_result != 0) return state_.report_result;
    if (!report_) report_ = state_.report ? *state_.report : machine_.report();
    const auto size = static_cast<std::int32_t>(report_->size());
    if (buffer == nullptr) {
      *length = size;
      return 0;
    }
    const std::int32_t n = std::min(std::max(*length, 0), size);
    std::memcpy(buffer, report_->data(), static_cast<std::size_t>(n));
    *length = n;
    return 0;
  }

 private:
  void take_snapshot() {
    snapshot_ = state_.sensors;
    if (state_.machine) {
      auto machine = machine_.sample();
      snapshot_.insert(snapshot_.end(), machine.begin(), machine.end());
    }
  }

  FaultTable faults_;
  LibraryState state_;
  MachineSensors machine_;
  std::vector<Sensor> snapshot_;  // the sensors as of the last refresh
  std::optional<std::string> report_;
  bool initialised_ = false;
};

class HostSensorLibraryLoader final : public SensorLibraryLoader {
 public:
  explicit HostSensorLibraryLoader(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

  WinResult<std::unique_ptr<SensorLibraryModule>> load(std::string_view file_name) override {
    if (file_name != kSensorLibraryFileName) return std::unexpected(WinError{sensor_library_error::kModuleNotFound});
    if (auto fault = faults_.take("sensor_library", "load")) return std::unexpected(*fault);
    auto state = read_state(root_);
    if (!state) return std::unexpected(WinError{sensor_library_error::kBadExeFormat});
    return std::make_unique<HostSensorModule>(root_, std::move(*state));
  }

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

}  // namespace

std::unique_ptr<SensorLibraryLoader> make_sensor_library_loader(const std::filesystem::path& root) {
  return std::make_unique<HostSensorLibraryLoader>(root);
}

}  // namespace vexa::platform::host
