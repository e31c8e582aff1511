#pragma once
// The value level beneath the inventory's WMI queries: the kinds a property value has once it
// arrives (aligned to the property's declared CIM type, because WMI delivers a CIM_UINT32 as a
// VT_I4 and 64-bit integers as text), the property rows, the named-field conversions, and the
// pure parsers: memory bank label -> channel key, CIM date-time -> ordering key or RFC 3339 text.
// Everything runs on the caller's thread; the parsers never fail (no key instead).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "libs/platform/wmi.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::system {

// The failure of one WMI query.
struct WmiError {
  enum class Kind : std::uint8_t {
    Call,        // a WMI call failed: `hresult`
    Conversion,  // a value does not convert to the type the record needs
    DateTime,    // a date-time text does not parse
    Row,         // a row does not read into its record (missing property, wrong kind)
  };
  Kind kind = Kind::Call;
  std::uint32_t hresult = 0;
  std::string text;

  [[nodiscard]] static WmiError call(platform::HResult hr) { return {Kind::Call, hr.code, {}}; }
  [[nodiscard]] static WmiError conversion(std::string t) { return {Kind::Conversion, 0, std::move(t)}; }
  [[nodiscard]] static WmiError date_time(std::string t) { return {Kind::DateTime, 0, std::move(t)}; }
  [[nodiscard]] static WmiError row(std::string t) { return {Kind::Row, 0, std::move(t)}; }
  friend bool operator==(const WmiError&, const WmiError&) = default;
};

// `Call(HRESULT(0x80041010))`, `Conversion("...")`, `DateTime("...")`, `Row("...")`.
void debug_text(debug::DebugWriter& w, const WmiError& error);

struct WmiEmpty {
  friend bool operator==(WmiEmpty, WmiEmpty) = default;
};
struct WmiNull {
  friend bool operator==(WmiNull, WmiNull) = default;
};
struct WmiObjectRef {
  std::string class_name;
  friend bool operator==(const WmiObjectRef&, const WmiObjectRef&) = default;
};
struct WmiValue;
struct WmiArray {
  std::vector<WmiValue> items;
  friend bool operator==(const WmiArray&, const WmiArray&);
};

struct WmiValue {
  std::variant<WmiEmpty, WmiNull, std::string, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
               std::uint16_t, std::uint32_t, std::uint64_t, float, double, bool, WmiArray, WmiObjectRef>
      v;
  friend bool operator==(const WmiValue&, const WmiValue&) = default;
};
inline bool operator==(const WmiArray& a, const WmiArray& b) { return a.items == b.items; }

// "empty", "null", "a string", "i32", "u32", "f64", "bool", "an array", "an object", ...
[[nodiscard]] std::string_view kind_name(const WmiValue& value);

// The value of a VARIANT as it arrived; VT_BOOL other than 0 or all bits set, and VARTYPEs
// outside the kinds above, fail.
[[nodiscard]] std::expected<WmiValue, WmiError> value_from_variant(const platform::Variant& variant);
// Brings the kind in line with the declared CIM type.
[[nodiscard]] std::expected<WmiValue, WmiError> align_to_cim_type(WmiValue value, platform::CimType type);

// Property name -> aligned value of one returned object (non-system properties only).
using PropertyRow = std::unordered_map<std::string, WmiValue>;

// Runs a WQL query (forward-only, returning immediately) and reads every row.
[[nodiscard]] std::expected<std::vector<PropertyRow>, WmiError> read_property_rows(platform::WmiServices& services,
                                                                                   std::string_view query);

// Runs a query for the record-reading kinds.
[[nodiscard]] std::expected<std::unique_ptr<platform::WmiEnumerator>, WmiError> exec_query(
    platform::WmiServices& services, std::string_view query);

// Named-field conversions of one object's property (read with Get, then aligned).
[[nodiscard]] std::expected<std::string, WmiError> text_field(const platform::WmiObject& object, std::string_view name);
[[nodiscard]] std::expected<std::optional<std::string>, WmiError> optional_text_field(const platform::WmiObject& object,
                                                                                      std::string_view name);
[[nodiscard]] std::expected<std::uint16_t, WmiError> u16_field(const platform::WmiObject& object,
                                                               std::string_view name);
[[nodiscard]] std::expected<std::uint32_t, WmiError> u32_field(const platform::WmiObject& object,
                                                               std::string_view name);

// "BANK<digits>", "CHANNEL<digits>" or "CHANNEL<A..H>" from a module's bank label.
[[nodiscard]] std::optional<std::string> parse_memory_bank_label(const std::optional<std::string>& label);

// Microseconds since 1970-01-01 UTC of a 25-byte CIM date-time (yyyymmddHHMMSS.ffffff+uuu).
[[nodiscard]] std::optional<std::int64_t> parse_event_time(std::string_view text);

// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
[[nodiscard]] constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A CIM date-time (21 characters, then the signed minutes east of UTC) as RFC 3339 text in its
// own offset: "20240501081530.500000+120" -> "2024-05-01T08:15:30.500+02:00".
[[nodiscard]] std::expected<std::string, WmiError> cim_datetime_to_rfc3339(std::string_view text);

// A text over `limit` bytes cut at a character boundary to at most limit - 3 bytes, then "…".
[[nodiscard]] std::string cut_text(std::string text, std::size_t limit);

}  // namespace vexa::system
