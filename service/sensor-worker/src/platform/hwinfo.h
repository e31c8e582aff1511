#pragma once
// `Hwinfo`: the worker's binding to the vendor sensor library HWiNFO64.dll, loaded by file name
// and resolved by ordinals only (platform/sensor_library.h), with the binding's error type and the
// one-line text forms of the vendor records (the raw sensor dump stores them).
//
// Ownership: a binding has exactly one owner at a time. It is moved into a blocking task (the sensor
// refresh, the XML report) and handed back with the task's result, so exactly one thread calls the
// library at any time; no lock guards it. Dropping the owner releases the library: the shutdown
// entry is called, then the module is unloaded. A binding whose load failed holds nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/sensor_library.h"

namespace vexa::sensor_worker {

namespace vendor = platform::sensor_vendor;

// The ordinal table the session hands `Hwinfo::load`, in table order: initialise, shut down, XML
// report, sensor count, refresh, refresh one sensor, (unused), read one reading.
using HwinfoOrdinals = std::array<std::uint16_t, 8>;
inline constexpr HwinfoOrdinals kHwinfoOrdinals = {764, 334, 506, 815, 320, 283, 997, 241};

// A failure of the platform loader, with the thread's last-error code of the failing call.
struct LoaderFailure {
  enum class Kind : std::uint8_t { LoadLibraryExW, LoadLibraryExWUnknown, GetProcAddress, GetProcAddressUnknown };
  Kind kind = Kind::LoadLibraryExWUnknown;
  std::uint32_t source = 0;
  // "GetProcAddress { source: 127 }", "LoadLibraryExWUnknown".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const LoaderFailure&, const LoaderFailure&) = default;
};

struct HwinfoError {
  enum class Kind : std::uint8_t { LibLoading, Status, InvalidReportLength };
  Kind kind = Kind::Status;
  LoaderFailure loader;   // LibLoading
  std::int32_t code = 0;  // Status: the library's result; InvalidReportLength: the length
  // "LibLoading(GetProcAddress { source: 127 })", "Status(-1)", "InvalidReportLength(0)".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const HwinfoError&, const HwinfoError&) = default;
};

class Hwinfo {
 public:
  // Loads the library by its plain file name and resolves the eight ordinals in the order 2nd,
  // 1st, 4th, 5th, 6th, 7th, 8th, 3rd of the table; at the first that fails the module is unloaded
  // and the rest are not tried. Nothing in the library is called.
  [[nodiscard]] static std::expected<Hwinfo, HwinfoError> load(platform::SensorLibraryLoader& loader,
                                                               const HwinfoOrdinals& ordinals);

  Hwinfo(Hwinfo&& other) noexcept = default;
  Hwinfo& operator=(Hwinfo&& other) noexcept;
  Hwinfo(const Hwinfo&) = delete;
  Hwinfo& operator=(const Hwinfo&) = delete;
  ~Hwinfo();

  // 0 means initialised; any other value is the library's failure code. Called once per binding.
  [[nodiscard]] std::int32_t init(std::uint32_t flags);
  [[nodiscard]] std::int32_t sensor_count();
  void refresh();
  void refresh_sensor(std::int32_t sensor_index);
  // 1: the reading exists and `out` was filled; any other value: it does not.
  [[nodiscard]] std::int32_t read_reading(std::uint32_t reading_type, std::int32_t sensor_index,
                                          std::int32_t reading_index, vendor::SENSOR_READ_RESULT& out);
  // 0 on success. Null buffer: `length` receives the size the report needs; with a buffer, `length`
  // holds its capacity on entry and the bytes written on return.
  [[nodiscard]] std::int32_t xml_report(std::uint8_t* buffer, std::int32_t* length);

 private:
  struct Entries {
    platform::SensorEntryPoint init, shutdown, xml_report, sensor_count, refresh, refresh_sensor, reserved,
        read_reading;
  };
  Hwinfo(std::unique_ptr<platform::SensorLibraryModule> module, Entries entries)
      : module_(std::move(module)), entries_(entries) {}
  void release();

  std::unique_ptr<platform::SensorLibraryModule> module_;  // null once moved from
  Entries entries_;
};

// One sensor update: `refresh`, then `sensor_count` (n), then `refresh_sensor` for each listed index
// below n, in list order; indices at or above n are skipped. Nothing can fail.
void refresh_sensors(Hwinfo& hwinfo, std::vector<std::int32_t> sensor_indices);

// Text forms of the vendor records, one line each:
// "SENSOR_READ_RESULT { IsValid: true, value: 45.0, tSensorInfo: SENSOR_INFO { .. } }".
[[nodiscard]] std::string vendor_text_of(const vendor::Text& text);
[[nodiscard]] std::string sensor_location_kind_name(std::int32_t value);
[[nodiscard]] std::string reading_location_kind_name(std::int32_t value);
[[nodiscard]] std::string text_form(const vendor::READING_TYPE& v);
[[nodiscard]] std::string text_form(const vendor::SENSOR_LOCATION& v);
[[nodiscard]] std::string text_form(const vendor::READING_LOCATION& v);
[[nodiscard]] std::string text_form(const vendor::SENSOR_INFO& v);
[[nodiscard]] std::string text_form(const vendor::SENSOR_READ_RESULT& v);

}  // namespace vexa::sensor_worker
