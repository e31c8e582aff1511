/*
 * Changes display modes on trial: a change is put on screen unsaved, recorded as pending with the
 * modes it replaced, and later either saved or undone. The resolution and swap commands choose
 * modes from what the displays offer and hand them to apply_display_change, whose id the later
 * keep or revert must present. Windows is first asked to take all targets in one configuration,
 * with older device-by-device calls as the fallback. Apply, keep and revert by id lock the shared
 * record themselves; functions given a DisplayChangeState expect the lock to be held already. HDR
 * switching stands apart and leaves no pending record.
 */
#include "src/personalize/display.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "src/personalize/display_list.h"

namespace vexa::app::personalize {
namespace {

using platform::DisplayDeviceMode;

// The flags common to trial and save: use the supplied paths and modes, apply them, and let
// Windows adjust them where needed. Saving is left out on purpose of this set; stage_display_modes
// adds that bit only when asked to.
constexpr std::uint32_t kStageFlags = platform::kSdcUseSuppliedDisplayConfig | platform::kSdcApply |
                                      platform::kSdcNoOptimization | platform::kSdcAllowChanges |
                                      platform::kSdcForceModeEnumeration;
// Stops the build when a flag is added, dropped or given another value.
static_assert(kStageFlags == 0x15A0);

// Clamps before the cast, since -1 would otherwise wrap to 4294967295.
std::uint32_t non_negative(std::int32_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

// The DEVMODEW of a mode change: the size and the refresh alone, negative values as 0.
DisplayDeviceMode device_mode(const DisplayMode& m) {
  // The last member names the fields that count, so Windows takes only size and refresh from this
  // record and position or orientation are not requested.
  return DisplayDeviceMode{static_cast<std::int32_t>(non_negative(m.width)),
                           static_cast<std::int32_t>(non_negative(m.height)),
                           static_cast<std::int32_t>(non_negative(m.refresh)),
                           platform::kDmPelsWidth | platform::kDmPelsHeight | platform::kDmDisplayFrequency};
}

bool same_mode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.refresh == b.refresh;
}

// The first active path of the display, as an index into the configuration's paths.
std::optional<std::size_t> find_active_path(const platform::DisplayConfiguration& config, const DisplayId& id) {
  for (std::size_t i = 0; i < config.paths.size(); ++i) {
    const auto& p = config.paths[i];
    // Both halves of the adapter id and the target id must match. A path that matches but is not
    // active is passed over, so a switched-off display counts as not found.
    if ((p.flags & platform::kDisplayPathActive) != 0 && p.adapter_low == id.adapter_low &&
        p.adapter_high == id.adapter_high && p.target_id == id.target)
      return i;
  }
  return std::nullopt;
}

// Caps instead of truncating: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t capped_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}
// The product of factors of at least 1 each, or the largest value when it does not fit.
std::uint64_t saturating_product(std::initializer_list<std::uint64_t> factors) {
  std::uint64_t product = 1;
  for (auto f : factors) {
    // Keeps the division below from dividing by zero. A zero factor therefore counts as 1: {1125,
    // 0} gives 1125, not 0.
    f = std::max<std::uint64_t>(f, 1);
    // Checked before multiplying, because an unsigned product wraps silently and could not be
    // recognised afterwards.
    if (product > std::numeric_limits<std::uint64_t>::max() / f) return std::numeric_limits<std::uint64_t>::max();
    product *= f;
  }
  return product;
}

// Blanking kept: the old total less the old active size (0 when negative), plus the new size.
std::uint32_t total_with_blanking(std::uint32_t old_total, std::uint32_t old_active, std::uint32_t size) {
  // With a total of 2200, an active size of 1920 and a new size of 2560, blanking is 280 and the
  // result 2840. The comparison keeps the unsigned subtraction from wrapping when the total is the
  // smaller number.
  const std::uint64_t blanking = old_total > old_active ? old_total - old_active : 0;
  return capped_u32(blanking + size);
}

std::expected<DisplayMode, CustomizeError> current_mode(platform::DisplayConfig& displays, std::string_view device) {
  auto current = displays.enum_display_settings(device, platform::kEnumCurrentSettings);
  if (!current) return std::unexpected(CustomizeError(CustomizeFault::UnknownDisplay));
  DisplayMode mode{current->width, current->height, current->frequency};
  // A live mode below the accepted minimum, such as 640x480, is reported as an unknown display, so
  // no change can start from it.
  if (!is_valid_mode(mode)) return std::unexpected(CustomizeError(CustomizeFault::UnknownDisplay));
  return mode;
}

std::string persisted_read_text(std::string_view device) {
  return fmt::format("Could not read the persisted display mode for {}.", device);
}
std::string persisted_save_text(std::string_view device, std::int32_t status) {
  return fmt::format("Could not save the display mode for {} (status {}).", device, status);
}
std::string persisted_apply_text(std::int32_t status) {
  return fmt::format("Could not apply the staged display modes (status {}).", status);
}

// Keep's last resort for several displays: each target's mode stored without applying, then all
// applied at once. The stored records are written back if any step fails.
CustomizeResult keep_through_registry(platform::DisplayConfig& displays, std::span<const DisplayModeTarget> targets) {
  // All names are resolved before the first write, so an unknown display ends the attempt with
  // nothing to roll back.
  std::vector<std::string> devices;
  for (const auto& t : targets) {
    auto device = resolve_display_device_name(displays, t.id);
    if (!device) return std::unexpected(device.error());
    devices.push_back(std::move(*device));
  }
  // device name -> the record Windows had stored before this keep
  std::vector<std::pair<std::string, DisplayDeviceMode>> rollback;
  auto failed = [&](std::string message) -> CustomizeResult {
    // Newest first: if two targets name the same device, its second record already holds the first
    // target's mode, and the oldest record must be written last to win. A failed restore is logged
    // and the loop goes on, so the other devices still get theirs back.
    for (auto it = rollback.rbegin(); it != rollback.rend(); ++it) {
      if (auto status = save_display_mode_to_registry(displays, it->first, it->second); status != 0)
        log::warn(kDisplayTarget, "failed to restore the persisted display mode for {}: {}", it->first,
                  persisted_save_text(it->first, status));
    }
    return std::unexpected(CustomizeError(PersistedModeError{std::move(message)}));
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Reads the stored mode, not the live one: the live mode is already the trial mode at this
    // point and would be useless for a rollback.
    auto stored = displays.enum_display_settings(devices[i], platform::kEnumRegistrySettings);
    if (!stored) return failed(persisted_read_text(devices[i]));
    // Noted before the save, so a device whose save fails is written back as well.
    rollback.emplace_back(devices[i], *stored);
    if (auto status = save_display_mode_to_registry(displays, devices[i], device_mode(targets[i].mode)); status != 0)
      return failed(persisted_save_text(devices[i], status));
  }
  // No device and no mode means that Windows applies what is stored for the displays, so the modes
  // saved above show up together. If this fails, the stored records are put back here, while the
  // screen itself is restored by keep_display_change.
  if (auto status = displays.change_display_settings(std::nullopt, nullptr, platform::kCdsReset); status != 0)
    return failed(persisted_apply_text(status));
  return {};
}

}  // namespace

bool is_valid_mode(const DisplayMode& mode) { return mode.width >= 800 && mode.height >= 600 && mode.refresh >= 1; }

std::optional<DisplayMode> pick_display_mode(std::span<const DisplayMode> modes, const DisplayMode& wanted) {
  for (const auto& m : modes)
    if (same_mode(m, wanted)) return m;
  std::optional<DisplayMode> nearest;
  std::int64_t nearest_gap = 0;
  for (const auto& m : modes) {
    // Another size is never substituted; when no listed mode has the wanted size, the result stays
    // empty.
    if (m.width != wanted.width || m.height != wanted.height) continue;
    // Widened to 64 bits so that the difference of two extreme 32-bit values cannot overflow.
    const auto gap = std::llabs(static_cast<std::int64_t>(m.refresh) - wanted.refresh);
    // Strictly smaller, so the first of equals stays: for 60 wanted from 50, 59 and 61, the gaps
    // are 10, 1 and 1, and 59 is chosen.
    if (!nearest || gap < nearest_gap) {
      nearest = m;
      nearest_gap = gap;
    }
  }
  return nearest;
}

std::expected<std::string, CustomizeError> resolve_display_device_name(platform::DisplayConfig& displays,
                                                                       std::string_view id) {
  auto parsed = parse_display_id(id);
  if (!parsed) return std::unexpected(parsed.error());
  // Queried anew on each call, because the active paths may have changed since the id was handed
  // out. A failed query keeps its own error; an inactive path or a missing name becomes
  // UnknownDisplay.
  auto config = query_active_display_config(displays);
  if (!config) return std::unexpected(CustomizeError(config.error()));
  auto path = find_active_path(*config, *parsed);
  if (!path) return std::unexpected(CustomizeError(CustomizeFault::UnknownDisplay));
  auto name = displays.source_device_name(config->paths[*path]);
  if (!name || name->empty()) return std::unexpected(CustomizeError(CustomizeFault::UnknownDisplay));
  return std::move(*name);
}

CustomizeResult stage_display_modes(platform::DisplayConfig& displays, std::span<const DisplayModeTarget> targets,
                                    bool save) {
  const CustomizeError rejected(CustomizeFault::DisplayChangeRejected);
  // Works on a local copy of the live configuration. The targets are edited into it one by one and
  // submitted once at the end, so an early return for any of them leaves the screen untouched.
  auto config = query_active_display_config(displays);
  if (!config) return std::unexpected(CustomizeError(config.error()));
  for (const auto& t : targets) {
    auto id = parse_display_id(t.id);
    if (!id) return std::unexpected(id.error());
    auto at = find_active_path(*config, *id);
    if (!at) return std::unexpected(CustomizeError(CustomizeFault::UnknownDisplay));
    auto& path = config->paths[*at];
    const auto count = config->modes.size();
    // A path may carry the marker for "no mode", and an index is used only if it lies inside the
    // array; both are checked before the modes are accessed below.
    if (path.source_mode_index == platform::kDisplayModeIndexInvalid ||
        path.target_mode_index == platform::kDisplayModeIndexInvalid || path.source_mode_index >= count ||
        path.target_mode_index >= count)
      return std::unexpected(rejected);
    const auto width = non_negative(t.mode.width);
    const auto height = non_negative(t.mode.height);
    const auto refresh = non_negative(t.mode.refresh);
    path.target_refresh = {refresh, 1};
    auto& source = config->modes[path.source_mode_index];
    // Source and target modes share one array, so the kind is checked before writing fields that
    // have meaning for only one of them.
    if (source.kind != platform::DisplayModeKind::Source) return std::unexpected(rejected);
    source.width = width;
    source.height = height;
    auto& target = config->modes[path.target_mode_index];
    if (target.kind != platform::DisplayModeKind::Target) return std::unexpected(rejected);
    // The totals must be computed before the active sizes are overwritten. Going from 1920 to 2560
    // with a total of 2200 gives 2840; with the active size already at 2560, the blanking would
    // come out as 0 and the total as 2560.
    target.total_width = total_with_blanking(target.total_width, target.active_width, width);
    target.total_height = total_with_blanking(target.total_height, target.active_height, height);
    target.active_width = width;
    target.active_height = height;
    target.v_sync = {refresh, 1};
    // Uses the new totals, blanking included: 2200 x 1125 at 60 Hz gives 148500000 pixels per
    // second.
    target.pixel_rate = saturating_product({target.total_width, target.total_height, refresh});
    // Lines per second, 1125 x 60 = 67500 in the same example, capped because the field holds 32
    // bits.
    target.h_sync = {capped_u32(saturating_product({target.total_height, refresh})), 1};
  }
  const auto flags = kStageFlags | (save ? platform::kSdcSaveToDatabase : 0u);
  if (!displays.set_display_config(config->paths, config->modes, flags)) return std::unexpected(rejected);
  return {};
}

CustomizeResult apply_display_modes(platform::DisplayConfig& displays, std::span<const DisplayModeTarget> targets) {
  // Any staging failure leads to the fallback, and its reason is dropped; the caller sees only an
  // error from the loop below.
  if (stage_display_modes(displays, targets, false)) return {};
  for (const auto& t : targets) {
    auto device = resolve_display_device_name(displays, t.id);
    if (!device) return std::unexpected(device.error());
    const auto mode = device_mode(t.mode);
    // Flags of 0 change the mode for now without storing it, which keeps the fallback as temporary
    // as the staged way.
    if (displays.change_display_settings(*device, &mode, 0) != 0)
      return std::unexpected(CustomizeError(CustomizeFault::DisplayChangeRejected));
  }
  return {};
}

std::expected<std::vector<DisplayModeTarget>, CustomizeError> read_current_modes(
    platform::DisplayConfig& displays, std::span<const DisplayModeTarget> targets) {
  // Keeps the order and ids of the targets, so the result can itself be passed to
  // apply_display_modes to undo the change. One unreadable display fails the whole read.
  std::vector<DisplayModeTarget> previous;
  for (const auto& t : targets) {
    auto device = resolve_display_device_name(displays, t.id);
    if (!device) return std::unexpected(device.error());
    auto mode = current_mode(displays, *device);
    if (!mode) return std::unexpected(mode.error());
    previous.push_back({t.id, *mode});
  }
  return previous;
}

std::int32_t save_display_mode_to_registry(platform::DisplayConfig& displays, std::string_view device,
                                           const DisplayDeviceMode& mode) {
  return displays.change_display_settings(device, &mode, platform::kCdsUpdateRegistry | platform::kCdsNoReset);
}

DisplayChangeGuard lock_display_changes(DisplayChanges& changes) { return changes.state.lock(); }

std::expected<std::uint64_t, CustomizeError> apply_display_change(platform::DisplayConfig& displays,
                                                                  DisplayChanges& changes,
                                                                  std::vector<DisplayModeTarget> targets,
                                                                  const ConfirmationTimerStarter& start_timer) {
  // The guard lives until the function returns, so checking for a waiting change, recording the
  // new one, applying it and starting its timer are one step to other threads using this lock.
  auto state = lock_display_changes(changes);
  // A pending record with `applied` set is a live trial and blocks a new one. A record without it
  // is left over from a failed undo and is handled next.
  if (state->pending && state->pending->applied)
    return std::unexpected(CustomizeError(CustomizeFault::DisplayChangePending));
  if (state->pending) {
    // A change whose revert failed earlier is undone first.
    const auto earlier = state->pending->id;
    if (auto reverted = revert_pending_display_change(displays, *state, earlier); !reverted) {
      // The earlier change still could not be undone, so its timer is started again under its old
      // id and the new request is refused.
      start_timer(earlier);
      return std::unexpected(reverted.error());
    }
  }
  // Must come before anything is applied, or the modes to return to would be lost. A failure here
  // leaves no record and uses up no id.
  auto previous = read_current_modes(displays, targets);
  if (!previous) return std::unexpected(previous.error());
  // Ids only grow, so a late keep, revert or timer holding an older id does not match a newer
  // change.
  const auto id = ++state->last_id;
  // Recorded before applying and with `applied` empty: if only some displays change and then one
  // fails, the restore below already knows what to go back to.
  state->pending = PendingDisplayChange{std::move(*previous), std::nullopt, id};
  if (auto applied = apply_display_modes(displays, targets); !applied) {
    restore_previous_display_modes(displays, *state);
    // A successful restore clears the record. One that remains could not be undone yet, so a timer
    // is started for another attempt. The caller gets the reason the change failed, not that of
    // the restore.
    if (state->pending && !state->pending->applied) start_timer(state->pending->id);
    return std::unexpected(applied.error());
  }
  // Set only after success; from here on the change can be kept and blocks others.
  state->pending->applied = std::move(targets);
  start_timer(id);
  return id;
}

CustomizeResult keep_display_change(platform::DisplayConfig& displays, DisplayChanges& changes, std::uint64_t id) {
  auto state = lock_display_changes(changes);
  // Three cases count as expired: nothing waits, the waiting change has already entered its undo,
  // or the id belongs to another change.
  if (!state->pending || !state->pending->applied || state->pending->id != id)
    return std::unexpected(CustomizeError(CustomizeFault::DisplayChangeExpired));
  const auto targets = *state->pending->applied;
  // Submits the trial modes again, this time with the save bit, so that screen and stored
  // configuration agree.
  CustomizeResult kept = stage_display_modes(displays, targets, true);
  if (!kept) {
    // One display can be stored and applied in a single call. Several go through the registry
    // route, which applies them together and can roll back their stored records.
    if (targets.size() == 1) {
      auto device = resolve_display_device_name(displays, targets.front().id);
      if (!device) {
        kept = std::unexpected(device.error());
      } else {
        const auto mode = device_mode(targets.front().mode);
        // Only 0 is success; a positive answer such as "restart required" is a rejection as well.
        kept = displays.change_display_settings(*device, &mode, platform::kCdsUpdateRegistry | platform::kCdsReset) == 0
                   ? CustomizeResult{}
                   : std::unexpected(CustomizeError(CustomizeFault::DisplayChangeRejected));
      }
    } else {
      kept = keep_through_registry(displays, targets);
    }
  }
  if (!kept) {
    // The previous modes return to the screen, but `kept` still carries the reason the save
    // failed; a failed restore is only logged.
    restore_previous_display_modes(displays, *state);
    return kept;
  }
  // Frees the slot for the next change and makes a later timer or revert for this id a no-op.
  state->pending.reset();
  return {};
}

CustomizeResult revert_pending_display_change(platform::DisplayConfig& displays, DisplayChangeState& state,
                                              std::uint64_t id) {
  // A stale id is a success, not an error, so a timer that fires after the change was kept does
  // nothing.
  if (!state.pending || state.pending->id != id) return {};
  // Cleared before trying, so that if everything below fails the record stays as "waiting, not
  // applied": keep refuses it and the next apply tries the undo again.
  state.pending->applied.reset();
  if (auto restored = apply_display_modes(displays, state.pending->previous); !restored) {
    log::warn(kDisplayTarget, "Restoring the previous display modes failed, using the saved ones: {}",
              customize_error_message(restored.error()));
    // Falls back to what Windows has saved, first through the configuration database and, only if
    // that fails, through the stored device settings. These may differ from `previous` when those
    // modes had never been saved.
    if (!displays.set_display_config({}, {}, platform::kSdcApply | platform::kSdcUseDatabaseCurrent) &&
        displays.change_display_settings(std::nullopt, nullptr, 0) != 0)
      return std::unexpected(CustomizeError(CustomizeFault::DisplayChangeRejected));
  }
  // Reached only after one of the ways worked; the record of the previous modes is not given up
  // before that.
  state.pending.reset();
  return {};
}

CustomizeResult revert_display_change(platform::DisplayConfig& displays, DisplayChanges& changes, std::uint64_t id) {
  auto state = lock_display_changes(changes);
  return revert_pending_display_change(displays, *state, id);
}

void restore_previous_display_modes(platform::DisplayConfig& displays, DisplayChangeState& state) {
  if (!state.pending) return;
  if (auto reverted = revert_pending_display_change(displays, state, state.pending->id); !reverted)
    log::error(kDisplayConfirmTarget, "Could not restore the previous display modes: {}",
               customize_error_message(reverted.error()));
}

std::expected<std::uint64_t, CustomizeError> set_display_resolution(platform::DisplayConfig& displays,
                                                                    DisplayChanges& changes, std::string_view id,
                                                                    const DisplayMode& wanted,
                                                                    const ConfirmationTimerStarter& start_timer) {
  // Name, current mode and mode list are read before the lock is taken in apply_display_change.
  auto device = resolve_display_device_name(displays, id);
  if (!device) return std::unexpected(device.error());
  auto current = current_mode(displays, *device);
  if (!current) return std::unexpected(current.error());
  const auto modes = list_display_modes(displays, *device, *current);
  // What gets applied is a listed mode, not the raw request: 1920x1080 at 60 with only 59 listed
  // for that size becomes 59.
  auto chosen = pick_display_mode(modes, wanted);
  if (!chosen) return std::unexpected(CustomizeError(CustomizeFault::UnsupportedResolution));
  return apply_display_change(displays, changes, {DisplayModeTarget{std::string(id), *chosen}}, start_timer);
}

std::expected<std::uint64_t, CustomizeError> swap_display_resolutions(const platform::Platform& p,
                                                                      DisplayChanges& changes,
                                                                      const ConfirmationTimerStarter& start_timer) {
  auto listed = list_active_monitors(p);
  if (!listed) return std::unexpected(CustomizeError(listed.error()));
  if (listed->size() < 2) return std::unexpected(CustomizeError(CustomizeFault::TwoDisplaysRequired));
  // Puts the two lowest-numbered displays first whatever order they were listed in; equal numbers
  // keep their listed order.
  std::stable_sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  const auto& a = (*listed)[0];
  const auto& b = (*listed)[1];
  // Each display looks for the other's mode in its own list, so sizes are exchanged exactly but
  // refresh rates may not be: a display offering 2560x1440 only at 60 takes 60 when the other ran
  // it at 144.
  auto for_a = pick_display_mode(a.modes, {b.width, b.height, b.refresh});
  auto for_b = pick_display_mode(b.modes, {a.width, a.height, a.refresh});
  // Both must have a match; otherwise neither display is touched.
  if (!for_a || !for_b) return std::unexpected(CustomizeError(CustomizeFault::NoSharedResolution));
  return apply_display_change(*p.displays, changes, {{a.id, *for_a}, {b.id, *for_b}}, start_timer);
}

CustomizeResult set_display_hdr(platform::DisplayConfig& displays, std::string_view id, bool enabled) {
  auto parsed = parse_display_id(id);
  if (!parsed) return std::unexpected(parsed.error());
  // Only the adapter and target ids are filled in, and the id is not looked up among the active
  // paths, so an id that parses goes straight to Windows.
  platform::DisplayPath target;
  target.adapter_low = parsed->adapter_low;
  target.adapter_high = parsed->adapter_high;
  target.target_id = parsed->target;
  // The second call is made only when the first fails; one success is enough. The switch takes
  // effect without a trial period, so there is no timer or revert for it.
  if (displays.set_hdr_state(target, enabled) || displays.set_advanced_color_state(target, enabled)) return {};
  return std::unexpected(CustomizeError(CustomizeFault::DisplayChangeRejected));
}

}  // namespace vexa::app::personalize
