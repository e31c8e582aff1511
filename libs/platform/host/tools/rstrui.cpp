// rstrui.exe: the stand-in for Windows' System Restore program. It appends one line to
// "<root>/system_restore/rstrui.log", "started" followed by its arguments (space-separated), and
// exits 0; the restore points themselves are the system restore facility's (host_system_restore.h).
//   rstrui.exe [ARGUMENTS]

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "libs/platform/host/host_root.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help") {
      fmt::print("usage: rstrui.exe [ARGUMENTS]: appends \"started ARGUMENTS\" to <root>/system_restore/rstrui.log\n");
      return 0;
    }
  const auto folder = vexa::platform::host::host_root() / "system_restore";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::ofstream log(folder / "rstrui.log", std::ios::app);
  std::string line = "started";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  log << line << "\n";
  return log ? 0 : 1;
}
