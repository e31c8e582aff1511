#pragma once
// The raw sensor dump `sensors1.bin`: every reading the vendor library reports, each with its
// sensor index, the reading type asked for, its reading index and the one-line text form of the
// library's answer. One list of records in the binary record codec, no header, magic or checksum:
//   record count                      varint (u64)
//   per record: sensor_index          zig-zag varint (i32)
//               reading_type          one byte (reading_type_code)
//               reading_index         zig-zag varint (i32)
//               text                  varint byte length, then the UTF-8 bytes
// Written once per worker run; nothing reads it back.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/sensor-worker/src/live/vendor_readings.h"

namespace vexa::sensor_worker {

struct RawSensorRecord {
  static constexpr std::string_view kTypeName = "RawSensorRecord";
  std::int32_t sensor_index = 0;
  std::uint8_t reading_type = 0;  // reading_type_code of the type asked for
  std::int32_t reading_index = 0;
  std::string text;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("sensor_index", r.sensor_index);
    v("reading_type", r.reading_type);
    v("reading_index", r.reading_index);
    v("text", r.text);
  }
  friend bool operator==(const RawSensorRecord&, const RawSensorRecord&) = default;
};

// The type's vendor value minus one; NONE (0) is 8.
[[nodiscard]] std::uint8_t reading_type_code(ReadingKind type);

// The types the dump asks for, in this order (CURRENT and NONE never).
inline constexpr ReadingKind kDumpReadingTypes[] = {
    ReadingKind::Usage, ReadingKind::Clock, ReadingKind::Temp,  ReadingKind::Volt,
    ReadingKind::Power, ReadingKind::Fan,   ReadingKind::Other,
};

// The text form of one answer of the library (the binding's one-line form of SENSOR_READ_RESULT).
using ReadingTextForm = std::function<std::string(const SensorReadResult&)>;

// Asks every sensor for every dump type and reading index 0..255, in that order, and keeps the
// answers that exist and whose reading type is not -1.
[[nodiscard]] std::vector<RawSensorRecord> gather_raw_sensor_records(VendorReadings& hwinfo,
                                                                     const ReadingTextForm& text_form);
// One buffer of exactly the encoded size.
[[nodiscard]] std::vector<std::uint8_t> encode_raw_sensor_dump(const std::vector<RawSensorRecord>& records);

}  // namespace vexa::sensor_worker
