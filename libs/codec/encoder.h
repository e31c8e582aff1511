#pragma once
// Writing side of the binary record codec: `Encoder` appends values to a byte vector and
// `SizeCounter` counts the bytes the same calls would append, so that a message is encoded by a size
// pass and a write pass into one exactly sized buffer. Both offer the method names of `Decoder`
// (decoder.h), which lets one field list per record drive all three (record.h).
//
// Forms:
//  - Varint (the pipes and the stored records): unsigned integers are varints (a value up to 250 in
//    one byte, else the marker 251, 252, 253 or 254 followed by the value as a little-endian u16, u32,
//    u64 or u128; always the shortest form); signed integers are zig-zag encoded first.
//  - Fixed (recording files): integers at their natural little-endian width, signed ones as two's
//    complement; lengths and counts are u64, enum indices u32.
// In both forms f32/f64 are raw little-endian bytes, a bool and an option tag one byte (0 or 1),
// texts and byte strings a length and the bytes, lists a count and the items.
//
// An Encoder is used by one task at a time; it keeps no state besides the vector it appends to.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexa::codec {

using u128 = unsigned __int128;

enum class IntForm : std::uint8_t { Varint, Fixed };

// Markers that announce a wider varint.
inline constexpr std::uint8_t kVarintMaxSingleByte = 250;
inline constexpr std::uint8_t kVarintMarkerU16 = 251;
inline constexpr std::uint8_t kVarintMarkerU32 = 252;
inline constexpr std::uint8_t kVarintMarkerU64 = 253;
inline constexpr std::uint8_t kVarintMarkerU128 = 254;

[[nodiscard]] constexpr std::size_t varint_size(u128 value) {
  if (value <= kVarintMaxSingleByte) return 1;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFF'FFFFu) return 5;
  if (value <= 0xFFFF'FFFF'FFFF'FFFFull) return 9;
  return 17;
}

[[nodiscard]] constexpr std::uint64_t zigzag_encode(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
[[nodiscard]] constexpr std::int64_t zigzag_decode(std::uint64_t v) {
  return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

// Numbers that can take their natural width, little-endian, on the wire.
template <typename T>
inline constexpr bool kFixedWidthNumber =
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

// Whether every value of T takes exactly its natural width in `form`: floats always, the integers
// in the fixed form.
template <typename T>
[[nodiscard]] constexpr bool takes_natural_width(IntForm form) {
  if constexpr (!kFixedWidthNumber<T>) {
    return false;
  } else {
    return std::is_floating_point_v<T> || form == IntForm::Fixed;
  }
}

class Encoder {
 public:
  explicit Encoder(std::vector<std::uint8_t>& out, IntForm form = IntForm::Varint) : out_(out), form_(form) {}

  [[nodiscard]] IntForm form() const { return form_; }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { integer(v, 2); }
  void u32(std::uint32_t v) { integer(v, 4); }
  void u64(std::uint64_t v) { integer(v, 8); }
  void u128(codec::u128 v) { integer(v, 16); }
  void i16(std::int16_t v) {
    form_ == IntForm::Fixed ? le(static_cast<std::uint16_t>(v), 2)
                            : varint(static_cast<std::uint16_t>(zigzag_encode(v)));
  }
  void i32(std::int32_t v) {
    form_ == IntForm::Fixed ? le(static_cast<std::uint32_t>(v), 4)
                            : varint(static_cast<std::uint32_t>(zigzag_encode(v)));
  }
  void i64(std::int64_t v) {
    form_ == IntForm::Fixed ? le(static_cast<std::uint64_t>(v), 8) : varint(zigzag_encode(v));
  }
  void f32(float v) { le(std::bit_cast<std::uint32_t>(v), 4); }
  void f64(double v) { le(std::bit_cast<std::uint64_t>(v), 8); }
  void boolean(bool v) { out_.push_back(v ? 1 : 0); }
  void variant_index(std::uint32_t index) { u32(index); }
  // A length of a text or byte string, or the item count of a list or map.
  void length(std::uint64_t n) { u64(n); }
  void option_tag(bool present) { out_.push_back(present ? 1 : 0); }
  void str(std::string_view s) {
    length(s.size());
    append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  void bytes(std::span<const std::uint8_t> b) {
    length(b.size());
    append(b.data(), b.size());
  }
  // Bytes without a length (fixed-size arrays such as keys and magics).
  void raw(std::span<const std::uint8_t> b) { append(b.data(), b.size()); }
  // The items of a list of numbers whose every item takes its natural width (see
  // `takes_natural_width`), in one copy.
  template <typename T>
  void natural_items(std::span<const T> items) {
    static_assert(std::endian::native == std::endian::little);
    append(reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes());
  }

 private:
  void append(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;
    const std::size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }
  void le(codec::u128 v, int width) {
    std::uint8_t b[16];
    for (int i = 0; i < width; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    append(b, static_cast<std::size_t>(width));
  }
  void varint(codec::u128 v) {
    if (v <= kVarintMaxSingleByte) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFFFF) {
      out_.push_back(kVarintMarkerU16);
      le(v, 2);
    } else if (v <= 0xFFFF'FFFFu) {
      out_.push_back(kVarintMarkerU32);
      le(v, 4);
    } else if (v <= 0xFFFF'FFFF'FFFF'FFFFull) {
      out_.push_back(kVarintMarkerU64);
      le(v, 8);
    } else {
      out_.push_back(kVarintMarkerU128);
      le(v, 16);
    }
  }
  void integer(codec::u128 v, int natural_width) { form_ == IntForm::Fixed ? le(v, natural_width) : varint(v); }

  std::vector<std::uint8_t>& out_;
  IntForm form_;
};

// Counts what an Encoder of the same form would append.
class SizeCounter {
 public:
  explicit SizeCounter(IntForm form = IntForm::Varint) : form_(form) {}

  [[nodiscard]] IntForm form() const { return form_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }

  void u8(std::uint8_t) { size_ += 1; }
  void u16(std::uint16_t v) { integer(v, 2); }
  void u32(std::uint32_t v) { integer(v, 4); }
  void u64(std::uint64_t v) { integer(v, 8); }
  void u128(codec::u128 v) { integer(v, 16); }
  void i16(std::int16_t v) { integer(static_cast<std::uint16_t>(zigzag_encode(v)), 2); }
  void i32(std::int32_t v) { integer(static_cast<std::uint32_t>(zigzag_encode(v)), 4); }
  void i64(std::int64_t v) { integer(zigzag_encode(v), 8); }
  void f32(float) { size_ += 4; }
  void f64(double) { size_ += 8; }
  void boolean(bool) { size_ += 1; }
  void variant_index(std::uint32_t index) { u32(index); }
  void length(std::uint64_t n) { u64(n); }
  void option_tag(bool) { size_ += 1; }
  void str(std::string_view s) {
    length(s.size());
    size_ += s.size();
  }
  void bytes(std::span<const std::uint8_t> b) {
    length(b.size());
    size_ += b.size();
  }
  void raw(std::span<const std::uint8_t> b) { size_ += b.size(); }
  template <typename T>
  void natural_items(std::span<const T> items) {
    size_ += items.size_bytes();
  }

 private:
  // Zig-zag changes the varint width only; the fixed form keeps the natural width either way.
  void integer(codec::u128 v, int natural_width) {
    size_ += form_ == IntForm::Fixed ? static_cast<std::uint64_t>(natural_width) : varint_size(v);
  }

  IntForm form_;
  std::uint64_t size_ = 0;
};

}  // namespace vexa::codec
