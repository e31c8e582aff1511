#pragma once
// The split-tunnel controller: turns a `SplitTunnelConfig` into the state of the machine while the
// VPN adapter is up (which applications, networks and host names go through the tunnel or around
// it, where DNS may go, whether the kill switch is on) and removes all of it again. `apply_config`
// prepares (adapters, application ids, the split DNS plan, the include-mode route metric), hands
// over to the mode application and rolls back to the previous state when that fails half-way;
// `cleanup` removes everything and, while the VPN session is up, puts the kill switch back.
//
// One controller per VPN host, owned by the host's actor and used from it alone, one operation at a
// time; the operations block that thread (Windows calls, the callout driver's retries, the periodic
// task's stop). The firewall is the VPN host's and is passed to every operation.
// Log target `firewall::kSplitTunnelLogTarget`.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/platform/file_system.h"
#include "libs/platform/filtering_engine.h"
#include "libs/platform/ip_helper.h"
#include "libs/platform/processes.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/tcp_table.h"
#include "libs/platform/wmi.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/adapter_record.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/blocking_clock.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/callout_filter.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/executable_detection.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/hostname_resolver.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/route_manager.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_dns.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/driver_manager.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

// Bound route metric when the routing table cannot be read.
inline constexpr std::uint32_t kFallbackBoundRouteMetric = 5000;

// Empties the Windows DNS client cache; the error's text.
using FlushDnsCache = std::function<std::expected<void, std::string>()>;
// The optimizer runner's WMI call (MSFT_DNSClientCache.Clear) on `wmi`.
[[nodiscard]] FlushDnsCache wmi_dns_cache_flush(std::shared_ptr<platform::WmiLocator> wmi);

// What the controller works with. Every facility is required.
struct SplitTunnelEnvironment {
  std::shared_ptr<platform::FilteringEngine> filtering;  // application ids
  std::shared_ptr<platform::IpHelper> ip_helper;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::TcpTable> tcp_table;
  std::shared_ptr<platform::SystemEnvironment> environment;
  std::shared_ptr<platform::ServiceControlManager> services;
  FlushDnsCache flush_dns_cache;
  std::optional<std::string> latency_probe_path;  // none when the service's own path is unknown
  std::shared_ptr<BlockingClock> blocking_clock;
  CalloutRetryPolicy callout_retry;
  HostnameEnvironment hostnames;
};

struct RollbackSnapshot {
  std::optional<ipc::SplitTunnelConfig> config;
  bool applied = false;
};

class SplitTunnelController {
 public:
  explicit SplitTunnelController(SplitTunnelEnvironment env);

  // `adapter_luid`: the VPN adapter's LUID, none without an adapter.
  [[nodiscard]] std::expected<void, SplitTunnelError> apply_config(const ipc::SplitTunnelConfig& config,
                                                                   std::optional<std::uint64_t> adapter_luid,
                                                                   firewall::VpnFirewall& firewall, bool connected,
                                                                   bool local_network_access, bool allow_rollback);
  [[nodiscard]] std::expected<void, SplitTunnelError> cleanup(firewall::VpnFirewall& firewall, bool connected,
                                                              vpn_service::CleanupMode mode);
  [[nodiscard]] std::vector<RecoveryFailure> rollback_split_tunnel(const RollbackSnapshot& snapshot,
                                                                   std::optional<std::uint64_t> adapter_luid,
                                                                   firewall::VpnFirewall& firewall, bool connected,
                                                                   bool local_network_access);

  [[nodiscard]] std::expected<AdapterRecord, SplitTunnelError> find_non_vpn_adapter(std::uint64_t vpn_luid);
  [[nodiscard]] std::optional<std::uint32_t> max_route_metric();
  [[nodiscard]] std::optional<platform::Ipv4Address> vpn_ipv4_for_interface(std::uint32_t if_index);

  [[nodiscard]] const std::optional<ipc::SplitTunnelConfig>& active_config() const { return active_config_; }
  [[nodiscard]] bool applied() const { return applied_; }
  [[nodiscard]] bool cleanup_required() const { return cleanup_required_; }
  [[nodiscard]] std::optional<ipc::SplitTunnelMode> previous_mode() const { return previous_mode_; }
  [[nodiscard]] const std::optional<AdapterRecord>& applied_binding() const { return applied_binding_; }
  [[nodiscard]] const std::optional<SavedVpnDns>& saved_vpn_dns() const { return saved_vpn_dns_; }
  [[nodiscard]] const RouteManager& route_manager() const { return route_manager_; }
  // The VPN host's steps around the controller's own operations: the tunnel's default routes
  // deleted before the first handshake, the full-tunnel fallback after a failed apply, the split
  // DNS record after a server switch.
  [[nodiscard]] RouteManager& route_manager() { return route_manager_; }
  [[nodiscard]] std::optional<SavedVpnDns>& saved_vpn_dns() { return saved_vpn_dns_; }
  void mark_cleanup_required() { cleanup_required_ = true; }
  [[nodiscard]] const CalloutFilterManager& callout_filters() const { return callout_filters_; }
  [[nodiscard]] const utilities::DriverManager& driver_manager() const { return driver_manager_; }
  [[nodiscard]] HostnameRouteState& hostname_routes() { return hostname_routes_; }

 private:
  struct ModeInputs;
  [[nodiscard]] std::expected<void, SplitTunnelError> apply_split_tunnel_mode(ModeInputs& in,
                                                                              firewall::VpnFirewall& firewall);
  [[nodiscard]] std::expected<void, SplitTunnelError> update_vpn_adapter_dns(std::uint64_t luid, bool clear,
                                                                             const firewall::SplitDnsPlan& plan);
  [[nodiscard]] std::expected<void, SplitTunnelError> restore_vpn_adapter_dns(SavedVpnDns saved);
  // Increments the generation, cancels the task's token and waits for it; false when it is still running.
  [[nodiscard]] bool stop_hostname_task();
  // Re-installs the kill switch when it is off and an activation state exists.
  [[nodiscard]] std::expected<void, SplitTunnelError> reinstall_kill_switch(firewall::VpnFirewall& firewall,
                                                                            std::string_view label);

  SplitTunnelEnvironment env_;
  CalloutFilterManager callout_filters_;
  RouteManager route_manager_;
  utilities::DriverManager driver_manager_;
  HostnameRouteState hostname_routes_;
  std::optional<ipc::SplitTunnelConfig> active_config_;
  std::optional<firewall::AppId> service_app_id_;
  std::optional<firewall::AppId> svchost_app_id_;
  std::optional<SavedVpnDns> saved_vpn_dns_;
  std::optional<AdapterRecord> applied_binding_;
  bool applied_ = false;
  bool cleanup_required_ = false;
  std::optional<ipc::SplitTunnelMode> previous_mode_;
};

// The IPv4 networks whose routing changed between two applications: the addresses one coverage
// has and the other lacks, merged into aligned networks in ascending order. Coverage is the static
// networks plus the host addresses of the names (a name configured on both sides counts with its
// old and new answers on both sides). Empty without a previous configuration.
[[nodiscard]] std::vector<IpNetwork> changed_networks(const ipc::SplitTunnelConfig* previous,
                                                      const ipc::SplitTunnelConfig& current,
                                                      const AnswerMap& old_answers, const AnswerMap& new_answers);
// The part over networks: the IPv4 addresses one coverage has and the other lacks.
[[nodiscard]] std::vector<IpNetwork> changed_ipv4_networks(std::span<const IpNetwork> before,
                                                           std::span<const IpNetwork> after);

}  // namespace vexa::service::vpn_service::split_tunnel
