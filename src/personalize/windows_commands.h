#pragma once
// The Windows-customisation command group (22 names): the status, sections and defaults of the
// personalise page, single and batch setting writes with their notifications, the Explorer
// restart, the display changes (display.h), and the Settings page shortcuts. The
// picture-in-picture window and click-through operations keep their own bodies; the startup items
// live in startup/.
//
// Task commands run on the shared runtime and answer from there; `open_windows_customize_settings`
// and the picture-in-picture ones run inline. A failure answers its code as a JSON string, after
// one WARN line under VEXA::personalize::error.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <asio/awaitable.hpp>

#include "libs/runtime/timer.h"
#include "libs/shell/invocation.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app::personalize {

struct PersonalizeContext;  // src/personalize/personalize_context.h

// The waits that tests and end-to-end runs shorten (handed in the group's context); the defaults
// are the product's.
struct PersonalizeDurations {
  std::chrono::milliseconds explorer_restart_delay{500};
  std::chrono::milliseconds explorer_settle{400};
  runtime::Clock::duration service_wait = std::chrono::seconds(10);
  runtime::Clock::duration display_revert_after = std::chrono::seconds(15);
  runtime::Clock::duration display_revert_retry = std::chrono::seconds(1);
  runtime::TimeSource* clock = nullptr;  // null: the steady clock
};

// The service's request to restart Explorer in a Windows session (ServerMessage 7), on the
// blocking pool; a restart for another session does nothing. Failures are logged under
// VEXA::pipe_handler::windows.
[[nodiscard]] asio::awaitable<void> restart_explorer_for_service(const PersonalizeContext& c, std::uint32_t session_id);

// True when the name is one of the group's 22 (the invocation is then answered); false otherwise.
// The group's 22 names: Windows customisation, picture-in-picture and startup items. The router
// takes the group's context once and hands it to the command.
[[nodiscard]] std::span<const std::string_view> customize_command_names();
bool customize_command_router(shell::Invocation inv);

// The eleven Settings pages that may be opened.
[[nodiscard]] bool is_allowed_settings_page(std::string_view uri);

}  // namespace vexa::app::personalize
