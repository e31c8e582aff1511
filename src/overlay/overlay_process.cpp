#include "src/overlay/overlay_process.h"

#include <algorithm>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "src/app/process_commands.h"

namespace vexa::app {
namespace {
constexpr std::string_view kTarget = "VEXA::overlay::windows::sidecar";
}  // namespace

OverlayLaunch launch_overlay_process(const runtime::CancellationToken& token, const OverlayLaunchInputs& in) {
  if (token.is_cancelled()) return OverlaySkipped{};
  auto running = find_process_ids_by_exe_name(*in.processes, kOverlayExecutableName);
  if (!running) {
    log::warn(kTarget, "failed to stop previous overlay: {}", platform::os_error_text(running.error()));
  } else if (*running) {
    auto opened = in.processes->open(**running, platform::process_access::kTerminate);
    if (!opened) {
      log::warn(kTarget, "failed to stop previous overlay: {}", platform::os_error_text(opened.error()));
    } else if (auto ended = (*opened)->terminate(0); !ended) {
      log::warn(kTarget, "failed to stop previous overlay: {}", platform::os_error_text(ended.error()));
    }
  }
  if (token.is_cancelled()) return OverlaySkipped{};
  auto own = in.processes->current_executable();
  if (!own) return OverlayLaunchFailed{platform::os_error_text(own.error())};
  auto folder = own->parent();
  if (!folder) return OverlayLaunchFailed{platform::os_error_text(platform::WinError{2})};
  const platform::WinPath program = *folder / kOverlayExecutableName;
  if (in.com) {
    if (auto com = in.com->initialize(platform::ComApartment::ApartmentThreaded); !com)
      return OverlayLaunchFailed{platform::hresult_debug_text(com.error().code)};
  }
  auto started = in.shell->shell_execute_process("open", program, "", kShowMinimized);
  if (in.com) in.com->uninitialize();
  if (!started) return OverlayLaunchFailed{platform::os_error_text(started.error())};
  return OverlayStarted{std::move(*started)};
}

std::expected<void, std::string> stop_previous_overlay(platform::ProcessHandle& process,
                                                       OverlayStopDurations durations) {
  auto exited = process.wait(durations.exit_wait);
  if (!exited) return std::unexpected(platform::os_error_text(exited.error()));
  if (*exited) return {};
  auto terminated = process.terminate(0);
  auto after = process.wait(durations.terminate_wait);
  if (!after) return std::unexpected(platform::os_error_text(after.error()));
  if (*after) return {};
  if (!terminated) return std::unexpected(platform::os_error_text(terminated.error()));
  return std::unexpected(std::string("overlay process did not exit after termination"));
}

std::chrono::milliseconds overlay_restart_backoff(std::uint32_t consecutive, const OverlayRestartDurations& durations) {
  const auto shift = std::min<std::uint32_t>(consecutive, 16);
  const auto pause = durations.backoff_base * (std::int64_t{1} << shift);
  return std::min(pause, durations.backoff_cap);
}

namespace {

// The process a launch started (null when there is none); `failed` tells a failed launch.
std::unique_ptr<platform::ProcessHandle> started_process(runtime::TaskResult<OverlayLaunch>& outcome, bool& failed,
                                                         bool& skipped) {
  failed = false;
  skipped = false;
  if (!outcome) {
    log::error(kTarget, "overlay startup task failed: {}", outcome.error().text);
    failed = true;
    return nullptr;
  }
  if (auto* launch_failed = std::get_if<OverlayLaunchFailed>(&*outcome)) {
    log::error(kTarget, "failed to start overlay: {}", launch_failed->text);
    failed = true;
    return nullptr;
  }
  if (std::holds_alternative<OverlaySkipped>(*outcome)) {
    skipped = true;
    return nullptr;
  }
  return std::move(std::get<OverlayStarted>(*outcome).process);
}

// Whether the process has ended; an unreadable one counts as running.
bool has_ended(platform::ProcessHandle& process) {
  auto ended = process.wait(std::chrono::milliseconds(0));
  return ended && *ended;
}

}  // namespace

asio::awaitable<void> run_overlay_sidecar(std::shared_ptr<runtime::TaskHandle<OverlayLaunch>> launch,
                                          OverlayChannels channels, OverlaySidecarInputs in) {
  auto outcome = co_await launch->join();
  bool failed = false;
  bool skipped = false;
  auto process = started_process(outcome, failed, skipped);
  if (skipped) co_return;

  const auto app_token = in.server.app_token;
  auto sidecar_token = app_token.child();
  const auto executor = co_await asio::this_coro::executor;
  auto server = runtime::spawn(executor, overlay_connection_manager(std::move(channels), sidecar_token, in.server));
  auto& clock = *in.clock;
  // Sleeps `pause` of the sidecar's clock; false once the sidecar is stopped.
  auto pause_for = [&](std::chrono::milliseconds pause) -> asio::awaitable<bool> {
    auto woken = co_await runtime::select(sidecar_token.on_cancelled(), clock.after(pause));
    co_return woken.index() == 1 && !sidecar_token.is_cancelled();
  };

  std::uint32_t consecutive = 0;
  auto started_at = clock.now();
  while (!sidecar_token.is_cancelled()) {
    if (process) {
      // The wait is on the process itself: the sidecar wakes at its end, not every poll.
      auto ended = co_await runtime::select(sidecar_token.on_cancelled(),
                                            runtime::on_complete(process->ended(in.restart.exit_poll)));
      if (ended.index() == 0 || sidecar_token.is_cancelled()) break;
      bool stopped = false;
      // A process that could not be waited on is asked again, as one that is unreadable runs.
      if (!std::get<1>(ended)) {
        while (!has_ended(*process)) {
          if (!co_await pause_for(in.restart.exit_poll)) {
            stopped = true;
            break;
          }
        }
      }
      if (stopped) break;
      const auto code = process->exit_code();
      log::warn(kTarget, "overlay program exited (code {})", code ? static_cast<std::int64_t>(*code) : -1);
      process.reset();
      if (clock.now() - started_at >= in.restart.stable_run) consecutive = 0;
    } else if (!failed || !in.relaunch) {
      // Nothing to watch (the shell named no process) or nothing to start it with.
      co_await sidecar_token.cancelled();
      break;
    }
    if (!in.relaunch) {
      co_await sidecar_token.cancelled();
      break;
    }
    const auto pause = overlay_restart_backoff(consecutive, in.restart);
    log::info(kTarget, "restarting overlay in {} ms", pause.count());
    if (!co_await pause_for(pause)) break;
    // Another overlay program of this installation is being served: it is the overlay now.
    bool stopped = false;
    while (in.server.link && in.server.link->connected()) {
      if (!co_await pause_for(in.restart.exit_poll)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    ++consecutive;
    auto again = in.relaunch();
    auto relaunched = co_await again.join();
    started_at = clock.now();
    process = started_process(relaunched, failed, skipped);
    if (skipped) break;
    if (process) log::info(kTarget, "overlay restarted");
  }

  if (process) {
    std::shared_ptr<platform::ProcessHandle> held(std::move(process));
    const auto stop = in.stop;
    auto stopping = in.run_blocking([held, stop] { return stop_previous_overlay(*held, stop); });
    auto stopped = co_await stopping.join();
    if (!stopped) {
      log::error(kTarget, "overlay shutdown task failed: {}", stopped.error().text);
    } else if (!*stopped) {
      log::error(kTarget, "failed to stop overlay: {}", stopped->error());
    }
  }
  sidecar_token.cancel();
  auto served = co_await server.join();
  if (served && !*served) log::error(kTarget, "overlay pipe server failed: {}", served->error());
}

}  // namespace vexa::app
