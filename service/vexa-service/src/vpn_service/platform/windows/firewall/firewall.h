#pragma once
// The kill-switch firewall of the VPN (`VpnFirewall`): while the VPN is up nothing leaves the PC
// except through the tunnel (the server endpoints, DHCP, loopback, multicast and, when allowed,
// the local networks excepted), and DNS does not reach the other adapters' servers. It also keeps
// the split tunnel's filter sets (applications, networks, include-mode containment, the service's
// own permit) and the split DNS rules, each replaced as a whole in one transaction.
//
// Owned by the VPN host and used only from its actor task (directly or through the split-tunnel
// controller); its operations block that task for their filtering-engine calls. Every transaction
// holds FWPM_ENGINE_MUTEX (filtering.h). Log target `kFirewallLogTarget`.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "libs/platform/ip_helper.h"
#include "service/vexa-service/src/vpn_service/address_lists.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::firewall {

inline constexpr std::string_view kFirewallLogTarget = "vexa_service::vpn_service::platform::windows::firewall";

// What the kill switch is (or would be) built from.
struct ActivationState {
  std::vector<Ipv4Network> endpoints;
  std::uint64_t vpn_luid = 0;
  bool local_network_access = false;
  friend bool operator==(const ActivationState&, const ActivationState&) = default;
};

// The split tunnel's DNS plan (built by the split-tunnel controller).
struct SplitDnsPlan {
  std::vector<AppId> apps;
  AppId extra_app;                       // the Windows service host; exclude mode with FollowAppRules only
  std::vector<Ipv4Network> host_dns_v4;  // DNS servers of the adapters other than the VPN's
  std::vector<Ipv6Network> host_dns_v6;
  std::vector<Ipv4Network> other_dns_v4;  // the VPN adapter's DNS servers
  std::vector<Ipv6Network> other_dns_v6;
  std::vector<Ipv4Network> local_subnets;  // not used by the firewall
  std::uint64_t vpn_luid = 0;
  bool include_mode = false;
  bool follow_app_rules = false;
  std::optional<std::array<std::uint8_t, 4>> vpn_ipv4;
  friend bool operator==(const SplitDnsPlan&, const SplitDnsPlan&) = default;
};

class VpnFirewall {
 public:
  VpnFirewall(EngineHandle engine, std::shared_ptr<platform::IpHelper> ip_helper);

  // Bring-up: saves the activation state and, when asked to, installs the kill switch. With keep
  // on failure a failed activation puts the previous state back.
  [[nodiscard]] std::expected<void, FirewallError> activate_firewall_for_mode(std::uint64_t vpn_luid,
                                                                              bool local_network_access,
                                                                              std::vector<Ipv4Network> endpoints,
                                                                              bool activate, bool keep_on_failure);
  // The whole kill switch in one transaction (DNS sublayer, the main sublayer's rules, the
  // service's permit). Without keep on failure a failed activation deactivates the layers.
  [[nodiscard]] std::expected<void, FirewallError> firewall_activate(std::uint64_t vpn_luid, bool local_network_access,
                                                                     std::vector<Ipv4Network> endpoints,
                                                                     bool keep_on_failure);
  // Forgets every filter id and the split DNS plan and deactivates the layers; keeps the engine
  // handle, the application list, the activation state, the service AppId and "installed".
  [[nodiscard]] WfpResult<void> reset_firewall_state();
  // After an in-place server switch: replaces the endpoint rules and may re-apply split DNS.
  [[nodiscard]] WfpResult<void> apply_server_switch(std::vector<Ipv4Network> endpoints, bool local_network_access);

  [[nodiscard]] WfpResult<void> set_split_tunnel_apps(std::vector<AppId> apps);
  [[nodiscard]] WfpResult<void> set_split_tunnel_ips(std::vector<IpAddrMask> networks);
  [[nodiscard]] WfpResult<void> set_include_containment(std::vector<AppId> apps,
                                                        std::optional<std::array<std::uint8_t, 4>> vpn_ipv4);
  [[nodiscard]] WfpResult<void> set_vexa_service_app(AppId app_id);
  [[nodiscard]] WfpResult<void> set_split_dns(std::optional<SplitDnsPlan> plan);

  [[nodiscard]] const EngineHandle& engine() const { return engine_; }
  [[nodiscard]] bool kill_switch_installed() const { return kill_switch_installed_; }
  // Set by the split-tunnel controller when it switches the kill switch off or back on.
  void set_kill_switch_installed(bool installed) { kill_switch_installed_ = installed; }
  [[nodiscard]] const std::optional<ActivationState>& activation_state() const { return activation_; }
  [[nodiscard]] const std::vector<AppId>& split_tunnel_apps() const { return split_tunnel_apps_; }
  [[nodiscard]] const FilterIds& split_tunnel_app_filter_ids() const { return app_filter_ids_; }
  [[nodiscard]] const FilterIds& split_tunnel_ip_filter_ids() const { return ip_filter_ids_; }
  [[nodiscard]] const FilterIds& include_containment_filter_ids() const { return containment_filter_ids_; }
  [[nodiscard]] const FilterIds& endpoint_rule_ids() const { return endpoint_rule_ids_; }
  [[nodiscard]] const FilterIds& split_dns_filter_ids() const { return split_dns_filter_ids_; }
  [[nodiscard]] const FilterIds& service_app_filter_ids() const { return service_filter_ids_; }
  [[nodiscard]] const std::optional<SplitDnsPlan>& split_dns_plan() const { return split_dns_plan_; }
  [[nodiscard]] const std::optional<AppId>& service_app_id() const { return service_app_id_; }
  [[nodiscard]] bool dns_sublayer_owned() const { return dns_sublayer_owned_; }

 private:
  using AddStep = std::move_only_function<WfpResult<void>(FilterTransaction&, FilterIds&)>;
  // Deletes the set's old filters and runs the add step in one transaction; on success the new ids
  // replace `ids`, on failure `ids` stays.
  [[nodiscard]] WfpResult<void> update_filter_ids(FilterIds& ids, std::string_view label, AddStep add);

  EngineHandle engine_;
  std::shared_ptr<platform::IpHelper> ip_helper_;
  std::vector<AppId> split_tunnel_apps_;
  FilterIds app_filter_ids_;
  FilterIds ip_filter_ids_;
  FilterIds containment_filter_ids_;
  FilterIds endpoint_rule_ids_;
  FilterIds split_dns_filter_ids_;
  std::vector<Ipv4Network> split_dns_endpoints_;
  FilterIds service_filter_ids_;
  std::optional<SplitDnsPlan> split_dns_plan_;
  std::optional<ActivationState> activation_;
  std::optional<AppId> service_app_id_;
  bool dns_sublayer_owned_ = false;
  bool kill_switch_installed_ = true;
};

}  // namespace vexa::service::vpn_service::firewall
