#pragma once
// Built-in texts of the service that are kept scrambled in the program (registry paths, value
// names, tokens, package names), with the service's own key. Unscrambled just before use.

#include <string>

#include "libs/runtime/unscramble.h"

namespace vexa::optimizer {

inline constexpr ScrambleKey kServiceScrambleKey = make_scramble_key(0x5e41'71ce'0b7a'2026ULL);

template <std::size_t N>
[[nodiscard]] std::string unscramble_str(const ScrambledText<N>& stored) {
  return vexa::unscramble_str(kServiceScrambleKey, stored);
}

namespace scrambled {
inline constexpr auto kSystemRestoreKey =
    scramble(kServiceScrambleKey, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\SystemRestore)");
}  // namespace scrambled

}  // namespace vexa::optimizer
