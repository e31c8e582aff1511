#pragma once
// The context-menu editor's edits (`apply_context_menu_action`): the user's own entries, the
// shell-extension presets and every add-on are edited here under HKEY_CURRENT_USER; machine-wide
// entries and the other presets go to the service (ClientMessage `context_menu_action`), whose
// answer (ServerMessage 26) the pipe client hands back through `PendingActionResults`.
// A failure is its code as text ("invalid_path", "service_timeout", the service's own text ...),
// logged under VEXA::context_menu::commands. Runs on the command's task.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/context_menu.h"
#include "libs/platform/registry.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "src/state/shared_state.h"

namespace vexa::app::context_menu {

inline constexpr std::string_view kCommandsTarget = "VEXA::context_menu::commands";
inline constexpr std::chrono::seconds kServiceAnswerWait{10};

// Managed state that end-to-end runs and tests register to shorten the wait for the service.
struct ContextMenuDurations {
  runtime::Clock::duration service_wait = kServiceAnswerWait;
  runtime::TimeSource* clock = nullptr;  // null: the steady clock
};

struct ContextMenuServiceLink {
  std::function<bool()> connected;
  std::optional<runtime::Sender<ipc::ClientMessage>> sender;  // both present for machine-wide edits
  std::shared_ptr<PendingActionResults> pending;
  runtime::TimeSource* clock = nullptr;  // null: the steady clock
  runtime::Clock::duration wait = kServiceAnswerWait;
};

using ActionOutcome = std::expected<void, std::string>;

// User-scope entries, shell-extension presets and add-ons are edited by the desktop itself.
[[nodiscard]] bool is_local_context_menu_action(const ipc::ContextMenuAction& action);

// The edit under HKEY_CURRENT_USER, inline; a failure is logged with its text.
[[nodiscard]] ActionOutcome apply_local_context_menu_action(platform::Registry& registry,
                                                            const ipc::ContextMenuAction& action);

// The exchange with the service: "service_unavailable" at once (nothing sent, nothing logged)
// when it is not connected; else a fresh request id, the tick count and the action are queued
// and the answer awaited, both within `link.wait`.
[[nodiscard]] asio::awaitable<ActionOutcome> request_context_menu_action(ipc::ContextMenuAction action,
                                                                         ContextMenuServiceLink link);

// Dispatches the action to the local edit or the service.
[[nodiscard]] asio::awaitable<ActionOutcome> apply_context_menu_action(platform::Registry& registry,
                                                                       ipc::ContextMenuAction action,
                                                                       ContextMenuServiceLink link);

}  // namespace vexa::app::context_menu
