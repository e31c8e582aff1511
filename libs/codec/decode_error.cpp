#include "libs/codec/decode_error.h"

#include <utility>

#include <fmt/core.h>

#include "libs/runtime/debug_text.h"

namespace vexa::codec {

std::string_view integer_type_name(IntegerType type) {
  switch (type) {
    case IntegerType::U16: return "U16";
    case IntegerType::U32: return "U32";
    case IntegerType::U64: return "U64";
    case IntegerType::U128: return "U128";
    case IntegerType::Reserved: return "Reserved";
  }
  return "Reserved";
}

DecodeError DecodeError::unexpected_end(std::uint64_t missing) {
  return DecodeError{.kind = DecodeErrorKind::UnexpectedEnd, .additional = missing};
}

DecodeError DecodeError::limit_exceeded() { return DecodeError{.kind = DecodeErrorKind::LimitExceeded}; }

DecodeError DecodeError::invalid_integer_type(IntegerType expected, IntegerType found) {
  return DecodeError{.kind = DecodeErrorKind::InvalidIntegerType, .expected = expected, .found_type = found};
}

DecodeError DecodeError::unexpected_variant(std::string type_name, std::uint32_t min, std::uint32_t max,
                                            std::uint64_t found) {
  return DecodeError{.kind = DecodeErrorKind::UnexpectedVariant,
                     .type_name = std::move(type_name),
                     .allowed_min = min,
                     .allowed_max = max,
                     .found = found};
}

DecodeError DecodeError::invalid_boolean(std::uint8_t found) {
  return DecodeError{.kind = DecodeErrorKind::InvalidBooleanValue, .found = found};
}

DecodeError DecodeError::invalid_duration() { return DecodeError{.kind = DecodeErrorKind::InvalidDuration}; }

DecodeError DecodeError::invalid_system_time() { return DecodeError{.kind = DecodeErrorKind::InvalidSystemTime}; }

DecodeError DecodeError::utf8(std::uint64_t valid_up_to) {
  return DecodeError{.kind = DecodeErrorKind::Utf8, .additional = valid_up_to};
}

DecodeError DecodeError::other_string(std::string text) {
  return DecodeError{.kind = DecodeErrorKind::OtherString, .text_value = std::move(text)};
}

DecodeError DecodeError::other(std::string text) {
  return DecodeError{.kind = DecodeErrorKind::Other, .text_value = std::move(text)};
}

std::string DecodeError::text() const {
  switch (kind) {
    case DecodeErrorKind::UnexpectedEnd:
      return fmt::format("unexpected end of input: {} more bytes needed", additional);
    case DecodeErrorKind::LimitExceeded: return "decode size limit exceeded";
    case DecodeErrorKind::InvalidIntegerType:
      return fmt::format("invalid integer type: expected {}, found {}", integer_type_name(expected),
                         integer_type_name(found_type));
    case DecodeErrorKind::UnexpectedVariant:
      return fmt::format("unexpected variant of {}: found {}, allowed {} to {}", type_name, found, allowed_min,
                         allowed_max);
    case DecodeErrorKind::InvalidBooleanValue: return fmt::format("invalid boolean value {}", found);
    case DecodeErrorKind::InvalidDuration: return "invalid duration";
    case DecodeErrorKind::InvalidSystemTime: return "invalid system time";
    case DecodeErrorKind::Utf8: return fmt::format("invalid UTF-8 text: valid up to byte {}", additional);
    case DecodeErrorKind::OtherString:
    case DecodeErrorKind::Other: return text_value;
  }
  return text_value;
}

std::string DecodeError::debug_text() const { return debug::debug_string(*this); }

void debug_text(debug::DebugWriter& w, const DecodeError& e) {
  switch (e.kind) {
    case DecodeErrorKind::UnexpectedEnd: w.record("UnexpectedEnd").field("additional", e.additional).finish(); return;
    case DecodeErrorKind::LimitExceeded: w.raw("LimitExceeded"); return;
    case DecodeErrorKind::InvalidIntegerType:
      w.record("InvalidIntegerType")
          .field("expected", debug::Bare{integer_type_name(e.expected)})
          .field("found", debug::Bare{integer_type_name(e.found_type)})
          .finish();
      return;
    case DecodeErrorKind::UnexpectedVariant:
      w.record("UnexpectedVariant")
          .field("type_name", e.type_name)
          .field("allowed", debug::rendered([&](debug::DebugWriter& inner) {
                   inner.record("Range").field("min", e.allowed_min).field("max", e.allowed_max).finish();
                 }))
          .field("found", e.found)
          .finish();
      return;
    case DecodeErrorKind::InvalidBooleanValue: w.tuple("InvalidBooleanValue").field(e.found).finish(); return;
    case DecodeErrorKind::InvalidDuration: w.raw("InvalidDuration"); return;
    case DecodeErrorKind::InvalidSystemTime: w.raw("InvalidSystemTime"); return;
    case DecodeErrorKind::Utf8: w.record("Utf8").field("valid_up_to", e.additional).finish(); return;
    case DecodeErrorKind::OtherString: w.tuple("OtherString").field(e.text_value).finish(); return;
    case DecodeErrorKind::Other: w.tuple("Other").field(e.text_value).finish(); return;
  }
}

}  // namespace vexa::codec
