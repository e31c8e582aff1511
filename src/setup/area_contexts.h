#pragma once
// The areas' contexts, built once by the setup from the objects the start-up's phases made
// (`StartupObjects`, src/setup/startup_objects.h: the same objects, so that an area and whatever
// else holds one see one instance) and registered with the shell, where each area's command entry
// takes its own once. The setup hands the same contexts to the areas' long-lived tasks and
// listeners. `shell` is what the area uses for its windows and events.
//
// Call each once the setup part an area takes is made (`app_setup` does, in order): the option
// database and the front-end stores for all; an object not made by then stays out of the context
// (null). A test that reaches an area through its commands runs the start-up's phases on its
// shell (src/tests/startup_support.h), passes its fakes in, and calls the same function.

#include <memory>

#include "libs/shell/shell.h"
#include "src/context_menu/context_menu_context.h"
#include "src/core_director/core_director_context.h"
#include "src/disk_usage/disk_usage_commands.h"
#include "src/frame_monitor/frame_monitor_context.h"
#include "src/installed_apps/commands.h"
#include "src/main_window/main_window.h"
#include "src/optimizer/optimizer_context.h"
#include "src/personalize/personalize_context.h"
#include "src/setup/startup_objects.h"
#include "src/stores/live_boost.h"
#include "src/support/support_context.h"
#include "src/tray/tray_context.h"

namespace vexa::app {

std::shared_ptr<const optimizer::OptimizerContext> manage_optimizer_context(shell::Shell& shell,
                                                                            const StartupObjects& made);
std::shared_ptr<const core_director::CoreDirectorContext> manage_core_director_context(shell::Shell& shell,
                                                                                       const StartupObjects& made);
// After the VPN area's context (its state).
std::shared_ptr<const TrayContext> manage_tray_context(shell::Shell& shell, const StartupObjects& made);
std::shared_ptr<const installed_apps::InstalledAppsContext> manage_installed_apps_context(shell::Shell& shell,
                                                                                          const StartupObjects& made);
std::shared_ptr<const DiskUsageContext> manage_disk_usage_context(shell::Shell& shell, const StartupObjects& made);
// After the saved recordings' list is made (the setup makes it just before the pipe client).
std::shared_ptr<const frame_monitor::FrameMonitorContext> manage_frame_monitor_context(shell::Shell& shell,
                                                                                       const StartupObjects& made);

// The four watches the live-boost store's listener raises, as the registration made them.
[[nodiscard]] LiveBoostSignals live_boost_signals(const StartupObjects& made);
// Needs the front-end stores; the account area's context and the second start's take it.
std::shared_ptr<const MainWindowContext> manage_main_window_context(shell::Shell& shell, const StartupObjects& made);
// Also hands the picture-in-picture services the program's token, before any command can start
// their threads. After the setup's display changes and Explorer restart schedule.
std::shared_ptr<const personalize::PersonalizeContext> manage_personalize_context(shell::Shell& shell,
                                                                                  const StartupObjects& made);
// After the account area's context is completed.
std::shared_ptr<const support::SupportContext> manage_support_context(shell::Shell& shell, const StartupObjects& made);
// After the setup's pending action results.
std::shared_ptr<const context_menu::ContextMenuContext> manage_context_menu_context(shell::Shell& shell,
                                                                                    const StartupObjects& made);

}  // namespace vexa::app
