#pragma once
// What the context-menu editor's commands work with: the program's shared objects, made once at
// start-up and handed to the group in one `ContextMenuContext` (built by the setup from the very
// objects it registered, src/setup/area_contexts.h). The command entry takes the context once and
// hands it to the command's task; nothing below it looks objects up in the shell.
//
// A null member is what a missing registration was before: without `app` the commands answer
// "not_available", without the service queue or the reply slots a machine-wide edit answers the
// shell's missing-state text, and without `durations` the product's waits hold.

#include <memory>

#include "src/app/app.h"
#include "src/context_menu/context_menu_actions.h"
#include "src/state/shared_state.h"

namespace vexa::app::context_menu {

struct ContextMenuContext {
  std::shared_ptr<AppServices> app;
  // A machine-wide edit goes to the service and waits for its answer in a reply slot.
  std::shared_ptr<ServiceRequestSender> service_requests;
  std::shared_ptr<PendingActionResults> pending_action_results;
  std::shared_ptr<ContextMenuDurations> durations;
};

}  // namespace vexa::app::context_menu
