#include "src/personalize/pip/pip_tracking.h"

#include <vector>

#include "libs/shell/shell.h"
#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/pip_window_probe.h"

namespace vexa::app::personalize {
void start_pip_background_threads(PipServices& pip) {
  std::call_once(pip.threads_started, [&pip] {
    pip.tracking_thread = std::thread([&pip] {
      while (pip.pause(pip.durations.tracking_pass)) pip_tracking_pass(pip);
    });
    pip.watch_thread = std::thread([&pip] {
      while (pip.pause(pip.durations.click_through_watch)) pip_click_through_watch_pass(pip);
    });
  });
}

void pip_tracking_pass(PipServices& pip) {
  if (pip.app.load() == nullptr) return;
  auto listed = list_likely_pip_windows(pip);
  if (!listed) return;
  std::lock_guard operation(pip.operation);
  auto* shell = pip.app.load();
  if (shell == nullptr) return;
  std::set<std::uint64_t> current;
  for (const auto& w : *listed) current.insert(w.hwnd);
  std::set<std::uint64_t> seen;
  std::int32_t width = 0, height = 0;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return;
    std::erase_if(data->seen_windows, [&](std::uint64_t h) { return !current.contains(h); });
    if (!data->baseline_taken) {
      data->seen_windows = current;
      data->baseline_taken = true;
      return;
    }
    seen = data->seen_windows;
    width = data->remembered_width;
    height = data->remembered_height;
  }
  std::optional<std::uint64_t> fresh;
  for (const auto& w : *listed)
    if (seen.empty() || !seen.contains(w.hwnd)) {
      fresh = w.hwnd;
      break;
    }
  if (!fresh) return;
  const auto text = std::to_string(*fresh);
  if (width > 0 && height > 0) (void)resize_pip_window(pip, text, width, height);
  (void)remember_pip_window(pip, shell, text);
  auto data = pip.state->data.lock();
  if (!data.poisoned()) data->seen_windows.insert(*fresh);
}

void pip_click_through_watch_pass(PipServices& pip) {
  std::uint64_t window = 0;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned() || !data->click_through_active) return;
    window = data->click_through_window;
  }
  std::lock_guard operation(pip.operation);
  {
    auto data = pip.state->data.lock();
    if (data.poisoned() || !data->click_through_active || data->click_through_window != window) return;
  }
  if (window == 0 || !pip.windows->is_window(window))
    release_pip_click_through(pip);
  else
    reapply_pip_click_through(pip, window);
}

void reset_pip_tracking(PipServices& pip) {
  std::lock_guard operation(pip.operation);
  {
    auto data = pip.state->data.lock();
    if (!data.poisoned()) {
      data->baseline_taken = false;
      data->seen_windows.clear();
      data->remembered_width = 0;
      data->remembered_height = 0;
    }
  }
  release_pip_click_through(pip);
}

PipCleanupGuard::~PipCleanupGuard() {
  if (auto pip = pip_.lock()) {
    // The shell goes with its shared state: nothing emits through it any more, neither the
    // release below nor a background pass (each loads the handle under the operation lock, which
    // the release takes after any pass under way has ended).
    pip->app.store(nullptr);
    reset_pip_tracking(*pip);
  }
}

void prepare_pip_command(shell::Shell& shell, const std::shared_ptr<PipServices>& pip) {
  shell::Shell* none = nullptr;
  // The command that stores the handle registers the guard, which clears the handle as it goes:
  // one guard for as long as the handle is stored, also when commands race (a second guard would
  // reset tracking as the shell refused it).
  if (pip->app.compare_exchange_strong(none, &shell)) (void)shell.manage(std::make_shared<PipCleanupGuard>(pip));
}

}  // namespace vexa::app::personalize
