#pragma once
// A timed restart of Windows and calling it off, for optimisations that need one: the front-end
// commands `restart_system` {delaySeconds} and `abort_system_restart`, carried out by the system's
// shutdown.exe. The program keeps no state of its own: Windows holds the pending restart, which
// outlives the program.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"
#include "libs/shell/invocation.h"

namespace vexa::app {

struct ShutdownInvocation {
  std::vector<std::string> arguments;
  bool tolerates_no_shutdown_in_progress = false;  // exit code 1116 of "/a" is no failure
};

// "<SystemRoot>\System32\shutdown.exe"; "C:\Windows" stands in for a missing SystemRoot or one
// that is not UTF-8. `system_root` is the variable's value (null when unset).
[[nodiscard]] platform::WinPath shutdown_tool_path(const char* system_root);

// "/a" (1116 tolerated), then "/r" "/t" <delay>: a new delay replaces a pending restart's.
[[nodiscard]] std::vector<ShutdownInvocation> restart_invocations(std::uint32_t delay_seconds);
// "/a", 1116 tolerated.
[[nodiscard]] std::vector<ShutdownInvocation> abort_invocations();

// Runs the invocations in order, each to its exit, until one fails: "failed to run shutdown: "
// and the system's error when it cannot be started, "shutdown exited with <code>: <its standard
// error, trimmed>" for an exit code other than 0 (and other than a tolerated 1116).
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> run_shutdown_exe(
    platform::Processes& processes, std::vector<ShutdownInvocation> invocations);

void restart_system_command(shell::Invocation inv);
void abort_system_restart_command(shell::Invocation inv);

}  // namespace vexa::app
