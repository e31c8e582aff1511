#pragma once
// Errors of the binary record codec's decoder, shared by every decoder of every program.
//
// A decoder stops at the first error and returns it as a value; the caller discards whatever it had
// built. `text()` is the description that reaches log lines; `debug_text()` is the debug form
// ("UnexpectedEnd { additional: 3 }") that some log lines print instead.

#include <cstdint>
#include <string>
#include <string_view>

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::codec {

// The integer widths a varint marker can announce (255 is the reserved marker).
enum class IntegerType : std::uint8_t { U16, U32, U64, U128, Reserved };

[[nodiscard]] std::string_view integer_type_name(IntegerType type);

enum class DecodeErrorKind : std::uint8_t {
  UnexpectedEnd,        // the input ended; `additional` more bytes were needed
  LimitExceeded,        // a charge would take the decode budget past its limit
  InvalidIntegerType,   // a varint marker wider than the field (`expected`, `found`)
  UnexpectedVariant,    // an index outside `allowed_min..=allowed_max` of `type_name`
  InvalidBooleanValue,  // a bool byte other than 0 or 1 (`found`)
  InvalidDuration,      // a duration (seconds and nanoseconds) whose total does not fit
  InvalidSystemTime,    // a point in time the system clock cannot hold
  Utf8,                 // a text that is not UTF-8; valid up to byte `additional`
  OtherString,          // a decoder's own text (`text`)
  Other,                // a fixed text (`text`), e.g. trailing bytes after a message
};

struct DecodeError {
  DecodeErrorKind kind;
  // UnexpectedEnd: bytes missing; Utf8: length of the valid prefix.
  std::uint64_t additional = 0;
  IntegerType expected = IntegerType::U16;
  IntegerType found_type = IntegerType::U16;
  std::string type_name;
  std::uint32_t allowed_min = 0;
  std::uint32_t allowed_max = 0;
  // UnexpectedVariant: the index found; InvalidBooleanValue: the byte found.
  std::uint64_t found = 0;
  std::string text_value;

  static DecodeError unexpected_end(std::uint64_t missing);
  static DecodeError limit_exceeded();
  static DecodeError invalid_integer_type(IntegerType expected, IntegerType found);
  static DecodeError unexpected_variant(std::string type_name, std::uint32_t min, std::uint32_t max,
                                        std::uint64_t found);
  static DecodeError invalid_boolean(std::uint8_t found);
  static DecodeError invalid_duration();
  static DecodeError invalid_system_time();
  static DecodeError utf8(std::uint64_t valid_up_to);
  static DecodeError other_string(std::string text);
  static DecodeError other(std::string text);

  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The diagnostic form, e.g. `UnexpectedEnd { additional: 3 }`, nested inside other forms.
void debug_text(debug::DebugWriter& w, const DecodeError& e);

}  // namespace vexa::codec
