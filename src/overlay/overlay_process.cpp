#include "src/overlay/overlay_process.h"

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "src/pipe_handler/process_commands.h"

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

asio::awaitable<void> run_overlay_sidecar(std::shared_ptr<runtime::TaskHandle<OverlayLaunch>> launch,
                                          OverlayChannels channels, OverlaySidecarInputs in) {
  auto outcome = co_await launch->join();
  if (!outcome) {
    log::error(kTarget, "overlay startup task failed: {}", outcome.error().text);
    co_return;
  }
  if (auto* failed = std::get_if<OverlayLaunchFailed>(&*outcome)) {
    log::error(kTarget, "failed to start overlay: {}", failed->text);
    co_return;
  }
  if (std::holds_alternative<OverlaySkipped>(*outcome)) co_return;
  auto process = std::move(std::get<OverlayStarted>(*outcome).process);

  const auto app_token = in.server.app_token;
  auto sidecar_token = app_token.child();
  const auto executor = co_await asio::this_coro::executor;
  auto server = runtime::spawn(executor, overlay_connection_manager(std::move(channels), sidecar_token, in.server));
  if (process) {
    co_await sidecar_token.cancelled();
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
  auto served = co_await server.join();
  if (served && !*served) log::error(kTarget, "overlay pipe server failed: {}", served->error());
}

}  // namespace vexa::app
