#pragma once
// The setup: run once, after every plug-in and every phase of the shared state and before the
// event loop, on the phases' objects (`SetupHandover`). Opens the option database, runs the
// clean-ups, makes the objects that need the database and the areas' contexts from the phases'
// objects (registering those a command takes at its entry), starts every long-running task in its
// fixed order, creates the tray icons and the (hidden) main window, and registers the task list
// that the shut-down drains; it hands everything back for the life-cycle contexts.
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
#include "src/setup/startup_objects.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

// What the start-up made before the setup, handed to it whole: the setup takes nothing back out
// of the shell's state.
struct SetupHandover {
  std::filesystem::path database_path;
  OptionDatabaseOpenOptions database_options;
  OverlayDurations overlay;
  pipe_handler::PipeClientTimings pipe;
  AuthBackgroundReceivers auth_receivers;
  StartupObjects objects;
};

// The objects handed in, with the setup's own (`setup`) made: the program's start builds the
// life-cycle contexts from them.
[[nodiscard]] std::expected<StartupObjects, std::string> app_setup(shell::Shell& shell, SetupHandover handover);

// The foreground observer of the UI thread: installed by the setup, released at exit (on the UI
// thread, before the application-wide token is cancelled), with the message loop it attached to
// the program's window manager (`app`; none without one).
void drop_foreground_hook(const AppServices* app);
// Resets picture-in-picture tracking, which gives back every window click-through changed.
void release_pip_windows(const std::shared_ptr<PipServices>& pip);

}  // namespace vexa::app
