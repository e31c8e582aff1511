#pragma once
// UTF-8 <-> UTF-16, the one conversion of the platform layer. Product text is UTF-8; Windows keeps
// UTF-16 (registry values as UTF-16LE bytes, service and pipe names as UTF-16 units).
// Invalid input never fails: a malformed UTF-8 sequence or an unpaired surrogate becomes U+FFFD.
// No terminator is added or removed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform {

[[nodiscard]] std::u16string utf8_to_utf16(std::string_view utf8);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view utf16);
// The same for text that must be well-formed (registry strings compared as they are, names read
// from files): an unpaired surrogate refuses the whole text with "invalid utf-16: lone surrogate found".
[[nodiscard]] std::expected<std::string, std::string> utf16_to_utf8_strict(std::u16string_view utf16);

// The same as little-endian bytes; an odd last byte is ignored.
[[nodiscard]] std::vector<std::uint8_t> utf8_to_utf16le(std::string_view utf8);
[[nodiscard]] std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);
// Little-endian bytes as UTF-16 units (an odd last byte ignored), and back.
[[nodiscard]] std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::vector<std::uint8_t> utf16_to_le_bytes(std::u16string_view units);

// Length in UTF-16 units of UTF-8 text.
[[nodiscard]] std::size_t utf16_length(std::string_view utf8);

}  // namespace vexa::platform
