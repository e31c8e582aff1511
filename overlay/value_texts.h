#pragma once
// What the overlay program makes of the overlay values: the drawn text of a background-control
// summary and the debug forms of its log lines (the one diagnostic text writer, through the
// codec's record descriptions). Whether a value fits an item's source is the overlay library's
// `value_matches_source`; two values are equal as their `operator==` says.

#include <optional>
#include <string>

#include "libs/overlaylib/overlay_types.h"

namespace vexa::overlay_program {

// "{} isolated {}, {} paused {}": singular only for exactly 1.
[[nodiscard]] std::string format_background_control(const overlay::BackgroundControlSummary& summary);

// Debug forms: `Fps`, `LiveBoostStatus(Active)`, `OverlayItem { id: 1, label: "a", ... }`,
// `Some(String("x"))`.
[[nodiscard]] std::string debug_form(overlay::OverlayDataSource source);
[[nodiscard]] std::string debug_form(const overlay::OverlayValue& value);
[[nodiscard]] std::string debug_form(const std::optional<overlay::OverlayValue>& value);
[[nodiscard]] std::string debug_form(const overlay::OverlayItem& item);

}  // namespace vexa::overlay_program
