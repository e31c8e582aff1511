// cleanmgr.exe: the stand-in for Windows' Disk Cleanup. With "/sagerun:N" it cleans what the
// profile selects: every file below C:\Windows\Temp is deleted, and when the root sets C:'s free
// space (host_environment.h, set_volume_space) the deleted bytes are added to it, so the freed
// space is exactly what was deleted. Then it plays the scenario a test wrote for it (CPU bursts,
// child processes, silence, exit codes; libs/platform/host/tool_scenario.h). Every run is recorded.

#include <filesystem>

#include "libs/platform/host/host_environment.h"
#include "libs/platform/host/tool_scenario.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace host = vexa::platform::host;
  return host::run_tool_scenario(
      "cleanmgr", argc, argv, [](const fs::path& root, const std::vector<std::string>& args) -> std::optional<int> {
        if (args.empty() || !args[0].starts_with("/sagerun:")) return std::nullopt;
        std::uint64_t freed = 0;
        std::error_code ec;
        const fs::path temp = root / "drives" / "C" / "Windows" / "Temp";
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(temp, ec))
          if (e.is_regular_file(ec)) files.push_back(e.path());
        for (const auto& f : files) {
          const auto size = fs::file_size(f, ec);
          if (!ec && fs::remove(f, ec)) freed += size;
        }
        if (auto space = host::volume_space_of_letter(root, 'C'))
          (void)host::set_volume_space(root, 'C', space->total_bytes, space->free_bytes + freed,
                                       space->total_free_bytes + freed);
        return std::nullopt;
      });
}
