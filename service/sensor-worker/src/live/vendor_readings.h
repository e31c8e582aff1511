#pragma once
// What the inventory side of the sensor worker needs of the vendor sensor library: its sensor
// count, one reading at a time, and the XML hardware report. The loaded library binding implements
// `VendorReadings`; tests hand in a table of readings. One owner at a time calls it (the binding is
// moved between the session and its blocking tasks, never shared), so implementations need no lock.
//
// `SensorReadResult` is the library's own record (platform/sensor_library.h), shared with it in
// memory. Text members are 128-byte arrays, zero-terminated when shorter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/platform/sensor_library.h"

namespace vexa::sensor_worker {

// The vendor's records are the platform's (one definition, shared with the library binding).
inline constexpr std::size_t kVendorTextSize = platform::sensor_vendor::kTextSize;
using VendorText = platform::sensor_vendor::Text;
using SensorLocation = platform::sensor_vendor::SENSOR_LOCATION;
using ReadingLocation = platform::sensor_vendor::READING_LOCATION;
using ReadingType = platform::sensor_vendor::READING_TYPE;
using SensorInfo = platform::sensor_vendor::SENSOR_INFO;
using SensorReadResult = platform::sensor_vendor::SENSOR_READ_RESULT;

// `READING_TYPE` values.
enum class ReadingKind : std::uint32_t {
  None = 0,
  Temp = 1,
  Volt = 2,
  Fan = 3,
  Current = 4,
  Power = 5,
  Clock = 6,
  Usage = 7,
  Other = 8,
};

// Sensor location classes used here.
inline constexpr std::int32_t kSensorLocSystem = 10;
inline constexpr std::int32_t kSensorLocCpu = 11;
inline constexpr std::int32_t kSensorLocMobo = 12;
inline constexpr std::int32_t kSensorLocGpu = 13;
inline constexpr std::int32_t kSensorLocChipset = 14;
inline constexpr std::int32_t kSensorLocDisk = 15;
inline constexpr std::int32_t kSensorLocNetwork = 16;
inline constexpr std::int32_t kSensorLocMemory = 17;

// Reading locations used here.
inline constexpr std::int32_t kReadingLocUnknown = 0;
inline constexpr std::int32_t kReadingLocPackage = 10;
inline constexpr std::int32_t kReadingLocCore = 11;
inline constexpr std::int32_t kReadingLocThread = 12;
inline constexpr std::int32_t kReadingLocCoreThread = 13;

// `read_reading` answers this when the reading exists and the record was filled.
inline constexpr std::int32_t kReadingPresent = 1;

class VendorReadings {
 public:
  virtual ~VendorReadings() = default;
  // Sensor indices run from 0 to this value minus 1 (a negative count counts as none).
  [[nodiscard]] virtual std::int32_t sensor_count() = 0;
  // 1 when the reading exists and `out` was filled; any other value: the reading is absent.
  [[nodiscard]] virtual std::int32_t read_reading(std::uint32_t reading_type, std::int32_t sensor_index,
                                                  std::int32_t reading_index, SensorReadResult& out) = 0;
  // 0 on success. With a null buffer `length` receives the size the report needs; with a buffer,
  // `length` holds its capacity on entry and the number of bytes written on return.
  [[nodiscard]] virtual std::int32_t xml_report(std::uint8_t* buffer, std::int32_t* length) = 0;
};

// The text of a 128-byte member: the bytes before the first zero byte (all 128 when there is
// none), or the empty text when they are not valid UTF-8.
[[nodiscard]] std::string vendor_text(const VendorText& text);
// The reading's label (`szLocationName` of its reading location).
[[nodiscard]] std::string read_sdk_text_field(const SensorReadResult& reading);

}  // namespace vexa::sensor_worker
