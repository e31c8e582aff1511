// The picture-in-picture commands of the Windows-customisation group: list, remember, resize,
// enable, disable, toggle and status, each a handler the group's table names. The group's entry
// hands each the picture-in-picture services from its context (without them it answers the shell's
// missing-state error) and the shell they emit through. Failures are logged by
// `log_customize_error` and answered with their code alone.

#include "libs/shell/shell.h"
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

void list_pip_windows_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell& shell) {
  personalize::prepare_pip_command(shell, pip);
  auto listed = personalize::enumerate_pip_windows(*pip);
  if (!listed) return reject_pip(inv, listed.error());
  json::Value out = json::Value::array();
  for (const auto& w : *listed) out.push_back(pip_window_json(w));
  inv.resolve(out);
}

void remember_pip_window_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell& shell) {
  auto hwnd = shell::arg<std::string>(inv, "hwnd");
  if (!hwnd) return inv.reject(hwnd.error());
  auto remembered = remember_pip_window(*pip, &shell, *hwnd);
  if (!remembered)
    reject_pip(inv, remembered.error());
  else
    inv.resolve_null();
}

void resize_pip_window_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell&) {
  auto hwnd = shell::arg<std::string>(inv, "hwnd");
  if (!hwnd) return inv.reject(hwnd.error());
  auto width = shell::arg<std::int32_t>(inv, "width");
  if (!width) return inv.reject(width.error());
  auto height = shell::arg<std::int32_t>(inv, "height");
  if (!height) return inv.reject(height.error());
  std::lock_guard operation(pip->operation);
  auto resized = resize_pip_window(*pip, *hwnd, *width, *height);
  if (!resized)
    reject_pip(inv, resized.error());
  else
    inv.resolve(pip_window_json(*resized));
}

void enable_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                      shell::Shell& shell) {
  auto hwnd = shell::arg<std::string>(inv, "hwnd");
  if (!hwnd) return inv.reject(hwnd.error());
  personalize::prepare_pip_command(shell, pip);
  personalize::start_pip_background_threads(*pip);
  auto handle = parse_window_handle(*hwnd);
  if (!handle) return reject_pip(inv, handle.error());
  std::lock_guard operation(pip->operation);
  answer_status(inv, widen(personalize::enable_click_through_for_window(*pip, *handle)));
}

void disable_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell&) {
  std::lock_guard operation(pip->operation);
  personalize::release_pip_click_through(*pip);
  inv.resolve(pip_click_through_status_json(PipClickThroughStatus{}));
}

void toggle_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                      shell::Shell& shell) {
  auto hwnd = shell::optional_arg<std::string>(inv, "hwnd");
  if (!hwnd) return inv.reject(hwnd.error());
  personalize::prepare_pip_command(shell, pip);
  std::optional<std::string_view> text;
  if (*hwnd) text = **hwnd;
  answer_status(inv, personalize::apply_pip_click_through_toggle(*pip, text));
}

void get_pip_click_through_status_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                          shell::Shell&) {
  answer_status(inv, widen(personalize::current_click_through_status(*pip)));
}

}  // namespace vexa::app
