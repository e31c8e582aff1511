#pragma once
// The current values of the statistics overlay's items: the sensor texts from the service's
// system record, the recording and VPN indicators, and the three live-boost values (status,
// background-control counts, core-director masks). Pure functions over copies that their
// callers took under the owners' locks; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ipc/live_boost_state.h"
#include "libs/overlaylib/overlay_types.h"
#include "libs/runtime/store.h"
#include "libs/system/inventory.h"
#include "src/contract/core_director_records.h"

namespace vexa::app {

// The three live-boost values, always all present.
struct OverlaySourceSnapshot {
  overlay::LiveBoostStatus live_boost = overlay::LiveBoostStatus::Disabled;
  overlay::BackgroundControlSummary background_control;
  overlay::CoreDirectorSummary core_director;
};

using NamedMask = std::pair<std::string, std::uint64_t>;

// What the snapshot is built from, copied from the shared state.
struct LiveBoostInputs {
  std::vector<contract::GameBoostStatus> games;
  std::vector<NamedMask> named_masks;
  ipc::ServiceControlUpdatePayload service_control;
  ipc::BackgroundIsolationUpdatePayload isolation;
  bool enabled = false;  // the front-end store `live_boost`, key `enabled`
};

[[nodiscard]] OverlaySourceSnapshot build_live_boost_overlay_values(const LiveBoostInputs& in);

// The first named mask whose value in lower-case hexadecimal is `mask_text`.
[[nodiscard]] const NamedMask* find_named_mask(const std::vector<NamedMask>& masks, std::string_view mask_text);
// One line per boosted game with a usable mask, in the order of `games`.
[[nodiscard]] std::vector<overlay::CoreDirectorApplication> core_director_applications(
    const std::vector<const contract::GameBoostStatus*>& games, const std::vector<NamedMask>& masks);

// The value an item of `source` shows now, or none.
struct OverlayValueInputs {
  const system::System* telemetry = nullptr;  // the service's last system record
  const store::Tree* options = nullptr;
  bool recording = false;
  bool vpn_connected = false;
  bool sensors_wanted = true;
  const OverlaySourceSnapshot* snapshot = nullptr;
};
[[nodiscard]] std::optional<overlay::OverlayValue> overlay_item_value(overlay::OverlayDataSource source,
                                                                      const OverlayValueInputs& in);

// One entry per item, in order, each with its current value (or none).
[[nodiscard]] std::vector<overlay::OverlayItemEntry> build_overlay_item_entries(
    const std::vector<overlay::OverlayItem>& items, const OverlayValueInputs& in);

}  // namespace vexa::app
