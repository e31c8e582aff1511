/*
 * A test fills a ShellLinkFields and write_shell_link appends the parts in file order, low byte
 * first, to one byte vector. The LinkInfo block grows in a vector of its own, because its offsets
 * count from the start of that block and its size is known only at the end; set32 patches both in.
 * A part's flag bit and its bytes hang on the same field, so the header announces just what
 * follows.
 */
#pragma once
// Writes small Shell Link (".lnk") files for tests: the header, an optional target ID list, an
// optional LinkInfo block with ANSI and Unicode base path and suffix, and the string data, laid
// out as the reader (shell_link.h) expects them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/utf16.h"

namespace vexa::app::installed_apps::testing {

struct ShellLinkFields {
  bool unicode_strings = true;
  std::optional<std::vector<std::uint8_t>> id_list;
  bool link_info = true;
  std::optional<std::string> base_ansi;  // bytes as stored (already in the code page)
  std::string suffix_ansi;
  std::optional<std::string> base_unicode;  // UTF-8, stored as UTF-16
  std::optional<std::string> suffix_unicode;
  std::optional<std::string> name;
  std::optional<std::string> relative_path;  // UTF-8 (Unicode strings) or stored bytes
  std::optional<std::string> arguments;
};

inline void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist: `at + 3` has to lie below b.size(), as nothing
// here grows the vector.
inline void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::vector<std::uint8_t> write_shell_link(const ShellLinkFields& s) {
  std::uint32_t flags = 0;
  if (s.id_list) flags |= 0x1;
  if (s.link_info) flags |= 0x2;
  if (s.name) flags |= 0x4;
  if (s.relative_path) flags |= 0x8;
  if (s.arguments) flags |= 0x20;
  if (s.unicode_strings) flags |= 0x80;
  std::vector<std::uint8_t> b;
  put32(b, 0x4C);
  for (const std::uint8_t x :
       {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46})
    b.push_back(x);
  put32(b, flags);
  // The size, ID and flags take 4 + 16 + 4 = 24 bytes; 52 zeros fill the header up to 76 (0x4C).
  b.resize(0x4C, 0);
  if (s.id_list) {
    // The count leaves out its own two bytes and must fit 16 bits.
    put16(b, static_cast<std::uint16_t>(s.id_list->size()));
    b.insert(b.end(), s.id_list->begin(), s.id_list->end());
  }
  if (s.link_info) {
    const bool unicode = s.base_unicode || s.suffix_unicode;
    // The longer header makes room for the Unicode offsets at 28 and 32; with 0x1C those positions
    // would already hold text.
    const std::uint32_t header = unicode ? 0x24 : 0x1C;
    std::vector<std::uint8_t> info(header, 0);
    set32(info, 4, header);
    const bool has_base = s.base_ansi || s.base_unicode;
    set32(info, 8, has_base ? 1 : 0);
    const auto append_ansi = [&](const std::string& text) {
      const auto at = static_cast<std::uint32_t>(info.size());
      info.insert(info.end(), text.begin(), text.end());
      info.push_back(0);
      return at;
    };
    const auto append_unicode = [&](const std::string& text) {
      const auto at = static_cast<std::uint32_t>(info.size());
      for (const char16_t u : platform::utf8_to_utf16(text)) put16(info, u);
      put16(info, 0);
      return at;
    };
    if (has_base) {
      set32(info, 12, append_ansi(""));  // an empty volume id stand-in
      // Written even when just the Unicode base is set, as a lone NUL, so offset 16 points at a
      // string whenever the flag at 8 is 1.
      set32(info, 16, append_ansi(s.base_ansi.value_or("")));
    }
    set32(info, 24, append_ansi(s.suffix_ansi));
    if (s.base_unicode) set32(info, 28, append_unicode(*s.base_unicode));
    if (s.suffix_unicode) set32(info, 32, append_unicode(*s.suffix_unicode));
    set32(info, 0, static_cast<std::uint32_t>(info.size()));
    b.insert(b.end(), info.begin(), info.end());
  }
  // The strings carry no tags: a reader tells them apart by the flag bits and this order.
  for (const auto* text : {&s.name, &s.relative_path, &s.arguments}) {
    if (!*text) continue;
    if (s.unicode_strings) {
      const std::u16string units = platform::utf8_to_utf16(**text);
      // Counts UTF-16 units, not bytes, and no NUL follows: "Game.exe" gives 8, then 16 bytes.
      put16(b, static_cast<std::uint16_t>(units.size()));
      for (const char16_t u : units) put16(b, u);
    } else {
      put16(b, static_cast<std::uint16_t>((*text)->size()));
      b.insert(b.end(), (*text)->begin(), (*text)->end());
    }
  }
  put32(b, 0);  // terminal block
  return b;
}

}  // namespace vexa::app::installed_apps::testing
