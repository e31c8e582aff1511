#pragma once
// The optimizer scheduler's two events to every window. Unlike `emit_to_all_webviews` they go to
// the shell's broadcast directly, without the shut-down check, so a scheduler that turns itself off
// while the program ends is still announced:
//   optimizer_scheduler_disabled  the error's name as a bare JSON string ("InvalidContract")
//   optimizer_scheduler_mismatch  null

#include <expected>
#include <string_view>

#include "common/ipc/optimizer_events.h"
#include "libs/shell/shell.h"

namespace vexa::app::contract {

inline constexpr std::string_view kOptimizerSchedulerDisabledEvent = "optimizer_scheduler_disabled";
inline constexpr std::string_view kOptimizerSchedulerMismatchEvent = "optimizer_scheduler_mismatch";

[[nodiscard]] std::expected<void, shell::ShellError> emit_optimizer_scheduler_disabled(
    shell::Shell& shell, ipc::OptimizerVerificationTransportError error);
[[nodiscard]] std::expected<void, shell::ShellError> emit_optimizer_scheduler_mismatch(shell::Shell& shell);

}  // namespace vexa::app::contract
