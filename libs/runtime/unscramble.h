#pragma once
// Built-in texts stored scrambled: folder and file names, service addresses, registry paths and
// query texts are kept out of the program's plain strings and turned back into text when used.
//
// Each user (the desktop program, the service, the inventory library) has its own key: one byte
// for the first byte of a text and a table of 64 bytes for the rest, walked from index 2 in steps
// of two (2, 4, ..., 62, 1, 3, ..., 63, 0, 2, ...). Scrambling is an exclusive or, so the same
// walk scrambles and unscrambles.
//
// Texts are scrambled at compile time, so the plain text never reaches the program file:
//
//   inline constexpr ScrambleKey kDesktopKey = make_scramble_key(0x5eed'0001);
//   inline constexpr auto kLogFileName = scramble(kDesktopKey, "vexa.log");
//   ...
//   const std::string name = unscramble_str(kDesktopKey, kLogFileName);
//
// Pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "libs/runtime/utf8.h"

namespace vexa {

struct ScrambleKey {
  std::uint8_t first = 0;
  std::array<std::uint8_t, 64> table{};
};

// The table entry that byte `position` (1 or more) is combined with.
[[nodiscard]] constexpr std::size_t scramble_table_index(std::size_t position) {
  const std::size_t step = (position - 1) % 64;
  if (step < 31) return 2 * (step + 1);       // 2, 4, ..., 62
  if (step < 63) return 2 * (step - 31) + 1;  // 1, 3, ..., 63
  return 0;
}

// Scrambles or unscrambles `bytes` in place (the operation is its own inverse).
constexpr void scramble_in_place(const ScrambleKey& key, std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] ^= i == 0 ? key.first : key.table[scramble_table_index(i)];
  }
}

// A key drawn from a seed (splitmix64), so that each user picks its key by one number.
[[nodiscard]] constexpr ScrambleKey make_scramble_key(std::uint64_t seed) {
  auto next = [&seed] {
    seed += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  ScrambleKey key;
  key.first = static_cast<std::uint8_t>(next());
  for (auto& entry : key.table) entry = static_cast<std::uint8_t>(next());
  return key;
}

// A text in its stored, scrambled form.
template <std::size_t N>
struct ScrambledText {
  std::array<std::uint8_t, N> bytes{};
};

// Scrambles a string literal at compile time (without its terminating NUL). A text that is not
// UTF-8 does not compile.
template <std::size_t N>
[[nodiscard]] consteval ScrambledText<N - 1> scramble(const ScrambleKey& key, const char (&text)[N]) {
  if (!is_utf8(std::string_view(text, N - 1))) throw "scrambled texts must be UTF-8";
  ScrambledText<N - 1> out;
  for (std::size_t i = 0; i + 1 < N; ++i) out.bytes[i] = static_cast<std::uint8_t>(text[i]);
  scramble_in_place(key, out.bytes);
  return out;
}

// The plain text of stored scrambled bytes. Bytes that do not unscramble to UTF-8 are a defect
// of the built-in data (a text scrambled with another key): a panic.
[[nodiscard]] std::string unscramble_str(const ScrambleKey& key, std::span<const std::uint8_t> stored);

template <std::size_t N>
[[nodiscard]] std::string unscramble_str(const ScrambleKey& key, const ScrambledText<N>& stored) {
  return unscramble_str(key, std::span<const std::uint8_t>(stored.bytes));
}

}  // namespace vexa
