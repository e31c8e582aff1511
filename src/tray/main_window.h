#pragma once
// The main window's generations and the one window factory.
//
// Every main window is created for a numbered generation (1, 2, ... never reused); its page finds
// the number in `window.__VEXA_MAIN_WINDOW_GENERATION__` and passes it back when it completes its
// start, so that a call from a replaced window changes nothing. Start-up creates the first one
// hidden, without a reveal request. The rest of the lifecycle (prepare, reveal, discard) comes
// with the tray and windows area.
//
// `get_or_create_window` is the factory for the main window and the tray popups: an existing
// window is returned as it is; otherwise the window is built from the context's entry of that
// label, with the generation script when asked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/runtime/poison_mutex.h"
#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowGenerationGlobal = "__VEXA_MAIN_WINDOW_GENERATION__";

enum class MainWindowPhase : std::uint8_t { Idle = 0, Preparing = 1, AwaitingReveal = 2, Discarding = 3, DiscardFailed = 4, Shown = 5 };

struct MainWindowLifecycle {
  MainWindowPhase phase = MainWindowPhase::Idle;
  bool reveal_requested = false;
  std::uint64_t generation = 0;
  std::uint64_t last_generation = 0;
};

struct MainWindowLifecycleState {
  PoisonMutex<MainWindowLifecycle> lifecycle;
};

// Takes the next generation (phase Preparing); nullopt with one ERROR line when the lock is
// poisoned.
[[nodiscard]] std::optional<std::uint64_t> begin_main_window_generation(MainWindowLifecycleState& state,
                                                                        bool reveal_requested);
// Back to Idle when `generation` is still the one being prepared.
void clear_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation);

// The page script that carries a generation: "window.__VEXA_MAIN_WINDOW_GENERATION__ = 1;".
[[nodiscard]] std::string main_window_generation_script(std::uint64_t generation);

// The factory; logs its failures under `VEXA::tray::shared`.
[[nodiscard]] std::optional<shell::WindowRecord> get_or_create_window(shell::Shell& shell, std::string_view label,
                                                                      bool add_generation, std::uint64_t generation);
// The main window of `generation`, created when none exists.
[[nodiscard]] std::optional<shell::WindowRecord> get_main_window(shell::Shell& shell, std::uint64_t generation);

}  // namespace vexa::app
