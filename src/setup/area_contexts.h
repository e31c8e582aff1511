#pragma once
// The areas' contexts, built once by the setup from the shared objects registered before it (the
// same objects, so that an area and the shell's state see one instance) and registered with the
// shell, where each area's command entry takes its own once. The setup hands the same contexts
// to the areas' long-lived tasks and listeners.
//
// Call each after the option database and the front-end stores are registered (`app_setup` does);
// an object not registered by then stays out of the context (null), as it was out of the shell.
// A test that reaches an area through its commands calls the same function after its own
// registrations.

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
#include "src/stores/live_boost.h"
#include "src/support/support_context.h"
#include "src/tray/tray_context.h"

namespace vexa::app {

std::shared_ptr<const optimizer::OptimizerContext> manage_optimizer_context(shell::Shell& shell);
std::shared_ptr<const core_director::CoreDirectorContext> manage_core_director_context(shell::Shell& shell);
std::shared_ptr<const TrayContext> manage_tray_context(shell::Shell& shell);
std::shared_ptr<const installed_apps::InstalledAppsContext> manage_installed_apps_context(shell::Shell& shell);
std::shared_ptr<const DiskUsageContext> manage_disk_usage_context(shell::Shell& shell);
// After the saved recordings' list is registered (the setup makes it just before the pipe client).
std::shared_ptr<const frame_monitor::FrameMonitorContext> manage_frame_monitor_context(shell::Shell& shell);

// The four watches the live-boost store's listener raises, as the registration made them (all
// registered: a program without one is broken at start).
[[nodiscard]] LiveBoostSignals live_boost_signals(shell::Shell& shell);
// Needs the main window's lifecycle state (registered with the shared state) and the front-end
// stores; the account area's context and the second start's take it.
std::shared_ptr<const MainWindowContext> manage_main_window_context(shell::Shell& shell);
// Also hands the picture-in-picture services the program's token, before any command can start
// their threads.
std::shared_ptr<const personalize::PersonalizeContext> manage_personalize_context(shell::Shell& shell);
// After the account area's context is registered.
std::shared_ptr<const support::SupportContext> manage_support_context(shell::Shell& shell);
std::shared_ptr<const context_menu::ContextMenuContext> manage_context_menu_context(shell::Shell& shell);

}  // namespace vexa::app
