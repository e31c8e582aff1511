#pragma once
// The TCP table on this machine: rows from /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6) of this
// process's network namespace, in the kernel's order; the owning process of a row is the process
// holding the row's socket inode among its /proc/<pid>/fd links. Rows whose socket no readable
// process holds (time-wait rows, sockets of other users' processes when not root) have owner 0.
//
// The size a table needs is counted from the rows of the moment, with the Windows row sizes, so a
// table that gained rows between `required_size` and `read` fails with 122 as on Windows.
// Fault names: tcp_table.{size,read}.
//
// Thread-safe: holds nothing but the paths it reads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/platform/host/faults.h"
#include "libs/platform/tcp_table.h"

namespace vexa::platform::host {

// One table of /proc/net/tcp or /proc/net/tcp6 without owners: each row with its socket inode.
// Malformed lines are skipped. Exposed for tests.
struct ProcTcpRow {
  TcpRow row;
  std::uint64_t inode = 0;
};
[[nodiscard]] std::vector<ProcTcpRow> parse_proc_net_tcp(std::string_view text, AddressFamily family);

class HostTcpTable final : public TcpTable {
 public:
  // `root` for injected faults; `proc` is the /proc tree to read (a test may point it elsewhere).
  explicit HostTcpTable(std::filesystem::path root, std::filesystem::path proc = "/proc");
  WinResult<std::uint32_t> required_size(AddressFamily family) override;
  WinResult<std::vector<TcpRow>> read(AddressFamily family, std::uint32_t buffer_bytes) override;

 private:
  [[nodiscard]] std::vector<ProcTcpRow> proc_rows(AddressFamily family) const;

  FaultTable faults_;
  std::filesystem::path proc_;
};

[[nodiscard]] std::unique_ptr<TcpTable> make_tcp_table(const std::filesystem::path& root);

}  // namespace vexa::platform::host
