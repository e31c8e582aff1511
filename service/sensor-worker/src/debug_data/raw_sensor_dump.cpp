/*
 * Probes the vendor library over a fixed grid of sensor, type and index, then hands the kept
 * answers to the record codec in probing order.
 */
#include "service/sensor-worker/src/debug_data/raw_sensor_dump.h"

#include "libs/codec/record.h"

namespace vexa::sensor_worker {

std::uint8_t reading_type_code(ReadingKind type) {
  const auto value = static_cast<std::uint32_t>(type);
  // Zero is handled first because 0 - 1 would narrow to 255; a value of 1 gives 0.
  return value == 0 ? 8 : static_cast<std::uint8_t>(value - 1);
}

std::vector<RawSensorRecord> gather_raw_sensor_records(VendorReadings& hwinfo, const ReadingTextForm& text_form) {
  std::vector<RawSensorRecord> records;
  const std::int32_t count = hwinfo.sensor_count();
  for (std::int32_t sensor = 0; sensor < count; ++sensor) {
    for (const ReadingKind type : kDumpReadingTypes) {
      for (std::int32_t index = 0; index < 256; ++index) {
        SensorReadResult reading{};
        // A missing index skips only itself, since later indexes may still answer.
        if (hwinfo.read_reading(static_cast<std::uint32_t>(type), sensor, index, reading) != kReadingPresent) continue;
        if (reading.tSensorInfo.tReadingType.eType == -1) continue;
        records.push_back(RawSensorRecord{sensor, reading_type_code(type), index, text_form(reading)});
      }
    }
  }
  return records;
}

std::vector<std::uint8_t> encode_raw_sensor_dump(const std::vector<RawSensorRecord>& records) {
  return codec::encode_to_vec(records);
}

}  // namespace vexa::sensor_worker
