#pragma once
// TCP table: the machine's TCP connections with their owning processes, as IP Helper's
// GetExtendedTcpTable gives them for the table class TCP_TABLE_OWNER_PID_ALL (every state,
// listening rows included, unsorted).
//
// The Windows call is made twice: once without a buffer, which fails with ERROR_INSUFFICIENT_BUFFER
// (122) and the size the table needs now, and once with a buffer of that size, which fails with 122
// again when the table grew in between. The interface keeps that shape (`required_size`, then
// `read` with the size obtained) so that callers meet the same failures as on Windows.
// Rows come in the system's own order; ports are in host byte order.
//
// Resetting a connection (SetTcpEntry) works on IPv4 rows only, as on Windows.
//
// Thread-safe; every call reads the system afresh.

#include <cstdint>
#include <expected>
#include <vector>

#include "libs/platform/ip_address.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// MIB_TCP_STATE numbers.
enum class TcpState : std::uint32_t {
  Closed = 1,
  Listen = 2,
  SynSent = 3,
  SynReceived = 4,
  Established = 5,
  FinWait1 = 6,
  FinWait2 = 7,
  CloseWait = 8,
  Closing = 9,
  LastAck = 10,
  TimeWait = 11,
  DeleteTcb = 12,
};

// One row of MIB_TCPTABLE_OWNER_PID (IPv4) or MIB_TCP6TABLE_OWNER_PID (IPv6). Listening rows have
// the unspecified remote address and remote port 0. Rows that no process owns any more (time-wait)
// have owning process 0.
struct TcpRow {
  TcpState state = TcpState::Closed;
  IpAddress local_address;
  std::uint16_t local_port = 0;
  IpAddress remote_address;
  std::uint16_t remote_port = 0;
  std::uint32_t local_scope_id = 0;   // IPv6 rows only
  std::uint32_t remote_scope_id = 0;  // IPv6 rows only
  std::uint32_t owning_pid = 0;
  friend bool operator==(const TcpRow&, const TcpRow&) = default;
};

// Buffer layout of the owner-pid tables: a 32-bit row count, then fixed-size rows.
inline constexpr std::uint32_t kTcpTableHeaderBytes = 4;
inline constexpr std::uint32_t kTcpRowOwnerPidBytes = 24;   // state, addresses, ports, pid: six DWORDs
inline constexpr std::uint32_t kTcp6RowOwnerPidBytes = 56;  // two 16-byte addresses, six DWORDs

// The buffer size a table of `rows` rows needs.
[[nodiscard]] constexpr std::uint32_t tcp_table_bytes(AddressFamily family, std::uint32_t rows) {
  return kTcpTableHeaderBytes + rows * (family == AddressFamily::Inet ? kTcpRowOwnerPidBytes : kTcp6RowOwnerPidBytes);
}

class TcpTable {
 public:
  virtual ~TcpTable() = default;
  // The first call (no buffer, size 0): the size in bytes the table needs now, which Windows
  // reports together with 122. An error is any other result (87 for an unknown family).
  [[nodiscard]] virtual WinResult<std::uint32_t> required_size(AddressFamily family) = 0;
  // The second call with a buffer of `buffer_bytes`: the rows, or 122 when the table no longer fits.
  [[nodiscard]] virtual WinResult<std::vector<TcpRow>> read(AddressFamily family, std::uint32_t buffer_bytes) = 0;
  // SetTcpEntry: only the state DeleteTcb is accepted (87 otherwise), for an IPv4 row the table
  // holds (1168 when it does not: matched by addresses and ports); 5 without administrator rights.
  [[nodiscard]] virtual WinResult<void> set_entry(const TcpRow& row) = 0;
};

// How many reads `read_tcp_table` makes of a table that keeps growing between its two calls.
inline constexpr int kTcpTableReadAttempts = 4;

// A failed `read_tcp_table`: the call's error, and whether it was the size query that failed.
struct TcpTableReadError {
  WinError error;
  bool size_query = false;
};

// The two calls as Windows callers make them: the size, then the read at that size. A table that
// grew in between (the read answers 122) is sized and read again, up to kTcpTableReadAttempts
// reads in all; the last 122 is the error when it grew before every one.
[[nodiscard]] inline std::expected<std::vector<TcpRow>, TcpTableReadError> read_tcp_table(TcpTable& table,
                                                                                          AddressFamily family) {
  TcpTableReadError failed{};
  for (int attempt = 0; attempt < kTcpTableReadAttempts; ++attempt) {
    const auto size = table.required_size(family);
    if (!size) return std::unexpected(TcpTableReadError{size.error(), true});
    auto rows = table.read(family, *size);
    if (rows) return std::move(*rows);
    failed = TcpTableReadError{rows.error(), false};
    if (rows.error().code != win::kInsufficientBuffer) break;
  }
  return std::unexpected(failed);
}

}  // namespace vexa::platform
