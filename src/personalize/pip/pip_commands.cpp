// The picture-in-picture commands of the Windows-customisation group: list, remember, resize,
// enable, disable, toggle and status. Failures are logged by `log_customize_error` and answered
// with their code alone.

#include "libs/shell/shell.h"
#include "src/app/not_available.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/pip_window_probe.h"
#include "src/personalize/pip/pip_windows.h"

namespace vexa::app {
namespace {

void reject_pip(const shell::Invocation& inv, const PipFault& fault) {
  inv.reject(personalize::log_customize_error(
      personalize::CustomizeError(personalize::PipFailure{fault.error, fault.system})));
}

void answer_status(const shell::Invocation& inv, const std::expected<PipClickThroughStatus, PipFault>& status) {
  if (!status)
    reject_pip(inv, status.error());
  else
    inv.resolve(pip_click_through_status_json(*status));
}

template <class T>
std::expected<PipClickThroughStatus, PipFault> widen(std::expected<PipClickThroughStatus, T> status) {
  if (!status) return std::unexpected(PipFault(status.error()));
  return *status;
}

}  // namespace

bool windows_customize_group(shell::Invocation inv) {
  const std::string_view name = inv.command;
  static constexpr std::array<std::string_view, 7> kNames = {"list_pip_windows",
                                                             "remember_pip_window",
                                                             "resize_pip_window",
                                                             "enable_pip_click_through",
                                                             "disable_pip_click_through",
                                                             "toggle_pip_click_through",
                                                             "get_pip_click_through_status"};
  if (std::find(kNames.begin(), kNames.end(), name) == kNames.end()) return answer_not_available(std::move(inv));
  auto pip = inv.shell == nullptr ? nullptr : inv.shell->try_state<PipServices>();
  if (!pip) {
    inv.reject(shell::state_arg<PipServices>(inv, "pip").error());
    return true;
  }
  if (name == "get_pip_click_through_status") {
    answer_status(inv, widen(personalize::current_click_through_status(*pip)));
    return true;
  }
  if (name == "toggle_pip_click_through") {
    auto hwnd = shell::optional_arg<std::string>(inv, "hwnd");
    if (!hwnd) {
      inv.reject(hwnd.error());
      return true;
    }
    personalize::prepare_pip_command(*inv.shell, pip);
    std::optional<std::string_view> text;
    if (*hwnd) text = **hwnd;
    answer_status(inv, personalize::apply_pip_click_through_toggle(*pip, text));
    return true;
  }
  if (name == "disable_pip_click_through") {
    std::lock_guard operation(pip->operation);
    personalize::release_pip_click_through(*pip);
    inv.resolve(pip_click_through_status_json(PipClickThroughStatus{}));
    return true;
  }
  if (name == "list_pip_windows") {
    personalize::prepare_pip_command(*inv.shell, pip);
    auto listed = personalize::enumerate_pip_windows(*pip);
    if (!listed) {
      reject_pip(inv, listed.error());
      return true;
    }
    json::Value out = json::Value::array();
    for (const auto& w : *listed) out.push_back(pip_window_json(w));
    inv.resolve(out);
    return true;
  }
  auto hwnd = shell::arg<std::string>(inv, "hwnd");
  if (!hwnd) {
    inv.reject(hwnd.error());
    return true;
  }
  if (name == "enable_pip_click_through") {
    personalize::prepare_pip_command(*inv.shell, pip);
    personalize::start_pip_background_threads(*pip);
    auto handle = parse_window_handle(*hwnd);
    if (!handle) {
      reject_pip(inv, handle.error());
      return true;
    }
    std::lock_guard operation(pip->operation);
    answer_status(inv, widen(personalize::enable_click_through_for_window(*pip, *handle)));
    return true;
  }
  if (name == "remember_pip_window") {
    auto remembered = remember_pip_window(*pip, inv.shell, *hwnd);
    if (!remembered)
      reject_pip(inv, remembered.error());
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
  std::lock_guard operation(pip->operation);
  auto resized = resize_pip_window(*pip, *hwnd, *width, *height);
  if (!resized)
    reject_pip(inv, resized.error());
  else
    inv.resolve(pip_window_json(*resized));
  return true;
}

}  // namespace vexa::app
