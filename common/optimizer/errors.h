#pragma once
// Errors of the optimizer runner and their two printable forms: the message text the desktop and
// the logs show ("Disk cleanup failed: cleanmgr did not finish within 600 seconds"), and the
// diagnostic form the optimizer host writes when a run ends
// (`DiskCleanupFailed(CleanmgrTimedOut(600s))`). Also the system-file scan's wait result and the
// exit-status rule of the network reset. Built by the runner; plain values, any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/diagnostics/io_error.h"

namespace vexa::debug {
class DebugWriter;
}

namespace vexa::optimizer {

using diagnostics::IoError;
using diagnostics::WindowsError;

// A process's exit status: `ExitStatus(ExitStatus(2))` in the diagnostic form.
struct ExitStatus {
  std::uint32_t code = 0;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
void debug_text(debug::DebugWriter& w, const ExitStatus& s);
// "exit code: 2"; a code that is negative read as signed: "exit code: 0xc0000005".
[[nodiscard]] std::string exit_status_text(ExitStatus s);

struct DiskCleanupError {
  enum class Kind : std::uint8_t {
    Cancelled,
    Registry,  // io: configuring the cleanup profile in the registry
    NoHandlersSelected,
    CleanmgrSpawn,     // io: starting cleanmgr
    ProcessTree,       // windows: managing cleanmgr's process tree
    CleanmgrWait,      // io: waiting for cleanmgr
    CleanmgrTimedOut,  // timeout
    CleanmgrExit,      // exit
  };
  Kind kind = Kind::Cancelled;
  std::optional<IoError> io;
  std::optional<WindowsError> windows;
  std::chrono::nanoseconds timeout{};
  ExitStatus exit;

  [[nodiscard]] static DiskCleanupError cancelled() { return {Kind::Cancelled}; }
  [[nodiscard]] static DiskCleanupError registry(IoError e) { return {Kind::Registry, std::move(e)}; }
  [[nodiscard]] static DiskCleanupError no_handlers_selected() { return {Kind::NoHandlersSelected}; }
  [[nodiscard]] static DiskCleanupError cleanmgr_spawn(IoError e) { return {Kind::CleanmgrSpawn, std::move(e)}; }
  [[nodiscard]] static DiskCleanupError process_tree(WindowsError e) {
    return {Kind::ProcessTree, std::nullopt, std::move(e)};
  }
  [[nodiscard]] static DiskCleanupError cleanmgr_wait(IoError e) { return {Kind::CleanmgrWait, std::move(e)}; }
  [[nodiscard]] static DiskCleanupError cleanmgr_timed_out(std::chrono::nanoseconds after) {
    return {Kind::CleanmgrTimedOut, std::nullopt, std::nullopt, after};
  }
  [[nodiscard]] static DiskCleanupError cleanmgr_exit(ExitStatus status) {
    return {Kind::CleanmgrExit, std::nullopt, std::nullopt, {}, status};
  }

  friend bool operator==(const DiskCleanupError&, const DiskCleanupError&) = default;
};
// "cleanmgr did not finish within 600 seconds", ...
[[nodiscard]] std::string describe_disk_cleanup_error(const DiskCleanupError& e);
void debug_text(debug::DebugWriter& w, const DiskCleanupError& e);

struct OptimizerRunError {
  // Index order is fixed.
  enum class Kind : std::uint8_t {
    RestorePointUnavailable,
    TaskPanicked,
    Cancelled,
    DeleteTempFilesFailed,
    OneDriveRemovalFailed,
    InstallUpdatesFailed,
    DisableGameModeFailed,
    ResyncTimeFailed,
    NetworkAdminRequestFailed,
    WindowsCustomizeAdminFailed,
    DiskCleanupFailed,       // disk_cleanup
    FileVerificationFailed,  // io
  };
  Kind kind = Kind::Cancelled;
  std::string text;  // the text variants' payload
  std::optional<DiskCleanupError> disk_cleanup;
  std::optional<IoError> io;

  // One of the variants whose payload is a text.
  [[nodiscard]] static OptimizerRunError with_text(Kind kind, std::string text) { return {kind, std::move(text)}; }
  [[nodiscard]] static OptimizerRunError cancelled() { return {Kind::Cancelled}; }
  [[nodiscard]] static OptimizerRunError disk_cleanup_failed(DiskCleanupError e) {
    return {Kind::DiskCleanupFailed, {}, std::move(e)};
  }
  [[nodiscard]] static OptimizerRunError file_verification_failed(IoError e) {
    return {Kind::FileVerificationFailed, {}, std::nullopt, std::move(e)};
  }

  // "Restore point unavailable: ...", "Operation cancelled", "Disk cleanup failed: ...", ...
  [[nodiscard]] std::string message() const;

  friend bool operator==(const OptimizerRunError&, const OptimizerRunError&) = default;
};
void debug_text(debug::DebugWriter& w, const OptimizerRunError& e);

// The end of the loop that reads the system-file scan's output: "Finished" or "Stopped".
enum class SfcReadLoopEnd : std::uint8_t { Finished, Stopped };
[[nodiscard]] std::string_view sfc_read_loop_end_text(SfcReadLoopEnd end);

// Why waiting for the system-file scan's process failed (the scan runs under a pseudo console).
struct CommandWaitError {
  enum class Kind : std::uint8_t { Win, Timeout, WaitFailed, InputClosed };
  Kind kind = Kind::InputClosed;
  std::optional<WindowsError> windows;  // Win
  std::chrono::nanoseconds timeout{};   // Timeout
  std::uint32_t wait_result = 0;        // WaitFailed: the WAIT_EVENT value the wait returned

  friend bool operator==(const CommandWaitError&, const CommandWaitError&) = default;
};
void debug_text(debug::DebugWriter& w, const CommandWaitError& e);

// The scan's wait result: `Ok(())` or `Err(InputClosed)` in the diagnostic form.
using CommandWaitResult = std::expected<void, CommandWaitError>;

// Log texts of the system-file scan (target common::optimizer::run::platform_impl::commands).
inline constexpr std::string_view kSfcReadLoopExitedText = "sfc read loop exited: ";
inline constexpr std::string_view kSfcStoppedBeforeExitingText = "sfc stopped before exiting, r=";

// True exactly for the arguments "int", "ip", "reset" (compared exactly, case-sensitive): the one
// command of the network reset whose exit status 1 counts as success.
[[nodiscard]] bool is_int_ip_reset_args(std::span<const std::string> args);
// Whether a network-reset command succeeded: exit status 0, or netsh int ip reset exiting with 1.
[[nodiscard]] bool network_admin_command_succeeded(std::string_view program, std::span<const std::string> args,
                                                   std::uint32_t exit_status);

}  // namespace vexa::optimizer
