#include "src/commands/system_restart.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/child_output.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/app/app.h"
#include "src/app/command_group.h"

namespace vexa::app {
namespace {

std::string trimmed_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(vexa::text::trim_white_space(utf8_lossy(as_chars(bytes))));
}

asio::awaitable<std::expected<void, std::string>> run_one(platform::Processes& processes,
                                                          const ShutdownInvocation& invocation) {
  platform::SpawnOptions options;
  options.image = shutdown_tool_path(std::getenv("SystemRoot"));
  options.arguments = invocation.arguments;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  auto spawned = processes.spawn(co_await asio::this_coro::executor, options);
  if (!spawned) co_return std::unexpected("failed to run shutdown: " + platform::os_error_text(spawned.error()));
  const auto output = co_await platform::collect_child_output(**spawned, {});
  if (!output.exit_code)
    co_return std::unexpected("failed to run shutdown: " + platform::os_error_text(output.exit_code.error()));
  const std::uint32_t code = *output.exit_code;
  if (code == 0) co_return std::expected<void, std::string>{};
  if (code == platform::win::kNoShutdownInProgress && invocation.tolerates_no_shutdown_in_progress)
    co_return std::expected<void, std::string>{};
  co_return std::unexpected(fmt::format("shutdown exited with {}: {}", code, trimmed_text(output.err.bytes)));
}

asio::awaitable<void> answer(platform::Processes& processes, std::vector<ShutdownInvocation> invocations,
                             shell::Invocation inv) {
  auto result = co_await run_shutdown_exe(processes, std::move(invocations));
  if (result) {
    inv.resolve_null();
  } else {
    inv.reject(result.error());
  }
}

void run_command(shell::Invocation inv, std::vector<ShutdownInvocation> invocations) {
  auto app = shell::state_arg<AppServices>(inv, kAppField);
  if (!app) return inv.reject(app.error());
  (void)(*app)->runtime->spawn(answer(*(*app)->platform.processes, std::move(invocations), std::move(inv)));
}

}  // namespace

platform::WinPath shutdown_tool_path(const char* system_root) {
  std::string_view folder = "C:\\Windows";
  if (system_root != nullptr && is_utf8(system_root)) folder = system_root;
  return platform::WinPath(std::string(folder) + "\\System32\\shutdown.exe");
}

std::vector<ShutdownInvocation> restart_invocations(std::uint32_t delay_seconds) {
  return {{{"/a"}, true}, {{"/r", "/t", std::to_string(delay_seconds)}, false}};
}

std::vector<ShutdownInvocation> abort_invocations() { return {{{"/a"}, true}}; }

asio::awaitable<std::expected<void, std::string>> run_shutdown_exe(platform::Processes& processes,
                                                                   std::vector<ShutdownInvocation> invocations) {
  for (const auto& invocation : invocations) {
    if (auto ran = co_await run_one(processes, invocation); !ran) co_return ran;
  }
  co_return std::expected<void, std::string>{};
}

void restart_system_command(shell::Invocation inv) {
  auto delay = shell::arg<std::uint32_t>(inv, "delaySeconds");
  if (!delay) return inv.reject(delay.error());
  run_command(std::move(inv), restart_invocations(*delay));
}

void abort_system_restart_command(shell::Invocation inv) { run_command(std::move(inv), abort_invocations()); }

}  // namespace vexa::app
