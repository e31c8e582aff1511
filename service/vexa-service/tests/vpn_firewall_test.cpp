/*
 * Tests the VPN firewall on a simulated machine with a physical and a tunnel adapter. SetUp builds
 * the adapters, addresses and DNS servers first, because activation derives its rules from them;
 * each test then activates or reconfigures the firewall and reads back the stored filters. Counts
 * and ids show which rules were installed or replaced, and simulated flows show which filter
 * decides for real traffic. Injected faults check whether a failed change leaves the former
 * policy, an empty engine or a combined error.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::firewall {
namespace {

namespace host = platform::host;
using platform::FilterAction;
using platform::Guid;
using platform::Layer;

// Interface identifiers, the same values that SetUp registers, that activation receives and that
// flows carry as their local interface.
constexpr std::uint64_t kPhysical = 0x0006000001000000;
constexpr std::uint64_t kTunnel = 0x0035000002000000;
const Ipv4Network kEndpoint{{203, 0, 113, 10}, 32};

class VpnFirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = folder_.path();
    ASSERT_TRUE(host::prepare_host_root(root));
    log::init({.file = root / "service.log", .max_level = log::Level::Trace});
    ASSERT_TRUE(host::sim_add_interface(root, {kPhysical, 7, Guid{}, "Ethernet", true, 25, 1500}));
    ASSERT_TRUE(host::sim_add_interface(root, {kTunnel, 50, Guid{}, "vexa", true, 5, 1420}));
    ASSERT_TRUE(host::sim_add_address(root, kPhysical, platform::Ipv4Address{192, 168, 1, 20}, 24));
    ASSERT_TRUE(host::sim_add_address(root, kTunnel, platform::Ipv4Address{10, 8, 0, 2}, 32));
    // A public address, so local network rules do not match it and a block on it must come from
    // the DNS rules.
    ASSERT_TRUE(host::sim_set_dns_servers(root, kPhysical, {platform::Ipv4Address{198, 51, 100, 53}}));
    ASSERT_TRUE(host::sim_set_dns_servers(root, kTunnel, {platform::Ipv4Address{10, 255, 255, 1}}));
    auto engine = open_wfp_engine(host::make_host_filtering_engine(root));
    ASSERT_TRUE(engine);
    // Built only now, after the adapters exist and the engine is open, which is why the member is
    // optional.
    firewall_.emplace(std::move(*engine), host::make_host_ip_helper(root));
  }
  void TearDown() override { log::shutdown(); }

  // Flushes first so that lines just logged are in the file, then returns the whole log of this
  // test.
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(folder_.path() / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A new snapshot on each call; keep it in a variable when several checks must see the same
  // state.
  host::WfpState state() { return host::read_wfp_state(folder_.path()).value(); }
  std::size_t filters_in(const Guid& sublayer) {
    std::size_t n = 0;
    for (const auto& f : state().filters) n += f.sublayer == sublayer ? 1 : 0;
    return n;
  }

  // The outcome of a flow with a copy of the filter that decided it, empty if no filter did.
  struct Verdict {
    host::FlowVerdict verdict;
    std::optional<platform::Filter> filter;
  };
  // Runs one outgoing IPv4 flow against the filters stored at this moment. The flow's layer and
  // application keep their defaults, so tests for IPv6 or for one application build their own
  // flow.
  Verdict check(std::uint8_t protocol, platform::Ipv4Address remote, std::uint16_t port, std::uint64_t interface) {
    const auto s = state();
    host::Flow flow;
    flow.protocol = protocol;
    flow.remote_address = remote;
    flow.remote_port = port;
    flow.local_interface = interface;
    const auto d = host::evaluate_flow(s.filters, s.sublayers, flow);
    // The evaluation hands back a pointer, and the snapshot it worked on ends with this function,
    // so the filter is copied.
    return {d.verdict, d.filter != nullptr ? std::optional(*d.filter) : std::nullopt};
  }

  TempFolder folder_{"vexa-fw"};
  host::FaultTable faults_{folder_.path()};
  std::optional<VpnFirewall> firewall_;
};

// The installed flag starts out true although the engine is empty, so it must not be read as proof
// that filters exist.
TEST_F(VpnFirewallTest, FreshFirewallCountsAsInstalledAndHoldsNothing) {
  EXPECT_TRUE(firewall_->kill_switch_installed());
  EXPECT_FALSE(firewall_->activation_state());
  EXPECT_TRUE(state().sublayers.empty());
}

TEST_F(VpnFirewallTest, KillSwitchKeepsTrafficInTheTunnelWithItsExceptions) {
  // After the tunnel come local network access (off), the endpoints, the kill switch (on) and
  // whether to keep the installed policy when activation fails (off).
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  const auto s = state();
  ASSERT_EQ(s.sublayers.size(), 2u);
  for (const auto& sublayer : s.sublayers) EXPECT_EQ(sublayer.weight, 0xFFFF);
  // 2 DNS blocks; rules 2-18 without rule 1 (no applications): 17 rules of two filters each.
  EXPECT_EQ(filters_in(kDnsSublayerKey), 4u);
  EXPECT_EQ(filters_in(kMainSublayerKey), 34u);
  // Rules 5, 8, 10, 17 and 18 are the endpoint rules.
  EXPECT_EQ(firewall_->endpoint_rule_ids().size(), 10u);
  EXPECT_TRUE(firewall_->split_tunnel_app_filter_ids().empty());

  // Each row names the expected action, weight and sublayer as well as the verdict, since a
  // verdict alone could come from a different rule.
  struct Case {
    std::string_view name;
    std::uint8_t protocol;
    platform::Ipv4Address remote;
    std::uint16_t port;
    std::uint64_t interface;
    host::FlowVerdict want;
    FilterAction action;
    std::uint8_t weight;
    Guid sublayer;
  };
  using V = host::FlowVerdict;
  const Case cases[] = {
      {"rule 2 blocks the physical interface",
       6,
       {198, 51, 100, 7},
       443,
       kPhysical,
       V::Block,
       FilterAction::Block,
       0,
       kMainSublayerKey},
      {"rule 7 permits the tunnel",
       6,
       {198, 51, 100, 7},
       443,
       kTunnel,
       V::Permit,
       FilterAction::Permit,
       1,
       kMainSublayerKey},
      {"rule 10 permits the endpoint",
       17,
       {203, 0, 113, 10},
       51820,
       kPhysical,
       V::Permit,
       FilterAction::Permit,
       2,
       kMainSublayerKey},
      {"rule 6 blocks local networks on the tunnel",
       6,
       {192, 168, 1, 5},
       80,
       kTunnel,
       V::Block,
       FilterAction::Block,
       6,
       kMainSublayerKey},
      {"rule 11 permits DHCP",
       17,
       {255, 255, 255, 255},
       67,
       kPhysical,
       V::Permit,
       FilterAction::Permit,
       3,
       kMainSublayerKey},
      {"rule 17 blocks local networks without local access",
       6,
       {192, 168, 1, 5},
       80,
       kPhysical,
       V::Block,
       FilterAction::Block,
       4,
       kMainSublayerKey},
      {"DNS to the physical adapter's server is blocked although the tunnel permits it",
       17,
       {198, 51, 100, 53},
       53,
       kTunnel,
       V::Block,
       FilterAction::Block,
       6,
       kDnsSublayerKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check(c.protocol, c.remote, c.port, c.interface);
    EXPECT_EQ(got.verdict, c.want);
    // Must be an ASSERT, because the lines below dereference the filter.
    ASSERT_TRUE(got.filter);
    EXPECT_EQ(got.filter->action, c.action);
    EXPECT_EQ(got.filter->weight, c.weight);
    EXPECT_EQ(got.filter->sublayer, c.sublayer);
  }
  // The main sublayer alone would permit that query (rule 7).
  bool main_permits = false;
  {
    const auto st = state();
    host::Flow flow;
    flow.protocol = 17;
    flow.remote_address = platform::Ipv4Address{198, 51, 100, 53};
    flow.remote_port = 53;
    flow.local_interface = kTunnel;
    // Looks at the verdict of each sublayer separately. The main one permits with weight 1 while
    // the DNS one blocks, and a block in one sublayer outweighs a permit in another. The flag
    // starts false, so a missing main sublayer fails the test too.
    for (const auto& sv : host::evaluate_flow(st.filters, st.sublayers, flow).sublayers)
      if (sv.sublayer == kMainSublayerKey) main_permits = sv.verdict == V::Permit && sv.filter->weight == 1;
  }
  EXPECT_TRUE(main_permits);
  // The tunnel's own DNS server is not among the blocked servers (rule 4).
  EXPECT_EQ(check(17, {10, 255, 255, 1}, 53, kTunnel).verdict, V::Permit);
}

TEST_F(VpnFirewallTest, LocalNetworkAccessDropsRule8AndPermitsTheLocalNetworks) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, true, {kEndpoint}, true, false));
  EXPECT_EQ(filters_in(kMainSublayerKey), 32u);
  EXPECT_EQ(firewall_->endpoint_rule_ids().size(), 8u);
  auto got = check(6, {192, 168, 1, 5}, 80, kPhysical);
  EXPECT_EQ(got.verdict, host::FlowVerdict::Permit);
  ASSERT_TRUE(got.filter);
  EXPECT_EQ(got.filter->weight, 4);
  // Searches for the trace of the dropped rule, a weight 6 block on the IPv6 connect layer.
  bool ipv6_local_block = false;
  for (const auto& f : state().filters)
    ipv6_local_block |= f.sublayer == kMainSublayerKey && f.layer == Layer::AleAuthConnectV6 &&
                        f.action == FilterAction::Block && f.weight == 6;
  EXPECT_FALSE(ipv6_local_block);
}

// SetUp gives neither adapter an IPv6 DNS server, so there is no address to limit the IPv6 DNS
// block to. It then covers any server, even for a query through the tunnel, whereas the IPv4 block
// names the physical adapter's server.
TEST_F(VpnFirewallTest, WithoutOtherIpv6DnsServersEveryIpv6DnsQueryIsBlocked) {
  ASSERT_TRUE(firewall_->firewall_activate(kTunnel, false, {kEndpoint}, false));
  host::Flow flow;
  flow.layer = Layer::AleAuthConnectV6;
  flow.protocol = 17;
  flow.remote_address = *host::parse_ip_address("2001:db8::53");
  flow.remote_port = 53;
  flow.local_interface = kTunnel;
  const auto s = state();
  const auto d = host::evaluate_flow(s.filters, s.sublayers, flow);
  EXPECT_EQ(d.verdict, host::FlowVerdict::Block);
  ASSERT_NE(d.filter, nullptr);
  EXPECT_EQ(d.filter->sublayer, kDnsSublayerKey);
}

// A filter built from an empty network list has no address condition and would match any remote
// host. The endpoint permit must therefore be left out, which shows as two fewer ids (10 to 8) and
// as a blocked public host on the physical adapter.
TEST_F(VpnFirewallTest, EmptyEndpointListAddsNoCatchAllPermit) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {}, true, false));
  EXPECT_EQ(check(6, {198, 51, 100, 7}, 443, kPhysical).verdict, host::FlowVerdict::Block);
  EXPECT_EQ(firewall_->endpoint_rule_ids().size(), 8u);
}

// A second activation with other settings fails midway and keeping is off, so the earlier policy
// goes as well and the engine ends up empty. The saved state nevertheless holds the failed
// request, seen by its local network access being true.
TEST_F(VpnFirewallTest, FailedActivationWithoutKeepLeavesNoSublayer) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  // The last argument lets five filters of the main sublayer through first, so the failure comes
  // in the middle of the transaction.
  ASSERT_TRUE(faults_.set("wfp", "add_filter", 0x80320027, 1, platform::guid_text(kMainSublayerKey), 5));
  auto r = firewall_->activate_firewall_for_mode(kTunnel, true, {Ipv4Network{{198, 51, 100, 1}, 32}}, true, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FirewallError::win32(0x80320027));
  EXPECT_TRUE(state().sublayers.empty());
  ASSERT_TRUE(firewall_->activation_state());
  EXPECT_TRUE(firewall_->activation_state()->local_network_access);
  EXPECT_NE(log_text().find("[Firewall] activation failed with 2150760487; deactivating layers"), std::string::npos);
}

// The same failure with keeping on: neither the installed filters nor the saved state may move to
// the new settings.
TEST_F(VpnFirewallTest, FailedActivationWithKeepLeavesThePreviousRulesAndState) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  // Both values are copies taken before the failing call, so they can be compared with the live
  // ones afterwards.
  const auto before = state().filters;
  const auto saved = *firewall_->activation_state();
  ASSERT_TRUE(faults_.set("wfp", "add_filter", 0x80320027, 1, platform::guid_text(kMainSublayerKey), 5));
  auto r = firewall_->activate_firewall_for_mode(kTunnel, true, {Ipv4Network{{198, 51, 100, 1}, 32}}, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(state().filters, before);
  EXPECT_EQ(*firewall_->activation_state(), saved);
  EXPECT_NE(log_text().find("[Firewall] activation failed with 2150760487; keeping the installed policy"),
            std::string::npos);
}

// Makes the activation fail on a filter and then the cleanup fail too. The error has to carry both
// statuses, activation first, because the caller must know that the removal did not happen.
TEST_F(VpnFirewallTest, FailedDeactivationAfterAFailedActivationReportsBoth) {
  ASSERT_TRUE(faults_.set("wfp", "add_filter", 0x80320027, 1, platform::guid_text(kMainSublayerKey)));
  // The trailing 1 lets the activation's own begin succeed, so the fault hits the begin of the
  // deactivation.
  ASSERT_TRUE(faults_.set("wfp", "begin", 5, 1, {}, 1));
  auto r = firewall_->firewall_activate(kTunnel, false, {kEndpoint}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FirewallError::activation_cleanup_failed(0x80320027, 5));
  EXPECT_NE(log_text().find("[Firewall] deactivation after failed activation (2150760487) also failed: 5"),
            std::string::npos);
}

// With the kill switch argument off, activation records the endpoints, tunnel and local access for
// later use and installs nothing.
TEST_F(VpnFirewallTest, IncludeModeSavesTheStateWithoutTouchingTheEngine) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, true, {kEndpoint}, false, false));
  EXPECT_FALSE(firewall_->kill_switch_installed());
  EXPECT_EQ(firewall_->activation_state(), (ActivationState{{kEndpoint}, kTunnel, true}));
  EXPECT_TRUE(state().sublayers.empty());
}

// Follows three permit sets through a repeated activation. The service application and the split
// tunnel applications are stored and get new filters, while the split tunnel networks have to be
// set again by the caller.
TEST_F(VpnFirewallTest, ActivationPermitsTheApplicationsAndTheServiceAndDropsTheOtherSets) {
  const AppId game = host::host_app_id("C:\\Games\\game.exe");
  const AppId service = host::host_app_id("C:\\Program Files\\VEXA\\vexa_service.exe");
  ASSERT_TRUE(firewall_->set_vexa_service_app(service));
  EXPECT_TRUE(firewall_->service_app_filter_ids().empty());  // no activation yet: only stored
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  // One application takes four filters: connect and accept, each for IPv4 and IPv6.
  EXPECT_EQ(firewall_->service_app_filter_ids().size(), 4u);
  ASSERT_TRUE(firewall_->set_split_tunnel_apps({game, AppId{}}));
  EXPECT_EQ(firewall_->split_tunnel_app_filter_ids().size(), 4u);
  // The prefix 2001:db8::/32 needs only the two IPv6 layers. With no IPv4 network in the set, the
  // IPv4 log line must be absent.
  ASSERT_TRUE(firewall_->set_split_tunnel_ips({IpAddrMask{ipc::ip::V6{{0x20, 0x01, 0x0d, 0xb8}}, 32}}));
  EXPECT_EQ(firewall_->split_tunnel_ip_filter_ids().size(), 2u);
  const auto text = log_text();
  EXPECT_NE(text.find("[Firewall] Added 1 IPv6 split tunnel IP permit filters"), std::string::npos);
  EXPECT_EQ(text.find("IPv4 split tunnel IP permit filters"), std::string::npos);
  // A new activation re-creates the application permits and empties the network set.
  ASSERT_TRUE(firewall_->firewall_activate(kTunnel, false, {kEndpoint}, false));
  EXPECT_TRUE(firewall_->split_tunnel_ip_filter_ids().empty());
  EXPECT_EQ(firewall_->split_tunnel_app_filter_ids().size(), 4u);
  EXPECT_EQ(firewall_->service_app_filter_ids().size(), 4u);
  host::Flow flow;
  flow.app_id = game;
  flow.protocol = 6;
  flow.remote_address = platform::Ipv4Address{198, 51, 100, 7};
  flow.remote_port = 443;
  flow.local_interface = kPhysical;
  const auto s = state();
  // Another application would be blocked here by the weight 0 rule for the physical interface; the
  // application permit makes the difference.
  EXPECT_EQ(host::evaluate_flow(s.filters, s.sublayers, flow).verdict, host::FlowVerdict::Permit);
}

TEST_F(VpnFirewallTest, FailedFilterSetKeepsThePreviousFilters) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  ASSERT_TRUE(firewall_->set_split_tunnel_ips({IpAddrMask{ipc::ip::V4{{8, 8, 8, 0}}, 24}}));
  const auto ids = firewall_->split_tunnel_ip_filter_ids();
  ASSERT_TRUE(faults_.set("wfp", "add_filter", 5, 1, platform::guid_text(kMainSublayerKey)));
  EXPECT_FALSE(firewall_->set_split_tunnel_ips({IpAddrMask{ipc::ip::V4{{9, 9, 9, 0}}, 24}}));
  EXPECT_EQ(firewall_->split_tunnel_ip_filter_ids(), ids);
  EXPECT_EQ(check(6, {8, 8, 8, 8}, 443, kPhysical).verdict, host::FlowVerdict::Permit);
}

// Containment works without an activation and owns its sublayer. An empty application list creates
// nothing when nothing is installed, and removes the sublayer when it is.
TEST_F(VpnFirewallTest, IncludeContainmentWithoutActivationInstallsOnlyTheLocalRules) {
  const AppId game = host::host_app_id("C:\\Games\\game.exe");
  ASSERT_TRUE(firewall_->set_include_containment({}, std::nullopt));
  EXPECT_TRUE(state().sublayers.empty());
  ASSERT_TRUE(firewall_->set_include_containment({game}, std::array<std::uint8_t, 4>{10, 8, 0, 2}));
  // Sublayer, 4 application blocks, two loopback pairs and the local-address pair.
  EXPECT_EQ(filters_in(kIncludeIpv6SublayerKey), 10u);
  ASSERT_TRUE(firewall_->set_include_containment({}, std::nullopt));
  EXPECT_EQ(filters_in(kIncludeIpv6SublayerKey), 0u);
  EXPECT_TRUE(state().sublayers.empty());
}

// An empty id means clear. It succeeds even if no permit was ever installed, and the stored id
// ends up unset.
TEST_F(VpnFirewallTest, ServiceAppWithoutAnyPermitOnlyClearsTheStoredId) {
  ASSERT_TRUE(firewall_->set_vexa_service_app({}));
  EXPECT_FALSE(firewall_->service_app_id());
  EXPECT_NE(log_text().find("[Firewall] Cleared VEXA service app permit"), std::string::npos);
}

// Without the kill switch there is no DNS sublayer yet, so split DNS creates it, counts as its
// owner and must remove it when the plan is cleared.
TEST_F(VpnFirewallTest, IncludeModeSplitDnsOwnsTheDnsSublayerUntilItIsCleared) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, false, false));
  SplitDnsPlan plan;
  plan.include_mode = true;
  plan.host_dns_v4 = {Ipv4Network{{192, 168, 1, 1}, 32}};
  plan.vpn_luid = kTunnel;
  plan.vpn_ipv4 = std::array<std::uint8_t, 4>{10, 8, 0, 2};
  ASSERT_TRUE(firewall_->set_split_dns(plan));
  EXPECT_TRUE(firewall_->dns_sublayer_owned());
  // Server block (2), VPN interface (4), loopback (4), local address (2), endpoints (2), catch-alls (4).
  EXPECT_EQ(filters_in(kDnsSublayerKey), 18u);
  // Three probes on port 53: the host's own server is blocked, a public server is permitted
  // through the tunnel, and the same public server is blocked on the physical adapter by the
  // catch-all.
  EXPECT_EQ(check(17, {192, 168, 1, 1}, 53, kPhysical).verdict, host::FlowVerdict::Block);
  EXPECT_EQ(check(17, {1, 1, 1, 1}, 53, kTunnel).verdict, host::FlowVerdict::Permit);
  EXPECT_EQ(check(17, {1, 1, 1, 1}, 53, kPhysical).verdict, host::FlowVerdict::Block);
  // The same endpoints after a server switch do not re-apply split DNS; new ones do.
  const auto ids = firewall_->split_dns_filter_ids();
  // The DNS rules include endpoint permits, so they have to be rebuilt when the endpoints change.
  // Unchanged ids prove that no rebuild took place; different ids prove that one did.
  ASSERT_TRUE(firewall_->apply_server_switch({kEndpoint}, false));
  EXPECT_EQ(firewall_->split_dns_filter_ids(), ids);
  ASSERT_TRUE(firewall_->apply_server_switch({Ipv4Network{{198, 51, 100, 1}, 32}}, false));
  EXPECT_NE(firewall_->split_dns_filter_ids(), ids);
  ASSERT_TRUE(firewall_->set_split_dns(std::nullopt));
  EXPECT_FALSE(firewall_->dns_sublayer_owned());
  EXPECT_TRUE(state().sublayers.empty());
}

// Here the kill switch already has the DNS sublayer, so split DNS only adds permits to it and does
// not become its owner.
TEST_F(VpnFirewallTest, ExcludeFollowAppRulesWithoutOtherServersInstallsThePermitsOnly) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  SplitDnsPlan plan;
  plan.apps = {host::host_app_id("C:\\Games\\game.exe")};
  plan.extra_app = host::host_app_id("C:\\Windows\\System32\\svchost.exe");
  plan.host_dns_v4 = {Ipv4Network{{192, 168, 1, 1}, 32}};
  plan.follow_app_rules = true;
  ASSERT_TRUE(firewall_->set_split_dns(plan));
  EXPECT_FALSE(firewall_->dns_sublayer_owned());
  // Two applications, IPv4 servers only: two filters each in both sublayers.
  EXPECT_EQ(firewall_->split_dns_filter_ids().size(), 8u);
  host::Flow flow;
  flow.app_id = plan.apps[0];
  flow.protocol = 17;
  flow.remote_address = platform::Ipv4Address{192, 168, 1, 1};
  flow.remote_port = 53;
  flow.local_interface = kPhysical;
  const auto s = state();
  // In the main sublayer this address also matches the weight 4 block on local networks, which the
  // application's permit has to beat.
  EXPECT_EQ(host::evaluate_flow(s.filters, s.sublayers, flow).verdict, host::FlowVerdict::Permit);
  // Without a plan the rules go; the kill switch's own DNS sublayer stays.
  ASSERT_TRUE(firewall_->set_split_dns(std::nullopt));
  EXPECT_TRUE(firewall_->split_dns_filter_ids().empty());
  EXPECT_EQ(filters_in(kDnsSublayerKey), 4u);
}

// Switches the endpoint and turns local access on in one call. Rules that do not depend on either
// stay in place, so the total drops only by the pair of the omitted rule, from 38 to 36.
TEST_F(VpnFirewallTest, ServerSwitchReplacesOnlyTheEndpointRules) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  const auto total = state().filters.size();
  const auto old_ids = firewall_->endpoint_rule_ids();
  const Ipv4Network next{{198, 51, 100, 1}, 32};
  ASSERT_TRUE(firewall_->apply_server_switch({next}, true));
  EXPECT_EQ(firewall_->activation_state(), (ActivationState{{next}, kTunnel, true}));
  EXPECT_EQ(firewall_->endpoint_rule_ids().size(), 8u);  // rule 8 goes with local network access
  EXPECT_EQ(state().filters.size(), total - 2);
  // No old id may appear among the new ones, which shows that the endpoint rules were replaced and
  // not kept beside the new ones.
  for (auto id : old_ids)
    for (auto now : firewall_->endpoint_rule_ids()) EXPECT_NE(id, now);
  EXPECT_EQ(check(17, {198, 51, 100, 1}, 51820, kPhysical).verdict, host::FlowVerdict::Permit);
  // The former endpoint has lost its permit and falls back to the general block on the physical
  // adapter.
  EXPECT_EQ(check(17, {203, 0, 113, 10}, 51820, kPhysical).verdict, host::FlowVerdict::Block);
}

// Reset clears what describes the engine, namely the sublayers and filter ids, but keeps what the
// caller configured: the application list and the activation settings. The installed flag also
// stays true although the engine is now empty.
TEST_F(VpnFirewallTest, ResetForgetsTheIdsAndRemovesTheSublayersButKeepsTheState) {
  ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  ASSERT_TRUE(firewall_->set_split_tunnel_apps({host::host_app_id("C:\\Games\\game.exe")}));
  ASSERT_TRUE(firewall_->reset_firewall_state());
  EXPECT_TRUE(state().sublayers.empty());
  EXPECT_TRUE(state().filters.empty());
  EXPECT_TRUE(firewall_->endpoint_rule_ids().empty());
  EXPECT_TRUE(firewall_->split_tunnel_app_filter_ids().empty());
  EXPECT_EQ(firewall_->split_tunnel_apps().size(), 1u);
  EXPECT_TRUE(firewall_->activation_state());
  EXPECT_TRUE(firewall_->kill_switch_installed());
}

// Activation needs the adapter list to find the DNS servers to block. If listing fails, its status
// 8 comes back as a plain error and no sublayer is left behind.
TEST_F(VpnFirewallTest, AdapterFailureChangesNothing) {
  ASSERT_TRUE(faults_.set("iphlp", "adapters", 8, 1));
  auto r = firewall_->firewall_activate(kTunnel, false, {kEndpoint}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FirewallError::win32(8));
  EXPECT_TRUE(state().sublayers.empty());
}

}  // namespace
}  // namespace vexa::service::vpn_service::firewall
