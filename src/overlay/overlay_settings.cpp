/*
 * Decodes the stored overlay items in stages, where a failed store read is the caller's error and
 * each later failure falls back to the default list.
 */
#include "src/overlay/overlay_settings.h"

#include "libs/json/reader.h"

namespace vexa::app {

std::vector<contract::OverlayItem> default_overlay_items() { return {}; }

std::expected<std::vector<contract::OverlayItem>, std::string> read_overlay_settings(const store::Tree& tree) {
  auto stored = tree.get(kOverlayItemsKey);
  if (!stored) return std::unexpected("failed to read overlayItems: " + stored.error().text);
  if (!*stored) return default_overlay_items();
  auto parsed = json::parse(**stored);
  // The caller cannot tell undecodable text from an absent setting.
  if (!parsed) return default_overlay_items();
  auto items = contract::read_overlay_items(*parsed);
  if (!items) return default_overlay_items();
  return std::move(*items);
}

}  // namespace vexa::app
