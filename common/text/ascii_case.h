#pragma once
// Comparison of texts with ASCII letter case ignored (other bytes compare exactly), as Windows
// file names and host names are compared where the product says "ignoring ASCII case".

#include <cstddef>
#include <string_view>

namespace vexa::text {

[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace vexa::text
