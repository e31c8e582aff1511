#pragma once
// A small deterministic generator of pipe values for round-trip tests. It walks the same field
// lists as the codec, so every record, enum and tagged union gets arbitrary but valid contents:
// UTF-8 texts, in-range enum indices, short lists, integers of every varint width, finite floats
// (NaN would not compare equal), prefix lengths within their family and times the reader keeps
// as they are.

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <variant>

#include "common/ipc/client_message.h"
#include "libs/codec/record.h"

namespace vexa::ipc::test_support {

class ValueGenerator {
 public:
  explicit ValueGenerator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool coin() { return below(2) == 1; }

  // An integer whose varint takes each width with similar odds.
  template <typename U>
  U integer() {
    static const std::uint64_t kTops[] = {250, 0xFFFF, 0xFFFF'FFFFull, ~0ull};
    std::uint64_t top = kTops[below(4)];
    if constexpr (sizeof(U) < 8) top = std::min<std::uint64_t>(top, static_cast<std::uint64_t>(static_cast<U>(~U{})));
    return static_cast<U>(top == ~0ull ? rng_() : rng_() % (top + 1));
  }

  std::string text() {
    static const char* const kPieces[] = {"a", "Z", "0", " ", "\\", "\"", "é", "€", "𝄞", "C:\\Games\\", "\n"};
    std::string s;
    const auto n = below(6);
    for (std::uint64_t i = 0; i < n; ++i) s += kPieces[below(std::size(kPieces))];
    return s;
  }

  template <typename T>
  void fill(T& v, int depth = 0);

  int max_depth = 3;

 private:
  std::mt19937_64 rng_;
};

// Customisation for values the reader would refuse or change.
template <typename T>
struct Fill {};

template <typename T>
concept HasCustomFill = requires(ValueGenerator& g, T& v) {
  Fill<T>::apply(g, v, 0);
};

struct FillVisitor {
  ValueGenerator& g;
  int depth;
  template <typename F>
  void operator()(std::string_view, F& field, codec::Reserve = {}) {
    g.fill(field, depth);
  }
};

template <typename T>
void ValueGenerator::fill(T& v, int depth) {
  namespace d = codec::detail;
  if constexpr (HasCustomFill<T>) {
    Fill<T>::apply(*this, v, depth);
  } else if constexpr (std::is_same_v<T, bool>) {
    v = coin();
  } else if constexpr (std::is_same_v<T, codec::u128>) {
    v = (static_cast<codec::u128>(integer<std::uint64_t>()) << (coin() ? 64 : 0)) | integer<std::uint64_t>();
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    v = integer<T>();
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(integer<std::make_unsigned_t<T>>());
  } else if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(static_cast<double>(static_cast<std::int64_t>(rng_() % 2'000'001) - 1'000'000) / 64.0);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = text();
  } else if constexpr (d::IsArray<T>::value) {
    for (auto& item : v) fill(item, depth);
  } else if constexpr (d::IsOptional<T>::value) {
    if (coin()) {
      fill(v.emplace(), depth);
    } else {
      v.reset();
    }
  } else if constexpr (d::IsVector<T>::value) {
    v.clear();
    const auto n = depth >= max_depth ? 0 : below(4);
    for (std::uint64_t i = 0; i < n; ++i) fill(v.emplace_back(), depth + 1);
  } else if constexpr (d::IsMap<T>::value) {
    v.clear();
    const auto n = below(4);
    for (std::uint64_t i = 0; i < n; ++i) {
      typename T::key_type key{};
      fill(key, depth + 1);
      fill(v[key], depth + 1);
    }
  } else if constexpr (d::IsTuple<T>::value) {
    std::apply([&](auto&... member) { (fill(member, depth), ...); }, v);
  } else if constexpr (codec::DescribedEnum<T>) {
    v = static_cast<T>(below(codec_enum(T{}).names.size()));
  } else if constexpr (codec::TaggedUnion<T>) {
    auto& base = variant_of(v);
    using Base = std::remove_reference_t<decltype(base)>;
    constexpr std::size_t kCount = std::variant_size_v<Base>;
    const std::size_t pick = below(kCount);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((pick == I ? (fill(base.template emplace<I>(), depth + 1), true) : false) || ...);
    }
    (std::make_index_sequence<kCount>{});
  } else if constexpr (codec::Record<T>) {
    FillVisitor visitor{*this, depth};
    T::fields(visitor, v);
  } else {
    static_assert(codec::detail::kAlwaysFalse<T>, "no generator for this type");
  }
}

template <>
struct Fill<IpNetwork> {
  static void apply(ValueGenerator& g, IpNetwork& v, int depth) {
    g.fill(v.address, depth);
    v.prefix_length = static_cast<std::uint8_t>(g.below(std::holds_alternative<ip::V4>(v.address) ? 33 : 129));
  }
};

template <>
struct Fill<UnixTime> {
  static void apply(ValueGenerator& g, UnixTime& v, int) {
    v.seconds = g.below(kMaxRepresentableUnixSeconds + 1);
    v.nanoseconds = static_cast<std::uint32_t>(g.below(1'000'000'000));
  }
};

// Submenus nest only as deep as the generator's depth allows.
template <>
struct Fill<ContextMenuEntryKind> {
  static void apply(ValueGenerator& g, ContextMenuEntryKind& v, int depth) {
    if (depth >= g.max_depth || g.coin()) {
      v = entry_kind::Command{g.text()};
    } else {
      entry_kind::Submenu submenu;
      g.fill(submenu.children, depth + 1);
      v = std::move(submenu);
    }
  }
};

}  // namespace vexa::ipc::test_support
