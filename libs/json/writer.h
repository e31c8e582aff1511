#pragma once
// JSON text out. Compact form: no spaces or line breaks. Pretty form (diagnostic exports): a colon
// and one space after each key, a line break between members and elements, two spaces of
// indentation per level; empty objects and arrays stay "{}" and "[]".
//
// Floats print in the shortest decimal form that reads back to the same value of their own width
// (an f32 is never widened first), whole values with one decimal place ("100.0"), very large or
// small magnitudes in exponent form ("1e20", "1.5e-7"); NaN and infinities print as null.
//
// Two ways to write:
//   - `Writer`, a streaming builder for records whose members are written in declaration order;
//   - `render(value, ...)` for a whole `Value` (member order kept) or with KeyOrder::Sorted for
//     generic values whose objects must be key-sorted.
// Neither is thread-safe; each call works on its own output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"

namespace vexa::json {

enum class Style : std::uint8_t { Compact, Pretty };
enum class KeyOrder : std::uint8_t { Member, Sorted };

// Shortest round-trip text of a finite double / float ("100.0", "0.1", "1e20"); null for NaN and
// infinities.
[[nodiscard]] std::string format_f64(double v);
[[nodiscard]] std::string format_f32(float v);
// Appends `text` as a JSON string literal: quotes, \" \\ \b \f \n \r \t and \u00XX for the other
// control characters; everything else (UTF-8 included) is copied unchanged.
void append_quoted(std::string& out, std::string_view text);

[[nodiscard]] std::string render(const Value& value, Style style = Style::Compact, KeyOrder order = KeyOrder::Member);

class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next value is this object member.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool v);
  Writer& string(std::string_view v);
  Writer& i64(std::int64_t v);
  Writer& u64(std::uint64_t v);
  Writer& f64(double v);
  Writer& f32(float v);
  Writer& value(const Value& v, KeyOrder order = KeyOrder::Member);
  // Already rendered JSON text, inserted as one value (a payload rendered once for many windows).
  Writer& raw(std::string_view json_text);

  // Shorthands for one member.
  template <class Fn>
  Writer& member(std::string_view name, Fn&& write_value) {
    key(name);
    write_value(*this);
    return *this;
  }

  [[nodiscard]] const std::string& text() const& { return out_; }
  [[nodiscard]] std::string take() && { return std::move(out_); }

 private:
  struct Level {
    bool object;
    bool empty;
  };
  void before_value();
  void close(char c);
  void newline_indent(std::size_t depth);

  Style style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace vexa::json
