#pragma once
// Events from the back-end to the windows. `emit_to_all_webviews` is the one road every area
// publishes by: while the program shuts down (the app token is cancelled) it skips the event with
// one WARN line; otherwise the payload is rendered once and the shell delivers the same text to
// every window and then to the back-end listeners. `emit_to_window` is its twin for one label.
// Neither logs a failure: the emitter decides what a failure means.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/shell.h"

namespace vexa::app {

struct NavigationLoaded;  // src/state/shared_state.h

inline constexpr std::string_view kNavigationLoadedEvent = "navigation_loaded";

[[nodiscard]] std::expected<void, shell::ShellError> emit_to_all_webviews(shell::Shell& shell, std::string_view event,
                                                                          const json::Value& payload);
[[nodiscard]] std::expected<void, shell::ShellError> emit_to_window(shell::Shell& shell, std::string_view label,
                                                                    std::string_view event, const json::Value& payload);
// `emit_to_window` for a payload whose rendering is worth skipping: `render` runs only when the
// event is sent (not during shut-down).
[[nodiscard]] std::expected<void, shell::ShellError> emit_rendered_to_window(
    shell::Shell& shell, std::string_view label, std::string_view event, const std::function<std::string()>& render);
// `emit_to_all_webviews` for a payload the caller has already rendered.
[[nodiscard]] std::expected<void, shell::ShellError> emit_rendered_to_all_webviews(shell::Shell& shell,
                                                                                   std::string_view event,
                                                                                   std::string payload_json);
// `vpn_polling_changed` with the text or null; the outcome is dropped.
void emit_vpn_polling_changed(shell::Shell& shell, std::optional<std::string> text);
// The shell's error text for a failed emission ("failed to emit" when it has none), nothing for
// a successful one.
[[nodiscard]] std::optional<std::string> emit_error_text(const std::expected<void, shell::ShellError>& result);

// The back-end listener of "navigation_loaded": wakes every waiter of `loaded` (the program's one
// `NavigationLoaded`, handed by the setup) at that moment. Registered once by the setup.
void listen_navigation_loaded(shell::Shell& shell, std::shared_ptr<NavigationLoaded> loaded);

}  // namespace vexa::app
