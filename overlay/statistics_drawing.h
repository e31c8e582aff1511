#pragma once
// The statistics overlay's paint: the whole overlay rendered from scratch into a premultiplied
// bitmap of the window's client size (background, then each item's "label:" and value in a row
// or a column), the size the content needs offered to the controller without waiting, and the
// bitmap presented on the layered window. And the font it draws with, chosen once when the window
// is made: the embedded font, else the installed "Consolas", else "Courier New".

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/drawing.h"
#include "libs/platform/window_system.h"
#include "overlay/overlay_windows.h"

namespace vexa::overlay_program {

inline constexpr float kItemMargin = 2.0f;
inline constexpr float kHorizontalGap = 21.0f;
inline constexpr float kVerticalGap = 6.0f;
inline constexpr std::int32_t kMinDrawnFontHeight = 1;
inline constexpr std::int32_t kMaxDrawnFontHeight = 1000;
inline constexpr std::string_view kFallbackFamilies[] = {"Consolas", "Courier New"};

// Chooses the family and stores it, with the collection that holds it (none for an installed
// family), over the state's previous ones; with no family at all the slots stay as they were.
void choose_statistics_font(platform::Drawing& drawing, std::span<const std::uint8_t> embedded_font,
                            StatisticsOverlayState& state);

// The texts a value draws: one, or one per core-director application in the column layout.
[[nodiscard]] std::vector<std::string> value_texts(const overlay::OverlayValue& value, bool vertical);

// WM_PAINT of the statistics window (once it is validated).
void draw_statistics_overlay(platform::WindowSystem& windows, platform::Drawing& drawing, platform::Hwnd window);

}  // namespace vexa::overlay_program
