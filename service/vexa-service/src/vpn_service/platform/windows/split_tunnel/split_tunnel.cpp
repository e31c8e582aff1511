#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/optimizer/network.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "service/vexa-service/src/vpn_service/address_lists.h"
#include "service/vexa-service/src/vpn_service/platform/windows/adapter_addresses.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/driver_start.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = firewall::kSplitTunnelLogTarget;
using ipc::SplitTunnelMode;

std::string_view mode_name(SplitTunnelMode mode) { return mode == SplitTunnelMode::Include ? "Include" : "Exclude"; }

bool follows_app_rules(const ipc::SplitTunnelConfig& c) {
  return c.dns_mode == ipc::SplitTunnelDnsMode::FollowAppRules;
}

// The mode when DNS follows the applications, otherwise none.
std::optional<SplitTunnelMode> dns_path(const ipc::SplitTunnelConfig& c) {
  if (follows_app_rules(c)) return c.mode;
  return std::nullopt;
}

std::string hex(std::uint32_t v) { return fmt::format("{:X}", v); }

bool usable_on_link_address(const platform::Ipv4Address& a) {
  if (a == platform::Ipv4Address{} || a[0] == 127 || (a[0] == 169 && a[1] == 254) || (a[0] >= 224 && a[0] <= 239))
    return false;
  return a != platform::Ipv4Address{255, 255, 255, 255};
}

std::optional<platform::Ipv4Address> first_ipv4(const std::vector<AdapterAddressInfo>& adapters,
                                                std::uint32_t if_index) {
  for (const auto& a : adapters)
    if (a.if_index == if_index && !a.ipv4_addresses.empty()) return a.ipv4_addresses.front().address;
  return std::nullopt;
}

std::vector<std::string> active_paths(const std::vector<ipc::SplitTunnelAppEntry>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps)
    if (a.active) out.push_back(a.full_path);
  return out;
}

SplitTunnelError convert_firewall(std::string_view label, const FirewallError& e) {
  return firewall_error_to_split_tunnel_error(label, e);
}

SplitTunnelError callout(std::string op, std::uint32_t status) {
  return SplitTunnelError::callout_filter(std::move(op), status);
}

// Static networks without the WARN lines: the changed-network computation re-reads configurations
// that were validated when they were applied.
IpNetworkSet quiet_static_routes(const ipc::SplitTunnelConfig& config) {
  IpNetworkSet out;
  for (const auto& r : config.routes) {
    if (!r.active || r.route_type == ipc::RouteType::Hostname) continue;
    if (auto n = parse_static_route(r)) out.insert(*n);
  }
  return out;
}

std::set<std::string> active_hostnames(const ipc::SplitTunnelConfig& config) {
  std::set<std::string> out;
  for (const auto& r : config.routes)
    if (r.active && r.route_type == ipc::RouteType::Hostname) out.insert(r.value);
  return out;
}

void add_answers(std::vector<IpNetwork>& to, const AnswerMap& answers, const std::set<std::string>& names) {
  for (const auto& name : names) {
    auto it = answers.find(name);
    if (it == answers.end()) continue;
    for (const auto& a : it->second.addresses)
      if (std::holds_alternative<platform::Ipv4Address>(a)) to.push_back(host_network(a));
  }
}

}  // namespace

FlushDnsCache wmi_dns_cache_flush(std::shared_ptr<platform::WmiLocator> wmi) {
  return [wmi = std::move(wmi)]() -> std::expected<void, std::string> {
    auto cleared = optimizer::clear_dns_client_cache(*wmi);
    if (!cleared) return std::unexpected(cleared.error().text());
    return {};
  };
}

std::vector<IpNetwork> changed_networks(const ipc::SplitTunnelConfig* previous, const ipc::SplitTunnelConfig& current,
                                        const AnswerMap& old_answers, const AnswerMap& new_answers) {
  if (previous == nullptr) return {};
  const auto a = active_hostnames(*previous);
  const auto b = active_hostnames(current);
  std::set<std::string> c;
  std::ranges::set_intersection(a, b, std::inserter(c, c.end()));

  std::vector<IpNetwork> before;
  std::vector<IpNetwork> after;
  for (const auto& n : quiet_static_routes(*previous))
    if (is_ipv4(n)) before.push_back(n);
  add_answers(before, old_answers, a);
  add_answers(before, new_answers, c);
  for (const auto& n : quiet_static_routes(current))
    if (is_ipv4(n)) after.push_back(n);
  add_answers(after, new_answers, b);
  add_answers(after, old_answers, c);

  return changed_ipv4_networks(before, after);
}

std::vector<IpNetwork> changed_ipv4_networks(std::span<const IpNetwork> before, std::span<const IpNetwork> after) {
  // Subtracting each side from the other and merging the pieces is the symmetric difference of the
  // two address sets, cut into aligned networks: one sweep over both sides' merged ranges.
  const auto before_ranges = merged_ipv4_ranges(before);
  const auto after_ranges = merged_ipv4_ranges(after);
  return ipv4_ranges_to_networks(ipv4_symmetric_difference(before_ranges, after_ranges));
}

struct SplitTunnelController::ModeInputs {
  std::optional<SplitTunnelMode> previous_mode;
  SplitTunnelMode mode = SplitTunnelMode::Exclude;
  bool live_changes = false;
  std::vector<firewall::AppId> app_ids;
  firewall::AppId service_app_id;
  AdapterRecord adapters;
  bool local_network_access = false;
  ipc::SplitTunnelConfig config;     // as passed
  ipc::SplitTunnelConfig effective;  // with the host DNS server routes in exclude mode
  std::optional<platform::Ipv4Address> vpn_ipv4;
  std::optional<std::uint32_t> bound_metric;
  firewall::SplitDnsPlan dns_plan;
  bool host_dns_present = false;
  std::uint64_t vpn_luid = 0;
  std::optional<SplitTunnelMode> previous_dns_path;
  bool changed = false;
  bool was_applied = false;
  std::vector<std::string> new_paths;
  std::vector<std::string> previous_paths;
  AnswerMap old_answers;
};

SplitTunnelController::SplitTunnelController(SplitTunnelEnvironment env)
    : env_(std::move(env)),
      callout_filters_(env_.blocking_clock, env_.callout_retry),
      route_manager_(env_.ip_helper),
      driver_manager_(env_.services, env_.blocking_clock) {}

std::expected<AdapterRecord, SplitTunnelError> SplitTunnelController::find_non_vpn_adapter(std::uint64_t vpn_luid) {
  auto vpn_index = env_.ip_helper->convert_interface_luid_to_index(vpn_luid);
  if (!vpn_index)
    return std::unexpected(SplitTunnelError::route_management("ConvertInterfaceLuidToIndex", vpn_index.error().code));
  AdapterRecord record;
  record.vpn_if_index = *vpn_index;
  auto adapters = list_adapter_addresses(*env_.ip_helper);
  if (adapters) record.vpn_ipv4 = first_ipv4(*adapters, *vpn_index);

  std::optional<NonVpnAdapter> found;
  if (auto table = env_.ip_helper->get_ip_forward_table(platform::iphlp::kAfInet); table && adapters) {
    const platform::ForwardRow* best = nullptr;
    for (const auto& row : *table)
      if (row.prefix_length == 0 && row.if_index != *vpn_index && (best == nullptr || row.metric < best->metric))
        best = &row;
    if (best != nullptr) {
      if (auto local = first_ipv4(*adapters, best->if_index)) {
        const auto gateway = std::get_if<platform::Ipv4Address>(&best->next_hop);
        const platform::Ipv4Address gw = gateway != nullptr ? *gateway : platform::Ipv4Address{};
        if (gw != platform::Ipv4Address{} || usable_on_link_address(*local))
          found = NonVpnAdapter{best->if_index, *local, gw};
      }
    }
  }
  if (!found) {
    if (!adapters) {
      log::warn(kTarget, "[SplitTunnel] find_non_vpn_adapter: GetAdaptersAddresses failed: 0x{}",
                hex(adapters.error()));
    } else {
      for (const auto& a : *adapters) {
        if (a.if_index == *vpn_index || !a.ipv4_gateway || *a.ipv4_gateway == platform::Ipv4Address{}) continue;
        auto it = std::ranges::find_if(a.ipv4_addresses, [](const AdapterIpv4Address& u) {
          return !(u.address[0] == 169 && u.address[1] == 254);
        });
        if (it == a.ipv4_addresses.end()) continue;
        found = NonVpnAdapter{a.if_index, it->address, *a.ipv4_gateway};
        break;
      }
      if (found)
        log::debug(kTarget, "[SplitTunnel] find_non_vpn_adapter: found if_index={}, local_ip={}, gateway={}",
                   found->if_index, platform::ip_address_text(found->local_ip),
                   platform::ip_address_text(found->gateway));
      else
        log::debug(kTarget, "[SplitTunnel] find_non_vpn_adapter: no suitable adapter found");
    }
  }
  if (found)
    log::debug(kTarget, "[SplitTunnel] Non-VPN adapter: if_index={}, local_ip={}, gateway={}", found->if_index,
               platform::ip_address_text(found->local_ip), platform::ip_address_text(found->gateway));
  else
    log::warn(kTarget, "[SplitTunnel] Could not find non-VPN adapter info");
  record.non_vpn_adapter = found;
  return record;
}

std::optional<std::uint32_t> SplitTunnelController::max_route_metric() {
  auto table = env_.ip_helper->get_ip_forward_table(platform::iphlp::kAfInet);
  if (!table) {
    log::warn(kTarget, "[SplitTunnel] GetIpForwardTable2 failed when querying max metric: error=0x{}",
              hex(table.error().code));
    return std::nullopt;
  }
  std::uint32_t max = 0;
  for (const auto& row : *table) max = std::max(max, row.metric);
  log::debug(kTarget, "[SplitTunnel] Scanned {} routes, max metric found: {}", table->size(), max);
  return max;
}

std::optional<platform::Ipv4Address> SplitTunnelController::vpn_ipv4_for_interface(std::uint32_t if_index) {
  auto adapters = list_adapter_addresses(*env_.ip_helper);
  if (!adapters) return std::nullopt;
  return first_ipv4(*adapters, if_index);
}

bool SplitTunnelController::stop_hostname_task() {
  hostname_routes_.generation->fetch_add(1, std::memory_order_seq_cst);
  hostname_routes_.cancel_token.cancel();
  return stop_periodic_task(hostname_routes_, env_.hostnames);
}

std::expected<void, SplitTunnelError> SplitTunnelController::reinstall_kill_switch(firewall::VpnFirewall& firewall,
                                                                                   std::string_view label) {
  if (firewall.kill_switch_installed()) return {};
  if (const auto& state = firewall.activation_state()) {
    auto r = firewall.firewall_activate(state->vpn_luid, state->local_network_access, state->endpoints, false);
    if (!r) return std::unexpected(convert_firewall(label, r.error()));
  }
  firewall.set_kill_switch_installed(true);
  return {};
}

std::expected<void, SplitTunnelError> SplitTunnelController::apply_config(const ipc::SplitTunnelConfig& config,
                                                                          std::optional<std::uint64_t> adapter_luid,
                                                                          firewall::VpnFirewall& firewall,
                                                                          bool connected, bool local_network_access,
                                                                          bool allow_rollback) {
  const bool was_applied = applied_;
  const auto previous_mode = previous_mode_;
  const auto mode = config.mode;
  const bool to_apply = adapter_luid.has_value() && config.enabled && connected;
  const bool changed =
      (to_apply && !was_applied) || !active_config_ || !same_split_tunnel_config(*active_config_, config);

  if (!to_apply) {
    if (was_applied) log::info(kTarget, "[SplitTunnel] Deactivating split tunnel");
    auto r = cleanup(firewall, adapter_luid.has_value() && connected, CleanupMode::SplitTunnelOnly);
    if (!r) return r;
    active_config_.reset();
    applied_ = false;
    previous_mode_.reset();
    return {};
  }

  auto adapters = find_non_vpn_adapter(*adapter_luid);
  if (!adapters) return std::unexpected(adapters.error());

  const auto effective_apps = add_latency_probe_for_special_game(config.apps, env_.latency_probe_path);
  const auto active_routes = std::ranges::count_if(config.routes, [](const auto& r) { return r.active; });
  log::info(kTarget, "[SplitTunnel] Applying split tunnel config: mode={}, apps={}, routes={}", mode_name(mode),
            effective_apps.size(), active_routes);

  ModeInputs in;
  in.new_paths = active_paths(effective_apps);
  if (active_config_)
    in.previous_paths = active_paths(add_latency_probe_for_special_game(active_config_->apps, env_.latency_probe_path));
  in.old_answers = snapshot_answer_cache(*hostname_routes_.answer_cache);

  std::vector<AppIdConversionFailure> failures;
  for (const auto& app : effective_apps) {
    auto id = firewall::convert_app_id(*env_.filtering, *env_.files, app.full_path);
    if (!id) {
      log::error(kTarget, "[SplitTunnel] AppId conversion failed for {}: {}", app.full_path, id.error().message());
      const std::uint32_t code = id.error().kind == SplitTunnelError::Kind::AppIdConversion ? id.error().code : 0;
      failures.push_back({app.full_path, code});
    } else if (id->empty()) {
      log::warn(kTarget, "[SplitTunnel] AppId conversion returned empty blob for {} ({})", app.name, app.full_path);
      failures.push_back({app.full_path, 0});
    } else {
      log::debug(kTarget, "[SplitTunnel] AppId ok: {} ({}) size={}", app.name, app.full_path, id->size());
      in.app_ids.push_back(std::move(*id));
    }
  }
  if (!failures.empty()) {
    log::error(kTarget, "[SplitTunnel] {} app(s) failed AppId conversion: {}", failures.size(),
               debug::debug_string(failures));
    auto first = std::ranges::find_if(failures, [](const auto& f) { return f.code != 0; });
    const auto& pick = first != failures.end() ? *first : failures.front();
    return std::unexpected(SplitTunnelError::app_id_conversion(pick.path, pick.code));
  }

  auto service_app = detect_service_executable(service_app_id_, *env_.processes, *env_.filtering, *env_.files);
  if (!service_app) return std::unexpected(service_app.error());
  in.service_app_id = std::move(*service_app);

  std::optional<firewall::AppId> svchost;
  if (follows_app_rules(config)) {
    auto id = get_svchost_app_id(svchost_app_id_, *env_.environment, *env_.filtering, *env_.files);
    if (!id) return std::unexpected(id.error());
    svchost = std::move(*id);
  }
  auto dns =
      build_split_dns_plan(config, *adapter_luid, saved_vpn_dns_, in.app_ids,
                           mode == SplitTunnelMode::Include ? adapters->vpn_ipv4 : std::nullopt, *env_.ip_helper);
  if (svchost) dns.plan.extra_app = std::move(*svchost);
  in.effective = config;
  if (mode == SplitTunnelMode::Exclude && follows_app_rules(config))
    for (auto& r : host_dns_server_routes(dns.plan)) in.effective.routes.push_back(std::move(r));

  if (mode == SplitTunnelMode::Include) {
    if (auto max = max_route_metric()) {
      const std::uint32_t metric = *max == std::numeric_limits<std::uint32_t>::max() ? *max : *max + 1;
      log::info(kTarget, "[SplitTunnel] Computed bound route metric: {} (max_metric={} + 1)", metric, *max);
      in.bound_metric = metric;
    } else {
      log::warn(kTarget, "[SplitTunnel] Failed to query max route metric, using fallback: {}",
                kFallbackBoundRouteMetric);
      in.bound_metric = kFallbackBoundRouteMetric;
    }
    if (!adapters->vpn_ipv4) {
      if (auto retry = vpn_ipv4_for_interface(adapters->vpn_if_index)) {
        log::info(kTarget, "[SplitTunnel] VPN IPv4 address resolved on retry: {}", platform::ip_address_text(*retry));
        adapters->vpn_ipv4 = retry;
      } else {
        log::error(
            kTarget,
            "[SplitTunnel] Include mode setup aborted: VPN IPv4 address unavailable for interface {}. Cannot add "
            "bound route without a valid VPN adapter IP.",
            adapters->vpn_if_index);
        return std::unexpected(SplitTunnelError::route_management(
            fmt::format("VPN IPv4 address unavailable for include mode (if_index={})", adapters->vpn_if_index), 0));
      }
    }
    in.vpn_ipv4 = adapters->vpn_ipv4;
  }

  if (!stop_hostname_task()) {
    cleanup_required_ = true;
    return std::unexpected(SplitTunnelError::hostname_resolver_shutdown_timeout());
  }

  RollbackSnapshot snapshot;
  if (allow_rollback) snapshot = RollbackSnapshot{active_config_, applied_};

  in.previous_mode = previous_mode;
  in.mode = mode;
  in.adapters = *adapters;
  in.local_network_access = local_network_access;
  in.config = config;
  in.dns_plan = std::move(dns.plan);
  in.host_dns_present = dns.host_dns_present;
  in.vpn_luid = *adapter_luid;
  if (active_config_ && follows_app_rules(*active_config_)) in.previous_dns_path = active_config_->mode;
  in.changed = changed;
  in.was_applied = was_applied;

  auto result = apply_split_tunnel_mode(in, firewall);
  if (result) return {};
  if (!allow_rollback || !in.live_changes) return result;
  log::warn(kTarget,
            "[SplitTunnel] apply_config failed after live mutations: {}; rolling back to previous split-tunnel state",
            result.error().message());
  auto recovery = rollback_split_tunnel(snapshot, adapter_luid, firewall, connected, local_network_access);
  if (recovery.empty()) return result;
  auto combined = SplitTunnelError::recovery_failed(std::move(result.error()), std::move(recovery));
  log::error(kTarget, "[SplitTunnel] apply_config rollback incomplete: {}", combined.message());
  return std::unexpected(std::move(combined));
}

std::expected<void, SplitTunnelError> SplitTunnelController::apply_split_tunnel_mode(ModeInputs& in,
                                                                                     firewall::VpnFirewall& firewall) {
  const auto& adapters = in.adapters;
  const std::uint32_t vpn_if = adapters.vpn_if_index;
  in.live_changes = true;
  if (in.previous_mode == SplitTunnelMode::Include && in.mode == SplitTunnelMode::Exclude)
    if (auto r = route_manager_.restore_routes(); !r) return r;

  auto start_callouts = [&](bool exclude) -> std::expected<void, SplitTunnelError> {
    if (in.app_ids.empty()) {
      log::debug(kTarget, "[SplitTunnel] {} mode: no apps configured; removing any redirect callouts",
                 exclude ? "Exclude" : "Include");
      return callout_filters_.disable(firewall.engine());
    }
    if (auto r = driver_start(driver_manager_, *env_.environment, *env_.files); !r) return r;
    return callout_filters_.enable(firewall.engine(), adapters, in.app_ids, exclude, in.local_network_access);
  };

  if (in.mode == SplitTunnelMode::Include) {
    if (firewall.kill_switch_installed()) {
      if (auto r = firewall.reset_firewall_state(); !r)
        return std::unexpected(callout("firewall.set_kill_switch_enabled(include)", r.error()));
      firewall.set_kill_switch_installed(false);
    }
    if (auto r = firewall.set_include_containment(in.app_ids, in.vpn_ipv4); !r)
      return std::unexpected(callout("firewall.set_include_containment(include)", r.error()));
    if (auto r = firewall.set_split_tunnel_apps({}); !r)
      return std::unexpected(callout("firewall.set_split_tunnel_apps(include)", r.error()));
    if (auto r = firewall.set_split_tunnel_ips({}); !r)
      return std::unexpected(callout("firewall.set_split_tunnel_ips(include)", r.error()));
    if (auto r = remove_hostname_firewall_filters(firewall.engine(), *hostname_routes_.hostname_filter_ids); !r)
      return std::unexpected(callout("remove_hostname_firewall_filters", r.error()));

    bool delete_defaults = false;
    if (route_manager_.has_deleted_routes()) {
      if (route_manager_.vpn_default_routes_present(vpn_if)) {
        log::warn(kTarget,
                  "[SplitTunnel] Route-deletion state is stale: has_deleted_routes=true but VPN default routes still "
                  "present in routing table, forcing re-deletion");
        delete_defaults = true;
      }
    } else {
      delete_defaults =
          in.previous_mode != SplitTunnelMode::Include || route_manager_.vpn_default_routes_present(vpn_if);
    }
    if (delete_defaults)
      if (auto r = route_manager_.delete_default_vpn_routes(vpn_if); !r) return r;

    VEXA_ASSERT(in.bound_metric.has_value(), "include metric precomputed");
    VEXA_ASSERT(in.vpn_ipv4.has_value(), "include gateway precomputed");
    log::info(kTarget, "[SplitTunnel] Include mode: adding on-link bound route with metric={} (vpn_if_index={})",
              *in.bound_metric, vpn_if);
    if (auto r = route_manager_.add_bound_route(vpn_if, *in.bound_metric); !r) return r;
    log::info(kTarget,
              "[SplitTunnel] Include mode: adding reserved route 10.255.255.0/24 via gateway={} (vpn_if_index={})",
              platform::ip_address_text(*in.vpn_ipv4), vpn_if);
    if (auto r = route_manager_.add_reserved_route(vpn_if, *in.vpn_ipv4); !r) return r;

    if (auto r = start_callouts(false); !r) return r;

    log::info(kTarget, "[SplitTunnel] Include mode: installing hostname routes via VPN interface (if_index={})",
              vpn_if);
    auto routes = start_periodic_reresolve_blocking(hostname_routes_, env_.hostnames, in.config, vpn_if);
    if (routes) {
      log::info(kTarget,
                "[SplitTunnel] Include mode: hostname routes installed and periodic task started, {} routes active",
                *routes);
    } else if (routes.error().kind == SplitTunnelError::Kind::RouteManagement) {
      return std::unexpected(routes.error());
    } else {
      log::warn(kTarget,
                "[SplitTunnel] Include mode: hostname resolution failed during VPN bring-up, routes will be installed "
                "when periodic re-resolution succeeds: {}",
                routes.error().message());
    }
  } else {
    if (!firewall.kill_switch_installed()) {
      if (const auto& state = firewall.activation_state()) {
        auto r = firewall.firewall_activate(state->vpn_luid, state->local_network_access, state->endpoints, false);
        if (!r) return std::unexpected(convert_firewall("firewall.set_kill_switch_enabled(exclude)", r.error()));
      }
      firewall.set_kill_switch_installed(true);
    }
    if (auto r = firewall.set_split_tunnel_apps(in.app_ids); !r)
      return std::unexpected(callout("firewall.set_split_tunnel_apps(exclude)", r.error()));
    if (auto r = firewall.set_vexa_service_app(in.service_app_id); !r)
      return std::unexpected(callout("firewall.set_vexa_service_app(exclude)", r.error()));
    if (auto r = start_callouts(true); !r) return r;

    if (const auto& physical = adapters.non_vpn_adapter) {
      log::info(kTarget,
                "[SplitTunnel] Exclude mode: installing hostname routes via non-VPN adapter (if_index={}, gateway={})",
                physical->if_index, platform::ip_address_text(physical->gateway));
      auto resolved = block_on_hostname_routes(hostname_routes_, env_.hostnames, in.effective, physical->if_index,
                                               physical->gateway, {});
      if (resolved) {
        log::info(kTarget, "[SplitTunnel] Exclude mode: hostname routes installed, {} IPs resolved", resolved->size());
      } else if (resolved.error().kind == SplitTunnelError::Kind::RouteManagement) {
        return std::unexpected(resolved.error());
      } else {
        log::warn(
            kTarget,
            "[SplitTunnel] Exclude mode: hostname resolution failed during VPN bring-up, routes will be installed "
            "when periodic re-resolution succeeds: {}",
            resolved.error().message());
      }
      log::info(kTarget, "[SplitTunnel] Exclude mode: starting periodic hostname re-resolution with firewall updates");
      if (auto r = start_periodic_reresolve_with_firewall(hostname_routes_, env_.hostnames, in.effective,
                                                          physical->if_index, physical->gateway, firewall.engine(),
                                                          static_route_list(in.config.routes));
          !r)
        return r;
    } else {
      log::warn(kTarget,
                "[SplitTunnel] No non-VPN adapter found for hostname split routes. Hostname-based routes will not be "
                "installed.");
    }

    auto explicit_ips = static_route_list(in.config.routes);
    if (!explicit_ips.empty()) {
      log::debug(kTarget, "[SplitTunnel] Adding firewall permits for {} explicit excluded IPs", explicit_ips.size());
      if (auto r = firewall.set_split_tunnel_ips(std::move(explicit_ips)); !r)
        return std::unexpected(callout("firewall.set_split_tunnel_ips(exclude)", r.error()));
    } else if (auto r = firewall.set_split_tunnel_ips({}); !r) {
      return std::unexpected(callout("firewall.set_split_tunnel_ips(exclude clear)", r.error()));
    }
  }

  if (auto r = firewall.set_split_dns(in.dns_plan); !r)
    return std::unexpected(convert_firewall("firewall.set_split_dns", FirewallError::win32(r.error())));
  if (auto r = update_vpn_adapter_dns(in.vpn_luid, in.host_dns_present, in.dns_plan); !r) return r;
  if (dns_path(in.config) != in.previous_dns_path) {
    log::info(kTarget, "[SplitTunnel] DNS path changed; flushing the DNS cache");
    if (auto f = env_.flush_dns_cache(); !f) log::warn(kTarget, "[SplitTunnel] DNS cache flush failed: {}", f.error());
  }

  if (in.changed) {
    std::optional<TcpResetRequest> request;
    if (!in.was_applied) {
      request = TcpResetRequest{TcpResetRequest::Kind::ByProcess, in.mode, in.new_paths, {}, in.local_network_access};
    } else if (!in.previous_mode || *in.previous_mode == in.mode) {
      auto paths = app_list_difference(in.new_paths, in.previous_paths);
      const AnswerMap new_answers = snapshot_answer_cache(*hostname_routes_.answer_cache);
      auto networks =
          changed_networks(active_config_ ? &*active_config_ : nullptr, in.config, in.old_answers, new_answers);
      if (!paths.empty() || !networks.empty())
        request = TcpResetRequest{TcpResetRequest::Kind::ByChange, std::nullopt, std::move(paths), std::move(networks),
                                  in.local_network_access};
    } else {
      request = TcpResetRequest{TcpResetRequest::Kind::ByProcess, std::nullopt, {}, {}, in.local_network_access};
    }
    if (request)
      if (auto r = close_all_tcp_connections(*request, *env_.tcp_table, *env_.processes); !r)
        log::warn(kTarget, "[SplitTunnel] close_all_tcp_connections failed: {}",
                  platform::windows_error_text(r.error()));
  }

  active_config_ = in.config;
  applied_binding_ = in.adapters;
  applied_ = true;
  previous_mode_ = in.mode;
  return {};
}

std::expected<void, SplitTunnelError> SplitTunnelController::update_vpn_adapter_dns(
    std::uint64_t luid, bool clear, const firewall::SplitDnsPlan& plan) {
  if (saved_vpn_dns_) {
    if (!clear) {
      auto saved = std::move(*saved_vpn_dns_);
      saved_vpn_dns_.reset();
      if (saved.luid == luid) return restore_vpn_adapter_dns(std::move(saved));
      return {};
    }
    if (saved_vpn_dns_->luid == luid) return {};
  } else if (!clear) {
    return {};
  }
  if (auto r = set_interface_dns_servers(*env_.ip_helper, luid, {}); !r) {
    log::warn(kTarget, "[SplitTunnel] Clearing the VPN adapter's DNS servers failed ({}); lookups stay on the VPN DNS",
              platform::windows_error_text(r.error()));
    return {};
  }
  log::info(kTarget, "[SplitTunnel] DNS follows app rules; cleared the VPN adapter's DNS servers");
  SavedVpnDns saved{{}, luid};
  for (const auto& n : plan.other_dns_v4) saved.servers.push_back(platform::ip_address_text(n.address));
  for (const auto& n : plan.other_dns_v6) saved.servers.push_back(platform::ip_address_text(n.address));
  saved_vpn_dns_ = std::move(saved);
  return {};
}

std::expected<void, SplitTunnelError> SplitTunnelController::restore_vpn_adapter_dns(SavedVpnDns saved) {
  auto r = set_interface_dns_servers(*env_.ip_helper, saved.luid, saved.servers);
  if (r) {
    log::info(kTarget, "[SplitTunnel] Restored the VPN adapter's DNS servers");
    return {};
  }
  saved_vpn_dns_ = std::move(saved);
  return std::unexpected(
      SplitTunnelError::route_management("SetInterfaceDnsSettings(restore VPN DNS)", r.error().code));
}

std::expected<void, SplitTunnelError> SplitTunnelController::cleanup(firewall::VpnFirewall& firewall, bool connected,
                                                                     vpn_service::CleanupMode mode) {
  if (!stop_hostname_task()) {
    cleanup_required_ = true;
    return std::unexpected(SplitTunnelError::hostname_resolver_shutdown_timeout());
  }
  if (!connected) {
    log::debug(kTarget, "[SplitTunnel] cleanup: skipping kill-switch re-activation (connected=false)");
  } else if (previous_mode_ == SplitTunnelMode::Include && mode == CleanupMode::AdapterTeardown) {
    log::debug(kTarget, "[SplitTunnel] cleanup: skipping kill-switch re-activation (previous_mode={}, cleanup_mode={})",
               debug::debug_string(previous_mode_), debug::debug_string(mode));
  } else if (auto r = reinstall_kill_switch(firewall, "firewall.set_kill_switch_enabled(cleanup)"); !r) {
    cleanup_required_ = true;
    return r;
  }

  std::vector<RecoveryFailure> errors;
  auto record = [&](RecoveryStep step, std::expected<void, SplitTunnelError> r) {
    if (!r) errors.push_back({step, std::move(r.error())});
  };
  auto firewall_step = [&](RecoveryStep step, std::string op, firewall::WfpResult<void> r) {
    if (!r) errors.push_back({step, callout(std::move(op), r.error())});
  };
  firewall_step(RecoveryStep::CleanupSplitTunnelApps, "firewall.set_split_tunnel_apps(cleanup)",
                firewall.set_split_tunnel_apps({}));
  firewall_step(RecoveryStep::CleanupSplitTunnelApps, "firewall.set_include_containment(cleanup)",
                firewall.set_include_containment({}, std::nullopt));
  firewall_step(RecoveryStep::CleanupVexaServiceApp, "firewall.set_vexa_service_app(cleanup)",
                firewall.set_vexa_service_app({}));
  firewall_step(RecoveryStep::CleanupSplitTunnelIps, "firewall.set_split_tunnel_ips(cleanup)",
                firewall.set_split_tunnel_ips({}));
  if (auto r = firewall.set_split_dns(std::nullopt); !r)
    errors.push_back({RecoveryStep::CleanupSplitDns,
                      convert_firewall("firewall.set_split_dns(cleanup)", FirewallError::win32(r.error()))});
  if (saved_vpn_dns_) {
    auto saved = std::move(*saved_vpn_dns_);
    saved_vpn_dns_.reset();
    if (connected && mode == CleanupMode::SplitTunnelOnly)
      record(RecoveryStep::CleanupSplitDns, restore_vpn_adapter_dns(std::move(saved)));
  }
  if (active_config_ && follows_app_rules(*active_config_))
    if (auto f = env_.flush_dns_cache(); !f)
      log::warn(kTarget, "[SplitTunnel] cleanup: DNS cache flush failed: {}", f.error());
  auto& filter_ids = *hostname_routes_.hostname_filter_ids;
  firewall_step(RecoveryStep::CleanupHostnameFilters, "remove_hostname_firewall_filters",
                remove_hostname_firewall_filters(firewall.engine(), filter_ids));
  record(RecoveryStep::CleanupCallouts, callout_filters_.disable(firewall.engine()));
  record(RecoveryStep::CleanupRoutes, route_manager_.restore_routes());
  record(RecoveryStep::CleanupHostnameRoutes, remove_tracked_routes(hostname_routes_, *env_.ip_helper));
  firewall_step(RecoveryStep::CleanupHostnameFilters, "remove_hostname_firewall_filters",
                remove_hostname_firewall_filters(firewall.engine(), filter_ids));
  if (driver_manager_.started())
    if (auto r = driver_manager_.stop_split_tunnel_driver_service(); !r)
      errors.push_back({RecoveryStep::CleanupDriver, SplitTunnelError::driver_cleanup_failed(r.error().message())});

  if (errors.empty()) {
    active_config_.reset();
    applied_binding_.reset();
    applied_ = false;
    previous_mode_.reset();
    cleanup_required_ = false;
    return {};
  }
  cleanup_required_ = true;
  auto primary = std::move(errors.front().error);
  errors.erase(errors.begin());
  return std::unexpected(with_recovery(std::move(primary), std::move(errors)));
}

std::vector<RecoveryFailure> SplitTunnelController::rollback_split_tunnel(const RollbackSnapshot& snapshot,
                                                                          std::optional<std::uint64_t> adapter_luid,
                                                                          firewall::VpnFirewall& firewall,
                                                                          bool connected, bool local_network_access) {
  std::vector<RecoveryFailure> errors;
  if (auto c = cleanup(firewall, connected, CleanupMode::SplitTunnelOnly); !c) {
    log::error(kTarget,
               "[SplitTunnel] Rollback cleanup failed: {}. Skipping re-apply and deactivating split tunneling.",
               c.error().message());
    errors.push_back({RecoveryStep::RollbackCleanup, std::move(c.error())});
  } else if (snapshot.applied && snapshot.config) {
    auto r = apply_config(*snapshot.config, adapter_luid, firewall, connected, local_network_access, false);
    if (r) return errors;
    log::error(
        kTarget,
        "[SplitTunnel] Rollback re-apply of previous config failed: {}. Cleaning up and fully deactivating split "
        "tunneling.",
        r.error().message());
    errors.push_back({RecoveryStep::RollbackReapply, std::move(r.error())});
    if (auto again = cleanup(firewall, connected, CleanupMode::SplitTunnelOnly); !again) {
      log::error(kTarget, "[SplitTunnel] Cleanup after failed rollback re-apply also failed: {}",
                 again.error().message());
      errors.push_back({RecoveryStep::ReapplyCleanup, std::move(again.error())});
    }
  } else if (snapshot.applied) {
    log::warn(kTarget,
              "[SplitTunnel] rollback snapshot marked active but had no config; leaving split tunnel deactivated");
  }
  if (!cleanup_required_) {
    active_config_.reset();
    applied_ = false;
    previous_mode_.reset();
  }
  if (connected && !firewall.kill_switch_installed()) {
    if (auto r = reinstall_kill_switch(firewall, "firewall.set_kill_switch_enabled(rollback-fallback)"); !r) {
      cleanup_required_ = true;
      log::error(kTarget, "[SplitTunnel] Kill-switch fallback after rollback failed: {}", r.error().message());
      errors.push_back({RecoveryStep::KillSwitchFallback, std::move(r.error())});
    }
  }
  return errors;
}

}  // namespace vexa::service::vpn_service::split_tunnel
