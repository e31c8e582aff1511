#pragma once
// The one strict JSON reader. Text is parsed through nlohmann's SAX interface into a `Value`,
// refusing a key given twice in one object, nesting deeper than 128 levels and numbers that do
// not fit a double; typed reads (`read<T>`) then take what they need from the value:
//   - a record is read from an object (by key; unknown keys skipped, a missing required key
//     refuses the record, an optional key may be absent or null) or from an array of its members
//     in declaration order (`RecordReader`);
//   - a plain enumeration from its name or from {"Name": null} (`read_enum`);
//   - unsigned integers refuse a sign, a fraction, an exponent and values beyond their width;
//     signed integers refuse a fraction, an exponent and values beyond their width;
//   - reading is all or nothing: the first refusal is the error of the whole read.
// Error texts: "invalid type: string \"x\", expected a boolean", "invalid value: integer `-1`,
// expected u64", "missing field `route`", "duplicate field `a`",
// "unknown variant `X`, expected one of `A`, `B`", "<syntax error> at line L column C".
// Everything here is a pure function of its input; any thread may call it.

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/core.h>

#include "libs/json/value.h"

namespace vexa::json {

inline constexpr std::size_t kMaxDepth = 128;

[[nodiscard]] std::expected<Value, JsonError> parse(std::string_view text);

// "string \"abc\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map",
// "sequence": how a refusal names the value it met.
[[nodiscard]] std::string describe(const Value& v);
[[nodiscard]] JsonError invalid_type(const Value& v, std::string_view expected);
[[nodiscard]] JsonError missing_field(std::string_view name);

template <class T>
struct Decode;

template <class T>
[[nodiscard]] std::expected<T, JsonError> read(const Value& v) {
  return Decode<T>::read(v);
}

template <class T>
[[nodiscard]] std::expected<T, JsonError> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return read<T>(*v);
}

// Index of `v`'s name in `names`, from "Name" or {"Name": null}.
[[nodiscard]] std::expected<std::size_t, JsonError> read_enum(const Value& v, std::span<const std::string_view> names);

// Reads one record from an object or from an array of its members in declaration order.
class RecordReader {
 public:
  // `fields` lists the record's member names in declaration order; `record` names it in errors.
  [[nodiscard]] static std::expected<RecordReader, JsonError> open(const Value& v, std::string_view record,
                                                                   std::span<const std::string_view> fields);

  // The member's value, or null when it is absent.
  [[nodiscard]] const Value* find(std::string_view field) const;

  template <class T>
  [[nodiscard]] std::expected<T, JsonError> required(std::string_view field) const {
    const Value* v = find(field);
    if (v == nullptr) return std::unexpected(missing_field(field));
    return read<T>(*v);
  }
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, JsonError> optional(std::string_view field) const {
    const Value* v = find(field);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto got = read<T>(*v);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::optional<T>(std::move(*got));
  }

 private:
  RecordReader(const Value* v, std::span<const std::string_view> fields) : value_(v), fields_(fields) {}
  const Value* value_;
  std::span<const std::string_view> fields_;
};

namespace detail {
template <class T>
consteval std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}
}  // namespace detail

template <>
struct Decode<Value> {
  static std::expected<Value, JsonError> read(const Value& v) { return v; }
};

template <>
struct Decode<bool> {
  static std::expected<bool, JsonError> read(const Value& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Decode<std::string> {
  static std::expected<std::string, JsonError> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <std::integral T>
requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct Decode<T> {
  static std::expected<T, JsonError> read(const Value& v) {
    constexpr std::string_view name = detail::int_name<T>();
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(JsonError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {  // only negative numbers (a sign) arrive here
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(JsonError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return std::unexpected(JsonError{fmt::format("invalid value: integer `{}`, expected {}", n, name)});
        return static_cast<T>(n);
      }
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <>
struct Decode<double> {
  static std::expected<double, JsonError> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <>
struct Decode<float> {
  static std::expected<float, JsonError> read(const Value& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
    return static_cast<float>(v.get<double>());
  }
};

template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, JsonError> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto got = Decode<T>::read(v);
    if (!got) return std::unexpected(std::move(got.error()));
    return std::optional<T>(std::move(*got));
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, JsonError> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto got = Decode<T>::read(item);
      if (!got) return std::unexpected(std::move(got.error()));
      out.push_back(std::move(*got));
    }
    return out;
  }
};

// Bytes: a byte string (a value the bridge built from a page's binary data) as it is, or a
// sequence of integers 0-255.
template <>
struct Decode<std::vector<std::uint8_t>> {
  static std::expected<std::vector<std::uint8_t>, JsonError> read(const Value& v) {
    if (v.is_binary()) {
      const auto& bytes = v.get_binary();
      return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto got = Decode<std::uint8_t>::read(item);
      if (!got) return std::unexpected(std::move(got.error()));
      out.push_back(*got);
    }
    return out;
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, JsonError> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.items()) {
      auto got = Decode<T>::read(item);
      if (!got) return std::unexpected(std::move(got.error()));
      out.insert_or_assign(k, std::move(*got));
    }
    return out;
  }
};

}  // namespace vexa::json
