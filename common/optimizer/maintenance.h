#pragma once
// The optimizer's time resync: W32Time brought to running (started when it was stopped, a
// disabled one only for this start), `w32tm /resync` run, with `/resync /rediscover` and two
// diagnostic queries when the first attempt fails, and a service this operation started stopped
// again. Blocking; one blocking-pool thread for the whole run. Log target
// common::optimizer::run::platform_impl::maintenance.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/errors.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_environment.h"

namespace vexa::optimizer {

inline constexpr std::string_view kMaintenanceLogTarget = "common::optimizer::run::platform_impl::maintenance";
inline constexpr std::string_view kTimeServiceName = "W32Time";

struct ResyncDurations {
  std::chrono::milliseconds state_poll{250};
  std::chrono::milliseconds state_limit{15000};
};

struct TimeResyncTools {
  std::shared_ptr<platform::ServiceControlManager> scm;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::SystemEnvironment> environment;
  ResyncDurations durations;
};

// One finished run of a tool.
struct CommandOutput {
  std::int32_t exit_code = 0;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> err;
};

// "exit_code=Some(1), stdout=<text>, stderr=<empty>": each stream decoded, trimmed, or "<empty>".
[[nodiscard]] std::string describe_command_output(const CommandOutput& output);
// "stopped", "start_pending", "stop_pending", "running", else "other".
[[nodiscard]] std::string_view service_state_word(std::uint32_t state);

// Runs `image` with `args` to its end on the calling thread, both outputs captured; fails only
// when it cannot be started or its end cannot be read.
[[nodiscard]] std::expected<CommandOutput, diagnostics::IoError> run_program_to_end(platform::Processes& processes,
                                                                                    const platform::WinPath& image,
                                                                                    std::span<const std::string> args);

// %SystemRoot%\System32\w32tm.exe (C:\Windows when the variable is not set).
[[nodiscard]] platform::WinPath w32tm_path(platform::SystemEnvironment& environment);
// Runs w32tm with `args` to its end, output captured; fails only when it cannot be started.
[[nodiscard]] std::expected<CommandOutput, diagnostics::IoError> run_w32tm(const TimeResyncTools& tools,
                                                                           std::span<const std::string> args);
// Polls W32Time every `state_poll` until it is in `state`; E_FAIL with the time-out text after
// `state_limit`, or the query's error.
[[nodiscard]] std::expected<void, diagnostics::WindowsError> wait_for_w32time_state(const TimeResyncTools& tools,
                                                                                    std::uint32_t state);

[[nodiscard]] std::expected<void, OptimizerRunError> resync_time(const TimeResyncTools& tools);

}  // namespace vexa::optimizer
