#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_dns.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/adapter_addresses.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = firewall::kSplitTunnelLogTarget;

}  // namespace

SplitDnsPreparation build_split_dns_plan(const ipc::SplitTunnelConfig& config, std::uint64_t vpn_luid,
                                         const std::optional<SavedVpnDns>& saved, std::vector<firewall::AppId> apps,
                                         std::optional<platform::Ipv4Address> vpn_ipv4, platform::IpHelper& ip_helper) {
  SplitDnsPreparation out;
  auto& plan = out.plan;
  const bool include = config.mode == ipc::SplitTunnelMode::Include;
  const bool follow = config.dns_mode == ipc::SplitTunnelDnsMode::FollowAppRules;
  plan.vpn_luid = vpn_luid;
  plan.include_mode = include;
  plan.follow_app_rules = follow;
  if (include) plan.vpn_ipv4 = vpn_ipv4;
  if (!include && !follow) return out;
  plan.apps = std::move(apps);

  std::set<platform::IpAddress> vpn_set;
  std::set<platform::IpAddress> host_set;
  if (saved && saved->luid == vpn_luid)
    for (const auto& text : saved->servers)
      if (auto a = platform::parse_ip_address(text)) vpn_set.insert(*a);

  auto adapters = list_adapter_addresses(ip_helper);
  if (!adapters) {
    log::warn(kTarget, "[SplitTunnel] Adapter enumeration failed ({}); DNS stays on the VPN servers",
              platform::windows_error_text(platform::WinError{adapters.error()}));
    return out;
  }
  for (const auto& a : *adapters) {
    auto& set = a.luid == vpn_luid ? vpn_set : host_set;
    for (const auto& d : a.dns_v4) set.insert(platform::IpAddress{d});
    for (const auto& d : a.dns_v6) set.insert(platform::IpAddress{d});
    if (a.luid == vpn_luid) continue;
    for (const auto& u : a.ipv4_addresses) {
      if (u.prefix_length > 32) continue;
      const auto network = ipv4_value(u.address) & ipv4_prefix_mask(u.prefix_length);
      plan.local_subnets.push_back(firewall::Ipv4Network{ipv4_address(network), u.prefix_length});
    }
  }
  for (const auto& a : vpn_set) host_set.erase(a);
  for (const auto& a : host_set) {
    if (const auto* v4 = std::get_if<platform::Ipv4Address>(&a))
      plan.host_dns_v4.push_back(firewall::Ipv4Network{*v4, 32});
    else
      plan.host_dns_v6.push_back(firewall::Ipv6Network{std::get<platform::Ipv6Address>(a), 128});
  }
  for (const auto& a : vpn_set) {
    if (const auto* v4 = std::get_if<platform::Ipv4Address>(&a))
      plan.other_dns_v4.push_back(firewall::Ipv4Network{*v4, 32});
    else
      plan.other_dns_v6.push_back(firewall::Ipv6Network{std::get<platform::Ipv6Address>(a), 128});
  }
  out.host_dns_present = follow && (!plan.host_dns_v4.empty() || !plan.host_dns_v6.empty());
  return out;
}

std::vector<ipc::SplitTunnelRouteEntry> host_dns_server_routes(const firewall::SplitDnsPlan& plan) {
  std::vector<ipc::SplitTunnelRouteEntry> routes;
  for (const auto& server : plan.host_dns_v4) {
    const auto& a = server.address;
    if (a[0] == 127 || (a[0] >= 224 && a[0] <= 239)) continue;
    const auto v = ipv4_value(a);
    const bool local = std::ranges::any_of(plan.local_subnets, [&](const firewall::Ipv4Network& s) {
      const auto first = ipv4_value(s.address) & ipv4_prefix_mask(s.prefix_length);
      return first <= v && v <= (first | ~ipv4_prefix_mask(s.prefix_length));
    });
    if (local) continue;
    routes.push_back(ipc::SplitTunnelRouteEntry{ipc::RouteType::IpAddress, platform::ip_address_text(a), true, true});
  }
  log::info(kTarget, "[SplitTunnel] Exclude mode follows app DNS rules: {} host DNS server route(s)", routes.size());
  return routes;
}

std::expected<firewall::AppId, SplitTunnelError> get_svchost_app_id(std::optional<firewall::AppId>& cache,
                                                                    platform::SystemEnvironment& environment,
                                                                    platform::FilteringEngine& engine,
                                                                    platform::FileSystem& files) {
  if (cache) return *cache;
  std::string root = environment.variable("SystemRoot").value_or("C:\\Windows");
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  const std::string path = fmt::format("{}\\System32\\svchost.exe", root);
  auto app_id = firewall::convert_app_id(engine, files, path);
  if (!app_id) return std::unexpected(app_id.error());
  if (app_id->empty()) return std::unexpected(SplitTunnelError::app_id_conversion(path, 0));
  cache = *app_id;
  return std::move(*app_id);
}

std::expected<void, platform::WinError> set_interface_dns_servers(platform::IpHelper& ip_helper, std::uint64_t luid,
                                                                  const std::vector<std::string>& servers) {
  const auto hresult = [](const platform::WinError& e) {
    return std::unexpected(platform::WinError{platform::hresult_from_win32(e.code)});
  };
  auto guid = ip_helper.convert_interface_luid_to_guid(luid);
  if (!guid) return hresult(guid.error());
  platform::DnsInterfaceSettings settings;
  settings.version = platform::iphlp::kDnsInterfaceSettingsVersion1;
  settings.flags = platform::iphlp::kDnsSettingNameserver;
  settings.name_server = fmt::format("{}", fmt::join(servers, ","));
  if (auto r = ip_helper.set_interface_dns_settings(*guid, settings); !r) return hresult(r.error());
  return {};
}

}  // namespace vexa::service::vpn_service::split_tunnel
