/*
 * Turns the optimizer's error values into text, in two forms that share the same structs:
 * sentences for people and nested name(payload) output sent to a DebugWriter. An OptimizerRunError
 * first picks its name or message prefix from one table, then appends its payload, which for a
 * disk cleanup failure comes from the disk cleanup functions and for an exit code from the
 * ExitStatus ones. Payload optionals are tested before use, so an error built without its payload
 * still prints. The last two functions stand apart: they decide whether a network command's exit
 * status counts as success.
 */
#include "common/optimizer/errors.h"

#include <chrono>

#include <fmt/core.h>

#include "libs/runtime/debug_text.h"

namespace vexa::optimizer {

void debug_text(debug::DebugWriter& w, const ExitStatus& s) {
  w.tuple("ExitStatus")
      .field(debug::rendered([&](debug::DebugWriter& inner) { inner.tuple("ExitStatus").field(s.code).finish(); }))
      .finish();
}

std::string exit_status_text(ExitStatus s) {
  // Exit codes such as NTSTATUS values read as negative numbers; those are shown in hexadecimal.
  if (static_cast<std::int32_t>(s.code) >= 0) return fmt::format("exit code: {}", s.code);
  // The code is formatted as unsigned, so no minus sign appears: 3221225477 is negative when read
  // as signed 32-bit and prints as 0xc0000005.
  return fmt::format("exit code: {:#x}", s.code);
}

std::string describe_disk_cleanup_error(const DiskCleanupError& e) {
  using Kind = DiskCleanupError::Kind;
  // An absent io gives an empty string, so the sentence then ends after its colon and the empty
  // optional is not dereferenced.
  const auto io_text = [&] { return e.io ? e.io->text() : std::string(); };
  switch (e.kind) {
    case Kind::Cancelled: return "disk cleanup was cancelled";
    case Kind::Registry: return "failed to configure the Disk Cleanup profile: " + io_text();
    case Kind::NoHandlersSelected: return "no Disk Cleanup handlers are registered for the VEXA profile";
    case Kind::CleanmgrSpawn: return "failed to start cleanmgr: " + io_text();
    case Kind::ProcessTree:
      return "failed to manage the cleanmgr process tree: " + (e.windows ? e.windows->text() : std::string());
    case Kind::CleanmgrWait: return "failed while waiting for cleanmgr: " + io_text();
    case Kind::CleanmgrTimedOut:
      // The cast drops fractions of a second: a timeout of 1500 ms reads "within 1 seconds".
      return fmt::format("cleanmgr did not finish within {} seconds",
                         std::chrono::duration_cast<std::chrono::seconds>(e.timeout).count());
    case Kind::CleanmgrExit: return "cleanmgr returned " + exit_status_text(e.exit);
  }
  // Reached only when kind holds a value outside the enumerators, since each case above returns.
  return "disk cleanup failed";
}

void debug_text(debug::DebugWriter& w, const DiskCleanupError& e) {
  using Kind = DiskCleanupError::Kind;
  // Shared by the three kinds that carry io; without one the tuple is closed with no field.
  const auto io = [&](std::string_view name) {
    auto t = w.tuple(name);
    if (e.io) t.field(*e.io);
    t.finish();
  };
  switch (e.kind) {
    case Kind::Cancelled: w.raw("Cancelled"); return;
    case Kind::Registry: io("Registry"); return;
    case Kind::NoHandlersSelected: w.raw("NoHandlersSelected"); return;
    case Kind::CleanmgrSpawn: io("CleanmgrSpawn"); return;
    case Kind::ProcessTree: {
      auto t = w.tuple("ProcessTree");
      if (e.windows) t.field(*e.windows);
      t.finish();
      return;
    }
    case Kind::CleanmgrWait: io("CleanmgrWait"); return;
    // The full nanosecond duration goes to the writer here, while the sentence form cuts it to
    // whole seconds.
    case Kind::CleanmgrTimedOut: w.tuple("CleanmgrTimedOut").field(e.timeout).finish(); return;
    case Kind::CleanmgrExit: w.tuple("CleanmgrExit").field(e.exit).finish(); return;
  }
}

namespace {

// Both views point at string literals, so they stay valid for the whole run of the program.
struct RunErrorNames {
  std::string_view name;
  std::string_view message_prefix;
};

// By index of OptimizerRunError::Kind.
constexpr RunErrorNames kRunErrorNames[] = {
    {"RestorePointUnavailable", "Restore point unavailable: "},
    {"TaskPanicked", "Task panicked: "},
    {"Cancelled", "Operation cancelled"},
    {"DeleteTempFilesFailed", "Failed to delete temp files: "},
    {"OneDriveRemovalFailed", "Failed to remove OneDrive: "},
    {"InstallUpdatesFailed", "Failed to install updates: "},
    {"DisableGameModeFailed", "Failed to disable game mode: "},
    {"ResyncTimeFailed", "Failed to resync system time: "},
    {"NetworkAdminRequestFailed", "Failed to execute network admin request: "},
    {"WindowsCustomizeAdminFailed", "Failed to apply Windows customization: "},
    {"DiskCleanupFailed", "Disk cleanup failed: "},
    {"FileVerificationFailed", "System File Checker failed: "},
};

// The index is not checked against the table, so a new Kind needs its row at the same position.
// For example, Cancelled has value 2 and DiskCleanupFailed value 10, and their rows are the third
// and the eleventh.
const RunErrorNames& names_of(OptimizerRunError::Kind kind) { return kRunErrorNames[static_cast<std::size_t>(kind)]; }

}  // namespace

// The prefix already carries its separator, so payloads are appended as they are: a cleanmgr exit
// code of 2 gives "Disk cleanup failed: cleanmgr returned exit code: 2".
std::string OptimizerRunError::message() const {
  const auto& names = names_of(kind);
  std::string out(names.message_prefix);
  switch (kind) {
    case Kind::Cancelled: break;
    case Kind::DiskCleanupFailed:
      if (disk_cleanup) out += describe_disk_cleanup_error(*disk_cleanup);
      break;
    case Kind::FileVerificationFailed:
      if (io) out += io->text();
      break;
    // The nine text kinds end up here. A new Kind with another payload needs its own case, or its
    // message will show only the prefix and whatever text holds.
    default: out += text; break;
  }
  return out;
}

void debug_text(debug::DebugWriter& w, const OptimizerRunError& e) {
  using Kind = OptimizerRunError::Kind;
  const auto name = names_of(e.kind).name;
  if (e.kind == Kind::Cancelled) {
    w.raw(name);
    return;
  }
  auto t = w.tuple(name);
  // This split of payloads has to match the one in message(): two kinds with an optional struct,
  // Cancelled with none, the rest with text.
  if (e.kind == Kind::DiskCleanupFailed) {
    if (e.disk_cleanup) t.field(*e.disk_cleanup);
  } else if (e.kind == Kind::FileVerificationFailed) {
    if (e.io) t.field(*e.io);
  } else {
    t.field(e.text);
  }
  t.finish();
}

std::string_view sfc_read_loop_end_text(SfcReadLoopEnd end) {
  // A value other than Finished reads as "Stopped".
  return end == SfcReadLoopEnd::Finished ? "Finished" : "Stopped";
}

void debug_text(debug::DebugWriter& w, const CommandWaitError& e) {
  using Kind = CommandWaitError::Kind;
  switch (e.kind) {
    case Kind::Win: {
      auto t = w.tuple("Win");
      if (e.windows) t.field(*e.windows);
      t.finish();
      return;
    }
    case Kind::Timeout: w.tuple("Timeout").field(e.timeout).finish(); return;
    case Kind::WaitFailed:
      // The raw wait value is wrapped in a second tuple, so a result of 258 prints as
      // WaitFailed(WAIT_EVENT(258)).
      w.tuple("WaitFailed")
          .field(debug::rendered(
              [&](debug::DebugWriter& inner) { inner.tuple("WAIT_EVENT").field(e.wait_result).finish(); }))
          .finish();
      return;
    case Kind::InputClosed: w.raw("InputClosed"); return;
  }
}

bool is_int_ip_reset_args(std::span<const std::string> args) {
  // The size test comes first and keeps the three index accesses in range; a fourth argument makes
  // the result false.
  return args.size() == 3 && args[0] == "int" && args[1] == "ip" && args[2] == "reset";
}

bool network_admin_command_succeeded(std::string_view program, std::span<const std::string> args,
                                     std::uint32_t exit_status) {
  if (exit_status == 0) return true;
  // Exit status 1 is accepted only with the program name exactly "netsh" and those exact
  // arguments; the same status from another command is a failure.
  return exit_status == 1 && program == "netsh" && is_int_ip_reset_args(args);
}

}  // namespace vexa::optimizer
