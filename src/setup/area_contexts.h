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
#include "src/optimizer/optimizer_context.h"
#include "src/personalize/personalize_context.h"
#include "src/support/support_context.h"
#include "src/tray/tray_context.h"

namespace vexa::app {

std::shared_ptr<const optimizer::OptimizerContext> manage_optimizer_context(shell::Shell& shell);
std::shared_ptr<const core_director::CoreDirectorContext> manage_core_director_context(shell::Shell& shell);
std::shared_ptr<const TrayContext> manage_tray_context(shell::Shell& shell);
// Also hands the picture-in-picture services the program's token, before any command can start
// their threads.
std::shared_ptr<const personalize::PersonalizeContext> manage_personalize_context(shell::Shell& shell);
// After the account area's context is registered.
std::shared_ptr<const support::SupportContext> manage_support_context(shell::Shell& shell);
std::shared_ptr<const context_menu::ContextMenuContext> manage_context_menu_context(shell::Shell& shell);

}  // namespace vexa::app
