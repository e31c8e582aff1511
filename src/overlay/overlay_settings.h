#pragma once
// The overlay's stored settings as other areas read them. Overlay control owns the option
// `overlayItems` (its own commands write it); until its default item set is built, an absent or
// undecodable list reads as no items.

#include <expected>
#include <string>
#include <vector>

#include "libs/runtime/store.h"
#include "src/contract/overlay_item.h"

namespace vexa::app {

inline constexpr std::string_view kOverlayItemsKey = "overlayItems";

// The stored item list; a database read error is "failed to read overlayItems: " and the error.
[[nodiscard]] std::expected<std::vector<contract::OverlayItem>, std::string> read_overlay_settings(
    const store::Tree& tree);
[[nodiscard]] std::vector<contract::OverlayItem> default_overlay_items();

}  // namespace vexa::app
