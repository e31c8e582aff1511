/*
 * Builds test values by recursion over types: make starts from a default value, and fill picks a
 * branch at compile time and calls itself for elements, pairs, map entries and record fields.
 * Every random choice draws from one shared state, so a value depends on the seed and on all draws
 * made before it. Asking one generator for two records in another order therefore gives other
 * records. A depth counter, also shared, keeps nested containers from growing without limit.
 */
#pragma once
// A small deterministic generator of record values for round-trip tests: it walks a record's field
// list and fills every field from a seeded sequence, mixing the interesting values of each kind
// (varint width boundaries, empty and non-ASCII texts, absent and present options, empty and short
// containers). Floats stay finite so that generated records equal themselves. In-memory-only
// histories are filled only on request, since a decoded record has them empty.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/deque.h"
#include "libs/system/sampler_history.h"

namespace vexa::system::testing {

class RecordGenerator {
 public:
  explicit RecordGenerator(std::uint64_t seed, bool fill_histories = false)
      : state_(seed * 0x9E3779B97F4A7C15ull + 1), fill_histories_(fill_histories) {}

  template <typename T>
  T make() {
    T value{};
    fill(value);
    return value;
  }

  template <typename T>
  void fill(T& v) {
    // bool has to come before the integral branch, because std::is_integral holds for it as well.
    if constexpr (std::is_same_v<T, bool>) {
      v = (next() & 1) != 0;
    } else if constexpr (std::is_same_v<T, codec::u128>) {
      // The draw is widened before the shift, since shifting a 64-bit value by 64 would be
      // undefined. Shifts run from 0 to 64, so values can reach into the upper half.
      v = (static_cast<codec::u128>(next()) << (next() % 65)) | pick(kIntegers);
    } else if constexpr (std::is_integral_v<T>) {
      v = static_cast<T>(pick(kIntegers));  // truncation keeps the narrow types in range
      if (next() % 4 == 0) v = std::numeric_limits<T>::max();
    } else if constexpr (std::is_floating_point_v<T>) {
      constexpr std::array<double, 8> kFloats = {0.0, -0.0, 1.0, 0.1, 1e16, -273.15, 1.5e-5, 65535.5};
      // Values such as 0.1 are rounded to T here, before the record is encoded, so a float field
      // is later compared with its rounded value and not with the double.
      v = static_cast<T>(kFloats[next() % kFloats.size()]);
    } else if constexpr (std::is_same_v<T, std::string>) {
      constexpr std::array<std::string_view, 7> kTexts = {
          "", "Core 0", "é", "日本語のテキスト", "quote \" and \\ back", "line\nfeed", "x"};
      v = std::string(kTexts[next() % kTexts.size()]);
      // Lengths run from 251 to 550, past the 250 that a single length byte can hold.
      if (next() % 8 == 0) v.assign(251 + next() % 300, 'a');  // a 3-byte length
    } else if constexpr (is_optional<T>::value) {
      if (next() % 3 == 0) {
        v.reset();
      } else {
        fill(v.emplace());
      }
    } else if constexpr (is_array<T>::value) {
      for (auto& item : v) fill(item);
    } else if constexpr (is_pair<T>::value) {
      fill(v.first);
      fill(v.second);
    } else if constexpr (is_vector<T>::value || is_deque<T>::value) {
      v.clear();
      // The depth is the number of containers around this one. The outer three levels get up to 3
      // items each, and anything deeper stays empty.
      const auto n = depth_ > 2 ? 0 : next() % 4;
      ++depth_;
      for (std::uint64_t i = 0; i < n; ++i) fill(v.emplace_back());
      --depth_;
    } else if constexpr (is_map<T>::value) {
      v.clear();
      const auto n = depth_ > 2 ? 0 : next() % 4;
      ++depth_;
      for (std::uint64_t i = 0; i < n; ++i) {
        typename T::key_type key{};
        fill(key);
        typename T::mapped_type value{};
        fill(value);
        // Keys can repeat, for instance two empty texts. The later value then wins and the map
        // ends up with fewer than n entries.
        v.insert_or_assign(std::move(key), std::move(value));
      }
      --depth_;
    } else if constexpr (is_history<T>::value) {
      v.clear();
      // Draws are made only when the flag is set, so one seed can give different values for the
      // later fields with and without it.
      if (fill_histories_) {
        const auto n = next() % 5;
        for (std::uint64_t i = 0; i < n; ++i) {
          typename T::Sample sample{};
          fill(sample);
          v.push(sample);
        }
      }
    } else if constexpr (codec::DescribedEnum<T>) {
      // Takes a number from 0 up to one less than the count of names, which relies on the enum's
      // values running from 0 without gaps.
      v = static_cast<T>(next() % codec_enum(T{}).names.size());
    } else if constexpr (codec::TaggedUnion<T>) {
      fill_alternative(v, next() % std::variant_size_v<typename T::variant>,
                       std::make_index_sequence<std::variant_size_v<typename T::variant>>{});
    } else if constexpr (codec::Record<T>) {
      FillVisitor visitor{*this};
      T::fields(visitor, v);
    } else {
      // The condition depends on T, so it fails only when this branch is chosen for a type, not
      // whenever the template is parsed.
      static_assert(sizeof(T) == 0, "no generator for this type");
    }
  }

 private:
  // Passed to a record's field list, which calls it for each field. The field's name and the
  // reserve hint play no part in generating a value.
  struct FillVisitor {
    RecordGenerator& g;
    template <typename F>
    void operator()(std::string_view, F& field, codec::Reserve = {}) {
      g.fill(field);
    }
  };

  template <typename T>
  struct is_optional : std::false_type {};
  template <typename T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <typename T>
  struct is_array : std::false_type {};
  template <typename T, std::size_t N>
  struct is_array<std::array<T, N>> : std::true_type {};
  template <typename T>
  struct is_pair : std::false_type {};
  template <typename A, typename B>
  struct is_pair<std::pair<A, B>> : std::true_type {};
  template <typename T>
  struct is_vector : std::false_type {};
  template <typename T>
  struct is_vector<std::vector<T>> : std::true_type {};
  template <typename T>
  struct is_deque : std::false_type {};
  template <typename T>
  struct is_deque<Deque<T>> : std::true_type {};
  template <typename T>
  struct is_map : std::false_type {};
  template <typename K, typename V>
  struct is_map<std::map<K, V>> : std::true_type {};
  template <typename K, typename V>
  struct is_map<std::unordered_map<K, V>> : std::true_type {};
  template <typename T>
  struct is_history : std::false_type {};
  template <typename T>
  struct is_history<SamplerHistory<T>> : std::true_type {};

  template <typename V, std::size_t... I>
  void fill_alternative(V& v, std::size_t index, std::index_sequence<I...>) {
    (void)((index == I ? (fill(v.template emplace<I>()), true) : false) || ...);
  }

  // Values on both sides of each varint width boundary.
  static constexpr std::array<std::uint64_t, 10> kIntegers = {
      0, 1, 250, 251, 65535, 65536, 0xFFFF'FFFFull, 0x1'0000'0000ull, 0xFFFF'FFFF'FFFF'FFFFull, 42};

  template <std::size_t N>
  std::uint64_t pick(const std::array<std::uint64_t, N>& values) {
    return values[next() % N];
  }

  // splitmix64
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
  bool fill_histories_;
  // Back to 0 after each outermost fill, because both container branches lower it again once their
  // items are done.
  int depth_ = 0;
};

}  // namespace vexa::system::testing
