/*
 * Broadcasts the two scheduler events through `shell.emit` and returns its result unchanged, so a
 * failed broadcast is left to the caller; the disabled event carries `name_of(error)` copied into
 * a string.
 */
#include "src/contract/optimizer_scheduler_events.h"

#include <string>

#include "src/contract/optimizer_identifiers.h"

namespace vexa::app::contract {

std::expected<void, shell::ShellError> emit_optimizer_scheduler_disabled(
    shell::Shell& shell, ipc::OptimizerVerificationTransportError error) {
  return shell.emit(kOptimizerSchedulerDisabledEvent, json::Value(std::string(name_of(error))));
}

std::expected<void, shell::ShellError> emit_optimizer_scheduler_mismatch(shell::Shell& shell) {
  return shell.emit(kOptimizerSchedulerMismatchEvent, json::Value(nullptr));
}

}  // namespace vexa::app::contract
