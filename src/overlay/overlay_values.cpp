/*
 * Derives what each statistics overlay item shows from inputs handed in by the caller. Live-boost
 * state is first condensed into a snapshot holding a status, two counts and the list of core
 * masks. The per-item lookup then takes a value from that snapshot, from a plain flag or from the
 * telemetry, depending on the item's source. A missing input gives an item without a value, not an
 * error. Nothing is kept between calls.
 */
#include "src/overlay/overlay_values.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "common/text/ascii_case.h"
#include "libs/runtime/white_space.h"
#include "libs/system/telemetry.h"
#include "src/options/option_access.h"
#include "src/options/option_store.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayValue;
namespace value = overlay::value;

// The value written back in lower-case hexadecimal, when it fits 64 bits and is not 0.
std::optional<std::string> usable_mask_text(codec::u128 mask) {
  // The high half is tested before the cast because the cast would drop it: 2^64 + 15 would
  // otherwise come out as "f".
  if (mask == 0 || (mask >> 64) != 0) return std::nullopt;
  return fmt::format("{:x}", static_cast<std::uint64_t>(mask));
}

// The order of the checks decides the result, since leftovers of an earlier boost outrank the
// plain on/off answer. With service control inactive but two services still listed as stopped, the
// status is Releasing, unless the feature is enabled and a game is boosted or isolation is active,
// which makes it Active.
overlay::LiveBoostStatus live_boost_status(const LiveBoostInputs& in) {
  using S = overlay::LiveBoostStatus;
  const auto& control = in.service_control;
  const auto& isolation = in.isolation;
  const bool boosted = std::any_of(in.games.begin(), in.games.end(), [](const auto& g) { return g.is_boosted; });
  const bool engaged = boosted || control.active || isolation.active;
  if (!control.active && !control.stopped.empty()) return in.enabled && engaged ? S::Active : S::Releasing;
  if (isolation.active) return in.enabled ? S::Active : S::Disabled;
  // Reached only with isolation inactive, so processes still listed or failed clears are what
  // remains to be undone.
  if (isolation.cleared_failed != 0 || !isolation.isolated.empty())
    return in.enabled && engaged ? S::Active : S::Releasing;
  if (in.enabled) {
    if (engaged) return S::Active;
    return isolation.unresolved_count != 0 ? S::Releasing : S::Inactive;
  }
  // A boosted game does not count once the feature is disabled; only unresolved processes hold the
  // status at Releasing.
  return isolation.unresolved_count != 0 ? S::Releasing : S::Disabled;
}

}  // namespace

const NamedMask* find_named_mask(const std::vector<NamedMask>& masks, std::string_view mask_text) {
  for (const auto& named : masks)
    if (fmt::format("{:x}", named.second) == mask_text) return &named;
  return nullptr;
}

std::vector<overlay::CoreDirectorApplication> core_director_applications(
    const std::vector<const contract::GameBoostStatus*>& games, const std::vector<NamedMask>& masks) {
  std::vector<overlay::CoreDirectorApplication> out;
  out.reserve(4);
  for (const auto* game : games) {
    // Kind and mask are both optional and are dereferenced below, so a game lacking either is
    // skipped.
    if (!game->is_boosted || !game->mask_kind || !game->mask) continue;
    auto text = usable_mask_text(*game->mask);
    if (!text) continue;
    overlay::CoreDirectorApplication line;
    line.mode = *game->mask_kind == contract::MaskKind::CpuSet ? overlay::CoreDirectorMode::CpuSet
                                                               : overlay::CoreDirectorMode::Affinity;
    // The name lookup reads `text`, so it has to come before the move on the next line.
    if (const auto* named = find_named_mask(masks, *text)) line.topology_name = named->first;
    line.mask = std::move(*text);
    out.push_back(std::move(line));
  }
  return out;
}

OverlaySourceSnapshot build_live_boost_overlay_values(const LiveBoostInputs& in) {
  OverlaySourceSnapshot snapshot;
  snapshot.live_boost = live_boost_status(in);
  snapshot.background_control.isolated_processes = in.isolation.isolated.size();
  snapshot.background_control.paused_services = in.service_control.stopped.size();
  // Pointers are sorted so that `in.games` keeps its order and no status is copied; games with
  // equal ids stay in input order.
  std::vector<const contract::GameBoostStatus*> sorted;
  sorted.reserve(in.games.size());
  for (const auto& game : in.games) sorted.push_back(&game);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->game_id < b->game_id; });
  snapshot.core_director.applications = core_director_applications(sorted, in.named_masks);
  return snapshot;
}

std::optional<OverlayValue> overlay_item_value(OverlayDataSource source, const OverlayValueInputs& in) {
  switch (source) {
    case OverlayDataSource::RecordingIndicator:
      return OverlayValue(value::String{in.recording ? "Active" : "Inactive"});
    case OverlayDataSource::VpnIndicator: return OverlayValue(value::String{in.vpn_connected ? "Active" : "Inactive"});
    case OverlayDataSource::LiveBoostIndicator:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::LiveBoost{in.snapshot->live_boost});
    case OverlayDataSource::BackgroundControl:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::BackgroundControl{in.snapshot->background_control});
    case OverlayDataSource::CoreDirector:
      if (in.snapshot == nullptr) return std::nullopt;
      return OverlayValue(value::CoreDirector{in.snapshot->core_director});
    // These two get no value here, even when telemetry is present.
    case OverlayDataSource::Fps:
    case OverlayDataSource::GameLatency: return std::nullopt;
    default: break;
  }
  // Only sensor sources get this far, so switching sensors off leaves the indicators and
  // live-boost values working.
  if (!in.sensors_wanted || in.telemetry == nullptr || in.options == nullptr) return std::nullopt;
  auto text = format_overlay_statistic_text(source, *in.options, *in.telemetry, system::primary_gpu(*in.telemetry));
  if (!text) return std::nullopt;
  return OverlayValue(value::String{std::move(*text)});
}

std::vector<overlay::OverlayItemEntry> build_overlay_item_entries(const std::vector<overlay::OverlayItem>& items,
                                                                  const OverlayValueInputs& in) {
  std::vector<overlay::OverlayItemEntry> entries;
  entries.reserve(items.size());
  for (const auto& item : items)
    entries.push_back(overlay::OverlayItemEntry{item, overlay_item_value(item.data_source, in)});
  return entries;
}

}  // namespace vexa::app
