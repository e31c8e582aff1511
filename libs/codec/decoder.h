#pragma once
// Reading side of the binary record codec (see encoder.h for the forms).
//
// Every read first charges a decode budget and fails with LimitExceeded, reading nothing, when the
// charge would take the running total past the limit (reaching it exactly is allowed). A value is
// charged at its natural width whatever its varint takes on the wire: 1 for a byte, bool or option
// tag, 2 for a u16, 4 for a u32, f32 or enum index, 8 for a u64, f64, length or count, 16 for a u128;
// a text or byte string then charges its length. A list or map, once its count is read, charges
// count × the reservation of one item before anything is reserved, and gives one item's reservation
// back just before reading that item, so the items are charged by their own reads. The budget thus
// bounds what a forged count can make the reader allocate.
//
// The sides differ only in the limit and in where an item's reservation comes from, so that is the
// `ChargeSchedule` a Decoder takes:
//  - service (and the sensor worker and overlay program): 1 MiB, the reservations the record
//    definitions declare (text item 24, CrashEvent 56, ...);
//  - desktop program: 256 MiB, the in-memory size of one decoded item;
//  - handshake envelope: 64 KiB (its frame is refused above that before anything is read);
//  - recording files (fixed form): 128 MiB, declared reservations (8 per u64, 4 per f32, ...).
//
// Varints need not be in their shortest form; a marker wider than the field (252 and up for a u16,
// 253 and up for a u32 or index, 254 and up for a u64) and the reserved marker 255 are refused with
// InvalidIntegerType. A Decoder belongs to one decode on one task.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/codec/decode_error.h"
#include "libs/codec/encoder.h"

namespace vexa::codec {
namespace detail {

// The little-endian items of a byte run read as values of T, so that a list is made from them in
// one pass (`assign`), its storage neither zero-filled first nor written twice.
template <typename T>
class LittleEndianItems {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  LittleEndianItems() = default;
  explicit LittleEndianItems(const std::uint8_t* at) : at_(at) {}

  T operator*() const {
    T v;
    std::memcpy(&v, at_, sizeof(T));
    return v;
  }
  T operator[](difference_type n) const { return *(*this + n); }
  LittleEndianItems& operator++() { return *this += 1; }
  LittleEndianItems operator++(int) {
    auto was = *this;
    *this += 1;
    return was;
  }
  LittleEndianItems& operator--() { return *this -= 1; }
  LittleEndianItems operator--(int) {
    auto was = *this;
    *this -= 1;
    return was;
  }
  LittleEndianItems& operator+=(difference_type n) {
    at_ += n * kWidth;
    return *this;
  }
  LittleEndianItems& operator-=(difference_type n) {
    at_ -= n * kWidth;
    return *this;
  }
  friend LittleEndianItems operator+(LittleEndianItems a, difference_type n) { return a += n; }
  friend LittleEndianItems operator+(difference_type n, LittleEndianItems a) { return a += n; }
  friend LittleEndianItems operator-(LittleEndianItems a, difference_type n) { return a -= n; }
  friend difference_type operator-(LittleEndianItems a, LittleEndianItems b) { return (a.at_ - b.at_) / kWidth; }
  friend auto operator<=>(LittleEndianItems a, LittleEndianItems b) = default;

 private:
  static constexpr difference_type kWidth = sizeof(T);
  const std::uint8_t* at_ = nullptr;
};

}  // namespace detail

template <typename T>
using DecodeResult = std::expected<T, DecodeError>;

struct ChargeSchedule {
  enum class ItemCharge : std::uint8_t {
    Declared,  // the reservation the record definition declares (in-memory size when it declares none)
    InMemory,  // always the in-memory size of one decoded item
  };
  std::uint64_t limit;
  ItemCharge item_charge;

  static constexpr ChargeSchedule service() { return {1'048'576, ItemCharge::Declared}; }
  static constexpr ChargeSchedule desktop() { return {268'435'456, ItemCharge::InMemory}; }
  static constexpr ChargeSchedule handshake() { return {65'536, ItemCharge::Declared}; }
  static constexpr ChargeSchedule recording_file() { return {134'217'728, ItemCharge::Declared}; }

  // The reservation of one item: `declared` is the record definition's (0 = none declared).
  [[nodiscard]] constexpr std::uint64_t item(std::uint64_t declared, std::uint64_t in_memory) const {
    return item_charge == ItemCharge::Declared && declared != 0 ? declared : in_memory;
  }
};

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> input, ChargeSchedule schedule, IntForm form = IntForm::Varint)
      : data_(input.data()), size_(input.size()), schedule_(schedule), form_(form) {}

  [[nodiscard]] IntForm form() const { return form_; }
  [[nodiscard]] const ChargeSchedule& schedule() const { return schedule_; }
  [[nodiscard]] std::uint64_t charged() const { return charged_; }
  [[nodiscard]] std::size_t consumed() const { return pos_; }
  [[nodiscard]] std::size_t remaining() const { return size_ - pos_; }

  // Budget -------------------------------------------------------------------------------------
  [[nodiscard]] DecodeResult<void> charge(std::uint64_t n) {
    if (n > schedule_.limit - charged_) return std::unexpected(DecodeError::limit_exceeded());
    charged_ += n;
    return {};
  }
  // count × each, refused when the product overflows or does not fit.
  [[nodiscard]] DecodeResult<void> charge_items(std::uint64_t count, std::uint64_t each) {
    if (each != 0 && count > (schedule_.limit - charged_) / each) return std::unexpected(DecodeError::limit_exceeded());
    charged_ += count * each;
    return {};
  }
  // Gives back a reservation made by charge_items, one item at a time.
  void release(std::uint64_t n) { charged_ = n > charged_ ? 0 : charged_ - n; }

  // Primitives (charged) -------------------------------------------------------------------------
  DecodeResult<std::uint8_t> u8() {
    if (auto c = charge(1); !c) return std::unexpected(c.error());
    return take_byte();
  }
  DecodeResult<std::uint16_t> u16() { return charged_uint<std::uint16_t>(2, IntegerType::U16); }
  DecodeResult<std::uint32_t> u32() { return charged_uint<std::uint32_t>(4, IntegerType::U32); }
  DecodeResult<std::uint64_t> u64() { return charged_uint<std::uint64_t>(8, IntegerType::U64); }
  DecodeResult<codec::u128> u128() { return charged_uint<codec::u128>(16, IntegerType::U128); }
  DecodeResult<std::int16_t> i16() {
    auto v = u16();
    if (!v) return std::unexpected(v.error());
    return form_ == IntForm::Fixed ? static_cast<std::int16_t>(*v) : static_cast<std::int16_t>(zigzag_decode(*v));
  }
  DecodeResult<std::int32_t> i32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return form_ == IntForm::Fixed ? static_cast<std::int32_t>(*v) : static_cast<std::int32_t>(zigzag_decode(*v));
  }
  DecodeResult<std::int64_t> i64() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    return form_ == IntForm::Fixed ? static_cast<std::int64_t>(*v) : zigzag_decode(*v);
  }
  DecodeResult<float> f32() {
    if (auto c = charge(4); !c) return std::unexpected(c.error());
    auto v = take_le(4);
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<float>(static_cast<std::uint32_t>(*v));
  }
  DecodeResult<double> f64() {
    if (auto c = charge(8); !c) return std::unexpected(c.error());
    auto v = take_le(8);
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<double>(static_cast<std::uint64_t>(*v));
  }
  DecodeResult<bool> boolean() {
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected(DecodeError::invalid_boolean(*b));
    return *b == 1;
  }
  // An enum index (charged 4, read as a u32).
  DecodeResult<std::uint32_t> variant_index() { return u32(); }
  // An enum index checked against `count` variants; outside: UnexpectedVariant naming `type_name`.
  DecodeResult<std::uint32_t> variant_index(std::string_view type_name, std::uint32_t count) {
    auto i = u32();
    if (!i) return i;
    if (*i >= count) return std::unexpected(DecodeError::unexpected_variant(std::string(type_name), 0, count - 1, *i));
    return i;
  }
  // An option tag (charged 1): 0 absent, 1 present, else UnexpectedVariant naming `type_name`.
  DecodeResult<bool> option_tag(std::string_view type_name) {
    auto b = u8();
    if (!b) return std::unexpected(b.error());
    if (*b > 1) return std::unexpected(DecodeError::unexpected_variant(std::string(type_name), 0, 1, *b));
    return *b == 1;
  }
  // A length or count (charged 8, read as a u64).
  DecodeResult<std::uint64_t> length() { return u64(); }
  // A container's count, then count × `item` charged before anything is reserved.
  DecodeResult<std::uint64_t> container(std::uint64_t item) {
    auto n = length();
    if (!n) return n;
    if (auto c = charge_items(*n, item); !c) return std::unexpected(c.error());
    return n;
  }
  DecodeResult<std::vector<std::uint8_t>> bytes() {
    auto view = byte_view();
    if (!view) return std::unexpected(view.error());
    return std::vector<std::uint8_t>(view->begin(), view->end());
  }
  DecodeResult<std::string> str();
  // Bytes without a length, charged at their count.
  DecodeResult<void> raw(std::span<std::uint8_t> out) {
    if (auto c = charge(out.size()); !c) return c;
    return raw_uncharged(out);
  }
  // Raw bytes whose cost is already part of their record's charge (an address inside its tag's).
  DecodeResult<void> raw_uncharged(std::span<std::uint8_t> out) {
    if (out.size() > remaining()) return std::unexpected(DecodeError::unexpected_end(out.size() - remaining()));
    if (!out.empty()) std::memcpy(out.data(), data_ + pos_, out.size());
    pos_ += out.size();
    return {};
  }

  // An option: its tag, then `read_value(Decoder&, T&)` into the emplaced value when present.
  template <typename T, typename F>
  DecodeResult<void> option(std::optional<T>& out, std::string_view type_name, F&& read_value) {
    auto present = option_tag(type_name);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) {
      out.reset();
      return {};
    }
    return read_value(*this, out.emplace());
  }
  // A list: its count and reservation, then `read_item(Decoder&, T&)` into each appended item.
  // `declared_item` is the item reservation the record definition declares (0 = none).
  template <typename T, typename F>
  DecodeResult<void> list(std::vector<T>& out, std::uint64_t declared_item, F&& read_item) {
    const std::uint64_t item = schedule_.item(declared_item, sizeof(T));
    auto n = container(item);
    if (!n) return std::unexpected(std::move(n.error()));
    out.clear();
    out.reserve(reservable(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
      release(item);
      if (auto r = read_item(*this, out.emplace_back()); !r) return r;
    }
    return {};
  }

  // A list of numbers each taking its natural width (`takes_natural_width` of the decoder's form):
  // charged and checked as `list` would, item by item, and read in one copy when every item is
  // there and gives back at least its width.
  template <typename T>
  DecodeResult<void> natural_list(std::vector<T>& out, std::uint64_t declared_item) {
    static_assert(kFixedWidthNumber<T> && std::endian::native == std::endian::little);
    constexpr std::uint64_t width = sizeof(T);
    const std::uint64_t item = schedule_.item(declared_item, width);
    auto n = container(item);
    if (!n) return std::unexpected(std::move(n.error()));
    out.clear();
    if (item >= width && *n <= remaining() / width) {
      // Each item would give back `item` and charge `width`: never past the limit, so at once.
      charged_ -= *n * (item - width);
      const std::uint8_t* first = data_ + pos_;
      pos_ += static_cast<std::size_t>(*n * width);
      out.assign(detail::LittleEndianItems<T>(first), detail::LittleEndianItems<T>(data_ + pos_));
      return {};
    }
    out.reserve(reservable(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
      release(item);
      if (auto c = charge(width); !c) return c;
      auto v = take_le(width);
      if (!v) return std::unexpected(v.error());
      if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        out.push_back(std::bit_cast<T>(static_cast<Bits>(*v)));
      } else {
        out.push_back(static_cast<T>(*v));
      }
    }
    return {};
  }

  // Uncharged reads, for callers that charged already -----------------------------------------
  DecodeResult<codec::u128> read_uint(int natural_width, IntegerType type);

  // How many items to reserve for a container of `count` items: the budget bounds the count by
  // the declared reservation, which may be smaller than the item's memory; never reserve for more
  // items than bytes are left, so a lying count cannot amplify into a large allocation.
  [[nodiscard]] std::size_t reservable(std::uint64_t count) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining()));
  }

 private:
  DecodeResult<std::uint8_t> take_byte() {
    if (pos_ >= size_) return std::unexpected(DecodeError::unexpected_end(1));
    return data_[pos_++];
  }
  DecodeResult<codec::u128> take_le(std::size_t width) {
    if (width > remaining()) return std::unexpected(DecodeError::unexpected_end(width - remaining()));
    codec::u128 v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<codec::u128>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
  }
  template <typename U>
  DecodeResult<U> charged_uint(int natural_width, IntegerType type) {
    if (auto c = charge(static_cast<std::uint64_t>(natural_width)); !c) return std::unexpected(c.error());
    auto v = read_uint(natural_width, type);
    if (!v) return std::unexpected(v.error());
    return static_cast<U>(*v);
  }
  DecodeResult<std::span<const std::uint8_t>> byte_view();

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t charged_ = 0;
  ChargeSchedule schedule_;
  IntForm form_;
};

}  // namespace vexa::codec
