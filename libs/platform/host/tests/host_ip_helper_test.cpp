/*
 * Tests the IP helper against a simulated network stack whose state lives under a temporary root.
 * The sim_ functions edit that state directly, and any helper made for the same root sees the
 * result, which lets a second helper play another program. The first fixture covers queries and
 * edits of adapters, routes, addresses and DNS servers. The second covers notifications: interface
 * and route changes call a registered callback, while address changes complete a request that has
 * to be armed anew each time; both end up as signalled events that the tests wait for.
 */
#include "libs/platform/host/host_ip_helper.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/host/host_events.h"
#include "libs/platform/host/network_change_feed.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

// LUIDs identify the two interfaces in the calls below; the indices 7 and 50 given in SetUp are a
// separate numbering that the helper converts to and from.
constexpr std::uint64_t kEthernet = 0x0006000001000000;
constexpr std::uint64_t kTunnel = 0x0035000002000000;

class HostIpHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests read the adapter list as [0] Ethernet and [1] tunnel, so an interface added to
    // this fixture must not be listed before these.
    ASSERT_TRUE(sim_add_interface(root_.path(), SimInterface{kEthernet, 7, Guid{}, "Ethernet", true, 25, 1500}));
    ASSERT_TRUE(sim_add_interface(root_.path(), SimInterface{kTunnel, 50, Guid{}, "vexa", true, 5, 1420}));
    ASSERT_TRUE(sim_add_address(root_.path(), kEthernet, Ipv4Address{192, 168, 1, 20}, 24));
    ASSERT_TRUE(sim_add_address(root_.path(), kEthernet, *parse_ip_address("fe80::20"), 64));
    ASSERT_TRUE(sim_add_address(root_.path(), kTunnel, Ipv4Address{10, 8, 0, 2}, 32));
    ASSERT_TRUE(sim_set_dns_servers(root_.path(), kEthernet, {Ipv4Address{192, 168, 1, 1}}));
    ASSERT_TRUE(sim_set_gateways(root_.path(), kEthernet, {Ipv4Address{192, 168, 1, 1}}));
    // The default route: a prefix of length 0 matches every IPv4 address, so it is taken when
    // nothing longer fits.
    ForwardRow def;
    def.luid = kEthernet;
    def.destination = Ipv4Address{};
    def.prefix_length = 0;
    def.next_hop = Ipv4Address{192, 168, 1, 1};
    def.metric = 0;
    ASSERT_TRUE(sim_add_route(root_.path(), def));
    ForwardRow tunnel;
    tunnel.luid = kTunnel;
    tunnel.destination = Ipv4Address{10, 8, 0, 0};
    tunnel.prefix_length = 24;
    tunnel.next_hop = Ipv4Address{};
    tunnel.metric = 5;
    ASSERT_TRUE(sim_add_route(root_.path(), tunnel));
  }

  // Has to come before ip_, whose initializer uses the path.
  testing::TempRoot root_;
  std::shared_ptr<IpHelper> ip_ = make_host_ip_helper(root_.path());
};

TEST_F(HostIpHelperTest, AdapterListTooBigForTheBufferReportsTheSizeItNeeds) {
  // Too small for two adapters. The failed call stores the size it needs in this same variable, so
  // passing it again is enough; nothing changes the list between the two calls.
  std::uint32_t size = 100;
  auto first = ip_->get_adapters_addresses(iphlp::kAfUnspec, iphlp::kGaaFlagIncludeGateways, size);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), WinError{iphlp::kErrorBufferOverflow});
  EXPECT_GT(size, 100u);
  auto second = ip_->get_adapters_addresses(iphlp::kAfUnspec, iphlp::kGaaFlagIncludeGateways, size);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  const auto& eth = (*second)[0];
  EXPECT_EQ(eth.luid, kEthernet);
  EXPECT_EQ(eth.if_index, 7u);
  ASSERT_EQ(eth.unicast.size(), 2u);
  // The addresses come in the order SetUp added them, the IPv4 one first.
  EXPECT_EQ(eth.unicast[0], (UnicastAddress{Ipv4Address{192, 168, 1, 20}, 24}));
  EXPECT_EQ(eth.dns_servers, (std::vector<IpAddress>{Ipv4Address{192, 168, 1, 1}}));
  EXPECT_EQ(eth.gateways, (std::vector<IpAddress>{Ipv4Address{192, 168, 1, 1}}));
  // Without the gateway flag no gateway is listed; an IPv4-only query drops IPv6 addresses.
  auto v4 = ip_->get_adapters_addresses(iphlp::kAfInet, 0, size);
  ASSERT_TRUE(v4);
  EXPECT_TRUE((*v4)[0].gateways.empty());
  // Of the two Ethernet addresses fe80::20 is left out, which leaves 192.168.1.20.
  EXPECT_EQ((*v4)[0].unicast.size(), 1u);
}

TEST_F(HostIpHelperTest, RemovedInterfaceTakesItsRoutesAndAnswersNotFound) {
  ASSERT_EQ(ip_->convert_interface_luid_to_index(kTunnel).value(), 50u);
  ASSERT_EQ(ip_->convert_interface_index_to_luid(50).value(), kTunnel);
  // Read before the removal, because the DNS call further down needs a GUID that did belong to an
  // interface.
  auto guid = ip_->convert_interface_luid_to_guid(kTunnel);
  ASSERT_TRUE(guid);
  ASSERT_TRUE(sim_remove_interface(root_.path(), kTunnel));
  EXPECT_EQ(ip_->convert_interface_luid_to_index(kTunnel).error(), WinError{win::kNotFound});
  EXPECT_EQ(ip_->get_ip_interface_entry(kTunnel, iphlp::kAfInet).error(), WinError{win::kNotFound});
  EXPECT_EQ(ip_->set_interface_dns_settings(*guid, {1, iphlp::kDnsSettingNameserver, "10.0.0.1"}).error(),
            WinError{win::kNotFound});
  auto routes = ip_->get_ip_forward_table(iphlp::kAfInet);
  ASSERT_TRUE(routes);
  // SetUp made two routes; the one through the tunnel went with its interface.
  ASSERT_EQ(routes->size(), 1u);
  EXPECT_EQ((*routes)[0].luid, kEthernet);
}

TEST_F(HostIpHelperTest, RoutesAndAddressesRefuseDuplicatesAndMissingRows) {
  // The same LUID, destination, prefix length and next hop as the tunnel route from SetUp. The
  // metric is not set here and the row is still taken for the existing one, so the metric does not
  // tell routes apart.
  ForwardRow r;
  r.luid = kTunnel;
  r.destination = Ipv4Address{10, 8, 0, 0};
  r.prefix_length = 24;
  r.next_hop = Ipv4Address{};
  EXPECT_EQ(ip_->create_ip_forward_entry(r).error(), WinError{5010});
  // The first delete removes the row, which is why the second finds nothing.
  ASSERT_TRUE(ip_->delete_ip_forward_entry(r));
  EXPECT_EQ(ip_->delete_ip_forward_entry(r).error(), WinError{win::kNotFound});
  UnicastAddressRow a;
  a.luid = kTunnel;
  a.address = Ipv4Address{10, 8, 0, 2};
  a.on_link_prefix_length = 32;
  EXPECT_EQ(ip_->create_unicast_address_entry(a).error(), WinError{5010});
  ASSERT_TRUE(ip_->delete_unicast_address_entry(a));
  EXPECT_EQ(ip_->delete_unicast_address_entry(a).error(), WinError{win::kNotFound});
}

TEST_F(HostIpHelperTest, BestRouteTakesTheLongestPrefixAndTheInterfacesFirstAddress) {
  struct Case {
    std::string_view name;
    Ipv4Address destination;
    std::uint64_t luid;
    Ipv4Address source;
  };
  const Case cases[] = {
      {"default route", {198, 51, 100, 7}, kEthernet, {192, 168, 1, 20}},
      {"tunnel subnet", {10, 8, 0, 1}, kTunnel, {10, 8, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto best = ip_->get_best_route2(c.destination, std::nullopt);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->route.luid, c.luid);
    EXPECT_EQ(best->source, IpAddress{c.source});
  }
  EXPECT_EQ(ip_->get_best_route2(Ipv4Address{198, 51, 100, 7}, kTunnel).error(), WinError{win::kNotFound});
}

TEST_F(HostIpHelperTest, InterfaceRowsAndDnsSettingsAreKept) {
  auto row = ip_->get_ip_interface_entry(kTunnel, iphlp::kAfInet);
  ASSERT_TRUE(row);
  // Comes from the last value given to SimInterface in SetUp.
  EXPECT_EQ(row->nl_mtu, 1420u);
  // The row is read, edited and written back whole, so the fields not touched here keep their
  // values.
  row->use_automatic_metric = false;
  row->metric = 0;
  row->nl_mtu = 1380;
  ASSERT_TRUE(ip_->set_ip_interface_entry(*row));
  EXPECT_EQ(ip_->get_ip_interface_entry(kTunnel, iphlp::kAfInet).value(), *row);

  const Guid guid = ip_->convert_interface_luid_to_guid(kTunnel).value();
  // Servers are passed as one text separated by commas and come back as a list in the same order.
  ASSERT_TRUE(ip_->set_interface_dns_settings(guid, {1, iphlp::kDnsSettingNameserver, "10.0.0.1,10.0.0.2"}));
  // 65536 bytes are plenty for two adapters, so the first call succeeds without asking for the
  // size.
  std::uint32_t size = 1 << 16;
  auto adapters = ip_->get_adapters_addresses(iphlp::kAfUnspec, 0, size);
  ASSERT_TRUE(adapters);
  EXPECT_EQ((*adapters)[1].dns_servers, (std::vector<IpAddress>{Ipv4Address{10, 0, 0, 1}, Ipv4Address{10, 0, 0, 2}}));
  ASSERT_TRUE(ip_->set_interface_dns_settings(guid, {1, iphlp::kDnsSettingNameserver, ""}));
  adapters = ip_->get_adapters_addresses(iphlp::kAfUnspec, 0, size);
  EXPECT_TRUE((*adapters)[1].dns_servers.empty());
  // Differs from the accepted call before it only in the first field, 2 instead of 1, so that is
  // what gets refused.
  EXPECT_EQ(ip_->set_interface_dns_settings(guid, {2, iphlp::kDnsSettingNameserver, ""}).error(),
            WinError{win::kInvalidParameter});
}

}  // namespace
}  // namespace vexa::platform::host

namespace vexa::platform::host {
namespace {

// The context is the raw pointer given at registration, so the event has to live as long as the
// registration can call back. The row is ignored: a test learns that something changed, not what.
void signal_event(void* context, const IpInterfaceRow*, std::uint32_t) {
  if (context != nullptr) (void)static_cast<Event*>(context)->set();
}

// Another process's helper sees the same stack: each test edits it through `other_`, the way
// netsim.exe or a tunnel adapter of another program would.
class IpChangeNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_add_interface(root_.path(), SimInterface{kEthernet, 7, Guid{}, "Ethernet", true, 25, 1500}));
    interface_event_ = *events_->create_auto_reset_event();
    address_.event = *events_->create_auto_reset_event();
  }
  // Which of the two events a change set, waiting at most `ms`.
  std::uint32_t next(std::uint32_t ms = 5000) {
    // The result is kObject0 plus the position in this list: kObject0 for the address event,
    // kObject0 + 1 for the interface event. If both are signalled the lower position is reported.
    // The events reset themselves when a wait takes them, so each change is seen once.
    return events_->wait_for_multiple_objects(std::vector{address_.event, interface_event_}, ms);
  }
  ForwardRow default_route(std::uint64_t luid) {
    ForwardRow r;
    r.luid = luid;
    r.destination = Ipv4Address{};
    r.next_hop = Ipv4Address{192, 168, 1, 1};
    return r;
  }

  testing::TempRoot root_;
  std::shared_ptr<Events> events_ = make_host_events(root_.path());
  std::shared_ptr<IpHelper> ip_ = make_host_ip_helper(root_.path());
  // Shares only the root path with ip_, so whatever ip_ reports about its edits has come through
  // the state kept there.
  std::shared_ptr<IpHelper> other_ = make_host_ip_helper(root_.path());
  std::shared_ptr<Event> interface_event_;
  AddressChangeOverlapped address_;
};

TEST_F(IpChangeNotificationTest, InterfaceAndRouteChangesCallTheRegisteredCallbackUntilItIsCancelled) {
  // The last argument asks for no initial call, so the event stays unsignalled until something
  // changes.
  auto handle = ip_->notify_ip_interface_change(iphlp::kAfUnspec, signal_event, interface_event_.get(), false);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(next(0), wait::kTimeout);  // no initial notification

  // Made through the other helper, and a route rather than an interface: both kinds reach the same
  // callback.
  ASSERT_TRUE(other_->create_ip_forward_entry(default_route(kEthernet)));
  EXPECT_EQ(next(), wait::kObject0 + 1);
  ASSERT_TRUE(sim_set_interface_connected(root_.path(), kEthernet, false));
  EXPECT_EQ(next(), wait::kObject0 + 1);
  ASSERT_TRUE(sim_remove_route(root_.path(), default_route(kEthernet)));
  EXPECT_EQ(next(), wait::kObject0 + 1);
  record_network_change(root_.path(), NetworkChange::Interface);  // netsim.exe notify --interface
  EXPECT_EQ(next(), wait::kObject0 + 1);

  ASSERT_TRUE(ip_->cancel_mib_change_notify2(*handle));
  // The first cancel ended the registration, so the handle no longer names one.
  EXPECT_FALSE(ip_->cancel_mib_change_notify2(*handle));
  // A change after the cancel: an address request armed now proves the feed delivered it.
  ASSERT_EQ(ip_->notify_addr_change(address_), iphlp::kErrorIoPending);
  ASSERT_TRUE(sim_add_interface(root_.path(), SimInterface{0x0006000003000000, 9, Guid{}, "Wi-Fi", true, 25, 1500}));
  record_network_change(root_.path(), NetworkChange::Address);
  EXPECT_EQ(next(), wait::kObject0);
  // The wait above reports the lower position first, so an interface signal that slipped past the
  // cancel would still be pending and would show here as kObject0 + 1.
  EXPECT_EQ(next(0), wait::kTimeout);
}

TEST_F(IpChangeNotificationTest, AnAddressRequestFiresOnceAndMustBeArmedAgain) {
  // The feed delivers in order, so an interface change seen after a change proves that change
  // was delivered too.
  ASSERT_TRUE(ip_->notify_ip_interface_change(iphlp::kAfUnspec, signal_event, interface_event_.get(), false));
  // Returns kObject0 on success, since the interface event is alone in its list. The wait also
  // takes the signal, so it leaves nothing behind for a later next().
  auto barrier = [&] {
    record_network_change(root_.path(), NetworkChange::Interface);
    return events_->wait_for_multiple_objects(std::vector{interface_event_}, 5000);
  };
  ASSERT_EQ(ip_->notify_addr_change(address_), iphlp::kErrorIoPending);
  // Arming twice must not queue two completions: the first change uses up the request, and the
  // deletion below then goes unnoticed.
  ASSERT_EQ(ip_->notify_addr_change(address_), iphlp::kErrorIoPending);  // still one request
  ASSERT_TRUE(sim_add_address(root_.path(), kEthernet, Ipv4Address{192, 168, 1, 20}, 24));
  EXPECT_EQ(next(), wait::kObject0);
  ASSERT_TRUE(other_->delete_unicast_address_entry(
      UnicastAddressRow{.luid = kEthernet, .address = Ipv4Address{192, 168, 1, 20}}));
  ASSERT_EQ(barrier(), wait::kObject0);
  EXPECT_EQ(next(0), wait::kTimeout);  // not armed: nothing

  ASSERT_EQ(ip_->notify_addr_change(address_), iphlp::kErrorIoPending);
  EXPECT_TRUE(ip_->cancel_ip_change_notify(address_));
  // The first cancel removed the request, so there is nothing left to cancel.
  EXPECT_FALSE(ip_->cancel_ip_change_notify(address_));
  record_network_change(root_.path(), NetworkChange::Address);
  ASSERT_EQ(barrier(), wait::kObject0);
  EXPECT_EQ(next(0), wait::kTimeout);
}

TEST_F(IpChangeNotificationTest, RegistrationFaultsAndBadArgumentsFail) {
  std::filesystem::create_directories(root_.path() / "faults");
  // The file holds the error code and how many calls get it: the next registration fails with 8,
  // and the one at the end of this test works again.
  std::ofstream(root_.path() / "faults" / "iphelper.NotifyIpInterfaceChange") << "8 1";
  std::ofstream(root_.path() / "faults" / "iphelper.NotifyAddrChange") << "50 1";
  auto refused = ip_->notify_ip_interface_change(iphlp::kAfUnspec, signal_event, interface_event_.get(), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, 8u);
  EXPECT_EQ(ip_->notify_addr_change(address_), 50u);

  EXPECT_FALSE(ip_->notify_ip_interface_change(iphlp::kAfUnspec, nullptr, nullptr, false).has_value());
  // Without an event there is nothing to signal, so the request is refused instead of being left
  // pending.
  AddressChangeOverlapped without_event;
  EXPECT_EQ(ip_->notify_addr_change(without_event), 87u);

  auto initial = ip_->notify_ip_interface_change(iphlp::kAfInet, signal_event, interface_event_.get(), true);
  ASSERT_TRUE(initial.has_value());
  // The poll does not wait, so the initial notification has to be signalled before the
  // registration returns.
  EXPECT_EQ(next(0), wait::kObject0 + 1);
}

}  // namespace
}  // namespace vexa::platform::host
