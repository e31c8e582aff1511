#pragma once
// Windows shortcut files (".lnk", the Shell Link binary format): a bounds-checked reader of the
// parts the scanners use, `open_shortcut` to read one file with the system's ANSI encoding, and
// `resolve_shortcut_target` to work out the file a shortcut points at. Everything else of a
// shortcut (ID list, working folder, icon, extra data blocks) is skipped. Pure except for the
// file read; any thread.
//
// Layout read (little-endian): a 76-byte header (size 0x4C, class id
// 00021401-0000-0000-C000-000000000046, link flags at 20); when flag 0x1, a 16-bit size and the
// target ID list; when flag 0x2, the LinkInfo block (size, header size, flags, then offsets of the
// volume id, ANSI local base path, network link, ANSI common path suffix, and, with a header of
// 0x24 bytes or more, of the Unicode base path and suffix, all from the block's start); then the
// string data (each a 16-bit count of characters, UTF-16 when flag 0x80 is set, else ANSI): name
// (0x4), relative path (0x8), working folder (0x10), arguments (0x20), icon location (0x40).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"

namespace vexa::app::installed_apps {

inline constexpr std::uint64_t kMaxShortcutFileBytes = 1 << 20;

struct ShellLink {
  bool has_link_info = false;
  std::optional<std::string> local_base_path;          // ANSI, decoded
  std::optional<std::string> local_base_path_unicode;  // Unicode
  std::string common_path_suffix;                      // ANSI, decoded; present whenever the block is
  std::optional<std::string> common_path_suffix_unicode;
  std::optional<std::string> relative_path;
  std::optional<std::string> arguments;
};

// The reader's refusal; `text` says what is wrong and where.
struct ShellLinkError {
  std::string text;
};

// Decodes the file's ANSI strings to UTF-8.
using AnsiDecoder = std::function<std::string(std::span<const std::uint8_t>)>;

[[nodiscard]] std::expected<ShellLink, ShellLinkError> parse_shell_link(std::span<const std::uint8_t> bytes,
                                                                        const AnsiDecoder& decode_ansi);

// The encoding label of an ANSI code page: 874 windows-874, 932 Shift_JIS, 936 GBK, 949 EUC-KR,
// 950 Big5, 1250..1258 windows-125x, 65001 UTF-8, any other windows-1252.
[[nodiscard]] std::string_view ansi_encoding_label(std::uint32_t code_page);

// Reads and parses one shortcut file with the encoding of the system's ANSI code page.
[[nodiscard]] std::expected<ShellLink, ShellLinkError> open_shortcut(const platform::Platform& platform,
                                                                     const platform::WinPath& shortcut_file);

// The link information's base path (Unicode preferred) joined with its suffix, environment
// references expanded; the relative path (against the shortcut's folder) when that is missing and
// the relative target exists, or when there is no base path. Nothing when no target can be formed.
[[nodiscard]] std::optional<platform::WinPath> resolve_shortcut_target(const platform::Platform& platform,
                                                                       const ShellLink& link,
                                                                       const platform::WinPath& shortcut_file);

}  // namespace vexa::app::installed_apps
