// tcptable.exe: the simulated part of the TCP table of VEXA_HOST_ROOT and the resets programs made.
//   tcptable.exe add STATE LOCAL_ADDRESS LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT PID
//                                 a row after the kernel's (STATE: the MIB_TCP_STATE number, 5 = established)
//   tcptable.exe resets           one JSON row per line: every connection reset with SetTcpEntry, in order
// Exit 0 on success; 1 with "tcptable.exe: error N" otherwise.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/tcp_table.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

constexpr std::string_view kUsage =
    "usage: tcptable.exe add STATE LOCAL_ADDRESS LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT PID\n"
    "       tcptable.exe resets\n";

int usage() {
  fmt::print(stderr, "{}", kUsage);
  return 1;
}

int report(const platform::WinResult<void>& r) {
  if (r) return 0;
  fmt::print(stderr, "tcptable.exe: error {}\n", r.error().code);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    fmt::print("{}", kUsage);
    return 0;
  }
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 1;
  }
  if (command == "resets" && argc == 2) {
    auto resets = host::read_tcp_resets(root);
    if (!resets) return report(std::unexpected(resets.error()));
    for (const auto& row : *resets) fmt::print("{}\n", host::tcp_row_json(row));
    return 0;
  }
  if (command == "add" && argc == 8) {
    auto local = platform::parse_ip_address(argv[3]);
    auto remote = platform::parse_ip_address(argv[5]);
    if (!local || !remote) return usage();
    platform::TcpRow row;
    row.state = static_cast<platform::TcpState>(std::strtoul(argv[2], nullptr, 10));
    row.local_address = *local;
    row.local_port = static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 10));
    row.remote_address = *remote;
    row.remote_port = static_cast<std::uint16_t>(std::strtoul(argv[6], nullptr, 10));
    row.owning_pid = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10));
    return report(host::sim_add_tcp_row(root, row));
  }
  return usage();
}
