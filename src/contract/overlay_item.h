#pragma once
// The desktop's overlay records. The overlay item: one line of the in-game statistics overlay,
// stored as an element of the option `overlayItems` and sent by the front-end as the argument of
// the overlay item commands. JSON form: {"id": i32, "label": string, "data_source": name, "index": u64} in this
// order; read from that object (other keys skipped) or from a four-element array.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/overlaylib/overlay_types.h"

namespace vexa::app::contract {

using ::vexa::overlay::kOverlayDataSourceNames;
using ::vexa::overlay::kOverlayTargetNames;
using ::vexa::overlay::OverlayDataSource;
using ::vexa::overlay::OverlayTarget;

using ::vexa::overlay::OverlayItem;

[[nodiscard]] std::expected<OverlayItem, json::JsonError> read_overlay_item(const json::Value& v);
// The array of items; the first refused element refuses the whole list.
[[nodiscard]] std::expected<std::vector<OverlayItem>, json::JsonError> read_overlay_items(const json::Value& v);
void write_overlay_item(json::Writer& w, const OverlayItem& item);
void write_overlay_items(json::Writer& w, const std::vector<OverlayItem>& items);

// "Statistics" (or {"Statistics": null}) or {"External": id}; a bare "External" is refused (it
// needs its id), so are a negative or fractional id and every other name.
[[nodiscard]] std::expected<OverlayTarget, json::JsonError> read_overlay_target(const json::Value& v);
// "Statistics" or {"External": id}.
void write_overlay_target(json::Writer& w, const OverlayTarget& target);

}  // namespace vexa::app::contract
