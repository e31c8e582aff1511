/*
 * Binds the vendor sensor library and renders its records as one-line text. Hwinfo::load produces
 * the binding, which owns the loaded module; the member calls go through that module with the
 * entry points resolved at load, and release shuts the library down before unloading it.
 * refresh_sensors drives one update through a binding. The text_form overloads nest: a read result
 * prints its sensor info, which prints both locations and the reading type, with location numbers
 * turned into names by the group tables.
 */
#include "service/sensor-worker/src/platform/hwinfo.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "libs/codec/decoder.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/utf8.h"

namespace vexa::sensor_worker {
namespace {

// A zero error code carries no cause, so it becomes the Unknown kind; a code of 126 gives
// LoadLibraryExW with source 126.
LoaderFailure load_failure(platform::WinError error) {
  if (error.code == 0) return {LoaderFailure::Kind::LoadLibraryExWUnknown, 0};
  return {LoaderFailure::Kind::LoadLibraryExW, error.code};
}

LoaderFailure resolve_failure(platform::WinError error) {
  if (error.code == 0) return {LoaderFailure::Kind::GetProcAddressUnknown, 0};
  return {LoaderFailure::Kind::GetProcAddress, error.code};
}

// The names member only views its list; the lists stay alive because the tables below have static
// storage. Entry i names the value first + i, so inserting a name shifts those after it.
struct NamedGroup {
  std::int32_t first;
  std::initializer_list<std::string_view> names;
};

// The vendor's reading location kinds: groups of consecutive values.
const NamedGroup kReadingLocationGroups[] = {
    {0, {"UNKNOWN"}},
    {10, {"PACKAGE", "CORE",    "THREAD",    "CORE_THREAD", "CPU",    "CPU_CACHE", "SOCKET", "CPU_SOCKET", "CPU_CORE",
          "UNCORE",  "SA",      "RING_MESH", "BUS",         "PCI",    "PCIE",      "HT",     "QPI",        "UPI",
          "OPI",     "DMI",     "NB",        "SOC",         "MEMORY", "EDRAM",     "IMC",    "MOBO",       "VRM",
          "VRM_IN",  "VRM_OUT", "MOS",       "M2",          "DIMM2",  "IO",        "IOD",    "IOA",        "AUX"}},
    {100,
     {"GPU", "GPU_CORE", "GPU_MEM", "GPU_PLL", "ISP", "MEDIA_ENG", "MEDIA_DEC", "MEDIA_ENC", "VIDEO_PROC",
      "GPU_COMPUTE", "SHADER", "GEOM", "ROP", "GPU_COPY"}},
    {200,
     {"RAIL_VCORE",   "RAIL_VCCIN",    "RAIL_P12V",     "RAIL_M12V",   "RAIL_P5V",     "RAIL_M5V",     "RAIL_5VSB",
      "RAIL_P3_3V",   "RAIL_P3_3VSB",  "RAIL_VBAT",     "RAIL_P2_5V",  "RAIL_P1_5V",   "RAIL_P1_8V",   "RAIL_P1_2V",
      "RAIL_P1_1V",   "RAIL_VCCIO",    "RAIL_CPU_IO",   "RAIL_PCH_IO", "RAIL_ANALOG",  "RAIL_VCC",     "RAIL_VCCP",
      "RAIL_VPP",     "RAIL_VDD",      "RAIL_VDDA",     "RAIL_VDDP",   "RAIL_VTT",     "RAIL_DDR_VTT", "RAIL_CPU_VTT",
      "RAIL_FSB_VTT", "RAIL_VTR",      "RAIL_VREF",     "RAIL_VCCST",  "RAIL_VCCMP",   "RAIL_CPU_PLL", "RAIL_SB_PLL",
      "RAIL_DMI_PLL", "RAIL_PCIE_PLL", "RAIL_BCLK_PLL", "RAIL_IGPU",   "RAIL_INPUT",   "RAIL_OUTPUT",  "RAIL_FBVDD",
      "RAIL_FBVDDQ",  "RAIL_PEXVDD",   "RAIL_PCIE6P",   "RAIL_PCIE8P", "RAIL_PCIE3V3", "RAIL_PCIE12V", "RAIL_SRAM",
      "RAIL_VDDQ",    "RAIL_MISC",     "RAIL_12VHPWR"}},
    {500, {"CHIPSET", "CHIPSET_NB", "CHIPSET_SB", "CHIPSET_IOH", "CHIPSET_PCH"}},
    {600, {"PSU", "PSU_INLET", "PSU_OUTLET"}},
    {700, {"BATTERY", "DISK", "SATA", "ESATA", "SCSI", "USB", "SYSTEM", "NIC"}},
    {800,
     {"CHASSIS", "CHASSIS_INLET", "CHASSIS_OUTLET", "CHASSIS_FRONT", "CHASSIS_REAR", "POWER", "COVER", "AIC",
      "PERIPH_BAY", "EXP_BOARD", "CHARGER", "BACKLIGHT"}},
    {900,
     {"FAN", "PUMP", "COOLING_LIQUID", "WATER_IN", "WATER_OUT", "WATERBLOCK_IN", "WATERBLOCK_OUT", "WATER_PUMP",
      "RADIATOR"}},
    {1000, {"AMBIENT", "OPT", "EXT"}},
};

const NamedGroup kSensorLocationGroups[] = {
    {0, {"UNKNOWN"}},
    {10,
     {"SYSTEM", "CPU", "MOBO", "GPU", "CHIPSET", "DISK", "NETWORK", "MEMORY", "BATTERY", "UPS", "CHASSIS", "PSU",
      "COOLER", "AC_ADAPTER", "NPU", "IPU"}},
    {100, {"VRM", "VRM_CORE", "VRM_MEM", "VRM_AUX"}},
    {200, {"AUX"}},
};

// Finds the group whose run holds the value. Sensor location 13 misses the group at 0 (one name),
// then hits the group at 10 with offset 3, giving SENSOR_LOC_GPU. A value in a gap, such as 26,
// gives empty text without the prefix.
template <std::size_t N>
std::string group_name(const NamedGroup (&groups)[N], std::string_view prefix, std::int32_t value) {
  for (const auto& group : groups) {
    // Widened to 64 bits because subtracting first from a value near the int32 minimum would
    // overflow in 32 bits.
    const auto offset = static_cast<std::int64_t>(value) - group.first;
    if (offset >= 0 && offset < static_cast<std::int64_t>(group.names.size()))
      return std::string(prefix) + std::string(*(group.names.begin() + offset));
  }
  return {};
}

// Indexed directly by eType, so each position must equal the vendor's value: 5 is POWER.
constexpr std::string_view kReadingTypeNames[] = {"NONE",  "TEMP",  "VOLT",  "FAN",  "CURRENT",
                                                  "POWER", "CLOCK", "USAGE", "OTHER"};

}  // namespace

std::string LoaderFailure::text() const {
  switch (kind) {
    case Kind::LoadLibraryExW: return fmt::format("LoadLibraryExW {{ source: {} }}", source);
    case Kind::LoadLibraryExWUnknown: return "LoadLibraryExWUnknown";
    case Kind::GetProcAddress: return fmt::format("GetProcAddress {{ source: {} }}", source);
    case Kind::GetProcAddressUnknown: return "GetProcAddressUnknown";
  }
  return {};
}

std::string HwinfoError::text() const {
  switch (kind) {
    case Kind::LibLoading: return "LibLoading(" + loader.text() + ")";
    case Kind::Status: return fmt::format("Status({})", code);
    case Kind::InvalidReportLength: return fmt::format("InvalidReportLength({})", code);
  }
  return {};
}

std::expected<Hwinfo, HwinfoError> Hwinfo::load(platform::SensorLibraryLoader& loader, const HwinfoOrdinals& ordinals) {
  auto module = loader.load(platform::kSensorLibraryFileName);
  if (!module) return std::unexpected(HwinfoError{HwinfoError::Kind::LibLoading, load_failure(module.error()), 0});
  Entries entries;
  // Same order as the ordinal table: one position picks both the ordinal and the slot that
  // receives it. Position 1, tried first, resolves ordinals[1] into entries.shutdown.
  platform::SensorEntryPoint* slots[] = {&entries.init,         &entries.shutdown,    &entries.xml_report,
                                         &entries.sensor_count, &entries.refresh,     &entries.refresh_sensor,
                                         &entries.reserved,     &entries.read_reading};
  // The order the entries are resolved in, by table position.
  constexpr std::size_t kResolveOrder[] = {1, 0, 3, 4, 5, 6, 7, 2};
  for (const std::size_t position : kResolveOrder) {
    auto entry = (*module)->resolve_ordinal(ordinals[position]);
    if (!entry) {
      module->reset();  // FreeLibrary; no entry point has been called
      // No Hwinfo has been built yet, so release does not run and the shutdown entry is not
      // called.
      return std::unexpected(HwinfoError{HwinfoError::Kind::LibLoading, resolve_failure(entry.error()), 0});
    }
    *slots[position] = *entry;
  }
  return Hwinfo(std::move(*module), entries);
}

// The binding held so far is shut down and unloaded before the new one is taken over. Without the
// self check, release would drop the very module being moved. The source is left with a null
// module, which makes its own release a no-op.
Hwinfo& Hwinfo::operator=(Hwinfo&& other) noexcept {
  if (this != &other) {
    release();
    module_ = std::move(other.module_);
    entries_ = other.entries_;
  }
  return *this;
}

Hwinfo::~Hwinfo() { release(); }

// Shutdown comes first because its entry point lies in the module and is gone once that is
// unloaded. The null check covers moved-from bindings; shutdown is called whether or not init was.
void Hwinfo::release() {
  if (!module_) return;
  (void)module_->call(entries_.shutdown);
  module_.reset();
}

// The calls from here to xml_report dereference module_, so they need a binding that has not been
// moved from.
std::int32_t Hwinfo::init(std::uint32_t flags) { return module_->call_with_flags(entries_.init, flags); }
std::int32_t Hwinfo::sensor_count() { return module_->call(entries_.sensor_count); }
void Hwinfo::refresh() { (void)module_->call(entries_.refresh); }
void Hwinfo::refresh_sensor(std::int32_t sensor_index) {
  (void)module_->call_with_index(entries_.refresh_sensor, sensor_index);
}
std::int32_t Hwinfo::read_reading(std::uint32_t reading_type, std::int32_t sensor_index, std::int32_t reading_index,
                                  vendor::SENSOR_READ_RESULT& out) {
  return module_->call_read(entries_.read_reading, reading_type, sensor_index, reading_index, &out);
}
std::int32_t Hwinfo::xml_report(std::uint8_t* buffer, std::int32_t* length) {
  return module_->call_with_buffer(entries_.xml_report, buffer, length);
}

// The count is read after the refresh, so the bound reflects the refreshed state. With a count of
// 3, the list 0, 2, 5 refreshes 0 and 2; an index listed twice is refreshed twice.
void refresh_sensors(Hwinfo& hwinfo, std::vector<std::int32_t> sensor_indices) {
  hwinfo.refresh();
  const std::int32_t count = hwinfo.sensor_count();
  for (const std::int32_t index : sensor_indices) {
    if (index < count) hwinfo.refresh_sensor(index);
  }
}

// The search stops at the array's end, so an unterminated text is not read past. One invalid
// sequence empties the whole text, including a multi-byte character cut off by the end of the
// array.
std::string vendor_text_of(const vendor::Text& text) {
  const auto end = std::find(text.begin(), text.end(), '\0');
  std::string_view bytes(text.data(), static_cast<std::size_t>(end - text.begin()));
  if (!is_utf8(bytes)) return {};
  return std::string(bytes);
}

std::string sensor_location_kind_name(std::int32_t value) {
  return group_name(kSensorLocationGroups, "SENSOR_LOC_", value);
}

std::string reading_location_kind_name(std::int32_t value) {
  return group_name(kReadingLocationGroups, "READING_LOC_", value);
}

namespace {
std::string quoted(const vendor::Text& text) {
  std::string out;
  debug::append_quoted(out, vendor_text_of(text));
  return out;
}
}  // namespace

std::string text_form(const vendor::READING_TYPE& v) {
  // Values outside 1 to 8 share index 0, so 9 prints NONE rather than reading past the table.
  const std::size_t index = v.eType >= 1 && v.eType <= 8 ? static_cast<std::size_t>(v.eType) : 0;
  return fmt::format("READING_TYPE {{ eType: {} }}", kReadingTypeNames[index]);
}

// A location kind without a name leaves its place empty, whereas an unknown reading type prints
// NONE.
std::string text_form(const vendor::SENSOR_LOCATION& v) {
  return fmt::format(
      "SENSOR_LOCATION {{ eSensorLocation: {}, eSensorLocation2: {}, iLocationIndex: {}, szLocationName: {}, "
      "szLocationName2: {} }}",
      sensor_location_kind_name(v.eSensorLocation), sensor_location_kind_name(v.eSensorLocation2), v.iLocationIndex,
      quoted(v.szLocationName), quoted(v.szLocationName2));
}

std::string text_form(const vendor::READING_LOCATION& v) {
  return fmt::format(
      "READING_LOCATION {{ eReadingLocation: {}, iLocationIndex: {}, iLocationIndex2: {}, szLocationName: {} }}",
      reading_location_kind_name(v.eReadingLocation), v.iLocationIndex, v.iLocationIndex2, quoted(v.szLocationName));
}

std::string text_form(const vendor::SENSOR_INFO& v) {
  return fmt::format("SENSOR_INFO {{ tSensorLocation: {}, tReadingLocation: {}, tReadingType: {} }}",
                     text_form(v.tSensorLocation), text_form(v.tReadingLocation), text_form(v.tReadingType));
}

// Any nonzero IsValid prints true, and the value is printed even when the flag is false.
std::string text_form(const vendor::SENSOR_READ_RESULT& v) {
  std::string value;
  debug::append_f64(value, v.value);
  return fmt::format("SENSOR_READ_RESULT {{ IsValid: {}, value: {}, tSensorInfo: {} }}", v.IsValid != 0, value,
                     text_form(v.tSensorInfo));
}

}  // namespace vexa::sensor_worker
