#pragma once
// The two startup-item commands of the Windows-customisation group:
//   list_startup_items                       the StartupItemsStatus as compact JSON
//   set_startup_item_enabled {id, enabled}   null, or the failure's code
// The user's items are switched here; the machine's (machine Run keys, common Startup folder) by
// the service (`WindowsCustomizeAdminOp` 10) once the pipe is connected and the item exists, then
// read back; packaged tasks through their task state. The registry, file and package work runs on
// the blocking pool; a task that fails is "failed". Nothing is emitted: the page lists again.

#include <expected>
#include <string_view>

#include <asio/awaitable.hpp>

#include "libs/platform/platform.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/invocation.h"
#include "src/app/app.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/policy_settings.h"
#include "src/personalize/startup/startup_source.h"

namespace vexa::app::personalize::startup {

// Machine items (sources 1, 2, 4): "unknown_startup_item" when the item is not registered in
// HKEY_LOCAL_MACHINE's Run key or the common folder.
[[nodiscard]] std::expected<void, CustomizeError> check_machine_startup_item_exists(const platform::Platform& platform,
                                                                                    std::string_view name,
                                                                                    StartupSource source);

// The switch of one item by its id.
[[nodiscard]] asio::awaitable<std::expected<void, CustomizeError>> set_startup_item_enabled(
    platform::Platform platform, runtime::Runtime& runtime, std::string id, bool enabled, ServiceLink link);

// The group's entry hands them the program's services from its context.
asio::awaitable<void> list_startup_items_task(AppServices& app, shell::Invocation inv);
asio::awaitable<void> set_startup_item_enabled_task(AppServices& app, shell::Invocation inv, ServiceLink link);

}  // namespace vexa::app::personalize::startup
