/*
 * Numbers the main window's generations under the lifecycle lock and builds a window from the
 * shell context's entry when its label has none yet. The number from begin_main_window_generation
 * goes through get_main_window into the new window's page globals. clear_main_window_generation
 * takes back the Preparing phase for a number that is still current. With a poisoned lock, neither
 * lifecycle function changes anything.
 */
#include "src/tray/main_window.h"

#include <fmt/core.h>

#include "libs/runtime/log.h"

namespace vexa::app {
namespace {
constexpr std::string_view kLifecycleTarget = "VEXA::tray::lifecycle";
constexpr std::string_view kSharedTarget = "VEXA::tray::shared";
}  // namespace

std::optional<std::uint64_t> begin_main_window_generation(MainWindowLifecycleState& state, bool reveal_requested) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) {
    log::error(kLifecycleTarget, "main window lifecycle lock poisoned: PoisonError {{ .. }}");
    return std::nullopt;
  }
  // Counting up before use makes the first number 1; with last_generation at 4, both fields become
  // 5 and 5 is returned.
  lifecycle->generation = ++lifecycle->last_generation;
  lifecycle->phase = MainWindowPhase::Preparing;
  lifecycle->reveal_requested = reveal_requested;
  return lifecycle->generation;
}

void clear_main_window_generation(MainWindowLifecycleState& state, std::uint64_t generation) {
  auto lifecycle = state.lifecycle.lock();
  if (lifecycle.poisoned()) return;
  // If a second begin has moved generation from 5 to 6, a late clear for 5 fails this test and
  // leaves 6 in preparation.
  if (lifecycle->phase == MainWindowPhase::Preparing && lifecycle->generation == generation)
    lifecycle->phase = MainWindowPhase::Idle;
}

std::string main_window_generation_script(std::uint64_t generation) {
  return fmt::format("window.{} = {};", kMainWindowGenerationGlobal, generation);
}

std::optional<shell::WindowRecord> get_or_create_window(shell::Shell& shell, std::string_view label,
                                                        bool add_generation, std::uint64_t generation) {
  // An existing window returns before add_generation is looked at, so the number passed in does
  // not reach its page.
  if (auto existing = shell.window(label)) return existing;
  const shell::WindowEntry* entry = shell.context().window_entry(label);
  if (entry == nullptr) {
    log::warn(kSharedTarget, "no window found for {}", label);
    return std::nullopt;
  }
  // The shell sets page globals before any page script runs; the generation is one of them
  // (its script text is main_window_generation_script).
  if (add_generation) shell.set_page_global(label, std::string(kMainWindowGenerationGlobal), json::Value(generation));
  auto created = shell.create_window(*entry);
  if (!created) {
    log::error(kSharedTarget, "error creating new window: {}", created.error().text);
    return std::nullopt;
  }
  return *created;
}

std::optional<shell::WindowRecord> get_main_window(shell::Shell& shell, std::uint64_t generation) {
  return get_or_create_window(shell, kMainWindowLabel, true, generation);
}

}  // namespace vexa::app
