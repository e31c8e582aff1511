/*
 * Appends the text of floats, strings, characters and durations to a caller's string, without
 * clearing what it already holds. Both float forms share one path: sign and special values first,
 * then zero, then the shortest digits, which are laid out as a decimal or, in the debug form only,
 * with an exponent. Quoted text and single characters share one escaping routine that differs only
 * in which quote it escapes. No state is kept between calls.
 */
#include "libs/runtime/debug_text.h"

#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "libs/runtime/utf8.h"

namespace vexa::debug {
namespace {

// The shortest digits that read back to `value` (> 0, finite) and the decimal exponent of the
// first digit: value = 0.d1d2d3... * 10^(exponent + 1).
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

template <typename F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  // Scientific form is "d.ddde+XX": the digits are all significant, and the exponent is given.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const auto e = text.find('e');
  ShortestDigits out;
  for (const char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  const auto exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so a leading '+' is stepped over; otherwise
  // the parse would fail and leave the exponent at 0.
  std::from_chars(exponent_text.data() + (exponent_text[0] == '+' ? 1 : 0), exponent_text.data() + exponent_text.size(),
                  out.exponent);
  return out;
}

// Decimal form with at least `min_fraction_digits` digits after the point (0: no point for whole
// numbers).
void append_decimal(std::string& out, const ShortestDigits& d, std::size_t min_fraction_digits) {
  const auto& digits = d.digits;
  std::string fraction;
  if (d.exponent >= 0) {
    // An exponent of 3 means four whole digits: 1500 has digits "15" and gets two zeros appended,
    // while 12.5 has digits "125" and exponent 1, so it splits into "12" and "5".
    const auto whole_len = static_cast<std::size_t>(d.exponent) + 1;
    if (digits.size() <= whole_len) {
      out.append(digits);
      out.append(whole_len - digits.size(), '0');
    } else {
      out.append(digits, 0, whole_len);
      fraction = digits.substr(whole_len);
    }
  } else {
    out.push_back('0');
    // The zeros between the point and the first digit: 0.00015 has exponent -4, giving "000"
    // before "15".
    fraction.assign(static_cast<std::size_t>(-d.exponent - 1), '0');
    fraction.append(digits);
  }
  if (fraction.size() < min_fraction_digits) fraction.append(min_fraction_digits - fraction.size(), '0');
  if (!fraction.empty()) {
    out.push_back('.');
    out.append(fraction);
  }
}

// Returns true when the text is complete. Otherwise the sign may already be written, so callers
// must go on with the magnitude. NaN is tested first and so never shows a sign, while negative
// zero keeps its own.
template <typename F>
bool append_special(std::string& out, F value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return true;
  }
  if (std::signbit(value)) out.push_back('-');
  if (std::isinf(value)) {
    out.append("inf");
    return true;
  }
  return false;
}

template <typename F>
void append_float_debug(std::string& out, F value) {
  if (append_special(out, value)) return;
  const F magnitude = std::fabs(value);
  // Zero has to leave here, since shortest_digits requires a positive value.
  if (magnitude == F(0)) {
    out.append("0.0");
    return;
  }
  const auto d = shortest_digits(magnitude);
  // The limits in the value's own precision: 1e16f is not 1e16.
  if (magnitude >= static_cast<F>(1e16) || magnitude < static_cast<F>(1e-4)) {
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}", d.exponent);
    return;
  }
  append_decimal(out, d, 1);
}

template <typename F>
void append_float_display(std::string& out, F value) {
  if (append_special(out, value)) return;
  const F magnitude = std::fabs(value);
  if (magnitude == F(0)) {
    out.push_back('0');
    return;
  }
  append_decimal(out, shortest_digits(magnitude), 0);
}

void append_escape(std::string& out, char32_t c, bool in_text) {
  switch (c) {
    case U'\0': out.append("\\0"); return;
    case U'\t': out.append("\\t"); return;
    case U'\r': out.append("\\r"); return;
    case U'\n': out.append("\\n"); return;
    case U'\\': out.append("\\\\"); return;
    case U'"': out.append(in_text ? "\\\"" : "\""); return;
    case U'\'': out.append(in_text ? "'" : "\\'"); return;
    default: break;
  }
  if (detail::is_grapheme_extend(c) || !detail::is_printable(c)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

// Whole units, then the fraction digits below them without trailing zeros.
void append_unit(std::string& out, std::uint64_t whole, std::uint64_t fraction, std::uint64_t divisor,
                 std::string_view unit) {
  fmt::format_to(std::back_inserter(out), "{}", whole);
  if (fraction != 0) {
    out.push_back('.');
    while (fraction != 0 && divisor != 0) {
      out.push_back(static_cast<char>('0' + fraction / divisor));
      fraction %= divisor;
      divisor /= 10;
    }
  }
  out.append(unit);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float_debug(out, value); }
void append_f32(std::string& out, float value) { append_float_debug(out, value); }
void append_f64_display(std::string& out, double value) { append_float_display(out, value); }
void append_f32_display(std::string& out, float value) { append_float_display(out, value); }

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto [c, len] = decode_utf8(text);
    // Only one byte is consumed on a failed decode, so decoding resumes at the very next byte and
    // valid text after it is kept.
    if (len == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    append_escape(out, c, true);
    text.remove_prefix(len);
  }
  out.push_back('"');
}

void append_char(std::string& out, char32_t c) {
  out.push_back('\'');
  // Surrogates and values above the Unicode range have no UTF-8 encoding, so they must not reach
  // append_utf8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    append_escape(out, c, false);
  }
  out.push_back('\'');
}

void append_duration(std::string& out, std::chrono::nanoseconds value) {
  auto count = value.count();
  std::uint64_t ns = 0;
  if (count < 0) {
    out.push_back('-');
    // Negating the smallest count directly would overflow; adding 1 first keeps it in range, and
    // the 1 is restored in unsigned arithmetic.
    ns = static_cast<std::uint64_t>(-(count + 1)) + 1;
  } else {
    ns = static_cast<std::uint64_t>(count);
  }
  constexpr std::uint64_t kPerSecond = 1'000'000'000;
  if (ns >= kPerSecond) {
    append_unit(out, ns / kPerSecond, ns % kPerSecond, kPerSecond / 10, "s");
  } else if (ns >= 1'000'000) {
    append_unit(out, ns / 1'000'000, ns % 1'000'000, 100'000, "ms");
  } else if (ns >= 1'000) {
    append_unit(out, ns / 1'000, ns % 1'000, 100, "µs");
  } else {
    append_unit(out, ns, 0, 1, "ns");
  }
}

}  // namespace vexa::debug
