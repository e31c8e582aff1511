#pragma once
// What the Windows-customisation group works with: the program's shared objects, made once at
// start-up and handed in one `PersonalizeContext` (built by the setup from the very objects it
// registered, src/setup/area_contexts.h). The group's entry takes the context once and hands it to
// the command it starts (the picture-in-picture and startup-item ones included); the service's
// Explorer restart is handed it through the pipe handler's objects. Nothing below looks objects up
// in the shell.
//
// A null member is what a missing registration was before: without `app` the group answers
// "not_available" (the picture-in-picture commands aside), without the service queue or the
// restart schedule a command that needs it answers the shell's missing-state text, without
// `display_changes` the display commands answer "not_available", without `pip` the
// picture-in-picture commands answer the missing-state text and the page opens without tracking,
// and without `durations` the product's waits hold.

#include <memory>

#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/personalize/display.h"
#include "src/personalize/notifications.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/personalize/windows_commands.h"
#include "src/state/shared_state.h"

namespace vexa::app::personalize {

struct PersonalizeContext {
  // Picture-in-picture emits to the windows through it and keeps its clean-up guard with the
  // shell's state, so that the guard goes with the shell.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  // The service's answers to the writes that need administrator rights.
  std::shared_ptr<ServiceRequestSender> service_requests;
  // The program's one schedule of delayed Explorer restarts (each supersedes the one before).
  std::shared_ptr<ExplorerRestartSchedule> explorer_restarts;
  std::shared_ptr<DisplayChanges> display_changes;
  std::shared_ptr<PipServices> pip;
  std::shared_ptr<PersonalizeDurations> durations;
};

}  // namespace vexa::app::personalize
