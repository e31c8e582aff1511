/*
 * Reduces the accepted spellings of a recording id to one canonical text, and draws new random ids
 * in that same text. Validation trims, refuses characters that could form a path, peels off braces
 * or the URN prefix, and lets uuid_digits turn the rest into 32 lower-case digits before the
 * hyphens go back in. Two spellings of one UUID therefore end as the same string, and so as the
 * same file name.
 */
#include "common/recording/recording_id.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "libs/runtime/white_space.h"

namespace vexa::recording {
namespace {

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
      // One comparison refuses both a missing hyphen and a stray one: a '-' at index 9 makes the
      // right side true while hyphen_place is false.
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
  const std::string_view trimmed = text::trim_white_space(id);
  if (trimmed.empty()) return std::unexpected(std::string("recording id is empty"));
  if (trimmed.size() > kMaxRecordingIdBytes) return std::unexpected(std::string("recording id too long"));
  if (trimmed.find('\0') != std::string_view::npos || trimmed.find("..") != std::string_view::npos ||
      trimmed.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string("recording id contains invalid characters"));
  std::string_view body = trimmed;
  // The length picks the form: 38 is 36 characters plus two braces, 45 is 36 plus the nine of the
  // prefix. Anything else leaves an empty body, which uuid_digits refuses, so 32 digits in braces
  // (34 characters) do not pass.
  if (body.size() == 38 && body.front() == '{' && body.back() == '}')
    body = body.substr(1, 36);
  else if (body.size() == 45 && equals_ignoring_ascii_case(body.substr(0, 9), "urn:uuid:"))
    body = body.substr(9);
  else if (body.size() != 36 && body.size() != 32)
    body = {};
  auto digits = uuid_digits(body);
  if (!digits || (body.size() == 32 && trimmed.size() != 32))
    return std::unexpected(std::string("recording id is not a valid uuid"));
  return digits->substr(0, 8) + "-" + digits->substr(8, 4) + "-" + digits->substr(12, 4) + "-" + digits->substr(16, 4) +
         "-" + digits->substr(20);
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  // Version and variant bits are forced whatever was drawn: 0xAB in byte 6 becomes 0x4B, and 0xFF
  // in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back("0123456789abcdef"[b[i] >> 4]);
    out.push_back("0123456789abcdef"[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace vexa::recording
