/*
 * Finds fixed markers in device names and copies out the model text behind them, returning an
 * absent value when the expected shape is not there. Markers and digits are compared as bytes,
 * while suffixes, tokens and words are stepped through by code point with `decode_at`, so a
 * multi-byte character is not split. `unique_display_name` is the one function that changes its
 * caller's data: it records each name it hands out in the list passed to it.
 */
#include "service/sensor-worker/src/live/name_shortening.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace vexa::sensor_worker {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point at `pos` and its length in bytes. Malformed bytes count as one U+FFFD each, so a
// scan always advances.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  // Callers pass a position inside the text. The length returned is at least 1, which their loops
  // rely on to end.
  const Utf8Char c = decode_utf8(s.substr(pos));
  if (c.length == 0) return {U'\uFFFD', 1};
  return {c.code_point, c.length};
}

// Simple Unicode lower-casing for the scripts that adapter names use (Latin, Greek, Cyrillic);
// other characters stay as they are.
char32_t to_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // U+00D7 lies inside the Latin-1 capital range but is the multiplication sign, so it is left
  // alone.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    // In most of this block capitals are even and the small letter follows, as U+0100 to U+0101.
    // In these two ranges capitals are odd, as U+0139 to U+013A. The characters excluded above do
    // not follow the pairing.
    const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_upper) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  // The small form of U+0178 lies outside its block, at U+00FF, so it needs its own case.
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals sit 80 below their small letters, not 32: U+0401 becomes U+0451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<std::string> shorten_intel_cpu_name(std::string_view name) {
  constexpr std::string_view kMarker = "Intel Core ";
  const auto at = name.find(kMarker);
  // A name that ends right after the marker gives an absent result, not an empty short name.
  if (at == std::string_view::npos || at + kMarker.size() >= name.size()) return std::nullopt;
  return std::string(name.substr(at + kMarker.size()));
}

std::optional<std::string> shorten_amd_name(std::string_view name) {
  constexpr std::string_view kMarker = "Ryzen ";
  const auto at = name.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMarker.size());
  // Needs a single tier digit and a space right after the marker, so "Ryzen Threadripper" is
  // refused here.
  if (rest.size() < 2 || !is_ascii_digit(rest[0]) || rest[1] != ' ') return std::nullopt;
  const char tier = rest[0];
  rest.remove_prefix(2);
  if (rest.size() < 4 || !std::all_of(rest.begin(), rest.begin() + 4, is_ascii_digit)) return std::nullopt;
  std::string result = "Ryzen ";
  result += tier;
  result += ' ';
  result.append(rest.substr(0, 4));
  rest.remove_prefix(4);
  // For "Ryzen 7 5800X3D" the loop takes "X" and stops at the digit 3, which leaves "3D" for the
  // test below. Without the stop at digits, the "3" would be taken as the second suffix character.
  for (int taken = 0; taken < 2 && !rest.empty(); ++taken) {
    auto [cp, len] = decode_at(rest, 0);
    // The range test guards the narrowing cast: U+0130 cut down to one byte would be 0x30 and look
    // like the digit 0.
    if ((cp < 0x80 && is_ascii_digit(static_cast<char>(cp))) || text::is_white_space(cp)) break;
    result.append(rest.substr(0, len));
    rest.remove_prefix(len);
  }
  // Both spellings give the same short name: "7950X3D" and "7950X 3D" end as "7950X3D".
  if (starts_with(rest, "3D") || starts_with(rest, " 3D")) result += "3D";
  return result;
}

std::optional<std::string> shorten_gpu_name(std::string_view name) {
  auto at = name.find("RTX ");
  if (at == std::string_view::npos) at = name.find("GTX ");
  if (at != std::string_view::npos) {
    const std::string_view tail = name.substr(at);
    // Eight bytes are the four of "RTX " or "GTX " plus four digits. "RTX A4000" fails this and
    // falls through to the Radeon search.
    if (tail.size() >= 8 && std::all_of(tail.begin() + 4, tail.begin() + 8, is_ascii_digit)) {
      std::string result(tail.substr(0, 3));
      result += ' ';
      result.append(tail.substr(4, 4));
      const std::string_view rest = tail.substr(8);
      if (starts_with(rest, " Ti")) {
        result += " Ti";
        // " SUPER" is looked for after " Ti" as well as directly after the number, so "RTX 4070 Ti
        // SUPER" keeps both parts.
        if (starts_with(rest.substr(3), " SUPER")) result += " SUPER";
      } else if (starts_with(rest, " SUPER")) {
        result += " SUPER";
      }
      return result;
    }
  }
  constexpr std::string_view kRadeon = "Radeon RX ";
  const auto radeon = name.find(kRadeon);
  if (radeon == std::string_view::npos || radeon + kRadeon.size() >= name.size()) return std::nullopt;
  const std::string_view after = name.substr(radeon + kRadeon.size());
  std::size_t token_end = 0;
  while (token_end < after.size()) {
    auto [cp, len] = decode_at(after, token_end);
    if (text::is_white_space(cp)) break;
    token_end += len;
  }
  // A second space right after the marker leaves an empty token, and no model can be named.
  if (token_end == 0) return std::nullopt;
  std::string result(kRadeon);
  result.append(after.substr(0, token_end));
  const std::string_view rest = after.substr(token_end);
  // " XT" has to be tested before " X", since it also begins with " X". For "Radeon RX 7900 XTX"
  // the token is "7900", then " XT" and "X" are added.
  if (starts_with(rest, " XT")) {
    result += " XT";
    const std::string_view next = rest.substr(3);
    if (starts_with(next, "X")) {
      result += "X";
    } else if (starts_with(next, " X")) {
      result += " X";
    }
  } else if (starts_with(rest, " X")) {
    result += " X";
  }
  return result;
}

std::string shorten_motherboard_name(std::string_view name) {
  const auto paren = name.find('(');
  if (paren == std::string_view::npos) return std::string(name);
  // Cutting before the parenthesis leaves the space in front of it, so "Board A (chip)" needs the
  // trim to become "Board A".
  return std::string(text::trim_trailing_white_space(name.substr(0, paren)));
}

std::string disk_display_base(std::string_view name) {
  constexpr std::string_view kSsd = "SSD ";
  std::string out;
  std::size_t pos = 0;
  // One pass over the original text: pieces joined by a removal are not searched again, so "SSSD
  // SD x" ends as "SSD x".
  while (true) {
    const auto at = name.find(kSsd, pos);
    if (at == std::string_view::npos) break;
    out.append(name.substr(pos, at - pos));
    pos = at + kSsd.size();
  }
  out.append(name.substr(pos));
  return out;
}

std::string adapter_display_base(std::string_view name) {
  constexpr std::string_view kPrefix = "Network: ";
  while (starts_with(name, kPrefix)) name.remove_prefix(kPrefix.size());
  return std::string(name);
}

// With "Disk" and "Disk-1" already given, "Disk" first becomes "Disk-1" while `n` stays 1; that is
// taken too and ends in 1, so "-1" is replaced by "-2" and "Disk-2" is returned.
std::string unique_display_name(std::string candidate, std::vector<std::string>& given) {
  std::uint64_t n = 1;
  while (std::find(given.begin(), given.end(), candidate) != given.end()) {
    const std::string s = std::to_string(n);
    if (candidate.size() >= s.size() && candidate.compare(candidate.size() - s.size(), s.size(), s) == 0) {
      const std::string from = std::string("-").append(s);
      const std::string to = std::string("-").append(std::to_string(n + 1));
      std::string replaced;
      std::size_t pos = 0;
      while (true) {
        const auto at = candidate.find(from, pos);
        if (at == std::string::npos) break;
        replaced.append(candidate, pos, at - pos);
        replaced += to;
        pos = at + from.size();
      }
      replaced.append(candidate, pos, std::string::npos);
      candidate = std::move(replaced);
      ++n;
    } else {
      candidate += "-" + s;
    }
  }
  // Recording the result is what makes the next call with the same list avoid it.
  given.push_back(candidate);
  return candidate;
}

double adapter_name_similarity(std::string_view a, std::string_view b) {
  const auto words = [](std::string_view text) {
    std::set<std::string> out;
    std::string word;
    for (std::size_t pos = 0; pos < text.size();) {
      auto [cp, len] = decode_at(text, pos);
      pos += len;
      if (text::is_white_space(cp)) {
        // `exchange` moves the finished word into the set and leaves `word` empty for the next
        // one. Runs of whitespace add nothing.
        if (!word.empty()) out.insert(std::exchange(word, {}));
      } else {
        append_utf8(word, to_lower(cp));
      }
    }
    // The last word has no whitespace after it and would be lost without this.
    if (!word.empty()) out.insert(word);
    return out;
  };
  const auto wa = words(a);
  const auto wb = words(b);
  if (wa.empty() || wb.empty()) return 0.0;
  std::size_t shared = 0;
  for (const auto& w : wa) shared += wb.count(w);
  // "Fast Ethernet Adapter" against "fast ethernet adapter #2" shares 3 words out of at most 4 and
  // scores 0.75. Dividing by the larger count keeps a short name from scoring 1 against a longer
  // one that contains it.
  return static_cast<double>(shared) / static_cast<double>(std::max(wa.size(), wb.size()));
}

}  // namespace vexa::sensor_worker
