#pragma once
// The two argument modes of VEXA.exe, decided before anything else runs (no log, no TLS, no
// single-instance check): picture-in-picture helper processes that do one job and exit.
//
//   VEXA.exe --pip-watchdog <pid>         wait on that process (the watchdog), exit 0
//   VEXA.exe --pip-watchdog-launch <pid>  start a copy with "--pip-watchdog <pid>", exit 0 (1 on failure)
//
// Only arguments 1 and 2 are looked at; a second argument that is not a process id, or any other
// first argument, is a normal start.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/processes.h"
#include "libs/platform/top_level_windows.h"

namespace vexa::app {

inline constexpr std::string_view kPipWatchdogFlag = "--pip-watchdog";
inline constexpr std::string_view kPipWatchdogLaunchFlag = "--pip-watchdog-launch";

// An optional "+", then one or more ASCII digits, at most 4294967295; anything else is nullopt.
[[nodiscard]] std::optional<std::uint32_t> parse_process_id(std::string_view text);

enum class ArgumentMode : std::uint8_t { Normal, PipWatchdog, PipWatchdogLaunch };
struct ModeDecision {
  ArgumentMode mode = ArgumentMode::Normal;
  std::uint32_t pid = 0;
};
[[nodiscard]] ModeDecision decide_mode(std::span<const std::string> args);

// The picture-in-picture watchdog of a process (opened for waiting only) reading standard input.
// Exit code 0 in every case (also when the process cannot be opened).
[[nodiscard]] int run_pip_watchdog_mode(platform::Processes& processes,
                                        std::shared_ptr<platform::TopLevelWindows> windows, std::uint32_t pid);
// Starts this program again with "--pip-watchdog <pid>" (standard input inherited) without
// waiting for it: 0 when started, 1 when the own path or the start failed.
[[nodiscard]] int run_pip_watchdog_launch_mode(platform::Processes& processes, std::uint32_t pid);

}  // namespace vexa::app
