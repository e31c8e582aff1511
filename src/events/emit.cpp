/*
 * Puts a shutdown check in front of the shell's emit calls. Once the app token is cancelled, an
 * emission is logged and reported as a success; otherwise the shell's own result goes back
 * unchanged, so the result alone can't tell a skipped event from a sent one. emit_error_text turns
 * such a result into text for callers that report failures. In the other direction,
 * listen_navigation_loaded lets an event wake waiting code.
 */
#include "src/events/emit.h"

#include "libs/runtime/log.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

// A missing token counts as still running. The answer holds only for the moment of the call: a
// cancellation just after it doesn't stop the emission that follows.
bool shutting_down(shell::Shell& shell) {
  auto token = shell.try_state<AppCancellationToken>();
  return token && token->token.is_cancelled();
}

}  // namespace

std::expected<void, shell::ShellError> emit_to_all_webviews(shell::Shell& shell, std::string_view event,
                                                            const json::Value& payload) {
  if (shutting_down(shell)) {
    log::warn("VEXA", "skipping emit '{}' during shutdown", event);
    return {};
  }
  return shell.emit(event, payload);
}

std::expected<void, shell::ShellError> emit_rendered_to_all_webviews(shell::Shell& shell, std::string_view event,
                                                                     std::string payload_json) {
  if (shutting_down(shell)) {
    log::warn("VEXA", "skipping emit '{}' during shutdown", event);
    return {};
  }
  return shell.emit_rendered(std::nullopt, event, std::move(payload_json));
}

std::expected<void, shell::ShellError> emit_to_window(shell::Shell& shell, std::string_view label,
                                                      std::string_view event, const json::Value& payload) {
  if (shutting_down(shell)) {
    log::warn("VEXA::pipe_handler::windows", "skipping emit_to '{}' to '{}' during shutdown", event, label);
    return {};
  }
  return shell.emit_to(label, event, payload);
}

std::expected<void, shell::ShellError> emit_rendered_to_window(shell::Shell& shell, std::string_view label,
                                                               std::string_view event,
                                                               const std::function<std::string()>& render) {
  if (shutting_down(shell)) {
    log::warn("VEXA::pipe_handler::windows", "skipping emit_to '{}' to '{}' during shutdown", event, label);
    return {};
  }
  // `render` runs on the calling thread and is not kept, so what it captures by reference need
  // only outlive this call.
  return shell.emit_rendered(label, event, render());
}

void emit_vpn_polling_changed(shell::Shell& shell, std::optional<std::string> text) {
  (void)emit_to_all_webviews(shell, "vpn_polling_changed", text ? json::Value(*text) : json::Value(nullptr));
}

// An event skipped during shutdown also gives nothing here, since the skip returns success.
std::optional<std::string> emit_error_text(const std::expected<void, shell::ShellError>& result) {
  if (result) return std::nullopt;
  return result.error().text.empty() ? std::string("failed to emit") : result.error().text;
}

void listen_navigation_loaded(shell::Shell& shell, std::shared_ptr<NavigationLoaded> loaded) {
  // The listener holds its own share of `loaded`, so the object lives at least as long as the
  // listener does.
  shell.listen(std::string(kNavigationLoadedEvent),
               [loaded = std::move(loaded)](std::string_view, const std::string&) { loaded->notify_waiters(); });
}

}  // namespace vexa::app
