/*
 * Reads, writes and clears icon texts in a database tree. Storing and loading build their key
 * through the same function, so a text is found again whichever letter case the caller spells the
 * path in; clearing takes the stored keys from a prefix scan instead. Loading turns a read error,
 * an absent entry and an undecodable value into the same empty result and leaves the difference to
 * the log, while storing hands its failure back to the caller.
 */
#include "src/icon_cache/icon_cache.h"

#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"

namespace vexa::app::icon_cache {
namespace {

std::string shown(std::string_view key) { return log::escape_controls(key); }

}  // namespace

std::string icon_cache_key(std::string_view prefix, std::string_view key) {
  std::string out(prefix);
  // The prefix is copied unchanged and just the key is lowered: "game_icon:" with "D:\A.exe" gives
  // "game_icon:d:\a.exe". The prefix scan depends on this.
  out += unicode_lower(key);
  return out;
}

std::optional<std::string> load_cached_icon(const store::Tree& tree, std::string_view prefix, std::string_view key) {
  auto value = tree.get(icon_cache_key(prefix, key));
  if (!value) {
    log::warn(kLogTarget, "Error reading icon cache for {}: {}", shown(key), value.error().text);
    return std::nullopt;
  }
  // The outer layer holds a read failure and the inner one absence, hence the double dereference
  // below.
  if (!*value) {
    log::debug(kLogTarget, "Cache miss for icon: {}", shown(key));
    return std::nullopt;
  }
  const std::string& text = **value;
  // A shorter valid prefix ends at the first bad byte, so its length doubles as the index in the
  // warning.
  if (const std::size_t valid = utf8_valid_prefix(text); valid != text.size()) {
    log::warn(kLogTarget, "Failed to decode cached icon for {}: invalid utf-8 sequence from index {}", shown(key),
              valid);
    return std::nullopt;
  }
  log::debug(kLogTarget, "Cache hit for icon: {}", shown(key));
  return std::move(**value);
}

std::expected<void, std::string> store_cached_icon(const store::Tree& tree, std::string_view prefix,
                                                   std::string_view key, std::string_view icon) {
  if (auto stored = tree.insert(icon_cache_key(prefix, key), icon); !stored)
    return std::unexpected("Failed to cache icon for " + std::string(key) + ": " + stored.error().text);
  log::debug(kLogTarget, "Cached icon for: {}", shown(key));
  return {};
}

void clear_installed_app_icons(const store::Tree& tree) {
  // Stays 0 when the scan fails, and the closing log line then reports 0.
  std::size_t removed = 0;
  auto entries = tree.scan_prefix(kInstalledAppIconPrefix);
  if (!entries) {
    log::warn(kLogTarget, "Error scanning icon cache entries: {}", entries.error().text);
  } else {
    for (const auto& entry : *entries) {
      if (auto gone = tree.remove(entry.key); !gone) {
        log::warn(kLogTarget, "Failed to remove icon cache entry: {}", gone.error().text);
        // One failed removal does not stop the rest, and it is left out of the count.
        continue;
      }
      ++removed;
    }
  }
  log::debug(kLogTarget, "Cleared {} icon cache entries", removed);
}

}  // namespace vexa::app::icon_cache
