/*
 * Drives the main window through a small state machine kept in MainWindowLifecycleState: requests
 * to show it, the page's prepare and reveal calls and the shell's Destroyed event each move the
 * phase and then act on the window. The functions decide under the lifecycle lock, copy out what
 * they need, release the lock and only then create, show or destroy a window. The generation
 * number ties these steps together, since a call whose number is no longer current changes
 * nothing. Window creation runs through one factory, which also sets the page's initial scripts
 * and records which generation the window belongs to.
 */
#include "src/main_window/main_window.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include <fmt/core.h>

#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/main_window/webview_autofill.h"

namespace vexa::app {
namespace {
constexpr std::string_view kLifecycleTarget = "VEXA::tray::lifecycle";
constexpr std::string_view kSharedTarget = "VEXA::tray::shared";
constexpr std::string_view kPoisonText = "PoisonError { .. }";

// For callers that already hold the poisoned guard; it touches no state, so it can run under the
// lock.
void log_poisoned() { log::error(kLifecycleTarget, "main window lifecycle lock poisoned: {}", kPoisonText); }

// The same wording as the log line, for the functions that hand the failure back to their caller.
std::string poisoned_text() { return fmt::format("main window lifecycle lock poisoned: {}", kPoisonText); }

// Creates the window of a generation just begun; a failure gives the generation back.
std::expected<MainWindowRequest, std::string> create_for(const MainWindowContext& windows,
                                                         MainWindowLifecycleState& state, std::uint64_t generation) {
  auto created = get_main_window(windows, generation);
  if (!created) {
    // Without this the phase would stay Preparing with no window, and each later request would
    // only set the reveal flag and answer Created.
    clear_main_window_generation(state, generation);
    return std::unexpected(std::move(created.error()));
  }
  return MainWindowRequest::Created;
}

}  // namespace

// Takes a new number whatever the phase was, so the caller must already have decided that no
// current generation is worth keeping.
std::optional<std::uint64_t> begin_main_window_generation(MainWindowLifecycleState& state, bool reveal_requested) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) {
    log_poisoned();
    return std::nullopt;
  }
  // Incremented before use: the first generation is 1, and with last_generation at 2 this one
  // becomes 3. The initial 0 therefore never names a real window.
  lifecycle->generation = ++lifecycle->last_generation;
  lifecycle->phase = MainWindowPhase::Preparing;
  lifecycle->reveal_requested = reveal_requested;
  return lifecycle->generation;
}

void clear_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) return;
  // Both tests matter. A window that has got past Preparing, or a newer generation begun
  // meanwhile, must not be reset by a late failure of an older creation.
  if (lifecycle->phase == MainWindowPhase::Preparing && lifecycle->generation == generation)
    lifecycle->phase = MainWindowPhase::Idle;
}

// Callers compare the result directly with a number. An empty optional equals no number, so Idle
// and a poisoned lock both count as a mismatch there.
std::optional<std::uint64_t> pending_main_window_generation(MainWindowLifecycleState& state) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) {
    log_poisoned();
    return std::nullopt;
  }
  if (lifecycle->phase == MainWindowPhase::Idle) return std::nullopt;
  return lifecycle->generation;
}

// Moves a prepared window on exactly once; a repeated call with the same number gets the same
// answer again as long as the phase has not changed in between.
PreparedOutcome mark_main_window_prepared(MainWindowLifecycleState& state, std::uint64_t generation) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) {
    log_poisoned();
    return PreparedOutcome::Stale;
  }
  // The number alone is not enough: finishing a generation leaves it in place and only sets Idle,
  // which the default case below turns into Stale.
  if (lifecycle->generation != generation) return PreparedOutcome::Stale;
  switch (lifecycle->phase) {
    case MainWindowPhase::Preparing:
      // The flag may have been set at the start or by a request that arrived while the page was
      // still loading.
      if (lifecycle->reveal_requested) {
        lifecycle->phase = MainWindowPhase::AwaitingReveal;
        return PreparedOutcome::RevealNow;
      }
      lifecycle->phase = MainWindowPhase::Shown;
      return PreparedOutcome::ShowDirectly;
    case MainWindowPhase::AwaitingReveal: return PreparedOutcome::RevealNow;
    case MainWindowPhase::Shown: return PreparedOutcome::ShowDirectly;
    default: return PreparedOutcome::Stale;
  }
}

// Ends a generation at most once. The first caller sets Idle and learns whether to reopen; a
// second one with the same number gets false, so a window is not reopened twice.
bool finish_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) {
    log_poisoned();
    return false;
  }
  if (lifecycle->phase == MainWindowPhase::Idle || lifecycle->generation != generation) return false;
  bool reopen = false;
  // AwaitingReveal means someone asked for a window they have not seen yet, so it is reopened;
  // Shown was already delivered. In the remaining phases the flag decides: a hidden start-up
  // window lost in Preparing comes back only if a request arrived meanwhile.
  switch (lifecycle->phase) {
    case MainWindowPhase::AwaitingReveal: reopen = true; break;
    case MainWindowPhase::Shown: reopen = false; break;
    default: reopen = lifecycle->reveal_requested; break;
  }
  lifecycle->phase = MainWindowPhase::Idle;
  return reopen;
}

// Phase table of a request to show the main window:
//   Idle                      next generation, reveal requested, create           -> Created
//   Preparing, Discarding     reveal requested                                    -> Created
//   AwaitingReveal, Shown     Shown; restore the window if it exists              -> Restored
//                             (no window: a new generation as from Idle)          -> Created
//   DiscardFailed             Discarding, reveal requested, destroy again         -> Created / failure
std::expected<MainWindowRequest, std::string> update_main_window_lifecycle(const MainWindowContext& windows) {
  shell::Shell& shell = windows.shell;
  const auto& state = windows.lifecycle;
  // The choice made under the lock, carried out after it is released. Creating, beginning a
  // generation and discarding all take the same lock again.
  enum class Next : std::uint8_t { Answered, Create, RestoreOrCreate, Discard } next = Next::Answered;
  std::uint64_t generation = 0;
  {
    auto lifecycle = state->lifecycle.lock();
    if (lifecycle.poisoned()) {
      log_poisoned();
      return std::unexpected(poisoned_text());
    }
    switch (lifecycle->phase) {
      case MainWindowPhase::Idle:
        // The same step as begin_main_window_generation, written out here because the lock is
        // already held.
        generation = lifecycle->generation = ++lifecycle->last_generation;
        lifecycle->phase = MainWindowPhase::Preparing;
        lifecycle->reveal_requested = true;
        next = Next::Create;
        break;
      case MainWindowPhase::Preparing:
      // Nothing to create now. During Preparing the flag turns the later prepare call into a
      // reveal; during Discarding it makes the end of the generation open a new window.
      case MainWindowPhase::Discarding: lifecycle->reveal_requested = true; break;
      case MainWindowPhase::AwaitingReveal:
      case MainWindowPhase::Shown:
        // Leaving AwaitingReveal here means the page's own reveal call, when it comes later, finds
        // another phase and does not restore the window a second time.
        lifecycle->phase = MainWindowPhase::Shown;
        next = Next::RestoreOrCreate;
        break;
      case MainWindowPhase::DiscardFailed:
        // Back to Discarding before the retry, because a failed destroy is recorded as
        // DiscardFailed only from that phase.
        lifecycle->phase = MainWindowPhase::Discarding;
        lifecycle->reveal_requested = true;
        generation = lifecycle->generation;
        next = Next::Discard;
        break;
    }
  }
  switch (next) {
    case Next::Answered: return MainWindowRequest::Created;
    case Next::Create: return create_for(windows, *state, generation);
    case Next::RestoreOrCreate: {
      // The phase can say Shown while the window is already gone. A fresh generation then replaces
      // it, and the old number no longer matches when its end is reported.
      if (shell.window(kMainWindowLabel)) {
        restore_window(shell, kMainWindowLabel);
        return MainWindowRequest::Restored;
      }
      auto begun = begin_main_window_generation(*state, true);
      if (!begun) return std::unexpected(poisoned_text());
      return create_for(windows, *state, *begun);
    }
    case Next::Discard:
      if (!discard_unprepared_main_window(windows, generation))
        return std::unexpected(std::string("failed to destroy unprepared main window"));
      // The new window does not exist yet at this point: the reveal flag set above causes it to be
      // created once the destroyed one has ended its generation.
      return MainWindowRequest::Created;
  }
  return MainWindowRequest::Created;
}

bool discard_unprepared_main_window(const MainWindowContext& windows, std::uint64_t generation) {
  shell::Shell& shell = windows.shell;
  const auto& state = windows.lifecycle;
  // With no window there is no Destroyed event to wait for, so the generation is ended here and a
  // wanted window reopened at once. A failed reopening is only logged, as the discard itself has
  // succeeded.
  if (!shell.window(kMainWindowLabel)) {
    if (finish_main_window_generation(*state, generation)) {
      if (auto reopened = update_main_window_lifecycle(windows); !reopened)
        log::warn(kSharedTarget, "failed to open main window {}", reopened.error());
    }
    return true;
  }
  // A different or finished generation owns the existing window now, and destroying it would take
  // away someone else's window.
  if (pending_main_window_generation(*state) != generation) return false;
  // On success the phase stays Discarding; the listener for the Destroyed event sets Idle and
  // reopens if needed.
  if (auto destroyed = shell.destroy(kMainWindowLabel); !destroyed) {
    {
      // The lock was free during the destroy call, so the state is checked again before it is
      // changed. DiscardFailed is what lets the next request try once more; in Discarding it would
      // only set the flag.
      auto lifecycle = state->lifecycle.lock();
      if (!lifecycle.poisoned() && lifecycle->phase == MainWindowPhase::Discarding &&
          lifecycle->generation == generation)
        lifecycle->phase = MainWindowPhase::DiscardFailed;
    }
    log::warn(kSharedTarget, "failed to destroy unprepared main window: {}", destroyed.error().text);
    return false;
  }
  return true;
}

// A missing window is not an early exit: show and focus are still attempted, and their failures
// are logged separately.
void restore_window(shell::Shell& shell, std::string_view label) {
  log::info(kSharedTarget, "window restore started: label={}", label);
  auto record = shell.window(label);
  if (!record) {
    log::warn(kSharedTarget, "failed to determine minimized state for window {}: window `{}` not found", label, label);
  } else if (!record->minimized) {
    log::info(kSharedTarget, "window restore found window unminimized: label={}", label);
  } else {
    log::info(kSharedTarget, "window restore requesting unminimize: label={}", label);
    if (auto done = shell.update_window(label, [](shell::WindowRecord& r) { r.minimized = false; }); !done)
      log::warn(kSharedTarget, "failed to unminimize window {}: {}", label, done.error().text);
    else
      log::info(kSharedTarget, "window restore unminimize returned: label={}", label);
  }
  log::info(kSharedTarget, "window restore requesting show: label={}", label);
  if (auto shown = shell.show(label); !shown)
    log::warn(kSharedTarget, "failed to show window {}: {}", label, shown.error().text);
  else
    log::info(kSharedTarget, "window restore show returned: label={}", label);
  log::info(kSharedTarget, "window restore requesting focus: label={}", label);
  if (auto focused = shell.update_window(label, [](shell::WindowRecord& r) { r.focused = true; }); !focused)
    log::warn(kSharedTarget, "failed to focus window {}: {}", label, focused.error().text);
  else
    log::info(kSharedTarget, "window restore focus returned: label={}", label);
}

void listen_main_window_events(std::shared_ptr<const MainWindowContext> windows) {
  // Taken out first because `windows` is moved into the handler, which then keeps the context
  // alive for as long as the handler exists.
  shell::Shell& shell = windows->shell;
  shell.on_window_event([windows = std::move(windows)](const shell::WindowEvent& event) {
    if (event.label != kMainWindowLabel || event.kind != shell::WindowEventKind::Destroyed) return;
    const auto& state = windows->lifecycle;
    std::uint64_t generation = 0;
    {
      auto lifecycle = state->lifecycle.lock();
      if (lifecycle.poisoned()) return log_poisoned();
      // The number the destroyed window was created for, not the current one. If that window
      // belonged to 3 and generation 4 has already begun, finishing 3 matches nothing and 4 is
      // left alone.
      generation = lifecycle->window_generation;
    }
    if (!finish_main_window_generation(*state, generation)) return;
    // A reveal was still wanted: the next generation's window, created off this event.
    if (auto reopened = update_main_window_lifecycle(*windows); !reopened)
      log::warn(kSharedTarget, "failed to open main window {}", reopened.error());
  });
}

// Physical pixels in, logical size out. 1920 x 1080 at scale 1 gives 1600 (1820 >= 1600) by 972
// (0.9 * 1080). At scale 1.5 it gives 1216 (0.95 * 1920 / 1.5) by 700, as 648 is below the
// minimum.
LogicalSize main_window_size(const shell::Monitor& monitor) {
  const double w = monitor.width;
  const double h = monitor.height;
  // A scale of zero or less counts as 1, which keeps the divisions below defined.
  const double s = monitor.scale > 0 ? monitor.scale : 1.0;
  LogicalSize size;
  size.width = w - 100 >= 1600 * s ? 1600.0 : std::max(0.95 * w / s, 900.0);
  size.height = h - 100 >= 1200 * s ? 1200.0 : std::max(0.9 * h / s, 700.0);
  return size;
}

std::expected<bool, std::string> main_window_prepare_task(const MainWindowContext& windows, std::string_view label,
                                                          std::uint64_t generation) {
  if (label != kMainWindowLabel) return std::unexpected(std::string(kOnlyMainWindowText));
  shell::Shell& shell = windows.shell;
  const auto& state = windows.lifecycle;
  // A page of a replaced or finished window gets a plain false, not an error, and nothing is
  // resized or shown.
  if (pending_main_window_generation(*state) != generation) return false;
  // Discards the window only while this generation is still Preparing. If it was prepared earlier,
  // a failure in a repeated call is returned but the window stays.
  auto fail_unprepared = [&](std::string error) -> std::expected<bool, std::string> {
    bool discard = false;
    {
      auto lifecycle = state->lifecycle.lock();
      if (!lifecycle.poisoned() && lifecycle->phase == MainWindowPhase::Preparing &&
          lifecycle->generation == generation) {
        // Set under the lock before the destroy, so a request arriving in between leaves its
        // reveal flag instead of treating the window as usable.
        lifecycle->phase = MainWindowPhase::Discarding;
        discard = true;
      }
    }
    // The result can be dropped: a failed destroy is already logged and kept in the phase, and the
    // caller gets the original error either way.
    if (discard) (void)discard_unprepared_main_window(windows, generation);
    return std::unexpected(std::move(error));
  };
  if (!shell.window(label)) return fail_unprepared(fmt::format("window `{}` not found", label));
  // Without a monitor to size it by (none reported for a moment), the window keeps the size it was
  // created with: discarding it would only create it again into the same answer.
  if (auto monitor = shell.current_monitor(label); !monitor) {
    log::warn(kLifecycleTarget, "main window: no monitor reported ({}); keeping its size", monitor.error().text);
  } else {
    const auto size = main_window_size(*monitor);
    auto sized = shell.update_window(label, [&](shell::WindowRecord& r) {
      // The record holds whole numbers, so the size is rounded: a width of 1038.16 becomes 1038.
      r.width = static_cast<std::uint32_t>(std::lround(size.width));
      r.height = static_cast<std::uint32_t>(std::lround(size.height));
    });
    if (!sized) return fail_unprepared(sized.error().text);
  }
  // Read again after the resize, as the window may have gone meanwhile; its visibility is needed
  // below.
  auto record = shell.window(label);
  if (!record) return fail_unprepared(fmt::format("window `{}` not found", label));
  switch (mark_main_window_prepared(*state, generation)) {
    case PreparedOutcome::Stale: return false;
    case PreparedOutcome::RevealNow: return true;
    case PreparedOutcome::ShowDirectly:
      // A repeated prepare call finds the window visible and does not show it again.
      if (!record->visible) {
        if (auto shown = shell.show(label); !shown) return std::unexpected(shown.error().text);
      }
      return false;
  }
  return false;
}

// Succeeds even when there is nothing to reveal: an old number, a second call or a window already
// brought up by a request leaves everything as it is.
std::expected<void, std::string> main_window_reveal_task(const MainWindowContext& windows, std::string_view label,
                                                         std::uint64_t generation) {
  if (label != kMainWindowLabel) return std::unexpected(std::string(kOnlyMainWindowText));
  shell::Shell& shell = windows.shell;
  const auto& state = windows.lifecycle;
  bool reveal = false;
  {
    auto lifecycle = state->lifecycle.lock();
    if (lifecycle.poisoned()) {
      log_poisoned();
    } else if (lifecycle->phase == MainWindowPhase::AwaitingReveal && lifecycle->generation == generation) {
      lifecycle->phase = MainWindowPhase::Shown;
      reveal = true;
    }
  }
  // Outside the lock, as the window calls inside may wait for the UI thread.
  if (reveal) restore_window(shell, label);
  return {};
}

std::string main_window_generation_script(std::uint64_t generation) {
  return fmt::format("window.{} = {};", kMainWindowGenerationGlobal, generation);
}

namespace {

// A copy whose objects, nested ones included, hold their members in ascending key order.
json::Value with_sorted_keys(const json::Value& value) {
  // Elements keep their order, which carries meaning in an array; only objects inside them are
  // sorted.
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(with_sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  // Plain byte order, so upper case sorts before lower case: "Zeta" comes before "alpha".
  std::sort(keys.begin(), keys.end());
  json::Value out = json::Value::object();
  for (const auto& key : keys) out[key] = with_sorted_keys(value.at(key));
  return out;
}

// Each requested key ends up in the object, with null where there are no stores or the read gives
// nothing, so the page can rely on the members being present.
json::Value bootstrap_object(FrontendStores* stores, std::string_view store,
                             std::initializer_list<std::string_view> keys) {
  json::Value out = json::Value::object();
  for (std::string_view key : keys) {
    json::Value value(nullptr);
    if (stores != nullptr)
      if (auto got = stores->get(store, key)) value = std::move(*got);
    out[std::string(key)] = std::move(value);
  }
  return with_sorted_keys(out);
}

std::string bootstrap_script(std::string_view global, const json::Value& value) {
  std::string text;
  try {
    text = json::render(value);
  } catch (const std::exception&) {
    // A value that cannot be rendered becomes an empty object, which keeps the script a valid
    // assignment.
    text = "{}";
  }
  return fmt::format("window.{} = {};", global, text);
}

}  // namespace

std::vector<std::string> startup_bootstrap_scripts(FrontendStores* stores) {
  return {bootstrap_script(kArtworkBootstrapGlobal,
                           bootstrap_object(stores, "artwork_style_preferences",
                                            {"letteringByLanguage", "styleByArtwork", "themeArtworkId", "themeBlur"})),
          bootstrap_script(kFontBootstrapGlobal,
                           bootstrap_object(stores, "font_preferences", {"customFonts", "selectedFontPath"}))};
}

std::expected<shell::WindowRecord, std::string> get_or_create_window(const MainWindowContext& windows,
                                                                     std::string_view label, bool add_generation,
                                                                     std::uint64_t generation) {
  shell::Shell& shell = windows.shell;
  // An existing window is left untouched: its scripts are not replaced, and window_generation
  // keeps the number it was created for.
  if (auto existing = shell.window(label)) return *existing;
  const shell::WindowEntry* entry = shell.context().window_entry(label);
  if (entry == nullptr) {
    log::warn(kSharedTarget, "no window found for {}", label);
    return std::unexpected(fmt::format("no window found for {}", label));
  }
  // Scripts that run before any page script, in this order: the look's start-up scripts, then
  // the generation.
  std::vector<std::string> scripts;
  if (label == kMainWindowLabel || label == "vpn_tray") scripts = startup_bootstrap_scripts(windows.stores.get());
  if (add_generation) scripts.push_back(main_window_generation_script(generation));
  // Must come before create_window, since the scripts have to be registered by the time the new
  // page starts loading.
  shell.set_init_scripts(label, std::move(scripts));
  auto created = shell.create_window(*entry);
  if (!created) {
    log::error(kSharedTarget, "error creating new window: {}", created.error().text);
    return std::unexpected(created.error().text);
  }
  // Fire and forget: a job that cannot be posted is ignored.
  (void)shell.run_on_ui_later([&shell, label = std::string(label)] { disable_webview_autofill(shell, label); });
  // Recorded only after a successful creation; the Destroyed handler reads this number to know
  // which generation has ended.
  if (add_generation) {
    if (const auto& state = windows.lifecycle) {
      auto lifecycle = state->lifecycle.lock();
      if (!lifecycle.poisoned()) lifecycle->window_generation = generation;
    }
  }
  return *created;
}

std::expected<shell::WindowRecord, std::string> get_main_window(const MainWindowContext& windows,
                                                                std::uint64_t generation) {
  // The factory takes the lifecycle lock itself, so this must be called without holding it.
  return get_or_create_window(windows, kMainWindowLabel, true, generation);
}

}  // namespace vexa::app
