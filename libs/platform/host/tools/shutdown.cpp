// shutdown.exe: the stand-in for Windows' tool, as far as the programs use it: schedules a restart
// and calls it off, keeping the pending restart under VEXA_HOST_ROOT (it never touches the
// Linux machine itself). The host's processes run it for C:\Windows\System32\shutdown.exe.
//   shutdown.exe /r [/t SECONDS]   schedule a restart (default 30 s, at most 315360000)
//   shutdown.exe /s [/t SECONDS]   the same for a shutdown
//   shutdown.exe /a                 call off the pending one
// With the product installed (VEXAService registered) a scheduled restart or shutdown is carried
// out when it falls due (machine_restart.h): the tool leaves itself behind as the waiter,
// "shutdown.exe --when-due", which ends when the restart is called off or replaced.
// Options take '/' or '-' in any case. A failure prints the system's message and its number,
// "A system shutdown has already been scheduled.(1190)", on standard error and exits with that
// number (1116 for /a with nothing pending). Faults "shutdown.restart", "shutdown.abort" make the
// step fail with their code.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/exit_codes.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/machine_restart.h"
#include "libs/platform/host/pending_shutdown.h"
#include "libs/platform/win_error.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

constexpr std::uint32_t kDefaultDelay = 30;
constexpr std::uint32_t kLargestDelay = 315'360'000;  // ten years

std::string option(std::string_view arg) {
  std::string out;
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return out;
  for (char c : arg.substr(1)) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

[[noreturn]] void fail(const std::filesystem::path& root, std::uint32_t code) {
  fmt::print(stderr, "{}({})\n", platform::message_text(code), code);
  host::exit_with_code(root, code);
}

// Leaves the waiter behind in a session of its own; it outlives this tool.
void leave_waiter(const std::filesystem::path& root) {
  if (!host::carries_out_restarts(root)) return;
  std::error_code ec;
  host::HostSpawn spawn;
  spawn.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  spawn.arguments = {"--when-due"};
  spawn.new_session = true;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int& fd : spawn.std_fds) fd = null_fd;
  (void)host::spawn_host_process(spawn);
  if (null_fd >= 0) ::close(null_fd);
}

}  // namespace

int main(int argc, char** argv) {
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 1;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--when-due") {
    if (auto pending = host::read_pending_shutdown(root)) host::carry_out_when_due(root, *pending);
    return 0;
  }
  std::optional<std::string> action;  // "r", "s" or "a"
  std::optional<std::uint32_t> delay;
  for (int i = 1; i < argc; ++i) {
    const std::string o = option(argv[i]);
    if (o == "r" || o == "s" || o == "a") {
      if (action) fail(root, platform::win::kInvalidParameter);
      action = o;
    } else if (o == "t" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      std::uint32_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || value > kLargestDelay)
        fail(root, platform::win::kInvalidParameter);
      delay = value;
    } else {
      fmt::print(stderr, "usage: shutdown.exe /r|/s [/t SECONDS] | /a\n");
      fail(root, platform::win::kInvalidParameter);
    }
  }
  if (!action || (*action == "a" && delay)) fail(root, platform::win::kInvalidParameter);

  const host::FaultTable faults(root);
  if (*action == "a") {
    if (auto fault = faults.take("shutdown", "abort")) fail(root, fault->code);
    if (!host::clear_pending_shutdown(root)) fail(root, platform::win::kNoShutdownInProgress);
    return 0;
  }
  if (auto fault = faults.take("shutdown", "restart")) fail(root, fault->code);
  if (host::read_pending_shutdown(root)) fail(root, platform::win::kShutdownIsScheduled);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::uint32_t seconds = delay.value_or(kDefaultDelay);
  const host::PendingShutdown pending{*action == "r" ? "restart" : "shutdown", seconds, now + seconds};
  if (!host::write_pending_shutdown(root, pending)) fail(root, platform::win::kAccessDenied);
  leave_waiter(root);
  return 0;
}
