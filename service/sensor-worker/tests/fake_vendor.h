#pragma once
// A vendor library for tests: a table of readings keyed by (type, sensor, index), a sensor count
// and an XML report, with a log of the calls made.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::sensor_worker::testing {

inline void set_text(VendorText& field, std::string_view text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
}

struct Reading {
  std::int32_t sensor_location = kSensorLocSystem;
  std::string sensor_name;
  std::string label;
  ReadingKind type = ReadingKind::Other;
  double value = 0.0;
  std::int32_t sub_type = 0;
  std::int32_t reading_location = 0;
  std::int32_t core = 0;
  std::int32_t thread = 0;
  std::int32_t is_valid = 1;
  std::string sensor_text2;
};

inline SensorReadResult make_reading(std::int32_t sensor_index, const Reading& reading) {
  SensorReadResult r{};
  r.IsValid = reading.is_valid;
  r.value = reading.value;
  auto& s = r.tSensorInfo.tSensorLocation;
  s.eSensorLocation = reading.sensor_location;
  s.iLocationIndex = sensor_index;
  set_text(s.szLocationName, reading.sensor_name);
  set_text(s.szLocationName2, reading.sensor_text2);
  auto& l = r.tSensorInfo.tReadingLocation;
  l.eReadingLocation = reading.reading_location;
  l.iLocationIndex = reading.core;
  l.iLocationIndex2 = reading.thread;
  set_text(l.szLocationName, reading.label);
  r.tSensorInfo.tReadingType.eType = static_cast<std::int32_t>(reading.type);
  r.tSensorInfo.tReadingType.eSubType = reading.sub_type;
  return r;
}

class FakeVendor final : public VendorReadings {
 public:
  std::int32_t count = 0;
  // (type, sensor, index) -> answer
  std::map<std::tuple<std::uint32_t, std::int32_t, std::int32_t>, SensorReadResult> readings;
  std::vector<std::tuple<std::uint32_t, std::int32_t, std::int32_t>> reads;
  std::string report;
  std::int32_t length_status = 0;
  std::int32_t fill_status = 0;
  std::optional<std::int32_t> reported_length;  // overrides the first call's length
  std::optional<std::int32_t> filled_length;    // overrides the second call's length

  // Places a reading at (its type, sensor, index).
  void add(std::int32_t sensor, std::int32_t index, const Reading& reading) {
    readings[{static_cast<std::uint32_t>(reading.type), sensor, index}] = make_reading(sensor, reading);
    count = std::max(count, sensor + 1);
  }

  std::int32_t sensor_count() override { return count; }
  std::int32_t read_reading(std::uint32_t type, std::int32_t sensor, std::int32_t index,
                            SensorReadResult& out) override {
    reads.emplace_back(type, sensor, index);
    const auto it = readings.find({type, sensor, index});
    if (it == readings.end()) return 0;
    out = it->second;
    return 1;
  }
  std::int32_t xml_report(std::uint8_t* buffer, std::int32_t* length) override {
    if (buffer == nullptr) {
      if (length_status != 0) return length_status;
      *length = reported_length.value_or(static_cast<std::int32_t>(report.size()));
      return 0;
    }
    if (fill_status != 0) return fill_status;
    const auto n = std::min<std::size_t>(report.size(), static_cast<std::size_t>(*length));
    std::memcpy(buffer, report.data(), n);
    *length = filled_length.value_or(static_cast<std::int32_t>(n));
    return 0;
  }
};

}  // namespace vexa::sensor_worker::testing
