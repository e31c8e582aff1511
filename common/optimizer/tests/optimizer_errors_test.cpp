// Message texts and diagnostic forms of the optimizer runner's errors, and the diagnostic forms
// of the verified-run records the optimizer host logs.

#include "common/optimizer/errors.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/optimizer_events.h"
#include "libs/runtime/debug_text.h"

namespace vexa::optimizer {
namespace {

using namespace std::chrono_literals;
using Kind = OptimizerRunError::Kind;

// Each row pairs one error with the text shown to people and the diagnostic form used in logs.
// Both are compared character by character, so a changed word, quote or bracket fails the row.
TEST(OptimizerRunError, MessageAndDiagnosticForms) {
  struct Case {
    // Goes into the trace, so a failure names its row instead of a position in the table.
    const char* name;
    OptimizerRunError error;
    // Nested errors add their own prefix in front of the inner text, as in "Disk cleanup failed: "
    // followed by "disk cleanup was cancelled". An empty inner text leaves the prefix with its
    // trailing space.
    std::string_view message;
    // Nesting shows as brackets here, as in DiskCleanupFailed(Cancelled), and text is quoted and
    // escaped. The message w32tm "x"\y stays as it is for people but gains a backslash before both
    // quotes and the backslash in this form.
    std::string_view debug;
  };
  // The number rows cover the switches in notation. Exit code 2 prints as 2, while 0xC0000005,
  // whose top bit is set, prints in hex in the message and as unsigned decimal 3221225477 in the
  // diagnostic form. Windows error 5 appears as 0x80070005 when it travels as an HRESULT, which is
  // 0x80070000 with the code in the low 16 bits, and as plain "os error 5" when it comes through
  // IoError.
  const Case cases[] = {
      {"cancelled", OptimizerRunError::cancelled(), "Operation cancelled", "Cancelled"},
      {"empty_text", OptimizerRunError::with_text(Kind::RestorePointUnavailable, ""),
       "Restore point unavailable: ", R"(RestorePointUnavailable(""))"},
      {"quoted_text", OptimizerRunError::with_text(Kind::ResyncTimeFailed, R"(w32tm "x"\y)"),
       R"(Failed to resync system time: w32tm "x"\y)", R"(ResyncTimeFailed("w32tm \"x\"\\y"))"},
      {"cleanup_cancelled", OptimizerRunError::disk_cleanup_failed(DiskCleanupError::cancelled()),
       "Disk cleanup failed: disk cleanup was cancelled", "DiskCleanupFailed(Cancelled)"},
      {"no_handlers", OptimizerRunError::disk_cleanup_failed(DiskCleanupError::no_handlers_selected()),
       "Disk cleanup failed: no Disk Cleanup handlers are registered for the VEXA profile",
       "DiskCleanupFailed(NoHandlersSelected)"},
      {"timed_out", OptimizerRunError::disk_cleanup_failed(DiskCleanupError::cleanmgr_timed_out(600s)),
       "Disk cleanup failed: cleanmgr did not finish within 600 seconds", "DiskCleanupFailed(CleanmgrTimedOut(600s))"},
      {"exit_2", OptimizerRunError::disk_cleanup_failed(DiskCleanupError::cleanmgr_exit({2})),
       "Disk cleanup failed: cleanmgr returned exit code: 2",
       "DiskCleanupFailed(CleanmgrExit(ExitStatus(ExitStatus(2))))"},
      {"exit_negative", OptimizerRunError::disk_cleanup_failed(DiskCleanupError::cleanmgr_exit({0xC0000005})),
       "Disk cleanup failed: cleanmgr returned exit code: 0xc0000005",
       "DiskCleanupFailed(CleanmgrExit(ExitStatus(ExitStatus(3221225477))))"},
      {"process_tree",
       OptimizerRunError::disk_cleanup_failed(
           DiskCleanupError::process_tree(diagnostics::windows_error(platform::WinError{5}))),
       "Disk cleanup failed: failed to manage the cleanmgr process tree: Access is denied. (0x80070005)",
       R"(DiskCleanupFailed(ProcessTree(Error { code: HRESULT(0x80070005), message: "Access is denied." })))"},
      {"sfc", OptimizerRunError::file_verification_failed(IoError::from_os(5)),
       "System File Checker failed: Access is denied. (os error 5)",
       R"(FileVerificationFailed(Os { code: 5, kind: PermissionDenied, message: "Access is denied." }))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither check stops the loop, so one run reports both forms of every row.
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(debug::debug_string(c.error), c.debug);
  }
}

TEST(CommandWait, ResultFormsAndLoopEnd) {
  // A default result holds success with no value, which prints as the empty pair inside Ok.
  EXPECT_EQ(debug::debug_string(CommandWaitResult{}), "Ok(())");
  // The error is default-constructed, so this also pins InputClosed as the kind a CommandWaitError
  // starts with.
  EXPECT_EQ(debug::debug_string(CommandWaitResult{std::unexpected(CommandWaitError{})}), "Err(InputClosed)");
  CommandWaitError timeout{CommandWaitError::Kind::Timeout};
  // The unit follows the size: 1500 ms reads as 1.5s, while 250 ms below stays in milliseconds
  // instead of becoming 0.25s.
  timeout.timeout = 1500ms;
  EXPECT_EQ(debug::debug_string(timeout), "Timeout(1.5s)");
  timeout.timeout = 250ms;
  EXPECT_EQ(debug::debug_string(timeout), "Timeout(250ms)");
  CommandWaitError failed{CommandWaitError::Kind::WaitFailed};
  // The largest 32-bit value has to print as unsigned 4294967295 and not as -1.
  failed.wait_result = 0xFFFFFFFF;
  EXPECT_EQ(debug::debug_string(failed), "WaitFailed(WAIT_EVENT(4294967295))");
  // The two parts are joined without a separator, so the colon and space must come from the texts
  // themselves.
  EXPECT_EQ(std::string(kSfcReadLoopExitedText) + std::string(sfc_read_loop_end_text(SfcReadLoopEnd::Stopped)),
            "sfc read loop exited: Stopped");
}

// Exit code 1 is accepted for exactly one command. The first half tests the argument match, the
// second how it combines with the program and the exit code.
TEST(NetworkReset, OnlyNetshIntIpResetMayExitWithOne) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(is_int_ip_reset_args(Args{"int", "ip", "reset"}));
  // The match is on the whole list, so an added log file name loses the exception.
  EXPECT_FALSE(is_int_ip_reset_args(Args{"int", "ip", "reset", "log.txt"}));
  // Letter case counts, unlike in the process name comparison of the OneDrive removal.
  EXPECT_FALSE(is_int_ip_reset_args(Args{"INT", "IP", "RESET"}));
  // An empty list is valid input and must be answered without reading an element.
  EXPECT_FALSE(is_int_ip_reset_args(Args{}));
  EXPECT_TRUE(network_admin_command_succeeded("netsh", Args{"int", "ip", "reset"}, 1));
  // The exception covers code 1 and does not turn other failures of the same command into success.
  EXPECT_FALSE(network_admin_command_succeeded("netsh", Args{"int", "ip", "reset"}, 2));
  // Being netsh is not enough: another netsh reset that returns 1 has failed.
  EXPECT_FALSE(network_admin_command_succeeded("netsh", Args{"winsock", "reset"}, 1));
  EXPECT_TRUE(network_admin_command_succeeded("ipconfig", Args{"/flushdns"}, 0));
}

// Pins the nested text of the run records, from the whole outcome down to single registry values.
TEST(VerifiedRunOutcome, DiagnosticFormsOfTheRecordTree) {
  using namespace ipc;
  // Empty lists are still printed with their field names, so an aborted run without results
  // remains recognisable in the log.
  EXPECT_EQ(
      debug::debug_string(OptimizerVerifiedRunOutcome{run_outcome::Aborted{}}),
      "Aborted { runtime_results: OptimizerRuntimeResults { debloat_results: [], application_diagnostics: [] } }");
  // Just the tail is compared, so the earlier fields can change freely, but observations must stay
  // the last one.
  EXPECT_TRUE(debug::debug_string(OptimizerVerifiedRunOutcome{run_outcome::Completed{}})
                  .ends_with("observations: VerificationObservations([]) }"));

  // The rows come from different types, so the table stores the finished text instead of the
  // value. The got member owns its string, while want points at a literal.
  struct Case {
    const char* name;
    std::string got;
    std::string_view want;
  };
  // The two checks differ in whether a state is demanded. Without one the form ends in "state:
  // None", with one in "state: Some(Running)".
  check::Service service_check{"wuauserv", OptimizerServiceStartupType::Disabled, std::nullopt};
  check::Service running_check{"wuauserv", OptimizerServiceStartupType::Auto, OptimizerServiceState::Running};
  // The name Service takes three shapes: a bare name as a target, start type and state as an
  // actual value, and name, type and optional state as a check. Bytes print as decimal numbers, so
  // 255 is not ff, and the path SYSTEM\Power doubles its backslash inside quotes.
  const Case cases[] = {
      {"service_target",
       debug::debug_string(OptimizerApplicationDiagnosticTarget{diagnostic_target::Service{"wuauserv"}}),
       R"(Service("wuauserv"))"},
      {"tweak_target",
       debug::debug_string(OptimizerApplicationDiagnosticTarget{diagnostic_target::Tweak{OptimizerTweak::Hibernation}}),
       "Tweak(Hibernation)"},
      {"operation_target",
       debug::debug_string(OptimizerApplicationDiagnosticTarget{
           diagnostic_target::Operation{OptimizerApplicationOperation::ScheduledTasks}}),
       "Operation(ScheduledTasks)"},
      {"dword_expected", debug::debug_string(ExpectedRegistryValue{expected_value::Present{registry_value::Dword{0}}}),
       "Present(Dword(0))"},
      {"absent", debug::debug_string(ExpectedRegistryValue{expected_value::Absent{}}), "Absent"},
      {"binary", debug::debug_string(RegistryValue{registry_value::Binary{{1, 0, 255}}}), "Binary([1, 0, 255])"},
      {"missing_value", debug::debug_string(VerificationActual{actual::Registry{}}), "Registry(None)"},
      {"task_state", debug::debug_string(VerificationActual{actual::Task{true}}), "Task(true)"},
      {"service_state",
       debug::debug_string(
           VerificationActual{actual::Service{OptimizerServiceStartupType::Manual, OptimizerServiceState::Running}}),
       "Service { startup_type: Manual, state: Running }"},
      {"check_without_state", debug::debug_string(VerificationCheck{service_check}),
       R"(Service { name: "wuauserv", startup_type: Disabled, state: None })"},
      {"check_with_state", debug::debug_string(VerificationCheck{running_check}),
       R"(Service { name: "wuauserv", startup_type: Auto, state: Some(Running) })"},
      {"registry_check",
       debug::debug_string(
           VerificationCheck{check::Registry{{RegistryHive::LocalMachine, R"(SYSTEM\Power)", "Hiber\"nate"},
                                             expected_value::Present{registry_value::Dword{0}}}}),
       R"(Registry { location: RegistryLocation { hive: LocalMachine, path: "SYSTEM\\Power", value_name: "Hiber\"nate" }, expected: Present(Dword(0)) })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace vexa::optimizer
