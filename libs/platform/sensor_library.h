#pragma once
// The vendor sensor library (HWiNFO64.dll) as a Windows module: loaded by its plain file name with
// the default search order (LoadLibraryExW, flags 0, with SEM_FAILCRITICALERRORS held for the call
// so that a missing or damaged file shows no dialog), its exports resolved by ordinal only
// (GetProcAddress with the ordinal in place of a name), and its entry points called with the
// vendor's call contracts. Destroying the module unloads it (FreeLibrary).
//
// Errors carry the thread's last-error code of the failing call; a code of 0 means the call failed
// without setting one. What the entry points mean is the vendor's; this facility only carries the
// calls and the vendor records they fill.
//
// Threads: a module has one owner at a time and is called by one thread at a time (it is moved,
// never shared). The loader is thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::string_view kSensorLibraryFileName = "HWiNFO64.dll";

// Win32 numbers of the loader.
namespace sensor_library_error {
inline constexpr std::uint32_t kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t kProcNotFound = 127;    // ERROR_PROC_NOT_FOUND
inline constexpr std::uint32_t kBadExeFormat = 193;    // ERROR_BAD_EXE_FORMAT
}  // namespace sensor_library_error

// The vendor's records, shared with the library in memory: little-endian, natural alignment.
// Texts are 128-byte arrays of 8-bit characters, zero-terminated when shorter.
namespace sensor_vendor {

inline constexpr std::size_t kTextSize = 128;
using Text = std::array<char, kTextSize>;

// READING_TYPE values.
enum ReadingTypeValue : std::int32_t {
  kReadingNone = 0,
  kReadingTemp = 1,
  kReadingVolt = 2,
  kReadingFan = 3,
  kReadingCurrent = 4,
  kReadingPower = 5,
  kReadingClock = 6,
  kReadingUsage = 7,
  kReadingOther = 8,
};
inline constexpr std::uint32_t kReadingTypeCount = 9;  // 0 to 8

struct SENSOR_LOCATION {
  std::int32_t eSensorLocation = 0;
  std::int32_t eSensorLocation2 = 0;
  std::int32_t iLocationIndex = 0;
  Text szLocationName{};
  Text szLocationName2{};
};

struct READING_LOCATION {
  std::int32_t eReadingLocation = 0;
  std::int32_t iLocationIndex = 0;
  std::int32_t iLocationIndex2 = 0;
  Text szLocationName{};
};

struct READING_TYPE {
  std::int32_t eType = 0;
  std::int32_t eSubType = 0;  // a per-reading code (not printed in the record's text form)
};

struct SENSOR_INFO {
  SENSOR_LOCATION tSensorLocation;
  READING_LOCATION tReadingLocation;
  READING_TYPE tReadingType;
};

struct SENSOR_READ_RESULT {
  std::int32_t IsValid = 0;  // non-zero is true
  double value = 0.0;
  std::array<std::uint8_t, 32> reserved{};  // not interpreted by the worker
  SENSOR_INFO tSensorInfo;
};

static_assert(sizeof(SENSOR_LOCATION) == 268);
static_assert(sizeof(READING_LOCATION) == 140);
static_assert(sizeof(READING_TYPE) == 8);
static_assert(offsetof(READING_TYPE, eSubType) == 4);
static_assert(sizeof(SENSOR_INFO) == 416);
static_assert(offsetof(SENSOR_INFO, tReadingLocation) == 268);
static_assert(offsetof(SENSOR_INFO, tReadingType) == 408);
static_assert(offsetof(SENSOR_READ_RESULT, value) == 8);
static_assert(offsetof(SENSOR_READ_RESULT, tSensorInfo) == 48);
static_assert(offsetof(SENSOR_READ_RESULT, tSensorInfo.tReadingType.eSubType) == 460);
static_assert(sizeof(SENSOR_READ_RESULT) == 464);
static_assert(alignof(SENSOR_READ_RESULT) == 8);

}  // namespace sensor_vendor

// What GetProcAddress returned for one ordinal; only the module that resolved it can call it.
struct SensorEntryPoint {
  std::uint16_t ordinal = 0;
};

class SensorLibraryModule {
 public:
  virtual ~SensorLibraryModule() = default;

  // GetProcAddress by ordinal. Error: the last-error code (127 for a missing export; 0 when none).
  [[nodiscard]] virtual WinResult<SensorEntryPoint> resolve_ordinal(std::uint16_t ordinal) = 0;

  // Calls through a resolved entry point, one per signature of the vendor's contracts:
  //   int f(unsigned flags)                                   (initialise)
  virtual std::int32_t call_with_flags(SensorEntryPoint entry, std::uint32_t flags) = 0;
  //   int f(void)                                             (shut down, count, refresh)
  virtual std::int32_t call(SensorEntryPoint entry) = 0;
  //   int f(int index)                                        (refresh one sensor)
  virtual std::int32_t call_with_index(SensorEntryPoint entry, std::int32_t index) = 0;
  //   int f(unsigned type, int sensor, int reading, SENSOR_READ_RESULT* out)   (read one reading)
  virtual std::int32_t call_read(SensorEntryPoint entry, std::uint32_t reading_type, std::int32_t sensor_index,
                                 std::int32_t reading_index, sensor_vendor::SENSOR_READ_RESULT* out) = 0;
  //   int f(unsigned char* buffer, int* length)               (copy out the XML report)
  virtual std::int32_t call_with_buffer(SensorEntryPoint entry, std::uint8_t* buffer, std::int32_t* length) = 0;
};

class SensorLibraryLoader {
 public:
  virtual ~SensorLibraryLoader() = default;
  // LoadLibraryExW(file_name, no file, flags 0) under SEM_FAILCRITICALERRORS; the thread's error
  // mode is restored afterwards. Error: the last-error code (126 when the module is not found; 0
  // when the call set none).
  [[nodiscard]] virtual WinResult<std::unique_ptr<SensorLibraryModule>> load(std::string_view file_name) = 0;
};

}  // namespace vexa::platform
