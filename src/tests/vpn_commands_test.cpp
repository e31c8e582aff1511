// The VPN command group: state commands, disconnect with its roll-backs, the split-tunnel update
// with its checks and request ids, the poller coordination, and the watchdog on a manual clock.
#include "src/vpn/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/events/emit.h"
#include "src/options/split_tunnel_edits.h"
#include "src/pipe_handler/pipe_client.h"
#include "src/router/default_dispatcher.h"
#include "src/tests/vpn_shell_fixture.h"
#include "src/vpn/pollers.h"
#include "src/vpn/utils.h"
#include "src/vpn/vpn_state.h"
#include "src/vpn/watchdog.h"

namespace vexa::app::vpn {
namespace {

using namespace std::chrono_literals;

// ---- split-tunnel values ---------------------------------------------------------------------

ipc::SplitTunnelRouteEntry route(ipc::RouteType type, std::string value) {
  // The two flags are active and system: an enabled route that the user entered.
  return {type, std::move(value), true, false};
}

TEST(SplitTunnelRoutes, EachRouteTextGetsItsReasonOrPasses) {
  using T = ipc::RouteType;
  struct Case {
    T type;
    std::string_view text;
    std::optional<std::string_view> reason;
  };
  constexpr std::string_view kBad = "route is not a valid address or CIDR network";
  constexpr std::string_view kReserved = "network overlaps loopback, multicast, or reserved addresses";
  // The route type decides how the text is read: a network needs a prefix, an address must not
  // have one, and a hostname is not checked at all. A sign or a trailing space in the prefix makes
  // the whole text invalid.
  const Case cases[] = {
      {T::Network, "10.0.0.1/8", "network has host bits set"},
      {T::Network, "10.0.0.0/7", "network prefix /7 is broader than /8"},
      {T::Network, "2000::/12", "network prefix /12 is broader than /16"},
      {T::Network, "192.168.1.0/24", std::nullopt},
      {T::Network, "fd00:1::/32", std::nullopt},
      {T::Network, "10.0.0.0", kBad},
      {T::Network, "10.0.0.0/33", kBad},
      {T::Network, "10.0.0.0/+8", kBad},
      {T::Network, "10.0.0.0/8 ", kBad},
      {T::Network, "127.0.0.0/8", kReserved},
      {T::IpAddress, "127.0.0.1", kReserved},
      {T::IpAddress, "0.0.0.0", kReserved},
      {T::IpAddress, "255.255.255.255", kReserved},
      {T::IpAddress, "224.0.0.1", kReserved},
      {T::IpAddress, "::1", kReserved},
      {T::IpAddress, "::ffff:1.2.3.4", kReserved},
      {T::IpAddress, "203.0.113.5", std::nullopt},
      {T::IpAddress, "10.0.0.0/8", kBad},
      {T::Hostname, "not an address at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result holds the reason for a refusal; no value means that the route passes.
    auto got = route_check_failure(route(c.type, std::string(c.text)));
    if (c.reason)
      EXPECT_EQ(got, std::string(*c.reason));
    else
      EXPECT_EQ(got, std::nullopt);
  }
}

TEST(SplitTunnelRoutes, ReservedNetworksOverlapFromEitherSide) {
  struct Case {
    std::string_view address;
    std::uint8_t prefix;
    bool reserved;
  };
  const Case cases[] = {{"10.0.0.0", 8, false},
                        {"0.0.0.0", 0, true},
                        {"127.0.0.1", 32, true},
                        {"126.0.0.0", 7, true},
                        {"223.255.255.255", 32, false},
                        {"224.0.0.0", 3, true},
                        {"::1", 128, true},
                        {"::2", 128, false},
                        {"::ffff:10.0.0.0", 104, true},
                        {"2001:db8::", 32, false},
                        {"ff02::1", 128, true},
                        {"f000::", 4, true},
                        {"::", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}", c.address, c.prefix));
    auto address = platform::parse_ip_address(c.address);
    ASSERT_TRUE(address);
    EXPECT_EQ(route_network_is_reserved(*address, c.prefix), c.reserved);
  }
}

// Fills both lists with identical short entries, so that the counts alone can break a limit.
// Duplicates are not a violation.
ipc::SplitTunnelConfig config_sized(std::size_t apps, std::size_t routes) {
  ipc::SplitTunnelConfig c;
  c.apps.assign(apps, {"a", "C:\\a.exe", true});
  c.routes.assign(routes, {ipc::RouteType::Hostname, "h", true, false});
  return c;
}

TEST(SplitTunnelLimits, TheFirstViolationInCountAppRouteOrder) {
  using K = SplitTunnelLimitError::Kind;
  // Both caps are inclusive: exactly 512 apps and 256 routes still pass.
  EXPECT_EQ(check_split_tunnel_limits(config_sized(512, 256)), std::nullopt);
  // Breaks three limits at once: 513 apps, 300 routes and a name of 300 bytes. The app count is
  // the one reported, because counts are checked before entries and apps before routes.
  auto many = config_sized(513, 300);
  many.apps[0].name.assign(300, 'n');
  // For a count error the first number is the count and the second stays 0; for an entry error
  // they are the entry's index and its length in bytes.
  EXPECT_EQ(check_split_tunnel_limits(many), (SplitTunnelLimitError{K::TooManyApps, 513, 0}));
  EXPECT_EQ(split_tunnel_limit_text(*check_split_tunnel_limits(many)), "513 split tunnel apps exceed the 512-app cap");
  EXPECT_EQ(check_split_tunnel_limits(config_sized(1, 257)), (SplitTunnelLimitError{K::TooManyRoutes, 257, 0}));

  struct Case {
    std::string_view name;
    std::function<void(ipc::SplitTunnelConfig&)> edit;
    std::optional<SplitTunnelLimitError> want;
    std::string_view text;
  };
  // Pairs on either side of each bound: 255 for a name, 1024 for a path and 253 for a route.
  // Indexes count from 0, so the edits reach the second app and the third route of the base
  // configuration.
  const Case cases[] = {
      {"name 255", [](auto& c) { c.apps[1].name.assign(255, 'n'); }, std::nullopt, ""},
      {"name 256", [](auto& c) { c.apps[1].name.assign(256, 'n'); }, SplitTunnelLimitError{K::AppNameTooLong, 1, 256},
       "split tunnel app 1 name is 256 bytes, over 255"},
      {"path 1024", [](auto& c) { c.apps[0].full_path.assign(1024, 'p'); }, std::nullopt, ""},
      {"path 1025", [](auto& c) { c.apps[0].full_path.assign(1025, 'p'); },
       SplitTunnelLimitError{K::AppPathTooLong, 0, 1025}, "split tunnel app 0 path is 1025 bytes, over 1024"},
      {"route 253", [](auto& c) { c.routes[2].value.assign(253, 'r'); }, std::nullopt, ""},
      {"route 254", [](auto& c) { c.routes[2].value.assign(254, 'r'); },
       SplitTunnelLimitError{K::RouteNameTooLong, 2, 254}, "split tunnel route 2 is 254 bytes, over 253"},
      {"a route too long loses to an app too long",
       [](auto& c) {
         // The route comes first in this edit but not in the check, which goes through all the
         // apps before it looks at a route.
         c.routes[0].value.assign(254, 'r');
         c.apps[1].full_path.assign(1025, 'p');
       },
       SplitTunnelLimitError{K::AppPathTooLong, 1, 1025}, "split tunnel app 1 path is 1025 bytes, over 1024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that an edit cannot leak into the next one.
    auto config = config_sized(2, 3);
    c.edit(config);
    auto got = check_split_tunnel_limits(config);
    EXPECT_EQ(got, c.want);
    // Cases that pass have no error to render; their empty text is not compared.
    if (got) {
      EXPECT_EQ(split_tunnel_limit_text(*got), c.text);
    }
  }
}

// Covers a plain host, a host with capitals, a port and a path, a text that is no URL, and an IPv6
// literal in brackets.
const std::vector<std::string> kProviders = {"https://one.example.invalid/", "https://Two.example.invalid:8443/ip",
                                             "not a url", "https://[2001:db8::5]/ip"};

TEST(SplitTunnelProviders, IncludeModeAddsOneSystemHostRoutePerEchoHostUnlessPresent) {
  contract::SplitTunnelPreferences p;
  p.settings = {true, ipc::SplitTunnelMode::Include, ipc::SplitTunnelDnsMode::VpnOnly};
  // The first route counts as present although its case differs from the provider's. The second
  // has the right text but the wrong type, so a hostname route for that host is still added.
  p.network_routes = {{ipc::RouteType::Hostname, "ONE.example.invalid", true, false},
                      {ipc::RouteType::IpAddress, "two.example.invalid", true, false}};
  ensure_ip_providers_in_config(p, kProviders);
  // Existing routes keep their place and the new ones follow in provider order. Port, path and
  // brackets are gone, the capital in `Two` is kept, the IPv6 literal becomes a hostname route,
  // and the text that is no URL adds nothing.
  const std::vector<contract::SplitTunnelNetworkRoute> want = {
      {ipc::RouteType::Hostname, "ONE.example.invalid", true, false},
      {ipc::RouteType::IpAddress, "two.example.invalid", true, false},
      {ipc::RouteType::Hostname, "Two.example.invalid", true, true},
      {ipc::RouteType::Hostname, "2001:db8::5", true, true}};
  EXPECT_EQ(p.network_routes, want);

  // Both conditions are needed: neither Exclude mode while on nor Include mode while off adds a
  // route.
  for (auto settings : {contract::SplitTunnelSettings{true, ipc::SplitTunnelMode::Exclude, {}},
                        contract::SplitTunnelSettings{false, ipc::SplitTunnelMode::Include, {}}}) {
    contract::SplitTunnelPreferences q;
    q.settings = settings;
    ensure_ip_providers_in_config(q, kProviders);
    EXPECT_TRUE(q.network_routes.empty());
  }
}

TEST(SplitTunnelPreferencesJson, ReadsObjectsOrArraysAndRefusesOtherShapes) {
  // Mixes the two accepted forms. The unknown key `extra` is ignored, and the second route is
  // written as an array in the order type, name, active.
  auto object = json::parse(
      R"({"settings":{"active":true,"mode":"Include","dns_mode":"FollowAppRules"},"extra":1,
          "apps":[{"name":"G","full_path":"C:\\g.exe","active":true,"icon":"data:x"}],
          "network_routes":[{"name":"10.1.0.0/16","route_type":"Network","active":true,"system":false},
                            ["IP","203.0.113.5",false]]})");
  ASSERT_TRUE(object);
  auto got = contract::read_split_tunnel_preferences(*object);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->settings, (contract::SplitTunnelSettings{true, ipc::SplitTunnelMode::Include,
                                                          ipc::SplitTunnelDnsMode::FollowAppRules}));
  ASSERT_EQ(got->apps.size(), 1u);
  EXPECT_EQ(got->apps[0].icon, "data:x");
  // The array stops after the active flag, so system reads as false; the wire name `IP` becomes
  // IpAddress.
  EXPECT_EQ(got->network_routes[1],
            (contract::SplitTunnelNetworkRoute{ipc::RouteType::IpAddress, "203.0.113.5", false, false}));

  // The outer object can be an array as well, in the order settings, apps, routes.
  auto array = json::parse(R"([[false,"Exclude","VpnOnly"],[],[]])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(contract::read_split_tunnel_preferences(*array));

  // Settings from before the DNS choice: no dns_mode reads as "VpnOnly".
  for (std::string_view older : {R"({"settings":{"active":true,"mode":"Include"},"apps":[],"network_routes":[]})",
                                 R"([[true,"Include"],[],[]])"}) {
    SCOPED_TRACE(older);
    auto v = json::parse(older);
    ASSERT_TRUE(v);
    auto read = contract::read_split_tunnel_preferences(*v);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->settings,
              (contract::SplitTunnelSettings{true, ipc::SplitTunnelMode::Include, ipc::SplitTunnelDnsMode::VpnOnly}));
  }

  // In turn: two plain values, an object without `network_routes`, an unknown mode and an unknown
  // route type. All of them parse as JSON, so the refusal comes from the preferences reader.
  for (std::string_view bad :
       {R"("text")", R"(7)", R"({"settings":[true,"Include","VpnOnly"],"apps":[]})",
        R"({"settings":[true,"Sideways","VpnOnly"],"apps":[],"network_routes":[]})",
        R"([[true,"Include","VpnOnly"],[],[{"name":"x","route_type":"Subnet","active":true}]])"}) {
    SCOPED_TRACE(bad);
    auto v = json::parse(bad);
    ASSERT_TRUE(v);
    EXPECT_FALSE(contract::read_split_tunnel_preferences(*v));
  }
}

// Codes have fixed texts, some as words and some as identifiers, while free text and account
// errors pass through unchanged. The quotes in the account error must not be escaped at this
// stage.
TEST(VpnCommandErrors, CodesTheirTextsFreeTextAndAccountErrorsAsGiven) {
  using C = VpnCommandError::Code;
  EXPECT_EQ(vpn_command_error_message({C::ServiceNotConnected}), "service not connected");
  EXPECT_EQ(vpn_command_error_message({C::InvalidAddressCidr}), "invalid_address_cidr");
  EXPECT_EQ(vpn_command_error_message({C::SendFailed}), "failed to send message");
  EXPECT_EQ(vpn_command_error_message({std::string("split_tunnel_too_many_apps")}), "split_tunnel_too_many_apps");
  EXPECT_EQ(vpn_command_error_message({VpnCommandError::Account{"Auth(\"expired\")"}}), "Auth(\"expired\")");
}

// ---- commands against a headless shell -------------------------------------------------------

struct Answer {
  bool ok = false;
  std::string json;
};

// Adds command calls to the shell fixture and records the two events named in the constructor. The
// service counts as connected from the start; a test that needs it down clears the flag itself.
class VpnCommandTest : public VpnShellTest {
 protected:
  VpnCommandTest() : VpnShellTest({"vpn_state_changed", "vpn_polling_changed"}) {}
  void SetUp() override {
    VpnShellTest::SetUp();
    service_connected_flag().store(true);
  }
  void TearDown() override {
    // The flag lives outside the fixture, so it is cleared before the shell goes and the next test
    // starts without a service.
    service_connected_flag().store(false);
    VpnShellTest::TearDown();
  }

  // Sends a command through the dispatcher and blocks until it is answered, for at most 10
  // seconds. The label is the window that the call seems to come from, which matters for the
  // poller commands.
  Answer call(std::string_view command, json::Value args = json::Value::object(), std::string label = "main") {
    // Owned by the responder as well, so an answer that arrives after the timeout still has
    // somewhere to go.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    shell::Invocation inv;
    inv.command = std::string(command);
    inv.args = std::move(args);
    inv.window_label = std::move(label);
    inv.shell = shell_.get();
    inv.responder = shell::Responder([answered](bool ok, std::string rendered) {
      answered->set_value(Answer{ok, std::move(rendered)});
    });
    // True means that the VPN group took the command, not that the command succeeded; that is what
    // the answer tells.
    EXPECT_TRUE(vpn_command_dispatcher(std::move(inv)));
    if (future.wait_for(10s) != std::future_status::ready) return Answer{false, "<no answer>"};
    return future.get();
  }
  // Drains the queue without waiting and drops messages that are not VPN requests. An empty result
  // therefore means that nothing was sent since the last call.
  std::vector<ipc::VpnRequest> queued() {
    std::vector<ipc::VpnRequest> out;
    while (auto got = service_rx_->try_recv())
      if (auto* vpn = std::get_if<ipc::client::Vpn>(&*got)) out.push_back(vpn->request);
    return out;
  }
};

TEST_F(VpnCommandTest, NamesMatchExactlyAndAccountCommandsNeedASession) {
  for (std::string_view name : {"Get_vpn_state", "get_vpn_state ", "vpn"}) {
    shell::Invocation inv;
    inv.command = std::string(name);
    inv.shell = shell_.get();
    // A refused name is handed back through the return value, so this invocation needs no
    // responder.
    EXPECT_FALSE(vpn_command_dispatcher(inv)) << name;
  }
  for (std::string_view name : {"enable_vpn", "switch_vpn"}) {
    const auto refused = call(name);
    EXPECT_FALSE(refused.ok);
    // Arguments are read before the session is looked at: without `group` the answer names the
    // missing key, not the missing session.
    EXPECT_NE(refused.json.find("missing required key group"), std::string::npos) << refused.json;
  }
  for (std::string_view name : {"load_server_list", "refresh_server_pings"})
    EXPECT_EQ(call(name).json, R"("auth_state_missing")") << name;
}

TEST_F(VpnCommandTest, StateCommandsReadClearAndAskForTheInterface) {
  auto state = call("get_vpn_state");
  EXPECT_TRUE(state.ok);
  // Compares the whole text, so a renamed, added or reordered field in the state shows up here.
  EXPECT_EQ(state.json, R"({"active":false,"applied_local_network_access":null,"changing":false,"switching":false,)"
                        R"("is_reconnecting":false,"cleanup_required":false,"public_ip":null,"private_ip":null,)"
                        R"("split_tunnel_active":false,"split_tunnel_mode":null,"split_tunnel_app_count":0,)"
                        R"("split_tunnel_single_app_path":null,"split_tunnel_route_count":0,"network_event":null,)"
                        R"("split_tunnel_fallback":null})");

  // Down: null and nothing sent, connected or not.
  service_connected_flag().store(false);
  EXPECT_EQ(call("request_interface_details").json, "null");
  EXPECT_TRUE(queued().empty());
  // With an active tunnel the same command has something to ask for, so the missing connection now
  // becomes an error.
  set_state([](VpnState& s) { s.active = true; });
  EXPECT_EQ(call("request_interface_details").json, R"("service not connected")");
  service_connected_flag().store(true);
  EXPECT_EQ(call("request_interface_details").json, "null");
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::RequestInterfaceDetails>(sent[0]));

  // A waiting change of an active tunnel stays; the epoch does not move.
  set_state([](VpnState& s) {
    s.changing = true;
    s.network_event = "network_changed";
  });
  // Read before the command, so that the checks below measure just what clearing the event does to
  // the epoch.
  const auto epoch = read_vpn_state(*vpn_->state).routing_epoch;
  EXPECT_EQ(call("clear_network_event").json, "null");
  auto after = read_vpn_state(*vpn_->state);
  EXPECT_EQ(after.network_event, std::nullopt);
  EXPECT_TRUE(after.changing);
  EXPECT_EQ(after.routing_epoch, epoch);
  // For an inactive tunnel, clearing the event also ends the pending change and moves the routing
  // epoch on by one.
  set_state([](VpnState& s) { s.active = false; });
  EXPECT_EQ(call("clear_network_event").json, "null");
  EXPECT_FALSE(read_vpn_state(*vpn_->state).changing);
  EXPECT_EQ(read_vpn_state(*vpn_->state).routing_epoch, epoch + 1);
}

// A disconnect first marks the state as changing and then queues the removal. If the service is
// away or the queue is closed, the mark is taken back and the caller gets the error.
TEST_F(VpnCommandTest, DisableMarksTheChangeQueuesTheRemovalAndRollsBackWithoutAService) {
  struct Case {
    std::string_view name;
    json::Value args;
    bool cleanup_required;
    bool want_reconnecting;
  };
  // A missing flag and a null flag both mean a plain disconnect. A pending clean-up outranks the
  // request to reconnect, so the last case ends with is_reconnecting false.
  const Case cases[] = {{"no flag", json::Value::object(), false, false},
                        {"null flag", {{"isReconnecting", nullptr}}, false, false},
                        {"reconnect", {{"isReconnecting", true}}, false, true},
                        {"reconnect while a clean-up is pending", {{"isReconnecting", true}}, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a default state. switching is set so that the check below can show the
    // command clearing it.
    set_state([&](VpnState& s) { s = VpnState{}, s.cleanup_required = c.cleanup_required, s.switching = true; });
    EXPECT_EQ(call("disable_vpn", c.args).json, "null");
    auto s = read_vpn_state(*vpn_->state);
    EXPECT_TRUE(s.changing);
    EXPECT_FALSE(s.switching);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.is_reconnecting, c.want_reconnecting);
    auto sent = queued();
    // Exactly one request per call; queued() has emptied the queue for the next case.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ipc::vpn::RemoveInterface>(sent[0]));
  }

  set_state([](VpnState& s) { s = VpnState{}; });
  // The cases' own events may still be on their way: count from the last of them.
  deliver_emitted_events();
  const auto before = payloads("vpn_state_changed", 0).size();
  service_connected_flag().store(false);
  EXPECT_EQ(call("disable_vpn", {{"isReconnecting", true}}).json, R"("service not connected")");
  // Two more events are expected, the mark and its roll-back. The state is announced as changing
  // before the missing service is noticed.
  auto events = payloads("vpn_state_changed", before + 2);
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_NE(events[before].find(R"("changing":true)"), std::string::npos);
  EXPECT_NE(events[before + 1].find(R"("changing":false)"), std::string::npos);
  EXPECT_NE(events[before + 1].find(R"("is_reconnecting":false)"), std::string::npos);
  EXPECT_TRUE(queued().empty());

  // Connected again, so that the next failure comes from the closed queue and not from the
  // connection check.
  service_connected_flag().store(true);
  service_rx_.reset();  // the queue closes with its last receiver
  EXPECT_EQ(call("disable_vpn").json, R"("failed to send message")");
  EXPECT_FALSE(read_vpn_state(*vpn_->state).changing);
  // A text is not accepted as a flag; the call is refused while its arguments are read.
  EXPECT_EQ(call("disable_vpn", {{"isReconnecting", "yes"}}).ok, false);
}

// Builds the `config` argument in object form. The DNS choice is fixed, since these command tests
// do not vary it.
json::Value preferences(bool active, std::string_view mode, json::Value apps, json::Value routes) {
  return json::Value{{"settings", {{"active", active}, {"mode", mode}, {"dns_mode", "VpnOnly"}}},
                     {"apps", std::move(apps)},
                     {"network_routes", std::move(routes)}};
}
json::Value app_json(std::string_view path, bool active) {
  return json::Value{{"name", "App"}, {"full_path", path}, {"active", active}};
}
// The system flag marks a route that the program adds itself; a test sets it to play a front end
// that sends one back.
json::Value route_json(std::string_view type, std::string_view name, bool system = false) {
  return json::Value{{"name", name}, {"route_type", type}, {"active", true}, {"system", system}};
}

// The checks run in a fixed order: the connection, the service's own program, the limits, then the
// routes. The cases that break two rules show which one answers first.
TEST_F(VpnCommandTest, SplitTunnelRefusalsComeInStepOrderAndSendNothing) {
  auto many_apps = json::Value::array();
  // One more than the cap of 512.
  for (int i = 0; i < 513; ++i) many_apps.push_back(app_json("C:\\a.exe", true));
  struct Case {
    std::string_view name;
    json::Value config;
    std::string_view answer;
  };
  // The service program is recognised by its file name, whatever the case or the slashes. It is
  // refused while split tunnelling is on; limits and routes are checked even when it is off, and
  // an inactive route is checked too.
  const Case cases[] = {
      {"service program while on",
       preferences(true, "Exclude", {app_json("C:/tools/Vexa_Service.exe", true)}, json::Value::array()),
       R"("invalid_app_vexa_service")"},
      {"service program before the limits",
       [&] {
         // The service program is entry 514, past the cap, and is still the reason given: the
         // search for it covers the whole list before the entries are counted.
         auto p = preferences(true, "Exclude", many_apps, json::Value::array());
         p["apps"].push_back(app_json("D:\\VEXA_SERVICE.EXE", true));
         return p;
       }(),
       R"("invalid_app_vexa_service")"},
      {"too many apps", preferences(false, "Exclude", many_apps, json::Value::array()),
       R"("split_tunnel_too_many_apps")"},
      {"host bits", preferences(false, "Exclude", json::Value::array(), {route_json("Network", "10.0.0.1/8")}),
       R"("split_tunnel_invalid_route")"},
      {"an inactive bad route",
       preferences(false, "Exclude", json::Value::array(),
                   {{{"name", "127.0.0.1"}, {"route_type", "IP"}, {"active", false}, {"system", false}}}),
       R"("split_tunnel_invalid_route")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("update_split_tunnel", {{"config", c.config}}).json, c.answer);
    EXPECT_TRUE(queued().empty());
    // A refused update must not leave a pending edit either, or choices that the service never got
    // would wait to be saved.
    EXPECT_TRUE(db_->split_tunnel_edits->take_all().empty());
  }
  // Shapes the reader refuses never reach the body.
  for (auto bad : {json::Value("config"), json::Value(5),
                   preferences(false, "Exclude", json::Value::array(), {route_json("Subnet", "x")})}) {
    auto answer = call("update_split_tunnel", {{"config", bad}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find("invalid args `config` for command `update_split_tunnel`"), std::string::npos)
        << answer.json;
  }
  service_connected_flag().store(false);
  // This configuration was refused for its service program above; the different answer shows that
  // the connection is checked first.
  EXPECT_EQ(call("update_split_tunnel", {{"config", cases[0].config}}).json, R"("service not connected")");
}

TEST_F(VpnCommandTest, SplitTunnelUpdatesSendRisingIdsWithTheProviderRoutesAndKeepTheChoices) {
  // Off: the service program is accepted, a front-end system route is dropped untested.
  auto off = preferences(false, "Include", {app_json("C:\\VEXA_SERVICE.EXE", true)},
                         {route_json("Network", "garbage", true), route_json("Hostname", "game.example")});
  // Taken before the first update as a lower bound: request ids start above the wall clock in
  // microseconds, and each further update adds one.
  const auto start_us = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  auto first = call("update_split_tunnel", {{"config", off}});
  ASSERT_TRUE(first.ok) << first.json;
  const auto n = std::stoull(first.json);
  EXPECT_GT(n, start_us);
  // On, but with the service program's entry inactive, which is accepted.
  auto on = preferences(true, "Include", {app_json("C:\\Vexa_Service.exe", false)}, json::Value::array());
  // The icon belongs to the stored preferences; the configuration sent to the service has no field
  // for it.
  on["apps"][0]["icon"] = "data:icon";
  auto second = call("update_split_tunnel", {{"config", on}});
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(std::stoull(second.json), n + 1);

  auto sent = queued();
  ASSERT_EQ(sent.size(), 2u);
  const auto& a = std::get<ipc::vpn::UpdateSplitTunnel>(sent[0]);
  EXPECT_EQ(a.request_id, n);
  // The route `garbage` would fail the route check, so it must have been dropped before that. No
  // echo hosts are added, because the split tunnel is off.
  ASSERT_EQ(a.config.routes.size(), 1u);
  EXPECT_EQ(a.config.routes[0].value, "game.example");
  const auto& b = std::get<ipc::vpn::UpdateSplitTunnel>(sent[1]);
  EXPECT_EQ(b.request_id, n + 1);
  // The front end sent no routes, so all three are the system routes added for the echo hosts in
  // Include mode.
  ASSERT_EQ(b.config.routes.size(), 3u);
  for (const auto& r : b.config.routes) {
    EXPECT_EQ(r.route_type, ipc::RouteType::Hostname);
    EXPECT_TRUE(r.system);
    EXPECT_TRUE(r.active);
  }

  // Takes the edits out, keyed by request id. Both updates were sent, so both wait here.
  auto pending = db_->split_tunnel_edits->take_all();
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_TRUE(pending[n + 1].preferences);
  EXPECT_EQ(pending[n + 1].preferences->apps[0].icon, "data:icon");
  // The pending preferences hold the provider routes as well, in step with what was sent.
  EXPECT_EQ(pending[n + 1].preferences->network_routes.size(), 3u);

  service_rx_.reset();
  EXPECT_EQ(call("update_split_tunnel", {{"config", off}}).json, R"("failed to send message")");
  // The edit is recorded under its id around the send; when the send fails it has to be gone
  // again, as no answer will come for it.
  EXPECT_TRUE(db_->split_tunnel_edits->take_all().empty());
}

// Registers pollers from several windows and follows who is chosen through the
// `vpn_polling_changed` payloads. Each registration carries the generation that its component last
// read, which lets the coordinator refuse calls from before the window went.
TEST_F(VpnCommandTest, PollersFollowPriorityAndWindowsThatGo) {
  auto reg = [&](std::string_view id, std::uint64_t generation, std::string label) {
    return call("register_vpn_poller", {{"componentId", id}, {"generation", generation}}, std::move(label));
  };
  auto unreg = [&](std::string_view id, std::uint64_t generation, std::string label) {
    return call("unregister_vpn_poller", {{"componentId", id}, {"generation", generation}}, std::move(label));
  };
  EXPECT_EQ(call("get_vpn_poller_generation", {{"componentId", "main"}}).json, "0");
  EXPECT_EQ(reg("tray", 0, "vpn_tray").json, "null");
  EXPECT_EQ(reg("main", 0, "main").json, "null");
  // Ids are compared with their case, so `Main` is a poller of its own. It does not displace
  // `main`, and the event names `main` once more.
  EXPECT_EQ(reg("Main", 0, "other").json, "null");
  EXPECT_EQ(payloads("vpn_polling_changed", 3), (std::vector<std::string>{R"("tray")", R"("main")", R"("main")"}));

  on_window_event(*vpn_, shell::WindowEvent{"main", shell::WindowEventKind::Focused});
  on_window_event(*vpn_, shell::WindowEvent{"main", shell::WindowEventKind::Destroyed});
  // With its window gone, `main` is dropped and `tray` takes over, ahead of the still registered
  // `Main`.
  EXPECT_EQ(payloads("vpn_polling_changed", 4).back(), R"("tray")");
  // Destroying the window raised the generation from 0 to 1, so calls that still carry 0 are
  // stale.
  EXPECT_EQ(call("get_vpn_poller_generation", {{"componentId", "main"}}, "main").json, "1");
  EXPECT_EQ(reg("main", 0, "main").json, R"("VPN poller generation expired")");
  // A stale unregistration is answered like a good one: the poller is gone already, so there is
  // nothing to refuse.
  EXPECT_EQ(unreg("main", 0, "main").json, "null");
  on_window_event(*vpn_, shell::WindowEvent{"pip_controls", shell::WindowEventKind::Destroyed});
  EXPECT_EQ(payloads("vpn_polling_changed", 5).size(), 5u);

  EXPECT_EQ(unreg("tray", 0, "vpn_tray").json, "null");
  EXPECT_EQ(unreg("Main", 0, "other").json, "null");
  // Once the last poller has left, the event's payload is null.
  EXPECT_EQ(payloads("vpn_polling_changed", 7).back(), "null");
  // Generation 1 is the one read above, so the window label is what sets this call apart.
  EXPECT_FALSE(reg("main", 1, "nowhere").ok);
  EXPECT_FALSE(call("register_vpn_poller", {{"componentId", "main"}}).ok);
}

TEST_F(VpnCommandTest, AssemblyReadsTheFiveOptionsDropsStoredSystemRoutesAndAddsTheEchoHosts) {
  auto db = db_;
  // Off (absent): no configuration, however large the lists.
  std::string many = "[";
  // Makes 513 entries, one over the cap; the comma goes before each entry but the first.
  for (int i = 0; i < 513; ++i)
    many += std::string(i ? "," : "") + R"({"name":"a","full_path":"C:\\a.exe","active":true})";
  many += "]";
  ASSERT_TRUE(db->tree.insert("splitTunnelApps", many).has_value());
  auto off = assemble_split_tunnel_config(*db, kProviders);
  ASSERT_TRUE(off.has_value());
  // Success with no configuration inside. The outer result tells whether assembly worked, the
  // inner one whether there is anything to send.
  EXPECT_EQ(*off, std::nullopt);

  // The switch is stored as one raw byte, not as text. The length is passed so that the string
  // holds exactly that byte.
  ASSERT_TRUE(db->tree.insert("splitTunnelEnabled", std::string("\x01", 1)).has_value());
  auto too_many = assemble_split_tunnel_config(*db, kProviders);
  ASSERT_FALSE(too_many.has_value());
  // The same stored list is now looked at, so its 513 entries give an error instead of a shortened
  // configuration.
  EXPECT_EQ(too_many.error(), (SplitTunnelLimitError{SplitTunnelLimitError::Kind::TooManyApps, 513, 0}));

  ASSERT_TRUE(db->tree.insert("splitTunnelApps", R"([{"name":"G","full_path":"C:\\g.exe","active":true,"icon":"x"}])")
                  .has_value());
  // Stored modes are read without regard to case or surrounding spaces.
  ASSERT_TRUE(db->tree.insert("splitTunnelMode", "  INCLUDE ").has_value());
  ASSERT_TRUE(db->tree.insert("splitTunnelDnsMode", "followapprules").has_value());
  ASSERT_TRUE(db->tree
                  .insert("splitTunnelRoutes",
                          R"([{"route_type":"Hostname","name":"old.example","active":true,"system":true},)"
                          R"({"route_type":"Network","name":"10.1.0.0/16","active":false,"system":false}])")
                  .has_value());
  auto on = assemble_split_tunnel_config(*db, {"https://echo.example.invalid/ip"});
  ASSERT_TRUE(on.has_value());
  ASSERT_TRUE(*on);
  ipc::SplitTunnelConfig want;
  want.enabled = true;
  want.mode = ipc::SplitTunnelMode::Include;
  want.dns_mode = ipc::SplitTunnelDnsMode::FollowAppRules;
  want.apps = {{"G", "C:\\g.exe", true}};
  // The stored system route `old.example` is gone, the inactive user route stays with its flag,
  // and the current echo host comes last. Dropping old system routes keeps hosts that are no
  // longer used from piling up.
  want.routes = {{ipc::RouteType::Network, "10.1.0.0/16", false, false},
                 {ipc::RouteType::Hostname, "echo.example.invalid", true, true}};
  EXPECT_EQ(**on, want);

  // Close to a known word but not equal to it, so the mode falls back to Exclude. That mode adds
  // no echo hosts, which leaves the one user route.
  ASSERT_TRUE(db->tree.insert("splitTunnelMode", "includes").has_value());
  auto exclude = assemble_split_tunnel_config(*db, kProviders);
  ASSERT_TRUE(exclude.has_value() && *exclude);
  EXPECT_EQ((*exclude)->mode, ipc::SplitTunnelMode::Exclude);
  EXPECT_EQ((*exclude)->routes.size(), 1u);
}

// ---- the watchdog ----------------------------------------------------------------------------

class VpnWatchdogTest : public VpnCommandTest {
 protected:
  void start(VpnWatchdogDurations durations = {}) {
    VpnWatchdogInputs in;
    in.vpn = vpn_;
    in.token = token_;
    in.clock = clock_;
    in.durations = durations;
    // Counts the stops instead of making them, and reports success so that the watchdog goes on as
    // after a real stop.
    in.stop_service = [this]() -> platform::WinResult<void> {
      ++stops_;
      return {};
    };
    task_.emplace(services(*shell_).runtime->spawn(vpn_watchdog(std::move(in))));
    // The first look is at once; wait until the task has taken it.
    settle();
  }
  // Changes the VPN state as the program does (the change, then `vpn_state_changed`) and waits
  // until the watchdog has looked at it.
  void change(const std::function<void(VpnState&)>& edit) {
    // The state has to change before the event goes out, since the event is what makes the
    // watchdog look at the state.
    set_state(edit);
    (void)emit_to_all_webviews(*shell_, "vpn_state_changed", json::Value::object());
    deliver_emitted_events();
    settle();
  }
  // The task uses this fixture's members and the shell, so it is cancelled and given up to 5 real
  // seconds to end before the base class takes the shell down.
  void TearDown() override {
    token_.cancel();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (task_ && !task_->is_finished() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The mark that a service stop is expected is kept outside the fixture and would otherwise
    // reach the next test.
    pipe_handler::clear_watchdog_service_stop();
    VpnCommandTest::TearDown();
  }
  // Moves the clock and lets the task handle what fell due.
  void advance(std::chrono::milliseconds by) {
    // Small steps let the task handle its ticks one after another, as in real time, instead of
    // finding one big jump. The last step is cut to fit: 500 ms becomes 200, 200 and 100.
    const auto step = 200ms;
    for (auto done = 0ms; done < by; done += step) {
      clock_->advance(std::min(step, by - done));
      settle();
    }
  }
  // Waits until the watchdog waits again: on its next tick while a change is pending, on no
  // clock at all otherwise (it ticks only while one is).
  void settle() {
    const VpnState s = state();
    // Has to match the watchdog's own idea of a pending change; otherwise this waits for a timer
    // that is not coming, or returns too early.
    const bool pending = s.active && s.changing && !s.is_reconnecting;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      if (pending) {
        // A deadline at or before now belongs to a tick that the task has yet to handle, so a
        // later one shows that it has caught up.
        if (auto next = clock_->next_wake(); next && *next > clock_->now()) return;
      } else if (clock_->waiting() == 0) {
        return;
      }
      std::this_thread::yield();
    }
    // The limit is in real time, so a stuck task fails the test instead of hanging it.
    ADD_FAILURE() << "the watchdog did not settle";
  }
  void reconnected() {
    (void)emit_to_all_webviews(*shell_, "service_connection_changed", json::Value{{"connected", true}});
  }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::CancellationToken token_;
  std::optional<runtime::TaskHandle<void>> task_;
  // Atomic, because the stop callback runs on the watchdog's task while the test reads the count.
  std::atomic<int> stops_{0};
};

// Counted from the change: nothing by 800 ms, the removal sent again by 1200 ms, the service
// stopped by 2200 ms. After that the watchdog waits for the service to come back and then sends
// the removal once more.
TEST_F(VpnWatchdogTest, AStuckDisconnectIsResentThenTheServiceStoppedThenTheRemovalDeferred) {
  start();
  change([](VpnState& s) { s.active = s.changing = true; });
  advance(800ms);
  EXPECT_TRUE(queued().empty());
  advance(400ms);
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::RemoveInterface>(sent[0]));
  EXPECT_EQ(stops_, 0);
  advance(1000ms);
  EXPECT_EQ(stops_, 1);
  // The stop is announced as expected, so that other code can tell it from a service that went
  // away by itself.
  EXPECT_TRUE(pipe_handler::watchdog_service_stop_expected());
  // Five more seconds without a reconnect bring neither a second stop nor another request.
  advance(5000ms);
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(queued().empty());

  reconnected();
  // Real time, not the manual clock: the reconnect notice reaches the watchdog through the
  // runtime, without a timer. The loop below drains the queue on each pass and keeps the first
  // non-empty result.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (sent = queued(), sent.empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::RemoveInterface>(sent[0]));
  // The cycle starts again while the disconnect stays pending.
  advance(1200ms);
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(VpnWatchdogTest, QuickDisconnectsReconnectsAndSwitchesUnder90sDoNothing) {
  start();
  change([](VpnState& s) { s.active = s.changing = true; });
  // Well under the time after which the removal is sent again, so ending the change here must
  // cancel the timing.
  advance(600ms);
  change([](VpnState& s) { s.active = s.changing = false; });
  advance(3000ms);
  // Active and changing as in a stuck disconnect, but marked as a reconnect, which the watchdog
  // leaves alone however long it takes.
  change([](VpnState& s) { s.active = s.changing = s.is_reconnecting = true; });
  advance(3000ms);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(stops_, 0);
  reconnected();  // no stop was made: nothing deferred
  advance(400ms);
  EXPECT_TRUE(queued().empty());
}

TEST_F(VpnWatchdogTest, ASwitchPendingForItsLimitAsksForTheStateOnceWhileConnected) {
  // Shortens the switch limit so that the test passes it in a few steps; the other durations keep
  // their defaults.
  start(VpnWatchdogDurations{.switch_state_request = 3000ms});
  change([](VpnState& s) { s.active = s.changing = s.switching = true; });
  service_connected_flag().store(false);
  // The limit of 3000 ms is passed while the service is away. Nothing is sent, but the request is
  // not lost: it goes out within 400 ms of the flag being set again.
  advance(3400ms);
  EXPECT_TRUE(queued().empty());
  service_connected_flag().store(true);
  advance(400ms);
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::vpn::Hello>(sent[0]));
  // A switch that stays pending is asked about once and does not lead to a service stop.
  advance(5000ms);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(stops_, 0);
  // Turning into a disconnect starts its own timing.
  change([](VpnState& s) { s.switching = false; });
  // The time already spent as a switch does not count: 800 ms after the turn nothing is sent, and
  // by 1200 ms the removal is, as for a fresh disconnect.
  advance(800ms);
  EXPECT_TRUE(queued().empty());
  advance(400ms);
  EXPECT_EQ(queued().size(), 1u);
}

TEST_F(VpnWatchdogTest, AtRestItWaitsOnNoTimerAndTicksOnlyWhileAChangeIsPending) {
  start();
  // At rest the task is woken by events and holds no timer, so an idle program is not woken
  // periodically.
  EXPECT_EQ(clock_->waiting(), 0u);
  change([](VpnState& s) { s.active = s.changing = true; });
  EXPECT_EQ(clock_->waiting(), 1u);
  advance(600ms);
  change([](VpnState& s) { s.changing = false; });
  // Ending the change must also drop the timer that was already set, not just ignore its next
  // tick.
  EXPECT_EQ(clock_->waiting(), 0u);
  advance(3000ms);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(clock_->waiting(), 0u);
}

TEST(VpnWatchdogNotices, OnlyAConnectedTrueOffersANoticeAndTheQueueHoldsFour) {
  // Uses the real capacity and reads the receiver directly, so no watchdog task is needed.
  auto [tx, rx] = runtime::make_channel<ReconnectNotice>(kReconnectNoticeCapacity);
  // `connected` has to be the JSON value true inside an object: the number 1, an array, a missing
  // key and text that is not JSON are all ignored.
  for (std::string_view payload : {R"({"connected":false})", R"({})", R"(not json)", R"([true])", R"({"connected":1})"})
    watchdog_connected_state(tx, payload);
  EXPECT_FALSE(rx.try_recv());
  // One more than the queue holds. Nothing is reading, so the fifth notice has to be dropped
  // without blocking the caller.
  for (int i = 0; i < 5; ++i) watchdog_connected_state(tx, R"({"connected":true})");
  int held = 0;
  while (rx.try_recv()) ++held;
  EXPECT_EQ(held, 4);
}

}  // namespace
}  // namespace vexa::app::vpn
