#pragma once
// The lifetime of the overlay program: `launch_overlay_process` ends a left-over overlay process
// and starts "vexa_overlay.exe" from the desktop program's own folder through the shell;
// `run_overlay_sidecar` waits for that launch, then serves the overlay pipe for the rest of the
// run and, once the application token is cancelled, gives the started overlay 300 ms to leave by
// itself before it is terminated and awaited 1000 ms more (`stop_previous_overlay`).
//
// An overlay program that ends (or a launch that fails) is started again after a back-off,
// min(base x 2^n, cap) for the n-th consecutive restart; a program that ran for `stable_run`
// before it ended starts the series again. No program is started while another overlay program
// is being served: the sidecar waits for that one to go.
//
// The launch and the stop run on blocking-pool threads (process snapshot, shell start, waits);
// the sidecar is one task on the runtime and owns the process handle until the stop takes it.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "libs/platform/com.h"
#include "libs/platform/processes.h"
#include "libs/platform/shell_settings.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "src/overlay/overlay_pipe_server.h"

namespace vexa::app {

inline constexpr std::chrono::milliseconds kOverlayExitWait{300};
inline constexpr std::chrono::milliseconds kOverlayTerminateWait{1000};
inline constexpr std::int32_t kShowMinimized = 2;  // SW_SHOWMINIMIZED

struct OverlayStarted {
  std::unique_ptr<platform::ProcessHandle> process;  // null: the shell reported no process
};
struct OverlaySkipped {};
struct OverlayLaunchFailed {
  std::string text;
};
using OverlayLaunch = std::variant<OverlayStarted, OverlaySkipped, OverlayLaunchFailed>;

struct OverlayLaunchInputs {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::ShellSettings> shell;
  std::shared_ptr<platform::Com> com;
};

// Blocking.
[[nodiscard]] OverlayLaunch launch_overlay_process(const runtime::CancellationToken& token,
                                                   const OverlayLaunchInputs& in);

struct OverlayStopDurations {
  std::chrono::milliseconds exit_wait = kOverlayExitWait;
  std::chrono::milliseconds terminate_wait = kOverlayTerminateWait;
};
// Blocking: waits `exit_wait` for the process to leave, then terminates it and waits
// `terminate_wait` more. The caller closes the handle afterwards.
[[nodiscard]] std::expected<void, std::string> stop_previous_overlay(platform::ProcessHandle& process,
                                                                     OverlayStopDurations durations = {});

struct OverlayRestartDurations {
  std::chrono::milliseconds backoff_base{1000};
  std::chrono::milliseconds backoff_cap{60000};
  std::chrono::milliseconds stable_run{60000};
  // How often the sidecar looks whether the started program still runs, for a process it cannot
  // wait on (it waits on the process itself otherwise).
  std::chrono::milliseconds exit_poll{250};
};

// The pause before the restart that follows `consecutive` earlier ones: min(base x 2^n, cap).
[[nodiscard]] std::chrono::milliseconds overlay_restart_backoff(std::uint32_t consecutive,
                                                                const OverlayRestartDurations& durations);

// Every duration of overlay control, for the set-up to pass on (end-to-end runs shorten them).
struct OverlayDurations {
  std::chrono::milliseconds handshake_deadline = kOverlayHandshakeDeadline;
  std::chrono::milliseconds stop_grace = kOverlayStopGrace;
  std::chrono::milliseconds hotkey_resolve_interval = kHotkeyResolveInterval;
  std::chrono::milliseconds command_deadline = kOverlayCommandDeadline;
  OverlayStopDurations stop;
  OverlayRestartDurations restart;
};

struct OverlaySidecarInputs {
  OverlayServerInputs server;
  OverlayStopDurations stop;
  OverlayRestartDurations restart;
  // Starts the overlay program again on the blocking pool (null: never restarted).
  std::function<runtime::TaskHandle<OverlayLaunch>()> relaunch;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  // Runs blocking work on the blocking pool.
  std::function<runtime::TaskHandle<std::expected<void, std::string>>(
      std::function<std::expected<void, std::string>()>)>
      run_blocking;
};

[[nodiscard]] asio::awaitable<void> run_overlay_sidecar(std::shared_ptr<runtime::TaskHandle<OverlayLaunch>> launch,
                                                        OverlayChannels channels, OverlaySidecarInputs in);

}  // namespace vexa::app
