// taskkill.exe: the stand-in for Windows' tool, as far as the programs use it: ends the processes
// of an image name, optionally only those of one Windows session, acting on this machine's real
// processes through the host's process facility (a process's session is its account's, see
// host_processes.h).
//   taskkill.exe /F [/FI "SESSION eq N"] /IM NAME
// The image name compares without regard to ASCII case. Prints one line per ended process,
// "SUCCESS: The process "NAME" with PID N has been terminated.", and exits 0; with no match it
// prints "INFO: No tasks running with the specified criteria." and exits 128. Wrong arguments:
// "ERROR: Invalid argument/option." on standard error and exit 1.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

std::string lower(std::string_view s) { return platform::ascii_lower(s); }

int usage_error() {
  fmt::print(stderr, "ERROR: Invalid argument/option.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> image;
  std::optional<std::uint32_t> session;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = lower(argv[i]);
    if (arg == "--help") {
      fmt::print("taskkill.exe /F [/FI \"SESSION eq N\"] /IM NAME: ends the processes of an image name\n");
      return 0;
    }
    if (arg == "/f") continue;
    if (arg == "/im" && i + 1 < argc) {
      image = argv[++i];
    } else if (arg == "/fi" && i + 1 < argc) {
      const std::string filter = lower(argv[++i]);
      constexpr std::string_view kSession = "session eq ";
      if (!filter.starts_with(kSession)) return usage_error();
      std::uint32_t n = 0;
      const auto digits = std::string_view(filter).substr(kSession.size());
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec != std::errc() || end != digits.data() + digits.size()) return usage_error();
      session = n;
    } else {
      return usage_error();
    }
  }
  if (!image) return usage_error();
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 1;
  }
  auto processes = host::make_processes(root);
  auto snapshot = processes->snapshot();
  if (!snapshot) return usage_error();
  int ended = 0;
  for (const auto& entry : *snapshot) {
    if (!platform::iequals(entry.exe_file, *image) || entry.pid == processes->current_process_id()) continue;
    if (session) {
      auto in = processes->session_id(entry.pid);
      if (!in || *in != *session) continue;
    }
    auto handle = processes->open(entry.pid, platform::process_access::kTerminate);
    if (!handle || !(*handle)->terminate(1)) continue;
    fmt::print("SUCCESS: The process \"{}\" with PID {} has been terminated.\n", entry.exe_file, entry.pid);
    ++ended;
  }
  if (ended == 0) {
    fmt::print("INFO: No tasks running with the specified criteria.\n");
    return 128;
  }
  return 0;
}
