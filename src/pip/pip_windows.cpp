#include "src/pip/pip_windows.h"

#include <algorithm>
#include <array>

#include "libs/runtime/log.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/contract/status_records.h"
#include "src/events/emit.h"
#include "src/router/command_router.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kPipTarget = "VEXA::personalize::pip";

}  // namespace

std::string_view pip_error_code(PipError error) {
  static constexpr std::array<std::string_view, 5> kCodes = {"pip_unknown_window", "pip_window_closed",
                                                             "pip_not_a_popup", "pip_state_busy", "pip_resize_failed"};
  return kCodes[static_cast<std::size_t>(error)];
}

json::Value pip_candidate_json(const PipWindowCandidate& c) {
  json::Value out = json::Value::object();
  out["hwnd"] = std::to_string(c.hwnd);
  out["title"] = c.title;
  out["processName"] = c.process_name;
  out["display"] = c.display;
  out["pid"] = c.pid;
  out["width"] = c.width;
  out["height"] = c.height;
  out["likelyPip"] = c.likely_pip;
  return out;
}

PipWindowInspector no_pip_window_inspector() {
  return [](std::uint64_t) -> std::optional<PipWindowCandidate> { return std::nullopt; };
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
  if (auto described = pip.inspect(*handle); described && shell != nullptr)
    (void)emit_to_all_webviews(*shell, "pip_window_updated", pip_candidate_json(*described));
  return {};
}

std::expected<PipWindowCandidate, PipError> resize_pip_window(PipServices& pip, std::string_view hwnd,
                                                              std::int32_t width, std::int32_t height) {
  auto handle = existing_window(pip, hwnd);
  if (!handle) return std::unexpected(handle.error());
  auto described = pip.inspect(*handle);
  if (!described) return std::unexpected(PipError::WindowClosed);
  if (!described->likely_pip) return std::unexpected(PipError::NotAPopup);
  const auto w = std::clamp(width, kPipMinWidth, kPipMaxWidth);
  const auto h = std::clamp(height, kPipMinHeight, kPipMaxHeight);
  if (auto resized = pip.windows->resize(*handle, w, h); !resized) {
    log::warn(kPipTarget, "failed to resize pip window {}: Windows error {}", *handle, resized.error().code);
    return std::unexpected(PipError::ResizeFailed);
  }
  {
    auto data = pip.state->data.lock();
    if (!data.poisoned()) data->last_size = std::pair{w, h};
    // Re-applying click-through to a resized click-through window comes with click-through.
  }
  auto after = pip.inspect(*handle);
  if (!after) return std::unexpected(PipError::WindowClosed);
  return *after;
}

void emit_pip_click_through_changed(PipServices& pip, shell::Shell& shell) {
  contract::ClickThroughStatus status;
  {
    auto data = pip.state->data.lock();
    if (data.poisoned()) return;
    status.enabled = data->click_through_active && data->click_through_window && pip.windows &&
                     pip.windows->is_window(*data->click_through_window);
    if (status.enabled) status.display = data->click_through_display;
  }
  if (auto token = shell.try_state<AppCancellationToken>(); token && token->token.is_cancelled()) {
    log::warn(kTarget, "skipping emit 'pip_click_through_changed' during shutdown");
    return;
  }
  (void)shell.emit_rendered(std::nullopt, "pip_click_through_changed",
                            contract::serialize_click_through_status(status));
}

bool windows_customize_group(shell::Invocation inv) {
  const std::string_view name = inv.command;
  if (name != "remember_pip_window" && name != "resize_pip_window") return answer_not_available(std::move(inv));
  auto pip = inv.shell == nullptr ? nullptr : inv.shell->try_state<PipServices>();
  if (!pip) {
    inv.reject(shell::state_arg<PipServices>(inv, "pip").error());
    return true;
  }
  auto hwnd = shell::arg<std::string>(inv, "hwnd");
  if (!hwnd) {
    inv.reject(hwnd.error());
    return true;
  }
  if (name == "remember_pip_window") {
    auto remembered = remember_pip_window(*pip, inv.shell, *hwnd);
    if (!remembered)
      inv.reject(pip_error_code(remembered.error()));
    else
      inv.resolve_null();
    return true;
  }
  auto width = shell::arg<std::int32_t>(inv, "width");
  if (!width) {
    inv.reject(width.error());
    return true;
  }
  auto height = shell::arg<std::int32_t>(inv, "height");
  if (!height) {
    inv.reject(height.error());
    return true;
  }
  auto resized = resize_pip_window(*pip, *hwnd, *width, *height);
  if (!resized)
    inv.reject(pip_error_code(resized.error()));
  else
    inv.resolve(pip_candidate_json(*resized));
  return true;
}

}  // namespace vexa::app
