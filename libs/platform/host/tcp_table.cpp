#include "libs/platform/host/tcp_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

template <typename T>
bool parse_hex(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "0100007F:0CEA": the address words as the kernel prints them (each 32-bit word of the
// network-order address, printed as a native integer), then the port in host order.
bool parse_endpoint(std::string_view text, AddressFamily family, IpAddress& address, std::uint16_t& port) {
  const std::size_t address_digits = family == AddressFamily::Inet ? 8 : 32;
  if (text.size() != address_digits + 5 || text[address_digits] != ':') return false;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t word = 0; word < address_digits / 8; ++word) {
    std::uint32_t value = 0;
    if (!parse_hex(text.substr(word * 8, 8), value)) return false;
    std::memcpy(bytes.data() + word * 4, &value, sizeof value);
  }
  if (!parse_hex(text.substr(address_digits + 1), port)) return false;
  if (family == AddressFamily::Inet) {
    address = Ipv4Address{bytes[0], bytes[1], bytes[2], bytes[3]};
  } else {
    address = bytes;
  }
  return true;
}

// Linux TCP states (include/net/tcp_states.h) as MIB_TCP_STATE.
std::optional<TcpState> state_from_linux(unsigned linux_state) {
  switch (linux_state) {
    case 1: return TcpState::Established;
    case 2: return TcpState::SynSent;
    case 3: return TcpState::SynReceived;
    case 4: return TcpState::FinWait1;
    case 5: return TcpState::FinWait2;
    case 6: return TcpState::TimeWait;
    case 7: return TcpState::Closed;
    case 8: return TcpState::CloseWait;
    case 9: return TcpState::LastAck;
    case 10: return TcpState::Listen;
    case 11: return TcpState::Closing;
    case 12: return TcpState::SynReceived;  // a request socket not yet accepted
    default: return std::nullopt;
  }
}

bool valid_family(AddressFamily family) { return family == AddressFamily::Inet || family == AddressFamily::Inet6; }

// Socket inode -> owning process (the lowest pid when several share the socket), for the inodes
// asked about only.
std::unordered_map<std::uint64_t, std::uint32_t> owners_of(const std::filesystem::path& proc,
                                                           const std::vector<ProcTcpRow>& rows) {
  std::unordered_map<std::uint64_t, std::uint32_t> owners;
  for (const auto& row : rows)
    if (row.inode != 0) owners.emplace(row.inode, 0);
  if (owners.empty()) return owners;

  DIR* processes = ::opendir(proc.c_str());
  if (processes == nullptr) return owners;
  constexpr std::string_view kSocketPrefix = "socket:[";
  while (const dirent* entry = ::readdir(processes)) {
    std::uint32_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc{} || end != name.data() + name.size() || pid == 0) continue;
    // Processes of other users cannot be read without root: their sockets keep owner 0.
    UniqueFd fds(::open((proc / name / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fds.valid()) continue;
    DIR* fd_dir = ::fdopendir(fds.get());
    if (fd_dir == nullptr) continue;
    (void)fds.release();  // closedir closes it
    while (const dirent* fd = ::readdir(fd_dir)) {
      char target[64];
      const ssize_t n = ::readlinkat(::dirfd(fd_dir), fd->d_name, target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
      const std::string_view link(target, static_cast<std::size_t>(n));
      if (!link.starts_with(kSocketPrefix) || !link.ends_with(']')) continue;
      std::uint64_t inode = 0;
      const auto digits = link.substr(kSocketPrefix.size(), link.size() - kSocketPrefix.size() - 1);
      const auto [inode_end, inode_ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
      if (inode_ec != std::errc{} || inode_end != digits.data() + digits.size()) continue;
      auto it = owners.find(inode);
      if (it != owners.end() && (it->second == 0 || pid < it->second)) it->second = pid;
    }
    ::closedir(fd_dir);
  }
  ::closedir(processes);
  return owners;
}

}  // namespace

std::vector<ProcTcpRow> parse_proc_net_tcp(std::string_view text, AddressFamily family) {
  std::vector<ProcTcpRow> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  bool header = true;
  while (std::getline(lines, line)) {
    if (header) {  // "  sl  local_address rem_address   st ..."
      header = false;
      continue;
    }
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    ProcTcpRow out;
    unsigned linux_state = 0;
    if (!parse_endpoint(local, family, out.row.local_address, out.row.local_port)) continue;
    if (!parse_endpoint(remote, family, out.row.remote_address, out.row.remote_port)) continue;
    if (!parse_hex(state, linux_state)) continue;
    const auto mib_state = state_from_linux(linux_state);
    if (!mib_state) continue;
    out.row.state = *mib_state;
    const auto [end, ec] = std::from_chars(inode.data(), inode.data() + inode.size(), out.inode);
    if (ec != std::errc{} || end != inode.data() + inode.size()) continue;
    rows.push_back(std::move(out));
  }
  return rows;
}

namespace {

std::mutex& sim_rows_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path added_rows_file(const std::filesystem::path& root) { return root / "network" / "tcp_rows.json"; }
std::filesystem::path resets_file(const std::filesystem::path& root) { return root / "network" / "tcp_resets.txt"; }

nlohmann::json row_to_json(const TcpRow& row) {
  return {{"state", static_cast<std::uint32_t>(row.state)},
          {"local", ip_address_text(row.local_address)},
          {"local_port", row.local_port},
          {"remote", ip_address_text(row.remote_address)},
          {"remote_port", row.remote_port},
          {"pid", row.owning_pid}};
}

std::optional<TcpRow> row_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto local = parse_ip_address(j.value("local", ""));
  auto remote = parse_ip_address(j.value("remote", ""));
  if (!local || !remote) return std::nullopt;
  TcpRow row;
  row.state = static_cast<TcpState>(j.value("state", 5u));
  row.local_address = *local;
  row.local_port = j.value("local_port", std::uint16_t{0});
  row.remote_address = *remote;
  row.remote_port = j.value("remote_port", std::uint16_t{0});
  row.owning_pid = j.value("pid", 0u);
  return row;
}

std::vector<TcpRow> read_rows(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  auto j = nlohmann::json::parse(in, nullptr, false);
  std::vector<TcpRow> rows;
  if (!j.is_array()) return rows;
  for (const auto& item : j)
    if (auto r = row_from_json(item)) rows.push_back(*r);
  return rows;
}

// "0100007F:0CEA 0A01A8C0:01BB": an IPv4 row's local and remote endpoints as a line of the kernel's
// table prints them (parse_endpoint's format), one space apart.
std::string kernel_endpoints_text(const TcpRow& row) {
  const auto word = [](const IpAddress& address) {
    const auto& bytes = std::get<Ipv4Address>(address);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  };
  return fmt::format("{:08X}:{:04X} {:08X}:{:04X}", word(row.local_address), row.local_port, word(row.remote_address),
                     row.remote_port);
}

// The whole of a file; empty when it cannot be read.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// The resets, a line each: the row's endpoints as the kernel prints them, a space, the row as JSON.
// The endpoints first let a reset find an earlier one of its connection by a text search.
std::vector<TcpRow> read_reset_rows(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<TcpRow> rows;
  for (std::string line; std::getline(in, line);) {
    const auto json = line.find('{');
    if (json == std::string::npos) continue;
    if (auto r = row_from_json(nlohmann::json::parse(line.substr(json), nullptr, false))) rows.push_back(*r);
  }
  return rows;
}

bool reset_recorded(const std::filesystem::path& file, const TcpRow& row) {
  return file_text(file).find(kernel_endpoints_text(row) + " {") != std::string::npos;
}

WinResult<void> append_reset_row(const std::filesystem::path& file, const TcpRow& row) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::app);
  if (!(out << kernel_endpoints_text(row) << ' ' << row_to_json(row).dump() << '\n') || !out.flush())
    return std::unexpected(WinError{win::kGenFailure});
  return {};
}

WinResult<void> write_rows(const std::filesystem::path& file, const std::vector<TcpRow>& rows) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  nlohmann::json j = nlohmann::json::array();
  for (const auto& r : rows) j.push_back(row_to_json(r));
  const auto tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!(out << j.dump())) return std::unexpected(WinError{win::kGenFailure});
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) return std::unexpected(WinError{win::kGenFailure});
  return {};
}

bool same_connection(const TcpRow& a, const TcpRow& b) {
  return a.local_address == b.local_address && a.local_port == b.local_port && a.remote_address == b.remote_address &&
         a.remote_port == b.remote_port;
}

}  // namespace

HostTcpTable::HostTcpTable(std::filesystem::path root, std::filesystem::path proc)
    : root_(root), faults_(std::move(root)), proc_(std::move(proc)) {}

std::vector<ProcTcpRow> HostTcpTable::proc_rows(AddressFamily family) const {
  std::vector<ProcTcpRow> rows;
  // A kernel without IPv6 has no tcp6 file: an empty table, as Windows gives without IPv6 sockets.
  rows = parse_proc_net_tcp(file_text(proc_ / "net" / (family == AddressFamily::Inet ? "tcp" : "tcp6")), family);
  std::lock_guard lock(sim_rows_mutex());
  for (const auto& added : read_rows(added_rows_file(root_)))
    if (address_family(added.remote_address) == family) rows.push_back(ProcTcpRow{added, 0});
  const auto resets = read_reset_rows(resets_file(root_));
  std::erase_if(rows, [&](const ProcTcpRow& r) {
    return std::ranges::any_of(resets, [&](const TcpRow& reset) { return same_connection(reset, r.row); });
  });
  return rows;
}

bool HostTcpTable::kernel_lists(const TcpRow& row) const {
  std::lock_guard lock(kernel_mu_);
  const auto now = std::chrono::steady_clock::now();
  if (!kernel_read_at_ || now - *kernel_read_at_ >= kKernelTableReuse) {
    kernel_text_ = file_text(proc_ / "net" / "tcp");
    kernel_read_at_ = now;
  }
  return kernel_text_.find(kernel_endpoints_text(row)) != std::string::npos;
}

WinResult<void> HostTcpTable::set_entry(const TcpRow& row) {
  if (auto fault = faults_.take("tcp_table", "set")) return std::unexpected(*fault);
  if (row.state != TcpState::DeleteTcb || address_family(row.remote_address) != AddressFamily::Inet ||
      address_family(row.local_address) != AddressFamily::Inet)
    return std::unexpected(WinError{win::kInvalidParameter});
  // Callers reset the rows of one read one by one, so this looks for the one connection only: its
  // endpoints as the kernel prints them, not the whole table parsed again for every row.
  bool held = kernel_lists(row);
  std::lock_guard lock(sim_rows_mutex());
  if (!held)
    held = std::ranges::any_of(read_rows(added_rows_file(root_)),
                               [&](const TcpRow& added) { return same_connection(added, row); });
  if (!held || reset_recorded(resets_file(root_), row)) return std::unexpected(WinError{win::kNotFound});
  return append_reset_row(resets_file(root_), row);
}

WinResult<void> sim_add_tcp_row(const std::filesystem::path& root, const TcpRow& row) {
  std::lock_guard lock(sim_rows_mutex());
  auto rows = read_rows(added_rows_file(root));
  rows.push_back(row);
  return write_rows(added_rows_file(root), rows);
}

WinResult<std::vector<TcpRow>> read_tcp_resets(const std::filesystem::path& root) {
  std::lock_guard lock(sim_rows_mutex());
  return read_reset_rows(resets_file(root));
}

std::string tcp_row_json(const TcpRow& row) { return row_to_json(row).dump(); }

WinResult<std::uint32_t> HostTcpTable::required_size(AddressFamily family) {
  if (!valid_family(family)) return std::unexpected(WinError{win::kInvalidParameter});
  if (auto fault = faults_.take("tcp_table", "size")) return std::unexpected(*fault);
  auto rows = proc_rows(family);
  const auto bytes = tcp_table_bytes(family, static_cast<std::uint32_t>(rows.size()));
  std::lock_guard lock(sized_mu_);
  sized_rows_[family == AddressFamily::Inet ? 0 : 1] = std::move(rows);
  return bytes;
}

WinResult<std::vector<TcpRow>> HostTcpTable::read(AddressFamily family, std::uint32_t buffer_bytes) {
  if (!valid_family(family)) return std::unexpected(WinError{win::kInvalidParameter});
  if (auto fault = faults_.take("tcp_table", "read")) return std::unexpected(*fault);
  const auto fits = [&](const std::vector<ProcTcpRow>& rows) {
    return tcp_table_bytes(family, static_cast<std::uint32_t>(rows.size())) <= buffer_bytes;
  };
  auto parsed = proc_rows(family);
  {
    std::lock_guard lock(sized_mu_);
    auto& sized = sized_rows_[family == AddressFamily::Inet ? 0 : 1];
    if (!fits(parsed) && sized && fits(*sized)) parsed = std::move(*sized);
    sized.reset();
  }
  if (!fits(parsed)) return std::unexpected(WinError{win::kInsufficientBuffer});
  const auto owners = owners_of(proc_, parsed);
  std::vector<TcpRow> rows;
  rows.reserve(parsed.size());
  for (auto& entry : parsed) {
    if (entry.inode == 0) {
      rows.push_back(std::move(entry.row));  // an added row keeps its owner
      continue;
    }
    if (auto it = owners.find(entry.inode); it != owners.end()) entry.row.owning_pid = it->second;
    rows.push_back(std::move(entry.row));
  }
  return rows;
}

std::unique_ptr<TcpTable> make_tcp_table(const std::filesystem::path& root) {
  return std::make_unique<HostTcpTable>(root);
}

}  // namespace vexa::platform::host
