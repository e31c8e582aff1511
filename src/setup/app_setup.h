#pragma once
// The setup: run once, after every plug-in and every shared state object is in place and before
// the event loop. Opens the option database, runs the clean-ups, registers the state that needs
// the database, starts every long-running task in its fixed order, creates the tray icons and the
// (hidden) main window, and registers the task list that the shut-down drains.
//
// Its only error is a failed deep-link registration, which stops the start; a database that
// cannot be opened is a panic; everything else is logged and the start goes on.

#include <expected>
#include <filesystem>
#include <string>

#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_init.h"
#include "src/options/option_database.h"
#include "src/overlay/overlay_process.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/setup/registration.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

// The plug-ins' objects the setup works with, as `add_plugins` made them.
struct PluginObjects {
  std::shared_ptr<shell::DeepLink> deep_link;
  std::shared_ptr<shell::Opener> opener;
  std::shared_ptr<FrontendStores> stores;
};

// What the start-up made before the setup, handed to it whole: the setup takes nothing back out
// of the shell's state.
struct SetupHandover {
  std::filesystem::path database_path;
  DesktopStateEnds desktop;
  ManagedStateEnds managed;
  AuthStart auth;
  OptionDatabaseOpenOptions database_options;
  OverlayDurations overlay;
  pipe_handler::PipeClientTimings pipe;
  RouterStateObjects router_state;
  PluginObjects plugins;
  std::shared_ptr<PipServices> pip;
};

[[nodiscard]] std::expected<void, std::string> app_setup(shell::Shell& shell, SetupHandover handover);

// The foreground observer of the UI thread: installed by the setup, released at exit (on the UI
// thread, before the application-wide token is cancelled).
void drop_foreground_hook(shell::Shell& shell);
// Resets picture-in-picture tracking, which gives back every window click-through changed.
void release_pip_windows(shell::Shell& shell);

}  // namespace vexa::app
