#pragma once
// The TCP table on this machine: rows from /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6) of this
// process's network namespace, in the kernel's order; the owning process of a row is the process
// holding the row's socket inode among its /proc/<pid>/fd links. Rows whose socket no readable
// process holds (time-wait rows, sockets of other users' processes when not root) have owner 0.
//
// The size a table needs is counted from the rows of the moment, with the Windows row sizes. Each
// reading takes the kernel's file whole, and the size query keeps the rows it counted: a `read`
// whose buffer no longer holds the table of the moment (a busy machine opens and closes
// connections between the two calls) answers with the rows the size query counted, one whole
// reading, rather than 122. Only a buffer too small for either answers 122.
// Rows a test adds (`sim_add_tcp_row`, "<root>/network/tcp_rows.json") follow the kernel's rows.
// SetTcpEntry never touches a real connection: a reset is recorded in
// "<root>/network/tcp_resets.txt" (a line a reset, appended: the endpoints as the kernel prints
// them, then the row as JSON, so that resetting every row of a busy machine's table one by one
// costs a line and a text search each) and hides the row (same addresses and ports) from later
// reads.
// Fault names: tcp_table.{size,read,set}.
//
// Thread-safe: holds the paths it reads and the last reading of the kernel's IPv4 table.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  WinResult<void> set_entry(const TcpRow& row) override;

 private:
  // The kernel's rows and the added ones, without the reset ones; owners not filled in yet.
  [[nodiscard]] std::vector<ProcTcpRow> proc_rows(AddressFamily family) const;
  // Whether the kernel's IPv4 table lists `row`'s connection. The table's text is read again only
  // after kKernelTableReuse: a caller that resets the rows of one read one by one (every row of a
  // busy machine) finds them all in one reading, as SetTcpEntry finds them on Windows.
  [[nodiscard]] bool kernel_lists(const TcpRow& row) const;

  static constexpr std::chrono::milliseconds kKernelTableReuse{250};

  std::filesystem::path root_;
  FaultTable faults_;
  std::filesystem::path proc_;
  // The rows the last size query of each family counted (IPv4, IPv6); the next read of that
  // family takes them when the table of the moment does not fit its buffer.
  mutable std::mutex sized_mu_;
  std::optional<std::vector<ProcTcpRow>> sized_rows_[2];
  mutable std::mutex kernel_mu_;
  mutable std::string kernel_text_;
  mutable std::optional<std::chrono::steady_clock::time_point> kernel_read_at_;
};

[[nodiscard]] std::unique_ptr<TcpTable> make_tcp_table(const std::filesystem::path& root);

// Test handles. A row that follows the kernel's (its owner as given); the connections reset so
// far, in order.
[[nodiscard]] WinResult<void> sim_add_tcp_row(const std::filesystem::path& root, const TcpRow& row);
[[nodiscard]] WinResult<std::vector<TcpRow>> read_tcp_resets(const std::filesystem::path& root);
// {"state":5,"local":"10.0.0.2","local_port":50000,"remote":"1.2.3.4","remote_port":443,"pid":42}
[[nodiscard]] std::string tcp_row_json(const TcpRow& row);

}  // namespace vexa::platform::host
