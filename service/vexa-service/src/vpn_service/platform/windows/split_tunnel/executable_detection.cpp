/*
 * Turns the service's own executable into a cached application id, extends the application list
 * with the latency probe, and drops TCP connections by writing their table rows back in a deleting
 * state. For a reset, the rows that are IPv4 and not listening pass through `should_reset`
 * together with the image path of their owner. The id cache belongs to the caller, and nothing
 * else is kept between calls.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/executable_detection.h"

#include <unordered_map>
#include <utility>

#include "common/text/process_key.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kDetection = kExecutableDetectionLogTarget;
constexpr auto kSplitTunnel = firewall::kSplitTunnelLogTarget;

// Yields nothing for process id 0 and for a process that cannot be opened or queried, for instance
// because it has ended. That is no error: `should_reset` has a rule for an unknown image.
std::optional<std::string> image_path_of(platform::Processes& processes, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto handle = processes.open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return std::nullopt;
  auto path = (*handle)->image_path();
  if (!path) return std::nullopt;
  return path->text();
}

bool in_any(std::span<const IpNetwork> networks, const platform::Ipv4Address& address) {
  const auto v = ipv4_value(address);
  for (const auto& n : networks) {
    if (!is_ipv4(n)) continue;
    const auto r = ipv4_range(n);
    if (r.first <= v && v <= r.last) return true;
  }
  return false;
}

bool should_reset(const TcpResetRequest& request, const platform::Ipv4Address& remote,
                  const std::optional<std::string>& image) {
  if (request.kind == TcpResetRequest::Kind::ByProcess) {
    if (request.local_network_access && is_non_public_ipv4(remote)) return false;
    if (image && is_service_path(*image)) return false;
    if (request.mode && !request.paths.empty()) {
      const bool include = *request.mode == ipc::SplitTunnelMode::Include;
      // An unknown image counts as unlisted: it is reset in exclude mode and left alone in include
      // mode.
      if (!image) return !include;
      const bool listed = path_matches_any(*image, request.paths);
      return include ? listed : !listed;
    }
    return true;
  }
  const bool changed_network = in_any(request.networks, remote);
  if (!changed_network) {
    if (request.paths.empty()) return false;
    if (request.local_network_access && is_non_public_ipv4(remote)) return false;
  }
  if (image && is_service_path(*image)) return false;
  if (!changed_network && (!image || !path_matches_any(*image, request.paths))) return false;
  return true;
}

}  // namespace

// The cache is filled only at the end, after a non-empty id was obtained, so a failed call leaves
// it empty and the next call tries again.
std::expected<firewall::AppId, SplitTunnelError> detect_service_executable(std::optional<firewall::AppId>& cache,
                                                                           platform::Processes& processes,
                                                                           platform::FilteringEngine& engine,
                                                                           platform::FileSystem& files) {
  if (cache) return *cache;
  auto exe = processes.current_executable();
  if (!exe)
    return std::unexpected(SplitTunnelError::app_id_conversion(
        fmt::format("current_exe() failed: {}", platform::os_error_text(exe.error())), 0));
  const std::string path = exe->text();
  log::debug(kDetection, "[ExecutableDetection] Detecting service executable: {}", path);
  auto app_id = firewall::convert_app_id(engine, files, path);
  if (!app_id) {
    log::warn(kDetection, "[ExecutableDetection] Failed to convert service executable to AppId: {}",
              debug::debug_string(app_id.error()));
    return std::unexpected(app_id.error());
  }
  // An empty id is refused here because it would otherwise be cached and returned by later calls
  // as if it were valid.
  if (app_id->empty()) {
    log::warn(kDetection, "[ExecutableDetection] AppId conversion returned empty blob for service executable");
    return std::unexpected(SplitTunnelError::app_id_conversion(path, 0));
  }
  log::debug(kDetection, "[ExecutableDetection] Service executable AppId size={}", app_id->size());
  log::debug(kDetection, "[ExecutableDetection] Successfully detected service executable: {}", path);
  log::info(kSplitTunnel, "[SplitTunnel] Detected VEXA service executable (AppId size={})", app_id->size());
  // The copy into the cache has to come before the move in the next statement, which gives the
  // contents away.
  cache = *app_id;
  return std::move(*app_id);
}

std::vector<ipc::SplitTunnelAppEntry> add_latency_probe_for_special_game(
    const std::vector<ipc::SplitTunnelAppEntry>& apps, const std::optional<std::string>& probe_path) {
  std::vector<ipc::SplitTunnelAppEntry> out;
  for (const auto& a : apps)
    if (a.active) out.push_back(a);
  log::debug(kSplitTunnel, "[SplitTunnel] Checking active apps for blackdesert64 process key");
  for (const auto& a : out) {
    if (text::normalize_path_string(a.full_path) != kSpecialGameProcessKey) continue;
    if (!probe_path) {
      log::warn(kSplitTunnel,
                "[SplitTunnel] blackdesert64 detected but could not resolve latency probe path; latency measurements "
                "may not reflect the split tunnel path");
      break;
    }
    const bool listed = std::ranges::any_of(
        out, [&](const ipc::SplitTunnelAppEntry& e) { return platform::iequals(e.full_path, *probe_path); });
    if (listed) break;
    log::info(kSplitTunnel,
              "[SplitTunnel] blackdesert64 detected — automatically adding latency probe to split tunnel: {}",
              *probe_path);
    // Appending may reallocate `out` and invalidate the iterators of the surrounding loop, so the
    // `break` must follow at once.
    out.push_back(ipc::SplitTunnelAppEntry{std::string(kLatencyProbeEntryName), *probe_path, true});
    break;
  }
  return out;
}

std::expected<void, platform::WinError> close_all_tcp_connections(const TcpResetRequest& request,
                                                                  platform::TcpTable& tcp_table,
                                                                  platform::Processes& processes) {
  const auto table_error = [](const platform::WinError& e) {
    return std::unexpected(platform::WinError{platform::hresult_from_win32(e.code)});
  };
  // A machine whose connections come and go grows the table between the size query and the read:
  // it is read again at its new size, as every Windows caller of the table does.
  auto rows = platform::read_tcp_table(tcp_table, platform::AddressFamily::Inet);
  if (!rows) return table_error(rows.error().error);
  // A process owns many rows: its image is looked up once.
  std::unordered_map<std::uint32_t, std::optional<std::string>> images;
  for (auto row : *rows) {
    if (row.state == platform::TcpState::Listen) continue;
    const auto* remote = std::get_if<platform::Ipv4Address>(&row.remote_address);
    if (remote == nullptr) continue;
    auto known = images.find(row.owning_pid);
    // A failed lookup is stored as well, so a process that cannot be opened is tried once per call
    // and not once per row.
    if (known == images.end()) known = images.emplace(row.owning_pid, image_path_of(processes, row.owning_pid)).first;
    const auto& image = known->second;
    if (!should_reset(request, *remote, image)) continue;
    // Writing the row back in this state makes Windows delete the connection. The result is
    // dropped because the connection may have closed since the table was read, and one refusal
    // must not stop the rest.
    row.state = platform::TcpState::DeleteTcb;
    (void)tcp_table.set_entry(row);
  }
  return {};
}

}  // namespace vexa::service::vpn_service::split_tunnel
