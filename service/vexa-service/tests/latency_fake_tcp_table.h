#pragma once
// A TCP table a test fills by hand, with the two-call protocol of the real one: `read` fails with
// 122 when the rows no longer fit the size that `required_size` gave. Resets are recorded.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/tcp_table.h"

namespace vexa::service::testing {

class FakeTcpTable final : public platform::TcpTable {
 public:
  void set_rows(std::vector<platform::TcpRow> rows) {
    std::lock_guard lock(mu_);
    rows_ = std::move(rows);
  }
  // Rows that appear between the size query and the read of the next table read.
  void grow_before_next_read(std::vector<platform::TcpRow> rows) { grow_before_reads(std::move(rows), 1); }
  // The same between the size query and the read of each of the next `times` table reads.
  void grow_before_reads(std::vector<platform::TcpRow> rows, int times) {
    std::lock_guard lock(mu_);
    grow_ = std::move(rows);
    grow_times_ = times;
  }
  void fail_next_size_query(std::uint32_t code) {
    std::lock_guard lock(mu_);
    size_error_ = code;
  }
  [[nodiscard]] int reads() const {
    std::lock_guard lock(mu_);
    return reads_;
  }
  // Waits at most `within` until `count` table reads have begun; true when they have.
  bool wait_for_reads(int count, std::chrono::nanoseconds within) {
    std::unique_lock lock(mu_);
    return read_cv_.wait_for(lock, within, [&] { return reads_ >= count; });
  }

  platform::WinResult<std::uint32_t> required_size(platform::AddressFamily family) override {
    std::lock_guard lock(mu_);
    ++reads_;
    read_cv_.notify_all();
    if (family != platform::AddressFamily::Inet)
      return std::unexpected(platform::WinError{platform::win::kNotSupported});
    if (auto code = std::exchange(size_error_, std::nullopt)) return std::unexpected(platform::WinError{*code});
    const auto size = platform::tcp_table_bytes(family, static_cast<std::uint32_t>(rows_.size()));
    if (grow_) {
      rows_.insert(rows_.end(), grow_->begin(), grow_->end());
      if (--grow_times_ <= 0) grow_.reset();
    }
    return size;
  }
  // Records the connection reset (the latency monitor never resets one).
  platform::WinResult<void> set_entry(const platform::TcpRow& row) override {
    std::lock_guard lock(mu_);
    resets_.push_back(row);
    return {};
  }
  [[nodiscard]] std::vector<platform::TcpRow> resets() const {
    std::lock_guard lock(mu_);
    return resets_;
  }
  platform::WinResult<std::vector<platform::TcpRow>> read(platform::AddressFamily family,
                                                          std::uint32_t buffer_bytes) override {
    std::lock_guard lock(mu_);
    if (platform::tcp_table_bytes(family, static_cast<std::uint32_t>(rows_.size())) > buffer_bytes)
      return std::unexpected(platform::WinError{platform::win::kInsufficientBuffer});
    return rows_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable read_cv_;
  std::vector<platform::TcpRow> rows_;
  std::optional<std::vector<platform::TcpRow>> grow_;
  int grow_times_ = 0;
  std::optional<std::uint32_t> size_error_;
  int reads_ = 0;
  std::vector<platform::TcpRow> resets_;
};

// An established IPv4 connection of `pid` to a.b.c.d:port.
inline platform::TcpRow connection(std::uint32_t pid, platform::Ipv4Address remote, std::uint16_t port,
                                   platform::TcpState state = platform::TcpState::Established) {
  platform::TcpRow row;
  row.state = state;
  row.local_address = platform::Ipv4Address{192, 168, 1, 20};
  row.local_port = 50000;
  row.remote_address = remote;
  row.remote_port = port;
  row.owning_pid = pid;
  return row;
}

}  // namespace vexa::service::testing
