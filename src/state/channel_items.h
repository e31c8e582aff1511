#pragma once
// The items of the channels the areas share, for the state objects that carry them
// (src/state/shared_state.h): what travels to the overlay program and its item lists.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "libs/hotkey/hotkey.h"
#include "libs/overlaylib/overlay_message.h"
#include "libs/overlaylib/overlay_types.h"

namespace vexa::app {

using OverlayMessage = overlay::OverlayMessage;
// `registered_hotkeys`: what the hotkey commands registered (id → binding; none removes the id).
using HotkeyMap = std::map<std::int32_t, std::optional<hotkey::Hotkey>>;
// Items to show again without a value after the game they follow changed.
using AssociationReset = std::vector<overlay::OverlayItemEntry>;

}  // namespace vexa::app
