#pragma once
// The main window's generations and the one window factory.
//
// Every main window is created for a numbered generation (1, 2, ... never reused); its page finds
// the number in `window.__VEXA_MAIN_WINDOW_GENERATION__` and passes it back when it completes its
// start, so that a call from a replaced window changes nothing. Start-up creates the first one
// hidden, without a reveal request; anything that asks for the main window later (a front-end
// command, the tray, a second start) goes through `update_main_window_lifecycle`.
//
// Phases: Idle -> Preparing (created) -> AwaitingReveal (prepared, a reveal was asked for) or
// Shown; an unprepared window whose preparation failed is destroyed (Discarding, DiscardFailed).
// The state sits behind one lock, held for the state change only, never across a window
// operation; window operations wait for the UI thread, so callers run them off it.
//
// `get_or_create_window` is the factory for the main window and the tray popups: an existing
// window is returned as it is; otherwise the window is built from the context's entry of that
// label, with the generation script when asked. `main` and `vpn_tray` also get the look's
// start-up scripts (`startup_bootstrap_scripts`), so their first frame already has the theme and
// the interface font. Every window it creates has its webview's general autofill switched off
// (`disable_webview_autofill`, a UI-thread job).
//
// The area's objects come in one `MainWindowContext`, made once by the setup (src/setup/
// area_contexts.h) and registered with the shell for the commands' entries; the setup hands it to
// the window listener and, through their contexts, to the areas that ask for the main window.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/runtime/poison_mutex.h"
#include "libs/shell/shell.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowGenerationGlobal = "__VEXA_MAIN_WINDOW_GENERATION__";
inline constexpr std::string_view kArtworkBootstrapGlobal = "__VEXA_ARTWORK_BOOTSTRAP__";
inline constexpr std::string_view kFontBootstrapGlobal = "__VEXA_FONT_BOOTSTRAP__";
inline constexpr std::string_view kOnlyMainWindowText = "only the main window can complete its preparation";

enum class MainWindowPhase : std::uint8_t {
  Idle = 0,
  Preparing = 1,
  AwaitingReveal = 2,
  Discarding = 3,
  DiscardFailed = 4,
  Shown = 5
};

struct MainWindowLifecycle {
  MainWindowPhase phase = MainWindowPhase::Idle;
  bool reveal_requested = false;
  std::uint64_t generation = 0;
  std::uint64_t last_generation = 0;
  std::uint64_t window_generation = 0;  // the generation the existing `main` window was created for
};

struct MainWindowLifecycleState {
  PoisonMutex<MainWindowLifecycle> lifecycle;
};

// `shell` for the windows and the UI thread.
struct MainWindowContext {
  shell::Shell& shell;
  std::shared_ptr<MainWindowLifecycleState> lifecycle;
  std::shared_ptr<FrontendStores> stores;  // the look's start-up scripts; null: a program without the stores
};

// Takes the next generation (phase Preparing); nullopt with one ERROR line when the lock is
// poisoned.
[[nodiscard]] std::optional<std::uint64_t> begin_main_window_generation(MainWindowLifecycleState& state,
                                                                        bool reveal_requested);
// Back to Idle when `generation` is still the one being prepared.
void clear_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation);

// Whether a main window is being prepared or shown (Created) or the prepared one was brought back
// (Restored).
enum class MainWindowRequest : std::uint8_t { Created, Restored };
enum class PreparedOutcome : std::uint8_t { ShowDirectly = 0, RevealNow = 1, Stale = 2 };

// The request to show the main window; see the phase table in main_window.cpp.
[[nodiscard]] std::expected<MainWindowRequest, std::string> update_main_window_lifecycle(
    const MainWindowContext& windows);
[[nodiscard]] std::optional<std::uint64_t> pending_main_window_generation(MainWindowLifecycleState& state);
[[nodiscard]] PreparedOutcome mark_main_window_prepared(MainWindowLifecycleState& state, std::uint64_t generation);
// The window of `generation` is gone: Idle; true when it must be opened again.
[[nodiscard]] bool finish_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation);
// Destroys the unprepared window of `generation`; false when the destroy request failed.
bool discard_unprepared_main_window(const MainWindowContext& windows, std::uint64_t generation);
// Un-minimise, show, focus; each failed step is logged and the next still runs.
void restore_window(shell::Shell& shell, std::string_view label);
// Installs `on_main_window_event`: a destroyed main window ends its generation.
void listen_main_window_events(std::shared_ptr<const MainWindowContext> windows);

// The main window's logical size on a monitor of W x H physical pixels at scale s: 1600 wide when
// W - 100 >= 1600 s, else max(0.95 W / s, 900); 1200 high when H - 100 >= 1200 s, else
// max(0.9 H / s, 700).
struct LogicalSize {
  double width = 0;
  double height = 0;
};
[[nodiscard]] LogicalSize main_window_size(const shell::Monitor& monitor);

// The bodies of `prepare_main_window` and `reveal_main_window` (blocking: they wait for the UI
// thread). Prepare: true when the page must now call reveal.
[[nodiscard]] std::expected<bool, std::string> main_window_prepare_task(const MainWindowContext& windows,
                                                                        std::string_view label,
                                                                        std::uint64_t generation);
[[nodiscard]] std::expected<void, std::string> main_window_reveal_task(const MainWindowContext& windows,
                                                                       std::string_view label,
                                                                       std::uint64_t generation);

// The page script that carries a generation: "window.__VEXA_MAIN_WINDOW_GENERATION__ = 1;".
[[nodiscard]] std::string main_window_generation_script(std::uint64_t generation);

// The two start-up scripts of a new `main` or `vpn_tray` window, artwork first:
// "window.__VEXA_ARTWORK_BOOTSTRAP__ = {...};" with {letteringByLanguage, styleByArtwork,
// themeArtworkId, themeBlur} of the store "artwork_style_preferences", and
// "window.__VEXA_FONT_BOOTSTRAP__ = {...};" with {customFonts, selectedFontPath} of
// "font_preferences"; each member the store's value or null (an unreadable or missing store gives
// nulls), compact JSON with every object's keys in ascending byte order. Null `stores` is a
// program without the stores.
[[nodiscard]] std::vector<std::string> startup_bootstrap_scripts(FrontendStores* stores);

// The factory; logs its failures under `VEXA::tray::shared`.
[[nodiscard]] std::expected<shell::WindowRecord, std::string> get_or_create_window(const MainWindowContext& windows,
                                                                                   std::string_view label,
                                                                                   bool add_generation,
                                                                                   std::uint64_t generation);
// The main window of `generation`, created when none exists.
[[nodiscard]] std::expected<shell::WindowRecord, std::string> get_main_window(const MainWindowContext& windows,
                                                                              std::uint64_t generation);

}  // namespace vexa::app
