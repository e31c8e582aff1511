#pragma once
// What the inventory side of the sensor worker needs of the vendor sensor library: its sensor
// count, one reading at a time, and the XML hardware report. The loaded library binding implements
// `VendorReadings`; tests hand in a table of readings. One owner at a time calls it (the binding is
// moved between the session and its blocking tasks, never shared), so implementations need no lock.
//
// `SensorReadResult` is the library's own record, shared with it in memory: little-endian, natural
// alignment, the offsets below. Text members are 128-byte arrays, zero-terminated when shorter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa::sensor_worker {

inline constexpr std::size_t kVendorTextSize = 128;
using VendorText = std::array<char, kVendorTextSize>;

struct SensorLocation {
  std::int32_t eSensorLocation = 0;
  std::int32_t eSensorLocation2 = 0;
  std::int32_t iLocationIndex = 0;  // the sensor index
  VendorText szLocationName{};      // the sensor name
  VendorText szLocationName2{};     // a second sensor text (the serial number of a disk)
};

struct ReadingLocation {
  std::int32_t eReadingLocation = 0;
  std::int32_t iLocationIndex = 0;   // core index of a CPU reading
  std::int32_t iLocationIndex2 = 0;  // thread index within the core
  VendorText szLocationName{};       // the reading's label
};

// `eSubType` is a per-reading code; the text form of the record does not print it.
struct ReadingType {
  std::int32_t eType = 0;
  std::int32_t eSubType = 0;
};

struct SensorInfo {
  SensorLocation tSensorLocation;
  ReadingLocation tReadingLocation;
  ReadingType tReadingType;
};

struct SensorReadResult {
  std::int32_t IsValid = 0;  // non-zero is true
  double value = 0.0;
  std::array<std::uint8_t, 32> reserved{};  // not interpreted by the worker
  SensorInfo tSensorInfo;
};

static_assert(sizeof(SensorLocation) == 268);
static_assert(sizeof(ReadingLocation) == 140);
static_assert(offsetof(SensorInfo, tReadingLocation) == 268);
static_assert(offsetof(SensorInfo, tReadingType) == 408);
static_assert(offsetof(SensorReadResult, value) == 8);
static_assert(offsetof(SensorReadResult, tSensorInfo) == 48);
static_assert(sizeof(SensorReadResult) == 464);

// `READING_TYPE` values.
enum class ReadingKind : std::uint32_t {
  None = 0, Temp = 1, Volt = 2, Fan = 3, Current = 4, Power = 5, Clock = 6, Usage = 7, Other = 8,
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

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace vexa::sensor_worker
