/*
 * Turns values into JSON text, either call by call through `Writer` or from a whole `Value`
 * through `render`, which drives a `Writer` itself. All output is appended to `out_`; `levels_`
 * holds one entry per open container and `after_key_` says that a key is waiting for its value.
 * `before_value` reads both to place commas and line breaks, so each key or value passes through
 * it exactly once before its own text is written. Callers must pair each begin with its end and
 * follow each key with one value.
 */
#include "libs/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace vexa::json {
namespace {

// Lays out the shortest digits of a value the way the readers of our JSON expect: plain decimal
// while the decimal point stays within `max_digits` places, exponent form beyond.
std::string layout(std::string_view sci, int max_digits) {
  // `sci` is to_chars' shortest scientific form: [-]d[.ddd]e[+-]XX.
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // The digits without their point, for example 1.23456789e+05 gives "123456789" and an exponent
  // of 5.
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // `from_chars` accepts a minus but not a plus sign, so a plus is stepped over. An `e` must be
  // present, which `format_float` ensures by asking for the scientific form of finite values.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // value = 0.d1d2...dn × 10^kk
  const int kk = exp10 + 1;
  // For 123456.789, `kk` is 6 and `length` is 9, so `e` is -3: six digits stand before the point
  // and three after it.
  const int e = kk - length;  // value = digits × 10^e
  // Whole numbers are padded with zeros: 100.0 arrives as 1e+02, so `kk` is 3, `e` is 2, and "1",
  // "00" and ".0" are joined. With a limit of 16, 1e15 (`kk` 16) is written here and 1e16 (`kk`
  // 17) falls through to the exponent form.
  if (e >= 0 && kk <= max_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit goes before the point, so the exponent is `kk - 1`: 1.25e-7 has `kk` -6 and ends
    // in "e-7". `to_string` writes no plus sign and no leading zero.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// `F` stays the caller's type so that `to_chars` picks the shortest digits for that width; a float
// turned into a double first would show digits it never had.
template <class F>
std::string format_float(F v, int max_digits) {
  if (!std::isfinite(v)) return "null";
  // Negative zero compares equal to 0, so its sign has to be asked for separately.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // The longest shortest form of a double, such as -1.7976931348623157e+308, takes 24 characters,
  // so the conversion cannot run out of room.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return layout(std::string_view(buf, static_cast<std::size_t>(end - buf)), max_digits);
}

// Walks the value recursively and passes `order` down, so sorting applies at every level.
// Separators are left to the `Writer` calls.
void render_into(Writer& w, const Value& v, KeyOrder order) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: w.null(); return;
    case Value::value_t::boolean: w.boolean(v.get<bool>()); return;
    case Value::value_t::number_integer: w.i64(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: w.f64(v.get<double>()); return;
    case Value::value_t::string: w.string(v.get_ref<const std::string&>()); return;
    // JSON has no binary type; the bytes come out as an array of numbers from 0 to 255.
    case Value::value_t::binary:
      w.begin_array();
      for (auto b : v.get_binary()) w.u64(b);
      w.end_array();
      return;
    case Value::value_t::array:
      w.begin_array();
      for (const auto& item : v) render_into(w, item, order);
      w.end_array();
      return;
    case Value::value_t::object: {
      w.begin_object();
      if (order == KeyOrder::Sorted) {
        // Sorts pointers to the members, which avoids copying whole subtrees and leaves the value
        // in its own order.
        std::vector<const std::pair<const std::string, Value>*> members;
        for (const auto& m : v.get_ref<const Value::object_t&>()) members.push_back(&m);
        std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (auto* m : members) {
          w.key(m->first);
          render_into(w, m->second, order);
        }
      } else {
        for (const auto& [k, item] : v.items()) {
          w.key(k);
          render_into(w, item, order);
        }
      }
      w.end_object();
      return;
    }
  }
}

}  // namespace

// The second argument is the most digits allowed before the decimal point: 1e13 prints in full as
// a double but in exponent form as a float.
std::string format_f64(double v) { return format_float(v, 16); }
std::string format_f32(float v) { return format_float(v, 13); }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Characters that need no escape are appended a run at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, UTF-8 bytes would be negative where `char` is signed and would be taken
    // for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Writes the plain characters since the last escape. In a"b the quote at index 1 flushes "a"
    // and sets `run` to 2, and the "b" is written after the loop.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        // Six characters and the terminating zero fit in the eight bytes, as `c` is below 0x20
        // here.
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  // If the last character was escaped, `run` equals the size, for which `substr` gives an empty
  // view.
  out.append(text.substr(run));
  out.push_back('"');
}

std::string render(const Value& value, Style style, KeyOrder order) {
  Writer w(style);
  render_into(w, value, order);
  return std::move(w).take();
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// In {"a":1,"b":2} the key `a` finds an empty level and writes no comma, 1 only clears
// `after_key_`, and the key `b` writes the comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value outside any container needs neither comma nor indent.
  if (levels_.empty()) return;
  auto& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (style_ == Style::Pretty) newline_indent(levels_.size());
}

// A container must be open. Its level is removed before indenting, so the bracket lines up with
// the line that opened it.
void Writer::close(char c) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent(levels_.size());
  out_.push_back(c);
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed only after `before_value`, which must judge the comma by the enclosing level and not by
  // this new one.
  levels_.push_back({true, true});
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({false, true});
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}
Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += style_ == Style::Pretty ? ": " : ":";
  // Makes the next `before_value` skip the comma and line break, so the value follows the colon
  // directly.
  after_key_ = true;
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
Writer& Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return *this;
}
Writer& Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
  return *this;
}
Writer& Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::f64(double v) {
  before_value();
  out_ += format_f64(v);
  return *this;
}
Writer& Writer::f32(float v) {
  before_value();
  out_ += format_f32(v);
  return *this;
}
Writer& Writer::value(const Value& v, KeyOrder order) {
  // No `before_value` here: the calls made by `render_into` do that, and a second one would add a
  // stray comma.
  render_into(*this, v, order);
  return *this;
}
// The text goes in unparsed and is not indented anew in the pretty style, so it must be one
// complete JSON value.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

}  // namespace vexa::json
