#include "libs/system/wmi_queries_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::system {
namespace {

namespace cim = platform::cim;
namespace vt = platform::vt;

template <typename T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<unsigned> digits(std::string_view s, std::size_t at, std::size_t len) {
  if (at + len > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// The integer payload of a VARIANT, whichever of the two integer forms it was stored in.
std::optional<std::int64_t> signed_payload(const platform::Variant& v) {
  if (auto* i = std::get_if<std::int64_t>(&v.data)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&v.data)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

template <typename T>
std::expected<T, WmiError> integer_cast_from(const WmiValue& value, std::string_view type_name) {
  return std::visit(
      [&](const auto& x) -> std::expected<T, WmiError> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (kIsInteger<X>) {
          return static_cast<T>(x);  // keeps the low-order bits
        } else if constexpr (std::is_floating_point_v<X>) {
          if (std::isnan(x)) return T{0};
          const long double d = x;
          if (d <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
          if (d >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
          return static_cast<T>(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          T out{};
          auto [p, ec] = std::from_chars(x.data(), x.data() + x.size(), out);
          if (ec == std::errc() && p == x.data() + x.size() && !x.empty()) return out;
          return std::unexpected(WmiError::conversion(fmt::format("text {} is not a {}", debug::dbg(x), type_name)));
        } else {
          return std::unexpected(
              WmiError::conversion(fmt::format("{} does not convert to {}", kind_name(value), type_name)));
        }
      },
      value.v);
}

template <typename T>
std::expected<T, WmiError> float_cast_from(const WmiValue& value, std::string_view type_name) {
  return std::visit(
      [&](const auto& x) -> std::expected<T, WmiError> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (kIsInteger<X> || std::is_floating_point_v<X>) {
          return static_cast<T>(x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          char* end = nullptr;
          const double d = std::strtod(x.c_str(), &end);
          if (!x.empty() && end == x.c_str() + x.size()) return static_cast<T>(d);
          return std::unexpected(WmiError::conversion(fmt::format("text {} is not a {}", debug::dbg(x), type_name)));
        } else {
          return std::unexpected(
              WmiError::conversion(fmt::format("{} does not convert to {}", kind_name(value), type_name)));
        }
      },
      value.v);
}

template <typename T>
std::expected<WmiValue, WmiError> to_integer(const WmiValue& value, std::string_view type_name) {
  auto r = integer_cast_from<T>(value, type_name);
  if (!r) return std::unexpected(r.error());
  return WmiValue{*r};
}
template <typename T>
std::expected<WmiValue, WmiError> to_float(const WmiValue& value, std::string_view type_name) {
  auto r = float_cast_from<T>(value, type_name);
  if (!r) return std::unexpected(r.error());
  return WmiValue{*r};
}

// One UTF-16 unit as UTF-8 (surrogates become U+FFFD).
std::string char16_text(std::uint16_t unit) {
  std::string out;
  append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : char32_t{unit});
  return out;
}

std::expected<WmiValue, WmiError> align_scalar(WmiValue value, platform::CimType type) {
  const bool is_bool = std::holds_alternative<bool>(value.v);
  const bool is_object = std::holds_alternative<WmiObjectRef>(value.v);
  if (std::holds_alternative<WmiNull>(value.v) || std::holds_alternative<WmiEmpty>(value.v)) return value;
  if ((is_bool && type != cim::kBoolean) || (is_object && type != cim::kObject))
    return std::unexpected(
        WmiError::conversion(fmt::format("{} does not convert to CIM type {}", kind_name(value), type)));
  switch (type) {
    case cim::kSInt8: return to_integer<std::int8_t>(value, "i8");
    case cim::kUInt8: return to_integer<std::uint8_t>(value, "u8");
    case cim::kSInt16: return to_integer<std::int16_t>(value, "i16");
    case cim::kUInt16: return to_integer<std::uint16_t>(value, "u16");
    case cim::kSInt32: return to_integer<std::int32_t>(value, "i32");
    case cim::kUInt32: return to_integer<std::uint32_t>(value, "u32");
    case cim::kSInt64: return to_integer<std::int64_t>(value, "i64");
    case cim::kUInt64: return to_integer<std::uint64_t>(value, "u64");
    case cim::kReal32: return to_float<float>(value, "f32");
    case cim::kReal64: return to_float<double>(value, "f64");
    case cim::kChar16:
      if (std::holds_alternative<std::string>(value.v)) return value;
      if (auto unit = integer_cast_from<std::uint16_t>(value, "char16")) return WmiValue{char16_text(*unit)};
      return value;
    default: return value;
  }
}

std::expected<WmiValue, WmiError> read_property(const platform::WmiObject& object, std::string_view name,
                                                bool& missing) {
  missing = false;
  auto got = object.get(name);
  if (!got) {
    if (got.error().code == platform::wbem::kNotFound) {
      missing = true;
      return WmiValue{WmiEmpty{}};
    }
    return std::unexpected(WmiError::call(got.error()));
  }
  auto value = value_from_variant(got->first);
  if (!value) return value;
  return align_to_cim_type(std::move(*value), got->second);
}

WmiError type_error(std::string_view field, const WmiValue& found, std::string_view expected) {
  return WmiError::row(fmt::format("field `{}`: invalid type: {}, expected {}", field, kind_name(found), expected));
}

template <typename T>
std::expected<T, WmiError> unsigned_field(const platform::WmiObject& object, std::string_view name,
                                          std::string_view type_name) {
  bool missing = false;
  auto value = read_property(object, name, missing);
  if (!value) return std::unexpected(value.error());
  if (missing) return std::unexpected(WmiError::row(fmt::format("missing field `{}`", name)));
  return std::visit(
      [&](const auto& x) -> std::expected<T, WmiError> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (kIsInteger<X>) {
          if constexpr (std::is_signed_v<X>) {
            if (x < 0)
              return std::unexpected(
                  WmiError::row(fmt::format("field `{}`: invalid value: {}, expected {}", name, x, type_name)));
          }
          if (static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max())
            return std::unexpected(
                WmiError::row(fmt::format("field `{}`: invalid value: {}, expected {}", name, x, type_name)));
          return static_cast<T>(x);
        } else {
          return std::unexpected(type_error(name, *value, type_name));
        }
      },
      value->v);
}

std::string_view digit_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  return s.substr(0, n);
}

bool valid_date(unsigned year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

void debug_text(debug::DebugWriter& w, const WmiError& error) {
  switch (error.kind) {
    case WmiError::Kind::Call: w.raw("Call(").raw(platform::hresult_debug_text(error.hresult)).raw(")"); return;
    case WmiError::Kind::Conversion: w.tuple("Conversion").field(error.text).finish(); return;
    case WmiError::Kind::DateTime: w.tuple("DateTime").field(error.text).finish(); return;
    case WmiError::Kind::Row: w.tuple("Row").field(error.text).finish(); return;
  }
}

std::string_view kind_name(const WmiValue& value) {
  static constexpr std::string_view kNames[] = {"empty", "null", "a string", "i8",       "i16", "i32",
                                                "i64",   "u8",   "u16",      "u32",      "u64", "f32",
                                                "f64",   "bool", "an array", "an object"};
  return kNames[value.v.index()];
}

std::expected<WmiValue, WmiError> value_from_variant(const platform::Variant& variant) {
  const platform::VarType type = variant.type;
  if ((type & vt::kArray) != 0) {
    WmiArray array;
    if (auto* items = std::get_if<std::vector<platform::Variant>>(&variant.data)) {
      for (const auto& item : *items) {
        auto v = value_from_variant(item);
        if (!v) return v;
        array.items.push_back(std::move(*v));
      }
    }
    return WmiValue{std::move(array)};
  }
  const auto bad = [&] {
    return std::unexpected(WmiError::conversion(fmt::format("unsupported variant type {}", type)));
  };
  const auto i = signed_payload(variant);
  switch (type) {
    case vt::kEmpty: return WmiValue{WmiEmpty{}};
    case vt::kNull: return WmiValue{WmiNull{}};
    case vt::kBstr:
      if (auto* s = std::get_if<std::string>(&variant.data)) return WmiValue{*s};
      return bad();
    case vt::kUnknown:
      if (auto* s = std::get_if<std::string>(&variant.data)) return WmiValue{WmiObjectRef{*s}};
      return WmiValue{WmiObjectRef{}};
    case vt::kR4:
    case vt::kR8: {
      double d = 0;
      if (auto* r = std::get_if<double>(&variant.data))
        d = *r;
      else if (i)
        d = static_cast<double>(*i);
      else
        return bad();
      if (type == vt::kR4) return WmiValue{static_cast<float>(d)};
      return WmiValue{d};
    }
    case vt::kBool:
      if (!i) return bad();
      if (static_cast<std::int16_t>(*i) == vt::kVariantTrue && (*i == -1 || *i == 0xFFFF)) return WmiValue{true};
      if (*i == 0) return WmiValue{false};
      return std::unexpected(
          WmiError::conversion(fmt::format("invalid VARIANT_BOOL 0x{:04X}", static_cast<std::uint16_t>(*i))));
    default: break;
  }
  if (!i) return bad();
  switch (type) {
    case vt::kI1: return WmiValue{static_cast<std::int8_t>(*i)};
    case vt::kI2: return WmiValue{static_cast<std::int16_t>(*i)};
    case vt::kI4: return WmiValue{static_cast<std::int32_t>(*i)};
    case vt::kI8: return WmiValue{static_cast<std::int64_t>(*i)};
    case vt::kUi1: return WmiValue{static_cast<std::uint8_t>(*i)};
    case vt::kUi2: return WmiValue{static_cast<std::uint16_t>(*i)};
    case vt::kUi4: return WmiValue{static_cast<std::uint32_t>(*i)};
    case vt::kUi8: return WmiValue{static_cast<std::uint64_t>(*i)};
    default: return bad();
  }
}

std::expected<WmiValue, WmiError> align_to_cim_type(WmiValue value, platform::CimType type) {
  if ((type & cim::kFlagArray) != 0) {
    auto* array = std::get_if<WmiArray>(&value.v);
    if (array == nullptr) return value;
    const auto element = static_cast<platform::CimType>(type & ~cim::kFlagArray);
    for (auto& item : array->items) {
      auto aligned = align_scalar(std::move(item), element);
      if (!aligned) return aligned;
      item = std::move(*aligned);
    }
    return value;
  }
  if (std::holds_alternative<WmiArray>(value.v)) return value;
  return align_scalar(std::move(value), type);
}

std::expected<std::unique_ptr<platform::WmiEnumerator>, WmiError> exec_query(platform::WmiServices& services,
                                                                             std::string_view query) {
  auto rows =
      services.exec_query("WQL", query, platform::wbem::kFlagReturnImmediately | platform::wbem::kFlagForwardOnly);
  if (!rows) return std::unexpected(WmiError::call(rows.error()));
  return std::move(*rows);
}

std::expected<std::vector<PropertyRow>, WmiError> read_property_rows(platform::WmiServices& services,
                                                                     std::string_view query) {
  auto enumerator = exec_query(services, query);
  if (!enumerator) return std::unexpected(enumerator.error());
  std::vector<PropertyRow> rows;
  for (;;) {
    auto next = (*enumerator)->next(platform::wbem::kInfinite);
    if (!next) return std::unexpected(WmiError::call(next.error()));
    if (!next->has_value()) break;
    const platform::WmiObject& object = **next;
    PropertyRow row;
    for (const auto& name : object.non_system_names()) {
      bool missing = false;
      auto value = read_property(object, name, missing);
      if (!value) return std::unexpected(value.error());
      if (!missing) row.emplace(name, std::move(*value));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<std::string, WmiError> text_field(const platform::WmiObject& object, std::string_view name) {
  bool missing = false;
  auto value = read_property(object, name, missing);
  if (!value) return std::unexpected(value.error());
  if (missing) return std::unexpected(WmiError::row(fmt::format("missing field `{}`", name)));
  if (auto* s = std::get_if<std::string>(&value->v)) return *s;
  return std::unexpected(type_error(name, *value, "a string"));
}

std::expected<std::optional<std::string>, WmiError> optional_text_field(const platform::WmiObject& object,
                                                                        std::string_view name) {
  bool missing = false;
  auto value = read_property(object, name, missing);
  if (!value) return std::unexpected(value.error());
  if (missing || std::holds_alternative<WmiEmpty>(value->v) || std::holds_alternative<WmiNull>(value->v))
    return std::optional<std::string>{};
  if (auto* s = std::get_if<std::string>(&value->v)) return std::optional<std::string>{*s};
  return std::unexpected(type_error(name, *value, "a string"));
}

std::expected<std::uint16_t, WmiError> u16_field(const platform::WmiObject& object, std::string_view name) {
  return unsigned_field<std::uint16_t>(object, name, "u16");
}

std::expected<std::uint32_t, WmiError> u32_field(const platform::WmiObject& object, std::string_view name) {
  return unsigned_field<std::uint32_t>(object, name, "u32");
}

std::optional<std::string> parse_memory_bank_label(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  std::string upper(text::trim_white_space(*label));
  if (upper.empty()) return std::nullopt;
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string_view view(upper);
  if (auto at = view.find("BANK"); at != std::string_view::npos) {
    const auto run = digit_run(text::trim_leading_white_space(view.substr(at + 4)));
    if (!run.empty()) return "BANK" + std::string(run);
  }
  if (auto at = view.find("CHANNEL"); at != std::string_view::npos) {
    const auto rest = text::trim_leading_white_space(view.substr(at + 7));
    if (rest.empty()) return std::nullopt;
    if (is_digit(rest[0])) return "CHANNEL" + std::string(digit_run(rest));
    if (rest[0] >= 'A' && rest[0] <= 'H') return "CHANNEL" + std::string(1, rest[0]);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_event_time(std::string_view s) {
  if (s.size() != 25 || s[14] != '.' || (s[21] != '+' && s[21] != '-')) return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 4, 2), day = digits(s, 6, 2), hour = digits(s, 8, 2),
             minute = digits(s, 10, 2), second = digits(s, 12, 2), micros = digits(s, 15, 6), offset = digits(s, 22, 3);
  if (!year || !month || !day || !hour || !minute || !second || !micros || !offset) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  const std::int64_t off = s[21] == '-' ? -static_cast<std::int64_t>(*offset) : *offset;
  const std::int64_t minutes = (days_from_civil(*year, *month, *day) * 24 + *hour) * 60 + *minute - off;
  return (minutes * 60 + *second) * 1'000'000 + *micros;
}

std::expected<std::string, WmiError> cim_datetime_to_rfc3339(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected(WmiError::date_time(fmt::format("{}: {}", why, debug::dbg(text))));
  };
  if (text.size() < 21) return fail("date-time shorter than 21 characters");
  const auto year = digits(text, 0, 4), month = digits(text, 4, 2), day = digits(text, 6, 2);
  const auto hour = digits(text, 8, 2), minute = digits(text, 10, 2), second = digits(text, 12, 2);
  const auto micros = digits(text, 15, 6);
  if (!year || !month || !day || !valid_date(*year, *month, *day)) return fail("invalid date");
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return fail("invalid time");
  if (text[14] != '.' || !micros) return fail("invalid fraction");
  const std::string_view rest = text.substr(21);
  if (rest.size() < 2 || (rest[0] != '+' && rest[0] != '-')) return fail("invalid offset");
  const auto magnitude = digits(rest, 1, rest.size() - 1);
  if (!magnitude || rest.size() > 6 || *magnitude >= 24 * 60) return fail("invalid offset");

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", *year, *month, *day, *hour, *minute, *second);
  if (*micros != 0) out += *micros % 1000 == 0 ? fmt::format(".{:03}", *micros / 1000) : fmt::format(".{:06}", *micros);
  out += fmt::format("{}{:02}:{:02}", rest[0], *magnitude / 60, *magnitude % 60);
  return out;
}

std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace vexa::system
