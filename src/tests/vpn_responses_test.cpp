/*
 * Checks how the desktop's VPN record follows the service's responses. Plain tests first pin the
 * record's JSON, its change rule and the peer data sent to pages. The fixture tests then put the
 * record in a known state, pass one response to the handler and compare the returned code, the
 * record, the stored options, the emitted events and the queued Hello. Split-tunnel edits have to
 * be registered under their id before their answer is handled, because the answer carries the id
 * and not the configuration. The last tests use threads and the option-write lock to fix the order
 * between a confirmation and a user's own write.
 */
#include "src/pipe_handler/vpn_responses.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <random>
#include <thread>

#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/app/app.h"
#include "src/context/app_context.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/options/split_tunnel_edits.h"
#include "src/options/split_tunnel_options.h"
#include "src/state/shared_state.h"
#include "src/tests/pipe_handler_objects_support.h"
#include "src/tests/vpn_shell_fixture.h"
#include "src/vpn/vpn_state.h"
#include "src/vpn/vpn_state_record.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;
namespace r = ipc::vpn_response;
using vpn::VpnState;

// Every key of a fresh record, in the front-end's order.
constexpr std::string_view kFreshStateJson =
    R"({"active":false,"applied_local_network_access":null,"changing":false,"switching":false,)"
    R"("is_reconnecting":false,"cleanup_required":false,"public_ip":null,"private_ip":null,)"
    R"("split_tunnel_active":false,"split_tunnel_mode":null,"split_tunnel_app_count":0,)"
    R"("split_tunnel_single_app_path":null,"split_tunnel_route_count":0,"network_event":null,)"
    R"("split_tunnel_fallback":null})";

TEST(VpnStateJson, AFreshRecordHasItsFifteenKeysInOrder) {
  EXPECT_EQ(contract::vpn_state_json(VpnState{}), kFreshStateJson);
}

// The text is compared as a whole, so key order, null against absent and the address forms all
// count. The path's backslash is one character in the record and comes out escaped as two in the
// JSON.
TEST(VpnStateJson, AddressesModeAndFallbackInTheirTextForms) {
  VpnState s;
  s.active = true;
  s.applied_local_network_access = true;
  s.public_ip = platform::Ipv4Address{203, 0, 113, 7};
  s.private_ip = platform::Ipv6Address{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  s.split_tunnel_active = true;
  s.split_tunnel_mode = ipc::SplitTunnelMode::Include;
  s.split_tunnel_app_count = 1;
  s.split_tunnel_single_app_path = "C:\\Games\\a.exe";
  s.network_event = "network_changed";
  // The values go in as b then a, in an unordered map, and the wanted text has a before b. The
  // output must therefore not depend on the map's iteration order.
  s.split_tunnel_fallback =
      vpn::SplitTunnelFallback{{"apply", "ERROR_SPLIT_TUNNEL_GENERIC", "driver said no",
                                std::unordered_map<std::string, std::string>{{"b", "2"}, {"a", "1"}}},
                               1700000000123};
  // These two fields are internal to the desktop. They are set away from their defaults here so
  // that the comparison fails if either one ever reaches the JSON the pages get.
  s.routing_epoch = 9;
  s.resync_pending = true;
  EXPECT_EQ(contract::vpn_state_json(s),
            R"({"active":true,"applied_local_network_access":true,"changing":false,"switching":false,)"
            R"("is_reconnecting":false,"cleanup_required":false,"public_ip":"203.0.113.7","private_ip":"2001:db8::1",)"
            R"("split_tunnel_active":true,"split_tunnel_mode":"Include","split_tunnel_app_count":1,)"
            R"("split_tunnel_single_app_path":"C:\\Games\\a.exe","split_tunnel_route_count":0,)"
            R"("network_event":"network_changed","split_tunnel_fallback":{"context":{"operation":"apply",)"
            R"("message_id":"ERROR_SPLIT_TUNNEL_GENERIC","technical_details":"driver said no",)"
            R"("interpolation_values":{"a":"1","b":"2"}},"occurred_at_ms":1700000000123}})");
}

// One change applied to a record that starts with epoch 4 and the resync mark set. `epoch_moves`
// is the distance from 4, and `resync_kept` is the value the mark must have afterwards.
struct ChangeCase {
  std::string_view name;
  std::function<void(VpnState&)> change;
  std::uint64_t epoch_moves;
  bool resync_kept;
};

TEST(VpnStateChange, TheEpochMovesOnceForRoutingChangesAndTransitionsClearTheResyncMark) {
  // The rows split the fields in three groups. Changes to active, changing or reconnecting move
  // the epoch and clear the mark; the split-tunnel mode and the private address move the epoch and
  // keep the mark; switching, cleanup, the public address, counts and texts do neither. Setting
  // active and split tunnel in one change still gives 5, not 6, because the epoch counts changes
  // and not fields.
  const ChangeCase cases[] = {
      {"nothing", [](VpnState&) {}, 0, true},
      {"switching only", [](VpnState& s) { s.switching = true; }, 0, true},
      {"cleanup only", [](VpnState& s) { s.cleanup_required = true; }, 0, true},
      {"public address",
       [](VpnState& s) {
         s.public_ip = platform::Ipv4Address{1, 2, 3, 4};
       },
       0, true},
      {"counts and texts", [](VpnState& s) { s.split_tunnel_app_count = 3, s.network_event = "x"; }, 0, true},
      {"active and split tunnel together", [](VpnState& s) { s.active = s.split_tunnel_active = true; }, 1, false},
      {"changing", [](VpnState& s) { s.changing = true; }, 1, false},
      {"reconnecting", [](VpnState& s) { s.is_reconnecting = true; }, 1, false},
      {"split-tunnel mode appears", [](VpnState& s) { s.split_tunnel_mode = ipc::SplitTunnelMode::Exclude; }, 1, true},
      {"private address appears",
       [](VpnState& s) {
         s.private_ip = platform::Ipv4Address{10, 0, 0, 2};
       },
       1, true},
      {"private address changes family", [](VpnState& s) { s.private_ip = platform::Ipv6Address{}; }, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VpnState s;
    s.resync_pending = true;
    s.routing_epoch = 4;
    // This row needs an IPv4 address in place before its change, or it would test an address
    // appearing, which also moves the epoch by one and would pass unnoticed. The match is by name,
    // so renaming the row means renaming it here too.
    if (c.name == "private address changes family") s.private_ip = platform::Ipv4Address{10, 0, 0, 2};
    (void)vpn::apply_vpn_change(s, c.change);
    EXPECT_EQ(s.routing_epoch, 4 + c.epoch_moves);
    EXPECT_EQ(s.resync_pending, c.resync_kept);
  }
}

TEST(VpnStateChange, DisconnectingAnActiveRecordKeepsTheAddressesAndCleanupMark) {
  VpnState s;
  s.active = true;
  s.cleanup_required = true;
  s.split_tunnel_active = true;
  s.split_tunnel_mode = ipc::SplitTunnelMode::Include;
  s.split_tunnel_app_count = 2;
  s.applied_local_network_access = false;
  s.public_ip = platform::Ipv4Address{1, 1, 1, 1};
  s.private_ip = platform::Ipv4Address{2, 2, 2, 2};
  (void)vpn::apply_vpn_change(s, vpn::mark_vpn_disconnected);
  // The wanted record is built from a fresh one, so whatever is not copied below must be back at
  // its default, including the applied local network access, which returns to unset and not to
  // false. Several routing fields change in this one step, yet the epoch goes from 0 to 1 only.
  VpnState want;
  want.cleanup_required = true;
  want.public_ip = s.public_ip;
  want.private_ip = s.private_ip;
  want.routing_epoch = 1;
  EXPECT_EQ(s, want);
}

// Makes keys that differ in their first byte alone. That is enough to keep them apart as map keys
// and to recognise them in rendered text: `key_of(9)` prints as an array that begins with "[9,".
ipc::WireGuardKey key_of(std::uint8_t first) {
  ipc::WireGuardKey k;
  k.bytes.fill(0);
  k.bytes[0] = first;
  return k;
}

// Peers are ordered by the Base64 text of their key and not by its bytes. The first six bits of
// 0xFB are 62, which Base64 writes as "+", and "+" sorts before "A", so the peer with first byte
// 251 comes ahead of the one with first byte 0, although it is added second.
TEST(InterfaceDataJson, PeersByBase64KeyWithoutThePresharedKey) {
  ipc::Host host;
  host.listen_port = 51820;
  ipc::WireGuardPeer plain;
  plain.public_key = key_of(0);
  plain.endpoint = ipc::socket_addr::V4{{198, 51, 100, 1}, 51820};
  plain.allowed_ips = {ipc::IpNetwork{ipc::ip::V4{{10, 0, 0, 0}}, 8}};
  ipc::WireGuardPeer secret;
  secret.public_key = key_of(0xFB);
  // A real preshared key is set so that the null in the wanted text shows it being withheld,
  // rather than just being absent as it is for the other peer.
  secret.preshared_key = key_of(0x55);
  secret.endpoint = ipc::socket_addr::V6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 443};
  secret.last_handshake = ipc::UnixTime{1, 500000000};
  secret.tx_bytes = 10;
  secret.rx_bytes = 20;
  secret.persistent_keepalive = 25;
  host.peers.emplace(plain.public_key, plain);
  host.peers.emplace(secret.public_key, secret);
  std::string zeros;
  // Builds the 31 bytes after the first as "0," each. The last comma is cut off below, which
  // leaves a valid array of 32 numbers once the first byte is put in front.
  for (int i = 0; i < 31; ++i) zeros += "0,";
  const std::string key0 = "[0," + zeros.substr(0, zeros.size() - 1) + "]";
  const std::string keyfb = "[251," + zeros.substr(0, zeros.size() - 1) + "]";
  EXPECT_EQ(contract::interface_data_json(host),
            R"({"listen_port":51820,"peers":{"+wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=":{"public_key":)" + keyfb +
                R"(,"preshared_key":null,"endpoint":"[2001:db8::2]:443","last_handshake":{"secs_since_epoch":1,)"
                R"("nanos_since_epoch":500000000},"tx_bytes":10,"rx_bytes":20,"persistent_keepalive":25,)"
                R"("allowed_ips":[]},"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=":{"public_key":)" +
                key0 +
                R"(,"preshared_key":null,"endpoint":"198.51.100.1:51820","last_handshake":null,"tx_bytes":0,)"
                R"("rx_bytes":0,"persistent_keepalive":0,"allowed_ips":[{"ip":"10.0.0.0","cidr":8}]}}})");
  ipc::Host empty;
  EXPECT_EQ(contract::interface_data_json(empty), R"({"listen_port":0,"peers":{}})");
}

// A headless shell with the option database, the VPN state and the service queue; collects the
// VPN events and the messages queued for the service.
class VpnResponseTest : public VpnShellTest {
 protected:
  VpnResponseTest()
      : VpnShellTest(
            {"vpn_state_changed", "split_tunnel_updated", "split_tunnel_error", "interface_data", "option_changed"}) {}

  // Runs one response through the handler on the calling thread. An error means the handling
  // failed; a value holds the code to report, or nullopt when the response has none. The fixed
  // clock makes recorded times predictable.
  std::expected<std::optional<std::string_view>, std::string> handle(ipc::VpnResponse response) {
    return pipe_handler::vpn_response_handler(testing::pipe_handler_objects_of(*shell_), response, clock_);
  }
  // Whether a `Hello` reaches the service queue (asked from a task of its own).
  bool hello_queued() {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      // The first message found decides the answer and is taken off the queue, so a different
      // message ahead of the Hello gives false. Because each call uses up one message, two calls
      // in a test need two separate Hellos to succeed.
      if (auto got = service_rx_->try_recv()) {
        const auto* vpn = std::get_if<ipc::client::Vpn>(&*got);
        return vpn != nullptr && std::holds_alternative<ipc::vpn::Hello>(vpn->request);
      }
      std::this_thread::yield();
    }
    return false;
  }
  // Returns nullopt for a key that was never stored or has been removed, which the tests use to
  // show that a confirmation wrote nothing.
  std::optional<std::string> stored(std::string_view key) { return db_->tree.get(key).value(); }

  runtime::ManualClock clock_{runtime::WallTime(std::chrono::milliseconds(1'700'000'000'500))};
};

// One row of the table. `before` prepares a fresh record and `after` describes just the difference
// the response should make; an empty function means no preparation or no difference. A `code` of
// nullopt means the handler succeeds but reports nothing.
struct ResponseCase {
  std::string_view name;
  std::function<void(VpnState&)> before;
  ipc::VpnResponse response;
  std::optional<std::string_view> code;
  std::function<void(VpnState&)> after;  // applied to the state before, gives the state wanted
};

TEST_F(VpnResponseTest, EachResponseMovesTheStateAsItsTableSays) {
  auto active_split = [](VpnState& s) {
    s.active = true;
    s.split_tunnel_active = true;
    s.split_tunnel_mode = ipc::SplitTunnelMode::Exclude;
    s.split_tunnel_app_count = 2;
  };
  const ResponseCase cases[] = {
      {"create success changes nothing", {}, r::CreateSuccess{}, "create_success", {}},
      {"handshake established", [](VpnState& s) { s.changing = s.is_reconnecting = s.cleanup_required = true; },
       r::HandshakeEstablished{}, "handshake_established", [](VpnState& s) { s.active = true, s.changing = false; }},
      {"remove while reconnecting keeps the transition",
       [&](VpnState& s) { active_split(s), s.is_reconnecting = s.cleanup_required = true; }, r::RemoveSuccess{},
       "remove_success", [](VpnState& s) { s = VpnState{}, s.changing = true; }},
      {"suspended teardown keeps reconnecting", [&](VpnState& s) { active_split(s), s.is_reconnecting = true; },
       r::SuspendedTeardown{}, "suspended_teardown",
       [](VpnState& s) {
         // The comma operator works left to right, so the reset comes first and the marks set
         // after it survive. Keeping `is_reconnecting` is what sets this response apart from a
         // recovering handshake, whose row expects it cleared.
         s = VpnState{}, s.changing = s.is_reconnecting = true, s.network_event = "suspended_teardown";
       }},
      {"handshake recovering clears reconnecting", [&](VpnState& s) { active_split(s), s.is_reconnecting = true; },
       r::HandshakeRecovering{}, "handshake_recovering",
       [](VpnState& s) { s = VpnState{}, s.changing = true, s.network_event = "handshake_recovering"; }},
      {"error outside a switch resets", active_split, r::Error{"boom"}, "critical_error",
       [](VpnState& s) { s = VpnState{}; }},
      {"cleanup outside a switch leaves no event", active_split, r::CleanupRequired{"x"}, "cleanup_required",
       [](VpnState& s) { s = VpnState{}, s.cleanup_required = true; }},
      {"a second cleanup after a failed switch keeps switch_failed",
       [](VpnState& s) { s.cleanup_required = true, s.network_event = "switch_failed"; }, r::CleanupRequired{"x"},
       "cleanup_required", [](VpnState&) {}},
      {"switch cleanup records the applied access", [](VpnState& s) { s.active = s.switching = true; },
       r::SwitchCleanupRequired{"x", true}, "cleanup_required",
       [](VpnState& s) {
         // The applied access comes from the response's second field and must outlive the reset.
         // The event is `switch_failed` because the record was switching; the same cleanup outside
         // a switch leaves no event.
         s = VpnState{}, s.cleanup_required = true, s.applied_local_network_access = true,
         s.network_event = "switch_failed";
       }},
      {"recovery readback is ignored", active_split, r::RecoveryReadback{}, std::nullopt, [](VpnState&) {}},
      {"interface data not found changes nothing", active_split, r::InterfaceDataNotFound{}, std::nullopt,
       [](VpnState&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_state([&](VpnState& s) {
      s = VpnState{};
      if (c.before) c.before(s);
    });
    // The wanted record starts as a copy of the prepared one. Fields a row does not mention must
    // therefore stay as they were, for example the reconnecting and cleanup marks when a handshake
    // is established.
    VpnState want = state();
    if (c.after) c.after(want);
    auto got = handle(c.response);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.code);
    VpnState now = state();
    now.routing_epoch = want.routing_epoch = 0;
    EXPECT_EQ(contract::vpn_state_json(now), contract::vpn_state_json(want));
    // The JSON leaves this mark out, so the text comparison above cannot notice a change to it.
    EXPECT_EQ(now.resync_pending, want.resync_pending);
  }
}

TEST_F(VpnResponseTest, AResyncHelloTakesTheServicesStateAndAPlainOneOnlyTheSummary) {
  ipc::VpnHelloState hello{true, false, true, ipc::SplitTunnelMode::Include, 1, "C:\\a.exe", 2};
  // The stale `switch_failed` event is planted to show that a resync hello also clears it. The
  // mark is used up by this one hello, so a later hello is treated as a plain one.
  set_state([](VpnState& s) { s.active = true, s.resync_pending = true, s.network_event = "switch_failed"; });
  auto got = handle(r::HelloStateSync{hello});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "handshake_established");
  auto s = state();
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.resync_pending);
  EXPECT_EQ(s.network_event, std::nullopt);
  EXPECT_EQ(s.split_tunnel_single_app_path, "C:\\a.exe");
  EXPECT_EQ(s.split_tunnel_route_count, 2u);

  // Without the mark the desktop's own `active` stands: a hello never switches it.
  set_state([](VpnState& s) { s = VpnState{}; });
  got = handle(r::HelloStateSync{hello});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  // The hello reports an active tunnel with one application and two routes, but the record is
  // down, so not even the split-tunnel summary may appear in it.
  EXPECT_EQ(contract::vpn_state_json(state()), kFreshStateJson);

  // A resync hello reporting the tunnel down: no code, the record follows the service.
  set_state([](VpnState& s) { s.active = s.changing = s.resync_pending = true; });
  got = handle(r::HelloStateSync{ipc::VpnHelloState{}});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_FALSE(state().active);
  EXPECT_FALSE(state().changing);
}

TEST_F(VpnResponseTest, TheActivationTakesBothStoredAddressesAndCountsAChangedPrivateOne) {
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::optional<platform::IpAddress>(platform::Ipv4Address{a, b, c, d});
  };
  ASSERT_TRUE(db_->tree.insert("vpnPublicIp", "203.0.113.7"));
  ASSERT_TRUE(db_->tree.insert("vpnPrivateIp", "198.51.100.4"));
  auto epoch = state().routing_epoch;
  pipe_handler::resync_vpn_state_on_connect(testing::pipe_handler_objects_of(*shell_));
  EXPECT_EQ(state().public_ip, v4(203, 0, 113, 7));
  EXPECT_EQ(state().private_ip, v4(198, 51, 100, 4));
  // Both addresses go from unset to set in this call, and the epoch still moves by one: the
  // private address counts for routing and the public one does not.
  EXPECT_EQ(state().routing_epoch, epoch + 1);

  struct Case {
    std::string_view name;
    std::optional<std::string_view> stored;  // vpnPrivateIp; none: removed
    std::uint64_t epoch_moves;
  };
  // The rows run in sequence and each starts from the address the row before left behind, so their
  // order matters. The unparsable text counts as a change because it replaces the IPv6 address
  // with none; the removed key that follows finds none already there and moves nothing.
  const Case cases[] = {
      {"same address", "198.51.100.4", 0},   {"another address", "198.51.100.5", 1},
      {"IPv6 after IPv4", "2001:db8::5", 1}, {"unparsable", "not an address", 1},
      {"absent twice", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored)
      ASSERT_TRUE(db_->tree.insert("vpnPrivateIp", *c.stored));
    else
      ASSERT_TRUE(db_->tree.remove("vpnPrivateIp"));
    epoch = state().routing_epoch;
    pipe_handler::resync_vpn_state_on_connect(testing::pipe_handler_objects_of(*shell_));
    EXPECT_EQ(state().routing_epoch, epoch + c.epoch_moves);
    EXPECT_EQ(state().public_ip, v4(203, 0, 113, 7));
  }
  EXPECT_EQ(state().private_ip, std::nullopt);
}

TEST_F(VpnResponseTest, ConfirmedTransitionsAndAFailedSwitchAskTheServiceForItsState) {
  EXPECT_EQ(*handle(r::NetworkChanged{}), "network_changed");
  EXPECT_TRUE(hello_queued());
  EXPECT_EQ(state().network_event, "network_changed");

  set_state([](VpnState& s) { s.switching = s.changing = true; });
  // Outside a switch the same error resets the record, as the table above expects. During a switch
  // the tunnel's real condition is unknown, so the handler drops the switching mark, sets the
  // resync mark and queues a Hello, while still reporting the critical error.
  EXPECT_EQ(*handle(r::Error{"switch failed"}), "critical_error");
  EXPECT_TRUE(hello_queued());
  auto s = state();
  EXPECT_TRUE(s.active);  // kept: the answer to Hello decides
  EXPECT_FALSE(s.switching);
  EXPECT_TRUE(s.resync_pending);
}

TEST_F(VpnResponseTest, InterfaceDataGoesToBothVpnWindowsWithoutAnyKeySecret) {
  ipc::Host host;
  ipc::WireGuardPeer peer;
  peer.public_key = key_of(1);
  peer.preshared_key = key_of(9);
  host.peers.emplace(peer.public_key, peer);
  auto got = handle(r::InterfaceData{host});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  auto sent = payloads("interface_data", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], contract::interface_data_json(host));
  EXPECT_NE(sent[0].find(R"("preshared_key":null)"), std::string::npos);
  // The public key begins with 1 and the preshared key with 9, so this text could come only from
  // the secret. The check on null alone would miss the key being written somewhere else in the
  // payload.
  EXPECT_EQ(sent[0].find("[9,"), std::string::npos);
}

ipc::SplitTunnelConfig config_with(std::vector<ipc::SplitTunnelAppEntry> apps, bool enabled = true) {
  ipc::SplitTunnelConfig c;
  c.enabled = enabled;
  c.mode = ipc::SplitTunnelMode::Include;
  c.dns_mode = ipc::SplitTunnelDnsMode::FollowAppRules;
  c.apps = std::move(apps);
  // The last two flags are active and system. Both routes are active, but the second is a system
  // route, so an edit built here stores one route and is summarised with a route count of 1.
  c.routes = {{ipc::RouteType::Network, "10.1.0.0/16", true, false},
              {ipc::RouteType::IpAddress, "1.1.1.1", true, true}};
  return c;
}

TEST_F(VpnResponseTest, AConfirmedEditIsAnnouncedStoredAndSummarised) {
  ASSERT_TRUE(
      db_->tree.insert("splitTunnelApps", R"([{"name":"Game","full_path":"C:\\g.exe","active":false,"icon":"data:x"}])")
          .has_value());
  set_state([](VpnState& s) { s.active = true; });
  // The configuration waits here under id 5 until the answer names that id. The stored Game entry
  // is inactive and has an icon the edit lacks, so the result must take the active flag from the
  // edit and the icon from the store.
  db_->split_tunnel_edits->add(5, config_with({{"Game", "C:\\g.exe", true}, {"Other", "C:\\o.exe", false}}));
  auto got = handle(r::SplitTunnelUpdateSuccess{5});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_EQ(payloads("split_tunnel_updated", 1), (std::vector<std::string>{R"({"request_id":5})"}));
  // One announcement for each option written: enabled, mode, DNS mode, applications and routes.
  EXPECT_EQ(payloads("option_changed", 5).size(), 5u);
  // The flag is stored as a single byte of value 1, not as text. The explicit length keeps the
  // comparison to exactly that byte.
  EXPECT_EQ(stored("splitTunnelEnabled"), std::string("\x01", 1));
  EXPECT_EQ(stored("splitTunnelMode"), "Include");
  EXPECT_EQ(stored("splitTunnelDnsMode"), "FollowAppRules");
  // The stored entry's icon stays; the system route is never stored.
  EXPECT_EQ(stored("splitTunnelApps"), R"([{"name":"Game","full_path":"C:\\g.exe","active":true,"icon":"data:x"},)"
                                       R"({"name":"Other","full_path":"C:\\o.exe","active":false}])");
  EXPECT_EQ(stored("splitTunnelRoutes"),
            R"([{"route_type":"Network","name":"10.1.0.0/16","active":true,"system":false}])");
  auto s = state();
  EXPECT_TRUE(s.split_tunnel_active);
  // Two applications are in the edit but one is active. Inactive ones are not counted, and the
  // single path is filled in only because exactly one is active.
  EXPECT_EQ(s.split_tunnel_app_count, 1u);
  EXPECT_EQ(s.split_tunnel_single_app_path, "C:\\g.exe");
  EXPECT_EQ(s.split_tunnel_route_count, 1u);
  // The edit is retired: a second confirmation finds nothing and asks for the state.
  ASSERT_TRUE(handle(r::SplitTunnelUpdateSuccess{5}).has_value());
  EXPECT_TRUE(hello_queued());
}

TEST_F(VpnResponseTest, AnOvertakenConfirmationSummarisesButStoresNothing) {
  set_state([](VpnState& s) { s.active = true; });
  // A later edit still waits.
  db_->split_tunnel_edits->add(6, config_with({{"A", "C:\\a.exe", true}, {"B", "C:\\b.exe", true}}));
  // With edit 7 waiting, the answer to edit 6 describes what the service runs now but not the
  // user's latest choice. It may update the summary, with two applications, but must not write the
  // options.
  db_->split_tunnel_edits->add(7, config_with({}));
  ASSERT_TRUE(handle(r::SplitTunnelUpdateSuccess{6}).has_value());
  EXPECT_EQ(stored("splitTunnelMode"), std::nullopt);
  EXPECT_EQ(state().split_tunnel_app_count, 2u);
  EXPECT_EQ(state().split_tunnel_single_app_path, std::nullopt);  // two active apps
  // The options changed since edit 7 was sent.
  db_->split_tunnel_edits->note_option_change("splitTunnelMode");
  ASSERT_TRUE(handle(r::SplitTunnelUpdateSuccess{7}).has_value());
  EXPECT_EQ(stored("splitTunnelMode"), std::nullopt);
  // With the VPN down a confirmation clears the summary.
  set_state([](VpnState& s) { s.active = false; });
  // This edit is added after the option change noted above, so that change does not make it
  // outdated, and no later edit waits. Its choices are stored even though the VPN is down; only
  // the summary depends on the tunnel being active.
  db_->split_tunnel_edits->add(8, config_with({{"A", "C:\\a.exe", true}}));
  ASSERT_TRUE(handle(r::SplitTunnelUpdateSuccess{8}).has_value());
  EXPECT_EQ(state().split_tunnel_app_count, 0u);
  EXPECT_FALSE(state().split_tunnel_active);
  EXPECT_EQ(stored("splitTunnelMode"), "Include");
}

// Waits until `count` callers wait for the split-tunnel option-write lock (a failure after 10 s).
bool writers_wait(const SplitTunnelEditRegistry& edits, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (edits.option_writers_waiting() != count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// An application the user adds while the service's confirmation of the edit before it is being
// stored is the one kept, in either order: the confirmation's choices never overwrite it.
TEST_F(VpnResponseTest, AChoiceMadeWhileAConfirmationIsStoredIsTheOneKept) {
  set_state([](VpnState& s) { s.active = true; });
  const std::string added = R"([{"name":"quake3","full_path":"C:\\q3\\quake3.exe","active":true}])";
  // The user's write is under way (stored, its change not yet noted) when the answer comes: the
  // answer waits for it, then finds the options changed and stores nothing.
  db_->split_tunnel_edits->add(9, config_with({}));
  {
    auto writing = db_->split_tunnel_edits->lock_option_writes();
    ASSERT_TRUE(store_option_text(*shell_, *db_, "splitTunnelApps", added).has_value());
    std::thread answer([this] { EXPECT_TRUE(handle(r::SplitTunnelUpdateSuccess{9}).has_value()); });
    // The result is kept and checked after the join. Holding the lock until the answer is seen
    // waiting proves that the two really overlap, instead of relying on the thread's timing.
    const bool answer_waits = writers_wait(*db_->split_tunnel_edits, 1);
    // The change has to be noted before the lock is released. Otherwise the answer could take the
    // lock, find edit 9 still current and store its empty application list over the one the user
    // just added.
    db_->split_tunnel_edits->note_option_change("splitTunnelApps");
    writing.unlock();
    answer.join();
    EXPECT_TRUE(answer_waits) << "the confirmation did not wait for the user's write";
  }
  EXPECT_EQ(stored("splitTunnelApps"), added);
  EXPECT_EQ(stored("splitTunnelMode"), std::nullopt);
  // The answer's choices are being stored when the user's write comes: the write waits, and is
  // stored after them.
  ASSERT_TRUE(db_->tree.remove("splitTunnelApps").has_value());
  db_->split_tunnel_edits->add(10, config_with({}));
  {
    // The test holds the lock itself in the place of a confirmation being stored. The user's write
    // goes through the real command, so this also shows that the command takes the same lock.
    auto storing = db_->split_tunnel_edits->lock_option_writes();
    std::thread write([this, &added] {
      shell::Invocation inv;
      inv.command = "set_value";
      inv.args = json::Value{{"key", "splitTunnelApps"}, {"value", added}};
      inv.window_label = "main";
      inv.shell = shell_.get();
      inv.responder = shell::Responder([](bool ok, std::string) { EXPECT_TRUE(ok); });
      set_value_command(std::move(inv));
    });
    const bool write_waits = writers_wait(*db_->split_tunnel_edits, 1);
    storing.unlock();
    write.join();
    EXPECT_TRUE(write_waits) << "the user's write did not wait for the confirmation being stored";
  }
  ASSERT_TRUE(handle(r::SplitTunnelUpdateSuccess{10}).has_value());
  EXPECT_EQ(stored("splitTunnelApps"), added);  // noted since edit 10 was sent: nothing stored
}

// The user's choice, stored after a confirmation's, is also the last one the pages hear of, though
// the confirmation's announcements still wait for the UI thread when the user's write (a command,
// run on the UI thread) announces its own: a page never ends on the older choices.
TEST_F(VpnResponseTest, ThePagesHearLastTheChoiceStoredLast) {
  set_state([](VpnState& s) { s.active = true; });
  const std::string added = R"([{"name":"quake3","full_path":"C:\\q3\\quake3.exe","active":true}])";
  db_->split_tunnel_edits->add(11, config_with({}));
  std::promise<void> confirmation_stored;
  std::promise<void> written;
  // The UI thread is busy until the confirmation is stored, then takes the user's write.
  ASSERT_TRUE(shell_->run_on_ui([&] {
    confirmation_stored.get_future().wait();
    shell::Invocation inv;
    inv.command = "set_value";
    inv.args = json::Value{{"key", "splitTunnelApps"}, {"value", added}};
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([](bool ok, std::string) { EXPECT_TRUE(ok); });
    set_value_command(std::move(inv));
    written.set_value();
  }));
  // The UI thread is let go whatever the answer did, so that the shell can end.
  const bool answered = handle(r::SplitTunnelUpdateSuccess{11}).has_value();
  // Read while the UI thread is still held back, so this is the confirmation's own result, an
  // empty list, before the user's write can replace it.
  const auto stored_by_confirmation = stored("splitTunnelApps");
  confirmation_stored.set_value();
  // The UI task uses locals of this test by reference, so the test must not go on to a point where
  // it could return before the task has finished with them.
  written.get_future().wait();
  ASSERT_TRUE(answered);
  EXPECT_EQ(stored_by_confirmation, "[]");
  deliver_emitted_events();
  EXPECT_EQ(stored("splitTunnelApps"), added);
  std::vector<std::string> apps;
  for (const auto& payload : payloads("option_changed", 0)) {
    auto parsed = json::parse(payload);
    ASSERT_TRUE(parsed.has_value());
    // The confirmation announces its other options under the same event, so just the application
    // list is picked out. Its two payloads must come in the order of the writes: the empty list
    // first, then the user's.
    if (parsed->value("key", "") == "splitTunnelApps") apps.push_back(json::render((*parsed)["value"]));
  }
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], "[]");
  // The added text is parsed and rendered again so that both sides have the same formatting and
  // only their content is compared.
  EXPECT_EQ(apps[1], json::render(json::parse(added).value()));
}

TEST_F(VpnResponseTest, SplitTunnelErrorsRetireTheEditResetOnCleanupOrRecordAFallback) {
  db_->split_tunnel_edits->add(3, config_with({}));
  ipc::SplitTunnelFailureContext ctx{"apply", "ERROR_SPLIT_TUNNEL_GENERIC", "details", std::nullopt};
  auto got = handle(r::SplitTunnelUpdateError{3, ctx});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(hello_queued());
  // The failed edit must be gone, or it would still count as a waiting later edit and could be
  // taken by a confirmation with its id.
  EXPECT_EQ(db_->split_tunnel_edits->take(3), std::nullopt);

  set_state([](VpnState& s) { s.active = true, s.split_tunnel_active = true; });
  // The operation name decides the outcome. A failed cleanup resets the record, marks it for
  // cleanup and returns a code, while the failed apply above only retired its edit and asked for
  // the service's state.
  ctx.operation = "cleanup";
  got = handle(r::SplitTunnelUpdateError{std::nullopt, ctx});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "cleanup_required");
  EXPECT_FALSE(state().active);
  EXPECT_TRUE(state().cleanup_required);
  EXPECT_EQ(
      payloads("split_tunnel_error", 2),
      (std::vector<std::string>{
          R"({"request_id":3,"operation":"apply","message_id":"ERROR_SPLIT_TUNNEL_GENERIC","technical_details":"details","interpolation_values":null})",
          R"({"request_id":null,"operation":"cleanup","message_id":"ERROR_SPLIT_TUNNEL_GENERIC","technical_details":"details","interpolation_values":null})"}));

  // The service fell back on its own: only the state says so, with the time of the clock.
  set_state(
      [](VpnState& s) { s = VpnState{}, s.active = true, s.split_tunnel_active = true, s.split_tunnel_app_count = 4; });
  ctx.operation = "monitor";
  got = handle(r::SplitTunnelUpdateError{std::nullopt, ctx});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  auto s = state();
  EXPECT_TRUE(s.active);
  EXPECT_FALSE(s.split_tunnel_active);
  EXPECT_EQ(s.split_tunnel_app_count, 0u);
  ASSERT_TRUE(s.split_tunnel_fallback.has_value());
  EXPECT_EQ(s.split_tunnel_fallback->occurred_at_ms, 1'700'000'000'500u);
  // Still the two events from the failures above: the fallback emits none of its own. The tunnel
  // stays active and only its split-tunnel part is cleared.
  EXPECT_EQ(payloads("split_tunnel_error", 2).size(), 2u);
}

}  // namespace
}  // namespace vexa::app
