#include "src/installed_apps/scanners/shell_link.h"

#include <array>
#include <cstring>

#include <fmt/core.h>

#include "libs/platform/file_system.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/utf8.h"
#include "src/installed_apps/env_util.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::array<std::uint8_t, 16> kLinkClassId = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kHasRelativePath = 0x8;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kLinkInfoHeaderWithUnicode = 0x24;

std::unexpected<ShellLinkError> refuse(std::string text) { return std::unexpected(ShellLinkError{std::move(text)}); }

// A bounds-checked view of the file.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool has(std::size_t offset, std::size_t n) const {
    return offset <= bytes_.size() && n <= bytes_.size() - offset;
  }
  [[nodiscard]] std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  [[nodiscard]] std::uint32_t u32(std::size_t offset) const {
    return static_cast<std::uint32_t>(bytes_[offset]) | (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
  }
  [[nodiscard]] std::span<const std::uint8_t> span(std::size_t offset, std::size_t n) const {
    return bytes_.subspan(offset, n);
  }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A NUL-terminated ANSI string at `offset` within [begin, end) of the cursor.
std::expected<std::span<const std::uint8_t>, ShellLinkError> ansi_z(const Cursor& c, std::size_t offset,
                                                                    std::size_t end, std::string_view what) {
  for (std::size_t i = offset; i < end; ++i)
    if (c.span(i, 1)[0] == 0) return c.span(offset, i - offset);
  return refuse(fmt::format("LinkInfo {} is not terminated inside the block", what));
}

// A NUL-terminated UTF-16 string at `offset` within [begin, end).
std::expected<std::string, ShellLinkError> unicode_z(const Cursor& c, std::size_t offset, std::size_t end,
                                                     std::string_view what) {
  std::u16string units;
  for (std::size_t i = offset; i + 2 <= end; i += 2) {
    const char16_t u = c.u16(i);
    if (u == 0) return platform::utf16_to_utf8(units);
    units.push_back(u);
  }
  return refuse(fmt::format("LinkInfo {} is not terminated inside the block", what));
}

std::expected<void, ShellLinkError> read_link_info(const Cursor& c, std::size_t at, ShellLink& link,
                                                   const AnsiDecoder& decode_ansi, std::size_t& next) {
  if (!c.has(at, 8)) return refuse(fmt::format("LinkInfo at offset {} runs past the end of the file", at));
  const std::uint32_t size = c.u32(at);
  const std::uint32_t header_size = c.u32(at + 4);
  if (size < 0x1C || !c.has(at, size))
    return refuse(fmt::format("LinkInfo size {} at offset {} does not fit the file", size, at));
  if (header_size < 0x1C || header_size > size)
    return refuse(fmt::format("LinkInfo header size {} is out of range", header_size));
  const std::size_t end = at + size;
  const std::uint32_t flags = c.u32(at + 8);
  const std::uint32_t base_offset = c.u32(at + 16);
  const std::uint32_t suffix_offset = c.u32(at + 24);
  const auto inside = [&](std::uint32_t offset) { return offset >= header_size && offset < size; };
  link.has_link_info = true;
  if ((flags & kVolumeIdAndLocalBasePath) != 0) {
    if (!inside(base_offset)) return refuse(fmt::format("LinkInfo base path offset {} is out of range", base_offset));
    auto base = ansi_z(c, at + base_offset, end, "local base path");
    if (!base) return std::unexpected(base.error());
    link.local_base_path = decode_ansi(*base);
  }
  if (!inside(suffix_offset))
    return refuse(fmt::format("LinkInfo common path suffix offset {} is out of range", suffix_offset));
  auto suffix = ansi_z(c, at + suffix_offset, end, "common path suffix");
  if (!suffix) return std::unexpected(suffix.error());
  link.common_path_suffix = decode_ansi(*suffix);
  if (header_size >= kLinkInfoHeaderWithUnicode) {
    const std::uint32_t base_unicode = c.u32(at + 28);
    const std::uint32_t suffix_unicode = c.u32(at + 32);
    if ((flags & kVolumeIdAndLocalBasePath) != 0 && base_unicode != 0) {
      if (!inside(base_unicode))
        return refuse(fmt::format("LinkInfo Unicode base path offset {} is out of range", base_unicode));
      auto text = unicode_z(c, at + base_unicode, end, "Unicode local base path");
      if (!text) return std::unexpected(text.error());
      link.local_base_path_unicode = std::move(*text);
    }
    if (suffix_unicode != 0) {
      if (!inside(suffix_unicode))
        return refuse(fmt::format("LinkInfo Unicode common path suffix offset {} is out of range", suffix_unicode));
      auto text = unicode_z(c, at + suffix_unicode, end, "Unicode common path suffix");
      if (!text) return std::unexpected(text.error());
      link.common_path_suffix_unicode = std::move(*text);
    }
  }
  next = end;
  return {};
}

// One counted string of the string data section.
std::expected<std::string, ShellLinkError> read_counted_string(const Cursor& c, std::size_t& at, bool unicode,
                                                               const AnsiDecoder& decode_ansi, std::string_view what) {
  if (!c.has(at, 2)) return refuse(fmt::format("{} at offset {} runs past the end of the file", what, at));
  const std::size_t count = c.u16(at);
  const std::size_t bytes = unicode ? count * 2 : count;
  if (!c.has(at + 2, bytes))
    return refuse(fmt::format("{} of {} characters at offset {} runs past the end of the file", what, count, at));
  const auto data = c.span(at + 2, bytes);
  at += 2 + bytes;
  if (unicode) return platform::utf16le_to_utf8(data);
  return decode_ansi(data);
}

}  // namespace

std::expected<ShellLink, ShellLinkError> parse_shell_link(std::span<const std::uint8_t> bytes,
                                                          const AnsiDecoder& decode_ansi) {
  const Cursor c(bytes);
  if (bytes.empty()) return refuse("the shortcut file is empty");
  if (!c.has(0, kHeaderSize))
    return refuse(fmt::format("the shortcut file holds {} bytes, less than its 76-byte header", bytes.size()));
  if (c.u32(0) != kHeaderSize) return refuse(fmt::format("header size {} is not 76", c.u32(0)));
  if (std::memcmp(bytes.data() + 4, kLinkClassId.data(), kLinkClassId.size()) != 0)
    return refuse("the header does not carry the shell link class id");
  const std::uint32_t flags = c.u32(20);
  std::size_t at = kHeaderSize;
  ShellLink link;
  if ((flags & kHasLinkTargetIdList) != 0) {
    if (!c.has(at, 2)) return refuse("the target ID list size runs past the end of the file");
    const std::size_t size = c.u16(at);
    if (!c.has(at + 2, size)) return refuse(fmt::format("the target ID list of {} bytes runs past the end", size));
    at += 2 + size;
  }
  if ((flags & kHasLinkInfo) != 0) {
    if (auto r = read_link_info(c, at, link, decode_ansi, at); !r) return std::unexpected(r.error());
  }
  const bool unicode = (flags & kIsUnicode) != 0;
  struct StringField {
    std::uint32_t flag;
    std::string_view what;
    std::optional<std::string>* into;
  };
  std::optional<std::string> ignored;
  const StringField fields[] = {
      {kHasName, "NAME_STRING", &ignored},
      {kHasRelativePath, "RELATIVE_PATH", &link.relative_path},
      {kHasWorkingDir, "WORKING_DIR", &ignored},
      {kHasArguments, "COMMAND_LINE_ARGUMENTS", &link.arguments},
  };
  for (const auto& field : fields) {
    if ((flags & field.flag) == 0) continue;
    auto text = read_counted_string(c, at, unicode, decode_ansi, field.what);
    if (!text) return std::unexpected(text.error());
    *field.into = std::move(*text);
  }
  return link;
}

std::string_view ansi_encoding_label(std::uint32_t code_page) {
  switch (code_page) {
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 65001: return "UTF-8";
    default: return "windows-1252";
  }
}

std::expected<ShellLink, ShellLinkError> open_shortcut(const platform::Platform& platform,
                                                       const WinPath& shortcut_file) {
  const std::string label(ansi_encoding_label(platform.environment->ansi_code_page()));
  auto read = platform.files->read_file_bounded(shortcut_file, kMaxShortcutFileBytes);
  if (!read) return refuse(platform::os_error_text(read.error()));
  if (read->size_at_open > kMaxShortcutFileBytes)
    return refuse(
        fmt::format("the shortcut file holds {} bytes, more than {}", read->size_at_open, kMaxShortcutFileBytes));
  auto& environment = *platform.environment;
  const AnsiDecoder decode = [&](std::span<const std::uint8_t> text) {
    if (auto decoded = environment.decode_text(label, text)) return std::move(*decoded);
    // Bytes the encoding does not define: the text is kept with U+FFFD in their place.
    std::string out;
    for (const auto b : text) out += b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\xEF\xBF\xBD");
    return out;
  };
  return parse_shell_link(read->bytes, decode);
}

std::optional<WinPath> resolve_shortcut_target(const platform::Platform& platform, const ShellLink& link,
                                               const WinPath& shortcut_file) {
  const auto relative_target = [&]() -> std::optional<WinPath> {
    if (!link.relative_path) return std::nullopt;
    auto expanded = expand_env_text(platform, *link.relative_path);
    if (!expanded) return std::nullopt;
    auto folder = shortcut_file.parent();
    if (!folder) return std::nullopt;
    return folder->join(*expanded);
  };
  const auto& base = link.local_base_path_unicode ? link.local_base_path_unicode : link.local_base_path;
  if (!link.has_link_info || !base) return relative_target();
  const std::string& suffix =
      link.common_path_suffix_unicode ? *link.common_path_suffix_unicode : link.common_path_suffix;
  std::string text = *base;
  if (!suffix.empty()) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    std::string_view rest = suffix;
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
    text += "\\";
    text += rest;
  }
  auto expanded = expand_env_vars(platform, text);
  if (!expanded) return relative_target();
  if (!link.relative_path || platform.files->metadata(*expanded)) return expanded;
  if (auto relative = relative_target(); relative && platform.files->metadata(*relative)) return relative;
  return expanded;
}

}  // namespace vexa::app::installed_apps
