#pragma once
// Pipe-message additions to the one-definition record scheme of libs/codec/record.h.
//
// Every pipe payload type in common/ipc is a record, enum or tagged union of that scheme: its field
// list drives the size pass, the encoder, the budgeted decoder, equality (defaulted) and the debug
// text. A few wire forms need one step more than a plain field list; each is a small overload of
// `read` / `write` that the scheme finds by argument-dependent lookup, declared right after the
// type it serves, and built from the generic helpers here:
//  - a tagged union whose wire indices start above 0 (`kFirstIndex`; `OptimizerRequest` keeps 0
//    unassigned): `write_offset_union` / `read_offset_union`;
//  - records checked after reading (an address prefix length, a time's nanoseconds) and the
//    context-menu entry depth: the overload reads the record generically, then checks.
//
// The desktop's encoder checks every text while counting (`TextCheckingSizeCounter`): a text that
// is not UTF-8 would be refused by the service and end the connection, so the message is refused
// here instead, before anything is allocated.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/codec/record.h"
#include "libs/runtime/utf8.h"

namespace vexa::ipc {

// The service pipe's frame limit for desktop → service messages.
inline constexpr std::uint64_t kClientFrameLimitBytes = 1'048'576;

enum class EncodeErrorKind : std::uint8_t {
  InvalidText,  // a text or path field that is not valid UTF-8
};

struct EncodeError {
  EncodeErrorKind kind = EncodeErrorKind::InvalidText;

  [[nodiscard]] std::string text() const { return "message holds a text that is not valid UTF-8"; }
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// A SizeCounter that also remembers whether any text it counted is not UTF-8. It offers the
// method names of codec::SizeCounter, so codec::write drives it like the plain counter.
class TextCheckingSizeCounter {
 public:
  [[nodiscard]] codec::IntForm form() const { return counter_.form(); }
  [[nodiscard]] std::uint64_t size() const { return counter_.size(); }
  [[nodiscard]] bool texts_valid() const { return texts_valid_; }

  void u8(std::uint8_t v) { counter_.u8(v); }
  void u16(std::uint16_t v) { counter_.u16(v); }
  void u32(std::uint32_t v) { counter_.u32(v); }
  void u64(std::uint64_t v) { counter_.u64(v); }
  void u128(codec::u128 v) { counter_.u128(v); }
  void i16(std::int16_t v) { counter_.i16(v); }
  void i32(std::int32_t v) { counter_.i32(v); }
  void i64(std::int64_t v) { counter_.i64(v); }
  void f32(float v) { counter_.f32(v); }
  void f64(double v) { counter_.f64(v); }
  void boolean(bool v) { counter_.boolean(v); }
  void variant_index(std::uint32_t index) { counter_.variant_index(index); }
  void length(std::uint64_t n) { counter_.length(n); }
  void option_tag(bool present) { counter_.option_tag(present); }
  void str(std::string_view s) {
    if (texts_valid_ && !is_utf8(s)) texts_valid_ = false;
    counter_.str(s);
  }
  void bytes(std::span<const std::uint8_t> b) { counter_.bytes(b); }
  void raw(std::span<const std::uint8_t> b) { counter_.raw(b); }
  template <typename T>
  void natural_items(std::span<const T> items) {
    counter_.natural_items(items);
  }

 private:
  codec::SizeCounter counter_;
  bool texts_valid_ = true;
};

// Size pass with the text check, then one write pass into a buffer of exactly that size.
template <typename T>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_checked(const T& value) {
  TextCheckingSizeCounter counter;
  using codec::write;
  write(counter, value);
  if (!counter.texts_valid()) return std::unexpected(EncodeError{EncodeErrorKind::InvalidText});
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(counter.size()));
  codec::encode_append(out, value);
  return out;
}

// Tagged unions with an offset index --------------------------------------------------------------

template <typename... A>
std::variant<A...>& variant_of(std::variant<A...>& v) {
  return v;
}
template <typename... A>
const std::variant<A...>& variant_of(const std::variant<A...>& v) {
  return v;
}

template <typename T>
concept OffsetUnion = codec::TaggedUnion<T> && requires {
  { T::kFirstIndex } -> std::convertible_to<std::uint32_t>;
};

// Wire index = kFirstIndex + the alternative's position.
template <typename Enc, OffsetUnion T>
void write_offset_union(Enc& e, const T& v) {
  const auto& base = variant_of(v);
  e.variant_index(static_cast<std::uint32_t>(T::kFirstIndex + base.index()));
  std::visit(
      [&](const auto& alternative) {
        using codec::write;
        write(e, alternative);
      },
      base);
}

// An index below kFirstIndex or past the last alternative is UnexpectedVariant naming the type
// with its assigned range.
template <OffsetUnion T>
codec::DecodeResult<void> read_offset_union(codec::Decoder& d, T& out) {
  auto& base = variant_of(out);
  using Base = std::remove_reference_t<decltype(base)>;
  constexpr std::uint32_t kCount = static_cast<std::uint32_t>(std::variant_size_v<Base>);
  constexpr std::uint32_t kFirst = T::kFirstIndex;
  auto index = d.variant_index();
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index < kFirst || *index - kFirst >= kCount)
    return std::unexpected(
        codec::DecodeError::unexpected_variant(std::string(T::kTypeName), kFirst, kFirst + kCount - 1, *index));
  const std::size_t position = *index - kFirst;
  codec::DecodeResult<void> result{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((position == I ? (
                                result =
                                    [&] {
                                      using codec::read;
                                      return read(d, base.template emplace<I>());
                                    }(),
                                true)
                          : false) ||
           ...);
  }
  (std::make_index_sequence<kCount>{});
  return result;
}

}  // namespace vexa::ipc
