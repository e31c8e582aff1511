#pragma once
// What the overlay program makes of the overlay values: the drawn text of a background-control
// summary and the debug forms of its log lines (the one diagnostic text writer, through the
// codec's record descriptions). Whether a value fits an item's source is the overlay library's
// `value_matches_source`; two values are equal as their `operator==` says.

#include <optional>
#include <string>
#include <string_view>

#include "libs/overlaylib/overlay_types.h"

namespace vexa::overlay_program {

// The drawn texts of the structured values: "Disabled", "Inactive", "Active", "Releasing".
[[nodiscard]] std::string_view live_boost_text(overlay::LiveBoostStatus status);
// "CPU Sets (0xff)" or "Affinity (Game Cores, 0x5550)": the mode, then the mask as sent.
[[nodiscard]] std::string core_director_application_text(const overlay::CoreDirectorApplication& application);

// "{} isolated {}, {} paused {}": singular only for exactly 1.
[[nodiscard]] std::string format_background_control(const overlay::BackgroundControlSummary& summary);

// Debug forms: `Fps`, `LiveBoostStatus(Active)`, `OverlayItem { id: 1, label: "a", ... }`,
// `Some(String("x"))`.
[[nodiscard]] std::string debug_form(overlay::OverlayDataSource source);
[[nodiscard]] std::string debug_form(const overlay::OverlayValue& value);
[[nodiscard]] std::string debug_form(const std::optional<overlay::OverlayValue>& value);
[[nodiscard]] std::string debug_form(const overlay::OverlayItem& item);

}  // namespace vexa::overlay_program
