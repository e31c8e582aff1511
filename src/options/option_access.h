#pragma once
// Options other areas read through their own operations: the chosen VPN server, and the display
// texts of the statistics overlay, whose temperatures follow the option `temperatureUnit`.
// Never fail: an absent or unreadable option gives its default. Any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "libs/overlaylib/overlay_types.h"
#include "libs/runtime/store.h"
#include "libs/system/inventory.h"

namespace vexa::app {

// `automaticSelectedVpnServer` when `vpnSelectAutomatic` is on, else `selectedVpnServer`.
[[nodiscard]] std::optional<std::uint32_t> read_selected_vpn_server(const store::Tree& tree);

// The text of one statistic ("50°C", "3.60 GHz", "1.25 V", "—" for an unknown temperature), or
// none for a source whose text comes from elsewhere or a GPU source without a GPU.
[[nodiscard]] std::optional<std::string> format_overlay_statistic_text(overlay::OverlayDataSource source,
                                                                       const store::Tree& tree,
                                                                       const system::System& latest,
                                                                       const system::Gpu* gpu);

}  // namespace vexa::app
