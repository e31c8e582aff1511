#pragma once
// Extracted icons kept in the desktop program's key-value database (its default tree), as their
// data URL texts. Keys are a prefix ("installed_app_icon:" for catalogue entries by executable
// path, "game_icon:" for the frame monitor's games) followed by the lookup key in full Unicode
// lower case, so two letter cases of one path share an entry. Entries never expire; only
// `clear_installed_app_icons` removes them. Log target "VEXA::icon_cache"; log lines show the key
// as the caller passed it.
//
// Each call is one short database operation (clearing walks a prefix); any thread, no lock of
// its own. Async code may call load and store directly; clearing runs on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/runtime/store.h"

namespace vexa::app::icon_cache {

inline constexpr std::string_view kLogTarget = "VEXA::icon_cache";
inline constexpr std::string_view kInstalledAppIconPrefix = "installed_app_icon:";
inline constexpr std::string_view kGameIconPrefix = "game_icon:";

[[nodiscard]] std::string icon_cache_key(std::string_view prefix, std::string_view key);

// Nothing on a miss, and on a read error or a value that is not UTF-8 (one WARN line each; the
// entry stays until the next store replaces it).
[[nodiscard]] std::optional<std::string> load_cached_icon(const store::Tree& tree, std::string_view prefix,
                                                          std::string_view key);
// Error: "Failed to cache icon for <key>: <database error>".
[[nodiscard]] std::expected<void, std::string> store_cached_icon(const store::Tree& tree, std::string_view prefix,
                                                                 std::string_view key, std::string_view icon);
// Removes every "installed_app_icon:" entry; "game_icon:" entries stay.
void clear_installed_app_icons(const store::Tree& tree);

}  // namespace vexa::app::icon_cache
