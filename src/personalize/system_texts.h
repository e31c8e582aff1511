#pragma once
// Texts that Windows keeps about programs and policies, as the startup-items and personalisation
// areas read them. Pure functions; any thread; no log lines.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::app {

// The text `key` ("ProductName", "FileDescription", "CompanyName", ...) of a version-information
// block for one language and code page ("\StringFileInfo\040904b0\<key>"), up to its first NUL,
// trimmed of white space; nullopt when the block has no such value or nothing is left of it.
[[nodiscard]] std::optional<std::string> query_version_string(std::span<const std::uint8_t> version_block,
                                                              std::uint16_t language, std::uint16_t code_page,
                                                              std::string_view key);

// Whether a "SettingsPageVisibility" policy text hides the Settings home page: "showonly:<pages>"
// without "home", or "hide:<pages>" with it (pages split at ';', trimmed, ASCII case ignored).
[[nodiscard]] bool settings_policy_hides_home(std::string_view policy);

}  // namespace vexa::app
