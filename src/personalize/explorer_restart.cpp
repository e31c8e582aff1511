#include "src/personalize/explorer_restart.h"

#include <thread>

#include <fmt/format.h>

#include "libs/platform/known_folders.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"

namespace vexa::app::personalize {
namespace {

std::optional<platform::WinPath> windows_folder(const platform::Platform& p) {
  if (!p.known_folders) return std::nullopt;
  auto folder = p.known_folders->get(platform::KnownFolder::Windows);
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace

std::expected<void, platform::WinError> restart_explorer(const platform::Platform& p,
                                                         const asio::any_io_executor& executor,
                                                         std::optional<std::uint32_t> session,
                                                         std::chrono::milliseconds settle) {
  auto own = p.processes->session_id(p.processes->current_process_id());
  if (!own) return std::unexpected(own.error());
  if (session && *session != *own) return {};
  const auto windows = windows_folder(p);

  if (windows) {
    platform::SpawnOptions kill;
    kill.image = *windows / "System32" / "taskkill.exe";
    kill.arguments = {"/F", "/FI", fmt::format("SESSION eq {}", *own), "/IM", "explorer.exe"};
    // Its output is dropped with its pipes (a line or two, never enough to fill one).
    kill.pipe_stdout = true;
    kill.pipe_stderr = true;
    // Its outcome is not looked at: Explorer is started below whatever taskkill did. Windows waits
    // without a limit; a day stands for that here.
    if (auto child = p.processes->spawn(executor, kill)) (void)(*child)->wait(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(settle);

  auto processes = p.processes->snapshot();
  if (!processes) return std::unexpected(processes.error());
  for (const auto& process : *processes) {
    if (!platform::iequals(process.exe_file, "explorer.exe")) continue;
    auto id = p.processes->session_id(process.pid);
    if (id && *id == *own) return {};
    if (!id && id.error().code != platform::win::kInvalidParameter) return std::unexpected(id.error());
  }
  if (windows) {
    platform::SpawnOptions start;
    start.image = *windows / "explorer.exe";
    (void)p.processes->spawn(executor, start);
  }
  return {};
}

}  // namespace vexa::app::personalize
