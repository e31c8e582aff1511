#include "src/personalize/pip/pip_windows.h"

#include <algorithm>
#include <array>

#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/events/emit.h"
#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/pip_window_probe.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kPipTarget = "VEXA::personalize::pip";

}  // namespace

std::string_view pip_error_code(PipError error) {
  static constexpr std::array<std::string_view, 9> kCodes = {
      "pip_unknown_window", "pip_window_closed", "pip_not_a_popup",   "pip_window_not_selected",
      "pip_state_busy",     "pip_no_handles",    "pip_access_denied", "pip_window_enumeration_failed",
      "pip_resize_failed"};
  return kCodes[static_cast<std::size_t>(error)];
}

json::Value pip_window_json(const PipWindow& w) {
  json::Value out = json::Value::object();
  out["hwnd"] = std::to_string(w.hwnd);
  out["pid"] = w.pid;
  out["processName"] = w.process_name;
  out["title"] = w.title;
  out["width"] = w.width;
  out["height"] = w.height;
  out["likelyPip"] = w.likely_pip;
  out["display"] = w.display;
  return out;
}

json::Value pip_click_through_status_json(const PipClickThroughStatus& status) {
  json::Value out = json::Value::object();
  out["enabled"] = status.enabled;
  out["display"] = status.display ? json::Value(*status.display) : json::Value(nullptr);
  return out;
}

PipServices::~PipServices() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (tracking_thread.joinable()) tracking_thread.join();
  if (watch_thread.joinable()) watch_thread.join();
}

bool PipServices::pause(std::chrono::milliseconds period) {
  std::unique_lock lock(stop_mutex_);
  return !stop_cv_.wait_for(lock, period, [this] { return stopping_; });
}

std::expected<std::uint64_t, PipError> parse_window_handle(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(PipError::UnknownWindow);
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(PipError::UnknownWindow);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(PipError::UnknownWindow);
    value = value * 10 + digit;
  }
  return value;
}

namespace {

// A handle that parses and names an existing window.
std::expected<std::uint64_t, PipError> existing_window(PipServices& pip, std::string_view text) {
  auto handle = parse_window_handle(text);
  if (!handle) return handle;
  if (*handle == 0 || !pip.windows || !pip.windows->is_window(*handle)) return std::unexpected(PipError::WindowClosed);
  return handle;
}

}  // namespace

std::expected<void, PipError> remember_pip_window(PipServices& pip, shell::Shell* shell, std::string_view hwnd) {
  auto handle = existing_window(pip, hwnd);
  if (!handle) return std::unexpected(handle.error());
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return std::unexpected(PipError::StateBusy);
    data->remembered = *handle;
  }
  if (auto described = personalize::inspect_pip_window(pip, *handle, nullptr); described && shell != nullptr)
    (void)emit_to_all_webviews(*shell, "pip_window_updated", pip_window_json(*described));
  return {};
}

std::expected<PipWindow, PipFault> resize_pip_window(PipServices& pip, std::string_view hwnd, std::int32_t width,
                                                     std::int32_t height) {
  auto handle = existing_window(pip, hwnd);
  if (!handle) return std::unexpected(handle.error());
  auto described = personalize::inspect_pip_window(pip, *handle, nullptr);
  if (!described) return std::unexpected(PipError::WindowClosed);
  if (!described->likely_pip) return std::unexpected(PipError::NotAPopup);
  const auto w = std::clamp(width, kPipMinWidth, kPipMaxWidth);
  const auto h = std::clamp(height, kPipMinHeight, kPipMaxHeight);
  if (auto resized = pip.windows->resize(*handle, w, h); !resized) {
    log::warn(kPipTarget, "failed to resize pip window {}: Windows error {}", *handle, resized.error().code);
    return std::unexpected(PipFault(PipError::ResizeFailed, resized.error()));
  }
  {
    // A poisoned state still takes the size: the resize itself has happened.
    auto data = pip.state->data.lock();
    data->remembered_width = w;
    data->remembered_height = h;
  }
  personalize::reapply_pip_click_through(pip, *handle);
  auto after = personalize::inspect_pip_window(pip, *handle, nullptr);
  if (!after) return std::unexpected(PipError::WindowClosed);
  return *after;
}

void emit_pip_click_through_changed(PipServices& pip, shell::Shell& shell) {
  auto status = personalize::current_click_through_status(pip);
  if (!status) return;
  if (const auto& token = pip.app_token; token && token->token.is_cancelled()) {
    log::warn(kTarget, "skipping emit 'pip_click_through_changed' during shutdown");
    return;
  }
  (void)emit_to_all_webviews(shell, "pip_click_through_changed", pip_click_through_status_json(*status));
}

}  // namespace vexa::app
