#pragma once
// Display changes of the personalise page: HDR on or off for one display, another mode for one
// display, and the exchange of the modes of the two lowest-numbered displays. A mode change is
// applied at once without being saved and waits to be kept; if it is not, it is undone (by the
// page's revert, by the confirmation timer of display_confirm.h, or at exit). Only one change waits
// at a time.
//
// `DisplayChanges` is the program's one record of the waiting change, kept as managed state of the
// shell. Its lock serialises every operation that changes the screen (apply, keep, revert, the
// timer, the exit restore) for the whole operation, Windows calls included; a lock left poisoned by
// a panic is taken over and the record used as found. The HDR switch and the read-only work (mode
// lists, device names) take no lock. Any thread; the Windows calls block.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/display_config.h"
#include "libs/platform/platform.h"
#include "libs/runtime/poison_mutex.h"
#include "src/contract/personalize_records.h"
#include "src/personalize/bool_settings.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {

inline constexpr std::string_view kDisplayTarget = "VEXA::personalize::display";
inline constexpr std::string_view kDisplayConfirmTarget = "VEXA::personalize::display_confirm";
// How long a change waits to be kept, as the page is told.
inline constexpr std::uint64_t kRevertAfterMs = 15000;

using contract::DisplayMode;

// At least 800x600, refresh above 0.
[[nodiscard]] bool is_valid_mode(const DisplayMode& mode);

struct DisplayModeTarget {
  std::string id;  // display id
  DisplayMode mode;
};

struct PendingDisplayChange {
  std::vector<DisplayModeTarget> previous;                // each target's mode just before the change
  std::optional<std::vector<DisplayModeTarget>> applied;  // set once the change was applied
  std::uint64_t id = 0;
};

struct DisplayChangeState {
  std::optional<PendingDisplayChange> pending;
  std::uint64_t last_id = 0;  // the first change of a process has id 1
};

struct DisplayChanges {
  PoisonMutex<DisplayChangeState> state;
};
using DisplayChangeGuard = PoisonMutex<DisplayChangeState>::Guard;

// Starts the confirmation timer of a change (display_confirm.h); called with the lock held.
using ConfirmationTimerStarter = std::function<void(std::uint64_t change_id)>;

// The exact mode, else the nearest refresh at the same size (a tie keeps the earlier mode), else none.
[[nodiscard]] std::optional<DisplayMode> pick_display_mode(std::span<const DisplayMode> modes,
                                                           const DisplayMode& wanted);

// The GDI device name ("\\.\DISPLAY1") of an active display.
[[nodiscard]] std::expected<std::string, CustomizeError> resolve_display_device_name(platform::DisplayConfig& displays,
                                                                                     std::string_view id);
// One SetDisplayConfig for all targets; `save` stores them as the persisted modes too.
[[nodiscard]] CustomizeResult stage_display_modes(platform::DisplayConfig& displays,
                                                  std::span<const DisplayModeTarget> targets, bool save);
// Staged, else one display after the other without saving (those already changed stay changed).
[[nodiscard]] CustomizeResult apply_display_modes(platform::DisplayConfig& displays,
                                                  std::span<const DisplayModeTarget> targets);
[[nodiscard]] std::expected<std::vector<DisplayModeTarget>, CustomizeError> read_current_modes(
    platform::DisplayConfig& displays, std::span<const DisplayModeTarget> targets);
// Stores the device's persisted mode without applying it; the DISP_CHANGE answer.
[[nodiscard]] std::int32_t save_display_mode_to_registry(platform::DisplayConfig& displays, std::string_view device,
                                                         const platform::DisplayDeviceMode& mode);

// The lock, taken over when poisoned.
[[nodiscard]] DisplayChangeGuard lock_display_changes(DisplayChanges& changes);

// Applies a change and makes it the waiting one; its id.
[[nodiscard]] std::expected<std::uint64_t, CustomizeError> apply_display_change(
    platform::DisplayConfig& displays, DisplayChanges& changes, std::vector<DisplayModeTarget> targets,
    const ConfirmationTimerStarter& start_timer);
// Saves the waiting change `id`; on failure the change is undone.
[[nodiscard]] CustomizeResult keep_display_change(platform::DisplayConfig& displays, DisplayChanges& changes,
                                                  std::uint64_t id);
// With the lock held: undoes change `id` if it is the waiting one (otherwise does nothing); when
// even the saved modes cannot be restored the change stays waiting, unapplied.
[[nodiscard]] CustomizeResult revert_pending_display_change(platform::DisplayConfig& displays,
                                                            DisplayChangeState& state, std::uint64_t id);
// The same, taking the lock.
[[nodiscard]] CustomizeResult revert_display_change(platform::DisplayConfig& displays, DisplayChanges& changes,
                                                    std::uint64_t id);
// With the lock held: undoes whatever change waits; a failure is logged, not passed on.
void restore_previous_display_modes(platform::DisplayConfig& displays, DisplayChangeState& state);

// The command bodies.
[[nodiscard]] std::expected<std::uint64_t, CustomizeError> set_display_resolution(
    platform::DisplayConfig& displays, DisplayChanges& changes, std::string_view id, const DisplayMode& wanted,
    const ConfirmationTimerStarter& start_timer);
[[nodiscard]] std::expected<std::uint64_t, CustomizeError> swap_display_resolutions(
    const platform::Platform& p, DisplayChanges& changes, const ConfirmationTimerStarter& start_timer);
[[nodiscard]] CustomizeResult set_display_hdr(platform::DisplayConfig& displays, std::string_view id, bool enabled);

}  // namespace vexa::app::personalize
