#include "src/personalize/pip/click_through.h"

#include <algorithm>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/pip_window_probe.h"

namespace vexa::app::personalize {
namespace {

constexpr std::int64_t kClickThroughBits = platform::kWsExLayered | platform::kWsExTransparent;
constexpr std::uint32_t kRefreshFlags = platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoZOrder |
                                        platform::kSwpNoActivate | platform::kSwpFrameChanged;

// A failed line ends the watchdog's part in this activation.
void tell_watchdog(PipStateData& data, const std::string& line) {
  if (!data.watchdog_input) return;
  if (auto written = data.watchdog_input->write_line(line); !written) {
    log::warn(kPipTarget, "PiP watchdog stopped tracking: {}", written.error());
    data.watchdog_input.reset();
  }
}

bool still_owned(platform::TopLevelWindows& windows, std::uint64_t hwnd, std::uint32_t pid) {
  return hwnd != 0 && windows.is_window(hwnd) && windows.window_process_id(hwnd) == pid;
}

void emit_changed(PipServices& pip) {
  if (auto* shell = pip.app.load()) emit_pip_click_through_changed(pip, *shell);
}

}  // namespace

std::vector<std::uint64_t> collect_window_tree(platform::TopLevelWindows& windows, std::uint64_t hwnd) {
  std::vector<std::uint64_t> tree{hwnd};
  for (auto child : windows.enum_child_windows(hwnd)) tree.push_back(child);
  std::sort(tree.begin(), tree.end());
  tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
  return tree;
}

bool apply_click_through_to_window(PipServices& pip, PipStateData& data, std::uint64_t hwnd, bool save) {
  auto& windows = *pip.windows;
  if (hwnd == 0 || !windows.is_window(hwnd)) return false;
  const std::int64_t old_style = windows.window_long(hwnd, platform::kGwlExStyle).value_or(0);
  const std::uint32_t pid = windows.window_process_id(hwnd);
  if (save && !data.saved_styles.contains(hwnd)) {
    data.saved_styles[hwnd] = SavedStyle{pid, old_style};
    tell_watchdog(data, fmt::format("style {} {} {}", static_cast<std::int64_t>(hwnd), pid, old_style));
  }
  const std::int64_t new_style = old_style | kClickThroughBits;
  const bool changed = new_style != old_style;
  if (changed) {
    (void)windows.set_window_long(hwnd, platform::kGwlExStyle, new_style);
    if ((old_style & platform::kWsExLayered) == 0)
      (void)windows.set_layered_window_attributes(hwnd, 0, 255, platform::kLwaAlpha);
  }
  const std::int64_t now = windows.window_long(hwnd, platform::kGwlExStyle).value_or(0);
  if ((now & kClickThroughBits) != kClickThroughBits) {
    if (windows.set_window_region(hwnd, platform::WindowRegion::Empty, true)) {
      const bool fresh = !data.region_windows.contains(hwnd);
      data.region_windows[hwnd] = pid;
      if (fresh) tell_watchdog(data, fmt::format("region {} {}", static_cast<std::int64_t>(hwnd), pid));
      return true;
    }
  }
  return changed;
}

bool is_click_through_applied(platform::TopLevelWindows& windows, std::uint64_t hwnd) {
  if (!windows.is_window(hwnd)) return false;
  auto style = windows.window_long(hwnd, platform::kGwlExStyle);
  return style && (*style & kClickThroughBits) == kClickThroughBits;
}

void refresh_window_frame(platform::TopLevelWindows& windows, std::uint64_t hwnd) {
  (void)windows.set_window_pos(hwnd, 0, 0, 0, 0, 0, kRefreshFlags);
}

std::expected<PipClickThroughStatus, PipError> current_click_through_status(PipServices& pip) {
  auto data = pip.state->data.lock();
  if (data.poisoned()) return std::unexpected(PipError::StateBusy);
  PipClickThroughStatus status;
  if (data->click_through_active && data->click_through_window != 0 &&
      pip.windows->is_window(data->click_through_window)) {
    status.enabled = true;
    status.display = data->click_through_label;
  }
  return status;
}

void release_pip_click_through(PipServices& pip) {
  std::unique_ptr<WatchdogInput> input;
  std::map<std::uint64_t, SavedStyle> styles;
  std::map<std::uint64_t, std::uint32_t> regions;
  std::uint64_t window = 0;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return;
    input = std::move(data->watchdog_input);
    styles = std::exchange(data->saved_styles, {});
    regions = std::exchange(data->region_windows, {});
    window = std::exchange(data->click_through_window, 0);
    data->click_through_label.clear();
    data->click_through_active = false;
  }
  auto& windows = *pip.windows;
  for (const auto& [hwnd, saved] : styles)
    if (still_owned(windows, hwnd, saved.pid))
      (void)windows.set_window_long(hwnd, platform::kGwlExStyle, saved.ex_style);
  for (const auto& [hwnd, pid] : regions)
    if (still_owned(windows, hwnd, pid)) (void)windows.set_window_region(hwnd, platform::WindowRegion::None, true);
  if (window != 0 && windows.is_window(window)) refresh_window_frame(windows, window);
  if (input) {
    if (auto written = input->write_line("release"); !written)
      log::warn(kPipWatchdogTarget, "PiP watchdog release failed: {}", written.error());
    input.reset();
  }
  emit_changed(pip);
}

void reapply_pip_click_through(PipServices& pip, std::uint64_t hwnd) {
  const auto tree = collect_window_tree(*pip.windows, hwnd);
  bool changed = false;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned() || !data->click_through_active || data->click_through_window != hwnd) return;
    for (auto w : tree) changed |= apply_click_through_to_window(pip, *data, w, !data->saved_styles.contains(w));
  }
  if (changed) refresh_window_frame(*pip.windows, hwnd);
}

std::expected<PipClickThroughStatus, PipError> enable_click_through_for_window(PipServices& pip, std::uint64_t hwnd) {
  if (hwnd == 0 || !pip.windows->is_window(hwnd)) return std::unexpected(PipError::WindowClosed);
  auto candidate = inspect_pip_window(pip, hwnd, nullptr);
  if (!candidate) return std::unexpected(PipError::WindowClosed);
  if (!candidate->likely_pip) return std::unexpected(PipError::NotAPopup);
  bool same = false;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return std::unexpected(PipError::StateBusy);
    same = data->click_through_active && data->click_through_window == hwnd;
  }
  if (same) {
    reapply_pip_click_through(pip, hwnd);
    return current_click_through_status(pip);
  }
  release_pip_click_through(pip);
  const auto tree = collect_window_tree(*pip.windows, hwnd);
  if (tree.empty()) return std::unexpected(PipError::NoHandles);

  std::unique_ptr<WatchdogInput> input;
  if (pip.launch_watchdog) {
    auto launched = pip.launch_watchdog();
    if (launched)
      input = std::move(*launched);
    else
      log::warn(kPipTarget, "PiP watchdog unavailable: {}", launched.error());
  }
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return std::unexpected(PipError::StateBusy);
    data->watchdog_input = std::move(input);
    for (auto w : tree) (void)apply_click_through_to_window(pip, *data, w, true);
  }
  refresh_window_frame(*pip.windows, hwnd);
  if (!is_click_through_applied(*pip.windows, hwnd)) {
    release_pip_click_through(pip);
    return std::unexpected(PipError::AccessDenied);
  }
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return std::unexpected(PipError::StateBusy);
    data->click_through_active = true;
    data->click_through_window = hwnd;
    data->remembered = hwnd;
    data->click_through_label = candidate->display;
  }
  emit_changed(pip);
  return PipClickThroughStatus{true, candidate->display};
}

std::expected<PipClickThroughStatus, PipFault> apply_pip_click_through_toggle(PipServices& pip,
                                                                              std::optional<std::string_view> hwnd) {
  start_pip_background_threads(pip);
  std::lock_guard operation(pip.operation);
  bool active = false;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return std::unexpected(PipError::StateBusy);
    active = data->click_through_active;
  }
  if (active) {
    release_pip_click_through(pip);
    return PipClickThroughStatus{};
  }
  auto enable = [&](std::uint64_t target) -> std::expected<PipClickThroughStatus, PipFault> {
    auto enabled = enable_click_through_for_window(pip, target);
    if (!enabled) return std::unexpected(enabled.error());
    return *enabled;
  };
  if (hwnd) {
    auto value = parse_window_handle(*hwnd);
    if (!value) return std::unexpected(value.error());
    if (*value != 0) return enable(*value);
  } else {
    std::uint64_t remembered = 0;
    {
      auto data = pip.state->data.lock();
      if (data.poisoned()) return std::unexpected(PipError::StateBusy);
      remembered = data->remembered;
    }
    if (remembered != 0) {
      if (auto w = inspect_pip_window(pip, remembered, nullptr); w && w->likely_pip) return enable(remembered);
      auto data = pip.state->data.lock();
      if (data.poisoned()) return std::unexpected(PipError::StateBusy);
      if (data->remembered == remembered) data->remembered = 0;
    }
  }
  auto listed = list_likely_pip_windows(pip);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& w : *listed)
    if (w.likely_pip) return enable(w.hwnd);
  return std::unexpected(PipError::WindowNotSelected);
}

}  // namespace vexa::app::personalize
