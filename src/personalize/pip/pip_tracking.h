#pragma once
// The two picture-in-picture background threads, started once on the first listing, enable or
// toggle and run until the program's services go: tracking (a pass every 400 ms: a baseline of
// the windows already open, then each newly listed window in turn is given the remembered size,
// remembered and announced with `pip_window_updated`) and the click-through watch (every 1.5 s:
// the click-through ends when its window has gone, otherwise it reaches new child windows).
// Also the reset at exit and the guard among the shared state objects that runs it again.

#include <atomic>

#include "src/personalize/pip/pip_windows.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app::personalize {

void start_pip_background_threads(PipServices& pip);
// One pass of each thread; the loops are these between their sleeps.
void pip_tracking_pass(PipServices& pip);
void pip_click_through_watch_pass(PipServices& pip);

void reset_pip_tracking(PipServices& pip);

// Resets tracking when the shell's shared state is torn down.
class PipCleanupGuard {
 public:
  explicit PipCleanupGuard(std::weak_ptr<PipServices> pip) : pip_(std::move(pip)) {}
  PipCleanupGuard(const PipCleanupGuard&) = delete;
  PipCleanupGuard& operator=(const PipCleanupGuard&) = delete;
  ~PipCleanupGuard();

 private:
  std::weak_ptr<PipServices> pip_;
};
// Stores the application handle when none is stored, and then registers the guard with that shell.
void prepare_pip_command(shell::Shell& shell, const std::shared_ptr<PipServices>& pip);

}  // namespace vexa::app::personalize
