#include "service/vexa-service/src/process_masks/platform.h"

#include <algorithm>

#include <fmt/core.h>

namespace vexa::service::process_masks {
namespace {

// Index one past the highest non-zero word.
std::size_t significant_words(const std::vector<std::uint64_t>& words) {
  std::size_t n = words.size();
  while (n > 0 && words[n - 1] == 0) --n;
  return n;
}

}  // namespace

void StatusMask::set(std::uint32_t bit) {
  if (words.size() <= bit / 64) words.resize(bit / 64 + 1, 0);
  words[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool StatusMask::test(std::uint32_t bit) const {
  return bit / 64 < words.size() && (words[bit / 64] >> (bit % 64) & 1) != 0;
}

bool StatusMask::is_zero() const {
  return std::all_of(words.begin(), words.end(), [](std::uint64_t w) { return w == 0; });
}

std::string StatusMask::hex() const {
  const std::size_t n = significant_words(words);
  if (n == 0) return "0";
  std::string out = fmt::format("{:x}", words[n - 1]);
  for (std::size_t i = n - 1; i > 0; --i) out += fmt::format("{:016x}", words[i - 1]);
  return out;
}

bool operator==(const StatusMask& a, const StatusMask& b) {
  const std::size_t n = std::max(a.words.size(), b.words.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.words.size() ? a.words[i] : 0;
    const std::uint64_t y = i < b.words.size() ? b.words[i] : 0;
    if (x != y) return false;
  }
  return true;
}

bool operator<(const StatusMask& a, const StatusMask& b) {
  const std::size_t na = significant_words(a.words);
  const std::size_t nb = significant_words(b.words);
  if (na != nb) return na < nb;
  for (std::size_t i = na; i > 0; --i)
    if (a.words[i - 1] != b.words[i - 1]) return a.words[i - 1] < b.words[i - 1];
  return false;
}

std::string detail_text(const outcome::Detail& detail) {
  if (const auto* e = std::get_if<outcome::Error>(&detail)) return e->text;
  if (const auto* e = std::get_if<outcome::ResetError>(&detail)) return e->text;
  return {};
}

}  // namespace vexa::service::process_masks
