/*
 * Builds and maintains the Windows Filtering Platform (WFP) filters behind the kill switch, the
 * split tunnel and split DNS. Free functions turn adapter facts and the activation state into
 * filters inside a transaction; the class methods open that transaction and store the new filter
 * ids only once it has succeeded. A later call deletes the stored ids before it adds a replacement
 * set. A full activation rebuilds the sublayers and forgets the ids of the split tunnel networks,
 * the containment and split DNS, so these sets have to be applied again after it.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "service/vexa-service/src/vpn_service/platform/windows/adapter_addresses.h"

namespace vexa::service::vpn_service::firewall {
namespace {

using platform::FilterAction;

constexpr auto kPermit = FilterAction::Permit;
constexpr auto kBlock = FilterAction::Block;

Ipv4Network v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t prefix) {
  return Ipv4Network{{a, b, c, d}, prefix};
}

// Sets only the first two address bytes, so it fits ranges with a prefix of at most 16 bits, such
// as fe80::/10 from 0xFE, 0x80 and 10.
Ipv6Network v6_prefix(std::uint8_t first, std::uint8_t second, std::uint8_t prefix) {
  Ipv6Network n;
  n.address[0] = first;
  n.address[1] = second;
  n.prefix_length = prefix;
  return n;
}

Ipv6Network v6_loopback() {
  Ipv6Network n;
  n.address[15] = 1;
  n.prefix_length = 128;
  return n;
}

// fc00::/7, fe80::/10, ff00::/8: the local IPv6 ranges, in this order.
std::vector<Ipv6Network> local_ipv6_ranges() {
  return {v6_prefix(0xFC, 0, 7), v6_prefix(0xFE, 0x80, 10), v6_prefix(0xFF, 0, 8)};
}

std::vector<Ipv4Network> private_ipv4_ranges() {
  return {v4(10, 0, 0, 0, 8), v4(172, 16, 0, 0, 12), v4(192, 168, 0, 0, 16), v4(169, 254, 0, 0, 16)};
}

void append(FilterIds& to, const FilterIds& from) { to.insert(to.end(), from.begin(), from.end()); }

// What the kill switch learns from the adapters.
struct AdapterFacts {
  std::vector<Ipv4Network> vpn_subnets;
  std::vector<Ipv4Network> dns_v4;
  std::vector<Ipv6Network> dns_v6;
};

// Splits the adapters by LUID: the VPN adapter gives its subnets, the others give their DNS
// servers. If no adapter has `vpn_luid`, the subnet list stays empty and rule 5 adds nothing.
std::expected<AdapterFacts, WfpStatus> adapter_facts(platform::IpHelper& ip_helper, std::uint64_t vpn_luid) {
  auto adapters = list_adapter_addresses(ip_helper);
  if (!adapters) return std::unexpected(adapters.error());
  AdapterFacts facts;
  std::set<std::array<std::uint8_t, 4>> dns_v4;
  std::set<std::array<std::uint8_t, 16>> dns_v6;
  for (const auto& a : *adapters) {
    if (a.luid == vpn_luid) {
      for (const auto& addr : a.ipv4_addresses)
        if (addr.prefix_length <= 32) facts.vpn_subnets.push_back(Ipv4Network{addr.address, addr.prefix_length});
      // Keeps the VPN adapter's DNS servers out of the sets; otherwise the kill switch would block
      // the tunnel's own resolver on port 53.
      continue;
    }
    dns_v4.insert(a.dns_v4.begin(), a.dns_v4.end());
    dns_v6.insert(a.dns_v6.begin(), a.dns_v6.end());
  }
  for (const auto& d : dns_v4) facts.dns_v4.push_back(Ipv4Network{d, 32});
  for (const auto& d : dns_v6) facts.dns_v6.push_back(Ipv6Network{d, 128});
  return facts;
}

std::string networks_text(const std::vector<Ipv4Network>& networks) {
  std::vector<std::string> parts;
  for (const auto& n : networks) parts.push_back(network_text(n));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// The DNS sublayer of the kill switch: blocks remote port 53 towards the other adapters' servers
// (towards every address of a family without servers).
WfpResult<void> add_dns_sublayer_rules(FilterTransaction& tx, const AdapterFacts& facts) {
  // The sublayer must exist before filters can refer to its key. The ids of the filters below are
  // not kept, since no later call replaces them singly.
  if (auto r = tx.add_sublayer(kDnsSublayerKey, kDnsSublayerName, kSublayerWeight); !r) return r;
  // Weight 6 leaves room above for split DNS, whose permits in this sublayer use weight 7 and are
  // therefore matched first.
  if (auto r = tx.add_ipv4_address_filters(kBlock, 6, kDnsSublayerKey, std::nullopt, facts.dns_v4, 53); !r)
    return std::unexpected(r.error());
  if (auto r = tx.add_ipv6_address_filters(kBlock, 6, kDnsSublayerKey, std::nullopt, facts.dns_v6, 53); !r)
    return std::unexpected(r.error());
  return {};
}

// Rule 5: permits towards the VPN adapter's own subnets on the VPN interface.
WfpResult<FilterIds> add_rule_vpn_subnets(FilterTransaction& tx, std::uint64_t luid,
                                          const std::vector<Ipv4Network>& subnets) {
  log::debug(kFirewallLogTarget, "adapter addresses: {}", networks_text(subnets));
  // Without subnets the filter would have no address condition and, at weight 8, would permit all
  // IPv4 traffic on the VPN interface ahead of the blocks of rule 6.
  if (subnets.empty()) return FilterIds{};
  return tx.add_ipv4_address_filters(kPermit, 8, kMainSublayerKey, luid, subnets, 0);
}

// Rule 8 (`block_vpn_ipv6_local_ranges`): local IPv6 ranges on the VPN interface, unless local
// network access is on.
WfpResult<FilterIds> block_vpn_ipv6_local_ranges(FilterTransaction& tx, const platform::Guid& sublayer,
                                                 std::uint64_t luid, bool local_network_access) {
  if (local_network_access) return FilterIds{};
  // Weight 6 comes before rule 9, the general IPv6 permit on this interface at weight 1: fd00::1
  // lies in fc00::/7 and is blocked, while 2001:db8::1 matches no local range and reaches the
  // permit.
  return tx.add_ipv6_address_filters(kBlock, 6, sublayer, luid, local_ipv6_ranges(), 0);
}

// Rule 10: the server endpoints on any interface. An empty list adds nothing: the rule would have
// no address condition and permit every IPv4 connection.
WfpResult<FilterIds> add_rule_endpoints(FilterTransaction& tx, const std::vector<Ipv4Network>& endpoints) {
  if (endpoints.empty()) return FilterIds{};
  // Weight 2 is enough to win over rule 2, which blocks all IPv4 at weight 0. Without this permit
  // the tunnel's own traffic to a public server address could not leave through the physical
  // adapter.
  return tx.add_ipv4_address_filters(kPermit, 2, kMainSublayerKey, std::nullopt, endpoints, 0);
}

// Rules 17 and 18: the local networks, permitted with local network access, else blocked.
WfpResult<FilterIds> add_rules_local_networks(FilterTransaction& tx, bool local_network_access) {
  const auto action = local_network_access ? kPermit : kBlock;
  FilterIds ids;
  auto r17 = tx.add_ipv4_address_filters(action, 4, kMainSublayerKey, std::nullopt, private_ipv4_ranges(), 0);
  if (!r17) return r17;
  append(ids, *r17);
  auto r18 = tx.add_ipv6_address_filters(action, 4, kMainSublayerKey, std::nullopt,
                                         {v6_prefix(0xFE, 0x80, 10), v6_prefix(0xFC, 0, 7)}, 0);
  if (!r18) return r18;
  append(ids, *r18);
  return ids;
}

// The ids that later calls need: A ends up in `app_filter_ids_` and E in `endpoint_rule_ids_`, the
// sets that `set_split_tunnel_apps` and `apply_server_switch` replace.
struct MainRuleIds {
  FilterIds apps;       // A
  FilterIds endpoints;  // E
};

// The main sublayer of the kill switch, rules 1 to 18 in table order.
WfpResult<MainRuleIds> add_main_sublayer_rules(FilterTransaction& tx, const ActivationState& state,
                                               const AdapterFacts& facts, const std::vector<AppId>& apps) {
  MainRuleIds ids;
  const std::uint64_t luid = state.vpn_luid;
  const auto& main = kMainSublayerKey;
  if (auto r = tx.add_sublayer(main, kMainSublayerName, kSublayerWeight); !r) return std::unexpected(r.error());
  // Reduces a rule's result to success or error and appends its ids to `record`. A null record
  // marks a rule that stays until the whole sublayer is rebuilt.
  auto step = [&](WfpResult<FilterIds> r, FilterIds* record) -> WfpResult<void> {
    if (!r) return std::unexpected(r.error());
    if (record != nullptr) append(*record, *r);
    return {};
  };
  // Rule 1: weight 9 is matched before the other rules here, which go up to 8, so a listed
  // application passes the blocks at 0, 4 and 6.
  if (!apps.empty())
    if (auto r = step(tx.add_app_permit_filters(9, main, apps), &ids.apps); !r) return std::unexpected(r.error());
  const std::vector<std::pair<std::function<WfpResult<FilterIds>()>, FilterIds*>> rules = {
      {[&] { return tx.add_ipv4_address_filters(kBlock, 0, main, std::nullopt, {}, 0); }, nullptr},        // 2
      {[&] { return tx.add_ipv6_address_filters(kBlock, 0, main, std::nullopt, {}, 0); }, nullptr},        // 3
      {[&] { return tx.add_ipv4_address_filters(kPermit, 8, main, luid, {v4(10, 255, 255, 0, 24)}, 0); },  // 4
       nullptr},
      {[&] { return add_rule_vpn_subnets(tx, luid, facts.vpn_subnets); }, &ids.endpoints},  // 5
      {[&] {                                                                                // 6
         return tx.add_ipv4_address_filters(kBlock, 6, main, luid,
                                            {v4(10, 0, 0, 0, 8), v4(172, 16, 0, 0, 12), v4(192, 168, 0, 0, 16),
                                             v4(169, 254, 0, 0, 16), v4(224, 0, 0, 0, 4)},
                                            0);
       },
       nullptr},
      {[&] { return tx.add_ipv4_address_filters(kPermit, 1, main, luid, {}, 0); }, nullptr},                      // 7
      {[&] { return block_vpn_ipv6_local_ranges(tx, main, luid, state.local_network_access); }, &ids.endpoints},  // 8
      {[&] { return tx.add_ipv6_address_filters(kPermit, 1, main, luid, {}, 0); }, nullptr},                      // 9
      {[&] { return add_rule_endpoints(tx, state.endpoints); }, &ids.endpoints},                                  // 10
      {[&] { return tx.add_ipv4_address_filters(kPermit, 3, main, std::nullopt, {}, 67); }, nullptr},             // 11
      {[&] { return tx.add_ipv4_address_filters(kPermit, 3, main, std::nullopt, {}, 68); }, nullptr},             // 12
      {[&] { return tx.add_ipv4_address_filters(kPermit, 8, main, std::nullopt, {v4(127, 0, 0, 0, 8)}, 0); },
       nullptr},                                                                                                   // 13
      {[&] { return tx.add_ipv6_address_filters(kPermit, 8, main, std::nullopt, {v6_loopback()}, 0); }, nullptr},  // 14
      {[&] { return tx.add_ipv4_address_filters(kPermit, 4, main, std::nullopt, {v4(224, 0, 0, 0, 4)}, 0); },
       nullptr},  // 15
      {[&] { return tx.add_ipv6_address_filters(kPermit, 4, main, std::nullopt, {v6_prefix(0xFF, 0, 8)}, 0); },
       nullptr},                                                                                   // 16
      {[&] { return add_rules_local_networks(tx, state.local_network_access); }, &ids.endpoints},  // 17, 18
  };
  // Stops at the first failure, and the error then fails the caller's transaction body, so a
  // partial rule set is not committed.
  for (const auto& [add, record] : rules)
    if (auto r = step(add(), record); !r) return std::unexpected(r.error());
  return ids;
}

// The endpoint-dependent rules (5, 8, 10, 17, 18) alone, for a server switch.
WfpResult<FilterIds> add_endpoint_rules(FilterTransaction& tx, const ActivationState& state,
                                        const std::vector<Ipv4Network>& subnets) {
  // Has to add the same rules that record into `ids.endpoints` above. A server switch deletes all
  // of those ids and puts this set in their place, so a rule left out here would vanish at the
  // first switch.
  FilterIds ids;
  auto r5 = add_rule_vpn_subnets(tx, state.vpn_luid, subnets);
  if (!r5) return r5;
  append(ids, *r5);
  auto r8 = block_vpn_ipv6_local_ranges(tx, kMainSublayerKey, state.vpn_luid, state.local_network_access);
  if (!r8) return r8;
  append(ids, *r8);
  auto r10 = add_rule_endpoints(tx, state.endpoints);
  if (!r10) return r10;
  append(ids, *r10);
  auto r17 = add_rules_local_networks(tx, state.local_network_access);
  if (!r17) return r17;
  append(ids, *r17);
  return ids;
}

enum class DnsRuleKind : std::uint8_t { ServerBlock, VpnOnly, App };
// The kind decides which fields count. ServerBlock reads `v4` and `v6`; VpnOnly reads `v4`,
// `vpn_luid` and `vpn_ipv4`; App reads the address lists, `apps`, `action`, `weight` and
// `sublayer`. For the first two kinds the actions and weights are fixed in `install_dns_rule`.
struct DnsRule {
  DnsRuleKind kind = DnsRuleKind::ServerBlock;
  std::vector<Ipv4Network> v4;  // servers, or the endpoints of a VPN-only rule
  std::vector<Ipv6Network> v6;
  std::uint64_t vpn_luid = 0;
  std::optional<std::array<std::uint8_t, 4>> vpn_ipv4;
  std::vector<AppId> apps;
  FilterAction action = kPermit;
  std::uint8_t weight = 0;
  platform::Guid sublayer = kDnsSublayerKey;
};

// Chooses rules from the plan's two flags. No plan, or exclude mode without `follow_app_rules`,
// gives none. Exclude mode with that flag, one application and servers on both sides gives three.
std::vector<DnsRule> split_dns_rules(const std::optional<SplitDnsPlan>& plan,
                                     const std::vector<Ipv4Network>& endpoints) {
  std::vector<DnsRule> rules;
  if (!plan) return rules;
  const bool host_servers = !plan->host_dns_v4.empty() || !plan->host_dns_v6.empty();
  const bool other_servers = !plan->other_dns_v4.empty() || !plan->other_dns_v6.empty();
  auto app_rule = [&](std::vector<AppId> apps, FilterAction action, std::uint8_t weight, const platform::Guid& sublayer,
                      const std::vector<Ipv4Network>& v4s, const std::vector<Ipv6Network>& v6s) {
    DnsRule r;
    r.kind = DnsRuleKind::App;
    r.apps = std::move(apps);
    r.action = action;
    r.weight = weight;
    r.sublayer = sublayer;
    r.v4 = v4s;
    r.v6 = v6s;
    return r;
  };
  // Here the DNS policy covers the whole PC: neither rule has an application condition.
  if (plan->include_mode && !plan->follow_app_rules) {
    DnsRule block;
    block.kind = DnsRuleKind::ServerBlock;
    block.v4 = plan->host_dns_v4;
    block.v6 = plan->host_dns_v6;
    rules.push_back(block);
    DnsRule vpn_only;
    vpn_only.kind = DnsRuleKind::VpnOnly;
    vpn_only.v4 = endpoints;
    vpn_only.vpn_luid = plan->vpn_luid;
    vpn_only.vpn_ipv4 = plan->vpn_ipv4;
    rules.push_back(vpn_only);
  } else if (plan->include_mode && plan->follow_app_rules) {
    if (host_servers && !plan->apps.empty())
      rules.push_back(app_rule(plan->apps, kBlock, 6, kDnsSublayerKey, plan->host_dns_v4, plan->host_dns_v6));
  } else if (!plan->include_mode && plan->follow_app_rules) {
    if (host_servers) {
      std::vector<AppId> with_extra = plan->apps;
      // The service host joins the permits but not the block further down, which uses
      // `plan->apps`. The Windows DNS client service sends queries for other applications from a
      // service host process, so it still needs the VPN adapter's servers as well.
      with_extra.push_back(plan->extra_app);
      rules.push_back(app_rule(with_extra, kPermit, 7, kDnsSublayerKey, plan->host_dns_v4, plan->host_dns_v6));
      rules.push_back(app_rule(with_extra, kPermit, 9, kMainSublayerKey, plan->host_dns_v4, plan->host_dns_v6));
      if (!plan->apps.empty() && other_servers)
        rules.push_back(app_rule(plan->apps, kBlock, 7, kDnsSublayerKey, plan->other_dns_v4, plan->other_dns_v6));
    }
  }
  return rules;
}

WfpResult<void> install_dns_rule(FilterTransaction& tx, const DnsRule& rule, FilterIds& ids) {
  auto keep = [&](WfpResult<FilterIds> r) -> WfpResult<void> {
    if (!r) return std::unexpected(r.error());
    append(ids, *r);
    return {};
  };
  const auto& dns = kDnsSublayerKey;
  switch (rule.kind) {
    case DnsRuleKind::ServerBlock:
      // An empty list would drop the address condition and block port 53 towards every IPv4
      // address at weight 8, ahead of the VPN-only permits at 7.
      if (!rule.v4.empty())
        if (auto r = keep(tx.add_ipv4_address_filters(kBlock, 8, dns, std::nullopt, rule.v4, 53)); !r) return r;
      if (!rule.v6.empty())
        if (auto r = keep(tx.add_ipv6_address_filters(kBlock, 8, dns, std::nullopt, rule.v6, 53)); !r) return r;
      return {};
    case DnsRuleKind::VpnOnly:
      if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 7, dns, rule.vpn_luid, {}, 53)); !r) return r;
      if (auto r = keep(tx.add_ipv6_address_filters(kPermit, 7, dns, rule.vpn_luid, {}, 53)); !r) return r;
      if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 7, dns, std::nullopt, {v4(127, 0, 0, 0, 8)}, 53)); !r)
        return r;
      if (auto r = keep(tx.add_ipv6_address_filters(kPermit, 7, dns, std::nullopt, {v6_loopback()}, 53)); !r) return r;
      if (rule.vpn_ipv4)
        if (auto r = keep(tx.add_local_address_filters(kPermit, 7, dns, Ipv4Network{*rule.vpn_ipv4, 32})); !r) return r;
      // Keeps a tunnel connection to an endpoint on port 53 possible. With an empty list this
      // would permit port 53 towards every IPv4 address and cancel the block below.
      if (!rule.v4.empty())
        if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 7, dns, std::nullopt, rule.v4, 53)); !r) return r;
      if (auto r = keep(tx.add_ipv4_address_filters(kBlock, 6, dns, std::nullopt, {}, 53)); !r) return r;
      if (auto r = keep(tx.add_ipv6_address_filters(kBlock, 6, dns, std::nullopt, {}, 53)); !r) return r;
      return {};
    case DnsRuleKind::App:
      return keep(
          tx.add_app_rule_filters(rule.action, rule.weight, rule.sublayer, AppRule{rule.apps, rule.v4, rule.v6, 53}));
  }
  return {};
}

}  // namespace

VpnFirewall::VpnFirewall(EngineHandle engine, std::shared_ptr<platform::IpHelper> ip_helper)
    : engine_(std::move(engine)), ip_helper_(std::move(ip_helper)) {}

std::expected<void, FirewallError> VpnFirewall::activate_firewall_for_mode(std::uint64_t vpn_luid,
                                                                           bool local_network_access,
                                                                           std::vector<Ipv4Network> endpoints,
                                                                           bool activate, bool keep_on_failure) {
  // Takes a copy of `endpoints`, because the list itself is moved into `firewall_activate` further
  // down.
  auto previous = std::exchange(activation_, ActivationState{endpoints, vpn_luid, local_network_access});
  if (!activate) {
    // Nothing in the engine changes here. The false flag makes `set_split_dns` create the DNS
    // sublayer itself and lets `apply_server_switch` skip the endpoint rules.
    kill_switch_installed_ = false;
    log::debug(kFirewallLogTarget, "[Firewall] Skipping WFP block rules (include mode); activation state saved");
    return {};
  }
  auto r = firewall_activate(vpn_luid, local_network_access, std::move(endpoints), keep_on_failure);
  if (r) {
    kill_switch_installed_ = true;
  } else if (keep_on_failure) {
    // The earlier policy is still installed, so the state describing it has to come back; later
    // switches take the VPN LUID from it.
    activation_ = std::move(previous);
  }
  return r;
}

std::expected<void, FirewallError> VpnFirewall::firewall_activate(std::uint64_t vpn_luid, bool local_network_access,
                                                                  std::vector<Ipv4Network> endpoints,
                                                                  bool keep_on_failure) {
  const std::optional<AppId> service_app = service_app_id_;
  const std::vector<AppId> apps = split_tunnel_apps_;
  // Runs before the transaction opens, so an error here leaves the installed filters as they are.
  auto facts = adapter_facts(*ip_helper_, vpn_luid);
  if (!facts) return std::unexpected(FirewallError::win32(facts.error()));
  const ActivationState state{std::move(endpoints), vpn_luid, local_network_access};
  MainRuleIds main_ids;
  FilterIds service_ids;
  auto result = run_wfp_transaction(engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    // Removal and rebuild share one transaction, so the old rules hold until the new ones replace
    // them in a single step.
    if (auto r = tx.remove_firewall_sublayers(); !r) return r;
    if (auto r = add_dns_sublayer_rules(tx, *facts); !r) return r;
    auto main = add_main_sublayer_rules(tx, state, *facts, apps);
    if (!main) return std::unexpected(main.error());
    // Ids go into locals first; the members change only after success and so do not name filters
    // of a transaction that was rolled back.
    main_ids = std::move(*main);
    if (service_app) {
      auto ids = tx.add_app_permit_filters(9, kMainSublayerKey, std::span(&*service_app, 1));
      if (!ids) {
        log::warn(kFirewallLogTarget, "[Firewall] Failed to add VEXA service permit filter: {}", ids.error());
        return std::unexpected(ids.error());
      }
      log::debug(kFirewallLogTarget, "[Firewall] Added {} VEXA service permit filters", ids->size());
      service_ids = std::move(*ids);
    }
    return {};
  });
  if (result) {
    app_filter_ids_ = std::move(main_ids.apps);
    endpoint_rule_ids_ = std::move(main_ids.endpoints);
    service_filter_ids_ = std::move(service_ids);
    // These sets are not rebuilt above. The DNS sublayer now belongs to the kill switch, so
    // ownership is cleared too; otherwise `set_split_dns` could later delete the sublayer together
    // with the kill switch's DNS blocks.
    ip_filter_ids_.clear();
    containment_filter_ids_.clear();
    split_dns_filter_ids_.clear();
    split_dns_plan_.reset();
    split_dns_endpoints_.clear();
    dns_sublayer_owned_ = false;
    return {};
  }
  const WfpStatus status = result.error();
  if (keep_on_failure) {
    log::warn(kFirewallLogTarget, "[Firewall] activation failed with {}; keeping the installed policy", status);
    return std::unexpected(FirewallError::win32(status));
  }
  log::warn(kFirewallLogTarget, "[Firewall] activation failed with {}; deactivating layers", status);
  if (auto d = deactivate_layers(engine_); !d) {
    log::error(kFirewallLogTarget, "[Firewall] deactivation after failed activation ({}) also failed: {}", status,
               d.error());
    // Carries both statuses, so the caller can tell that the cleanup failed as well and filters
    // may remain.
    return std::unexpected(FirewallError::activation_cleanup_failed(status, d.error()));
  }
  return std::unexpected(FirewallError::win32(status));
}

WfpResult<void> VpnFirewall::reset_firewall_state() {
  app_filter_ids_.clear();
  ip_filter_ids_.clear();
  containment_filter_ids_.clear();
  endpoint_rule_ids_.clear();
  split_dns_filter_ids_.clear();
  service_filter_ids_.clear();
  split_dns_plan_.reset();
  split_dns_endpoints_.clear();
  dns_sublayer_owned_ = false;
  auto r = deactivate_layers(engine_);
  if (!r) return std::unexpected(r.error());
  return {};
}

WfpResult<void> VpnFirewall::apply_server_switch(std::vector<Ipv4Network> endpoints, bool local_network_access) {
  if (!activation_) return {};
  if (kill_switch_installed_) {
    // Reads the adapters again, since the VPN adapter's subnets can differ after the switch.
    auto facts = adapter_facts(*ip_helper_, activation_->vpn_luid);
    if (!facts) return std::unexpected(facts.error());
    const ActivationState next{endpoints, activation_->vpn_luid, local_network_access};
    auto subnets = std::move(facts->vpn_subnets);
    auto r = update_filter_ids(endpoint_rule_ids_, "server switch",
                               [next, subnets](FilterTransaction& tx, FilterIds& ids) -> WfpResult<void> {
                                 auto added = add_endpoint_rules(tx, next, subnets);
                                 if (!added) return std::unexpected(added.error());
                                 ids = std::move(*added);
                                 return {};
                               });
    if (!r) return r;
  }
  // Compares with the endpoints the DNS rules were last built from, not with the activation state,
  // so a failed re-apply is tried again at the next switch. It must run before `endpoints` is
  // moved.
  const bool endpoints_changed = endpoints != split_dns_endpoints_;
  activation_->endpoints = std::move(endpoints);
  activation_->local_network_access = local_network_access;
  // Only this mode puts endpoints into its DNS rules. `set_split_dns` reads them from
  // `activation_`, which is why the state is updated first.
  if (split_dns_plan_ && split_dns_plan_->include_mode && !split_dns_plan_->follow_app_rules && endpoints_changed)
    return set_split_dns(split_dns_plan_);
  return {};
}

WfpResult<void> VpnFirewall::update_filter_ids(FilterIds& ids, std::string_view label, AddStep add) {
  // The add step is move-only and may run once; emptying the optional turns a second run of the
  // body into a panic instead of a call on a moved-from function.
  std::optional<AddStep> step(std::move(add));
  FilterIds new_ids;
  const FilterIds old_ids = ids;
  auto r = run_wfp_transaction(engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    if (auto d = tx.delete_filters_by_id(old_ids, label); !d) return d;
    if (!step) panic("update_filter_ids transaction body called more than once");
    AddStep taken = std::move(*step);
    step.reset();
    return taken(tx, new_ids);
  });
  if (!r) return r;
  ids = std::move(new_ids);
  return {};
}

WfpResult<void> VpnFirewall::set_split_tunnel_apps(std::vector<AppId> apps) {
  auto r = update_filter_ids(app_filter_ids_, "split tunnel",
                             [apps](FilterTransaction& tx, FilterIds& ids) -> WfpResult<void> {
                               // An empty list just removes the old filters: the new id set stays
                               // empty.
                               if (apps.empty()) return {};
                               auto added = tx.add_app_permit_filters(9, kMainSublayerKey, apps);
                               if (!added) return std::unexpected(added.error());
                               ids = std::move(*added);
                               return {};
                             });
  if (!r) return r;
  // Kept for `firewall_activate`, which adds the permits of these applications again as rule 1.
  split_tunnel_apps_ = std::move(apps);
  return {};
}

WfpResult<void> VpnFirewall::set_split_tunnel_ips(std::vector<IpAddrMask> networks) {
  std::vector<Ipv4Network> v4s;
  std::vector<Ipv6Network> v6s;
  for (const auto& n : networks) {
    if (const auto* a = std::get_if<ipc::ip::V4>(&n.address))
      v4s.push_back(Ipv4Network{a->octets, n.prefix_length});
    else if (const auto* b = std::get_if<ipc::ip::V6>(&n.address))
      v6s.push_back(Ipv6Network{b->octets, n.prefix_length});
  }
  return update_filter_ids(
      ip_filter_ids_, "split tunnel IP", [v4s, v6s](FilterTransaction& tx, FilterIds& ids) -> WfpResult<void> {
        // Each family is skipped when empty, because a permit at weight 9 without an address
        // condition would let all traffic of that family past the kill switch.
        if (!v4s.empty()) {
          auto r = tx.add_ipv4_address_filters(kPermit, 9, kMainSublayerKey, std::nullopt, v4s, 0);
          if (!r) return std::unexpected(r.error());
          append(ids, *r);
          log::debug(kFirewallLogTarget, "[Firewall] Added {} IPv4 split tunnel IP permit filters", v4s.size());
        }
        if (!v6s.empty()) {
          auto r = tx.add_ipv6_address_filters(kPermit, 9, kMainSublayerKey, std::nullopt, v6s, 0);
          if (!r) return std::unexpected(r.error());
          append(ids, *r);
          log::debug(kFirewallLogTarget, "[Firewall] Added {} IPv6 split tunnel IP permit filters", v6s.size());
        }
        return {};
      });
}

WfpResult<void> VpnFirewall::set_include_containment(std::vector<AppId> apps,
                                                     std::optional<std::array<std::uint8_t, 4>> vpn_ipv4) {
  // With no applications and no installed filters there is nothing to remove, so no transaction is
  // opened.
  if (apps.empty() && containment_filter_ids_.empty()) return {};
  const std::optional<ActivationState> state = activation_;
  return update_filter_ids(
      containment_filter_ids_, "include containment",
      [apps, vpn_ipv4, state](FilterTransaction& tx, FilterIds& ids) -> WfpResult<void> {
        const auto& key = kIncludeIpv6SublayerKey;
        // The old filters are already deleted at this point, as `update_filter_ids` does that
        // first; WFP refuses to delete a sublayer that filters still use.
        if (apps.empty()) return tx.delete_sublayer(key);
        auto keep = [&](WfpResult<FilterIds> r) -> WfpResult<void> {
          if (!r) return std::unexpected(r.error());
          append(ids, *r);
          return {};
        };
        if (auto r = tx.add_sublayer(key, kIncludeIpv6SublayerName, kSublayerWeight); !r) return r;
        // At weight 0 this is the fallback for the listed applications: whatever no permit below
        // matches is blocked, so they cannot go around the tunnel.
        if (auto r = keep(tx.add_app_block_filters(0, key, apps)); !r) return r;
        if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 8, key, std::nullopt, {v4(127, 0, 0, 0, 8)}, 0)); !r)
          return r;
        if (auto r = keep(tx.add_ipv6_address_filters(kPermit, 8, key, std::nullopt, {v6_loopback()}, 0)); !r) return r;
        if (vpn_ipv4)
          if (auto r = keep(tx.add_local_address_filters(kPermit, 8, key, Ipv4Network{*vpn_ipv4, 32})); !r) return r;
        // Without an activation there is no VPN LUID, so only loopback and the VPN address, if
        // given, are permitted.
        if (!state) return {};
        if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 8, key, state->vpn_luid, {}, 0)); !r) return r;
        if (auto r = keep(tx.add_ipv6_address_filters(kPermit, 8, key, state->vpn_luid, {}, 0)); !r) return r;
        if (state->local_network_access) {
          const std::vector<Ipv4Network> local{v4(10, 0, 0, 0, 9),     v4(10, 128, 0, 0, 10), v4(10, 192, 0, 0, 11),
                                               v4(10, 224, 0, 0, 12),  v4(10, 240, 0, 0, 13), v4(10, 248, 0, 0, 14),
                                               v4(10, 252, 0, 0, 15),  v4(10, 254, 0, 0, 16), v4(127, 0, 0, 0, 8),
                                               v4(169, 254, 0, 0, 16), v4(172, 16, 0, 0, 12), v4(192, 168, 0, 0, 16),
                                               v4(224, 0, 0, 0, 4)};
          if (auto r = keep(tx.add_ipv4_address_filters(kPermit, 4, key, std::nullopt, local, 0)); !r) return r;
          if (auto r = keep(tx.add_ipv6_address_filters(kPermit, 4, key, std::nullopt,
                                                        {v6_prefix(0xFE, 0x80, 10), v6_prefix(0xFC, 0, 7)}, 0));
              !r)
            return r;
        }
        return {};
      });
}

WfpResult<void> VpnFirewall::set_vexa_service_app(AppId app_id) {
  // Without an activation the id is only stored, and the next `firewall_activate` adds the permit.
  const bool needed = activation_.has_value() && !app_id.empty();
  if (!service_filter_ids_.empty() || needed) {
    auto r = update_filter_ids(service_filter_ids_, "VEXA service",
                               [needed, app_id](FilterTransaction& tx, FilterIds& ids) -> WfpResult<void> {
                                 if (!needed) return {};
                                 auto added = tx.add_app_permit_filters(9, kMainSublayerKey, std::span(&app_id, 1));
                                 if (!added) return std::unexpected(added.error());
                                 log::debug(kFirewallLogTarget, "[Firewall] Added {} VEXA service permit filters",
                                            added->size());
                                 ids = std::move(*added);
                                 return {};
                               });
    if (!r) return r;
  }
  if (!app_id.empty()) {
    log::debug(kFirewallLogTarget, "[Firewall] Setting VEXA service app permit (app_id size={})", app_id.size());
    service_app_id_ = std::move(app_id);
  } else {
    service_app_id_.reset();
    log::debug(kFirewallLogTarget, "[Firewall] Cleared VEXA service app permit");
  }
  return {};
}

WfpResult<void> VpnFirewall::set_split_dns(std::optional<SplitDnsPlan> plan) {
  std::vector<Ipv4Network> endpoints = activation_ ? activation_->endpoints : std::vector<Ipv4Network>{};
  const std::vector<DnsRule> rules = split_dns_rules(plan, endpoints);
  // With the kill switch installed the DNS sublayer is part of it; otherwise split DNS must bring
  // its own, but only while it has rules to put there.
  const bool owned = !kill_switch_installed_ && !rules.empty();
  if (rules.empty() && split_dns_filter_ids_.empty() && !dns_sublayer_owned_) {
    split_dns_plan_ = std::move(plan);
    split_dns_endpoints_ = std::move(endpoints);
    return {};
  }
  const bool was_owned = dns_sublayer_owned_;
  const FilterIds old_ids = split_dns_filter_ids_;
  FilterIds new_ids;
  auto r = run_wfp_transaction(engine_, [&](FilterTransaction& tx) -> WfpResult<void> {
    if (auto d = tx.delete_filters_by_id(old_ids, "split DNS"); !d) return d;
    // The sublayer follows the change of ownership: a first rule set without the kill switch
    // creates it, and clearing the plan deletes it, after its filters. When ownership stays the
    // same, it is left alone.
    if (was_owned && !owned) {
      if (auto d = tx.delete_sublayer(kDnsSublayerKey); !d) return d;
    } else if (!was_owned && owned) {
      if (auto a = tx.add_sublayer(kDnsSublayerKey, kDnsSublayerName, kSublayerWeight); !a) return a;
    }
    for (const auto& rule : rules)
      if (auto i = install_dns_rule(tx, rule, new_ids); !i) return i;
    return {};
  });
  if (!r) return r;
  split_dns_filter_ids_ = std::move(new_ids);
  dns_sublayer_owned_ = owned;
  split_dns_plan_ = std::move(plan);
  split_dns_endpoints_ = std::move(endpoints);
  log::debug(kFirewallLogTarget, "[Firewall] Split DNS: {} rule(s), {} filter(s), owned DNS sublayer={}", rules.size(),
             split_dns_filter_ids_.size(), dns_sublayer_owned_);
  return {};
}

}  // namespace vexa::service::vpn_service::firewall
