// logman.exe: the stand-in for Windows' tool, as far as tests use it: stops an event-tracing
// session by name, also one another program started. Acts on VEXA_HOST_ROOT.
//   logman.exe stop NAME -ets
// Prints "The command completed successfully." and exits 0, or prints the Windows error number
// ("Error: 4201") and exits 1.

#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/host_event_tracing.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/utf16.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "stop" || std::string_view(argv[3]) != "-ets") {
    fmt::print(stderr, "usage: logman.exe stop NAME -ets\n");
    return 1;
  }
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print("Error: no host root at {}\n", root.string());
    return 1;
  }
  host::HostEventTracing tracing(root, host::ProcessFeedOptions{.real_processes = false});
  const std::u16string name = platform::utf8_to_utf16(argv[2]);
  std::vector<std::uint8_t> properties(platform::trace_properties::kRecordBytes + (name.size() + 1) * 2, 0);
  const std::uint32_t status = tracing.control_trace(0, name, properties, platform::kEventTraceControlStop);
  if (status != 0) {
    fmt::print("Error: {}\n", status);
    return 1;
  }
  fmt::print("The command completed successfully.\n");
  return 0;
}
