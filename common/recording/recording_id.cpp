#include "common/recording/recording_id.h"

#include <cstdint>
#include <optional>

namespace vexa::recording {
namespace {

// The code point of a valid UTF-8 sequence of `n` bytes at `s`, else nullopt.
std::optional<char32_t> code_point(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80)
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return std::nullopt;
}

// The Unicode White_Space code points of at most three UTF-8 bytes (all of them are).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  bool trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (auto c = code_point(s.substr(0, n)); c && is_white_space(*c)) {
        s.remove_prefix(n);
        trimmed = true;
        break;
      }
    }
  }
  trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (auto c = code_point(s.substr(s.size() - n)); c && is_white_space(*c)) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 digits of a hyphenated 8-4-4-4-12 text, or of a plain 32-digit text.
std::optional<std::string> uuid_digits(std::string_view s) {
  std::string digits;
  if (s.size() == 36) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place != (s[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits += s[i];
    }
  } else if (s.size() == 32) {
    digits = s;
  } else {
    return std::nullopt;
  }
  for (char& c : digits) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    c = "0123456789abcdef"[v];
  }
  return digits;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> validate_recording_id(std::string_view id) {
  const std::string_view text = trim_white_space(id);
  if (text.empty()) return std::unexpected(std::string("recording id is empty"));
  if (text.size() > kMaxRecordingIdBytes) return std::unexpected(std::string("recording id too long"));
  if (text.find('\0') != std::string_view::npos || text.find("..") != std::string_view::npos ||
      text.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("recording id contains invalid characters"));
  std::string_view body = text;
  if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  else if (body.size() == 45 && equals_ignoring_ascii_case(body.substr(0, 9), "urn:uuid:")) body = body.substr(9);
  else if (body.size() != 36 && body.size() != 32) body = {};
  auto digits = uuid_digits(body);
  if (!digits || (body.size() == 32 && text.size() != 32)) return std::unexpected(std::string("recording id is not a valid uuid"));
  return digits->substr(0, 8) + "-" + digits->substr(8, 4) + "-" + digits->substr(12, 4) + "-" + digits->substr(16, 4) +
         "-" + digits->substr(20);
}

}  // namespace vexa::recording
