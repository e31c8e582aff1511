// The VPN host end to end: the real vexa_service.exe under the host's service control manager,
// this test as the desktop program on the service pipe, the simulated WireGuard library with its
// peers scripted in the root. What the tunnel left is read back by wgsim.exe, netsim.exe and
// wfp.exe, the registry by reg.exe and the stored records straight from service.db.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "libs/platform/data_protection.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/store.h"
#include "service/vexa-service/tests/pipe_test_client.h"
#include "tests/e2e/support/desktop_on_pipe.h"
#include "tests/e2e/support/installed_service.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace host = vexa::platform::host;
namespace resp = ipc::vpn_response;
using e2e::kBin;
using platform_windows::testing::TestClient;

// fmt writes these numbers in decimal on the tools' command lines, and they compare directly with
// the numbers in the JSON dumps. The service logs them in hex without leading zeros, so this one
// appears as 0x6000001000000.
constexpr std::uint64_t kPhysical = 0x0006000001000000;
constexpr std::uint64_t kSecondPhysical = 0x0006000030000000;
// The endpoint texts are the keys of the peer script and must agree with the address and port that
// config_for puts into the peer.
constexpr std::string_view kFirstEndpoint = "203.0.113.10:51820";
constexpr std::string_view kSecondEndpoint = "203.0.113.20:51820";

// Bytes count up from `first` and wrap after 255. A key made from 0xA1 therefore starts 161, 162,
// 163, a run of numbers that is easy to look for in a log.
ipc::WireGuardKey key(std::uint8_t first) {
  ipc::WireGuardKey k;
  for (std::size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

ipc::VpnInterfaceConfig config_for(std::array<std::uint8_t, 4> endpoint, std::optional<std::uint8_t> tcp_ack = {}) {
  ipc::VpnInterfaceConfig c;
  c.private_key = key(0xA1);
  c.addresses = {{ipc::ip::V4{{10, 8, 0, 2}}, 32}};
  ipc::WireGuardPeer peer;
  // The key follows the last octet of the address, so two servers also differ in their public keys
  // (10 against 20).
  peer.public_key = key(endpoint[3]);
  peer.preshared_key = key(0x61);
  peer.endpoint = ipc::socket_addr::V4{endpoint, 51820};
  peer.allowed_ips = {{ipc::ip::V4{}, 0}, {ipc::ip::V6{}, 0}};
  c.peers = {peer};
  c.dns_servers = {"10.8.0.1"};
  c.tcp_ack_frequency = tcp_ack;
  return c;
}
ipc::VpnInterfaceConfig first_server(std::optional<std::uint8_t> tcp_ack = {}) {
  return config_for({203, 0, 113, 10}, tcp_ack);
}
ipc::VpnInterfaceConfig second_server() { return config_for({203, 0, 113, 20}); }

// SetUp installs the service and lays out one physical interface, but leaves the service stopped.
// A test first writes its durations, faults or applications, then calls start_and_connect and
// talks through send, next_answer and ask. The peer script can be rewritten while the service
// runs. Effects are read back by running the tools as processes of their own, so a check sees what
// is stored in the root and not the state of this process.
class VpnHostEndToEnd : public ::testing::Test, protected e2e::InstalledService {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(install("vexa-vpn-host"));
    // Made over the same root as the service, so the client opened from it reaches the service's
    // pipe.
    platform_ = host::make_platform(root());
    run_ok(fmt::format("netsim.exe add-interface {} 7 Ethernet", kPhysical));
    run_ok(fmt::format("netsim.exe add-address {} 192.168.1.20/24", kPhysical));
    run_ok(fmt::format("netsim.exe add-route {} 0.0.0.0/0 192.168.1.1 0", kPhysical));
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the service is started. The values are milliseconds, and the handshake delays below stay
    // well under the 5000 of the initial timeout.
    std::ofstream(root() / "durations.json")
        << R"({"vpn.retry_delay": 50, "vpn.total_timeout": 6000, "vpn.initial_timeout": 5000,
              "vpn.sample_interval": 50})";
    script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 1200}}},
                  {std::string(kSecondEndpoint), {{"handshake_after_ms", 300}}}});
  }
  // The client runs on the runtime's executor, so it is released before the runtime shuts down.
  void TearDown() override {
    desktop_.reset();
    rt_.shutdown();
  }

  // Replaces the whole script: an endpoint left out of `peers` is no longer scripted. Tests use
  // this during a session to make a server fall silent or answer.
  void script_peers(const json& peers) {
    std::filesystem::create_directories(root() / "wireguard");
    std::ofstream(root() / "wireguard" / "peers.json") << peers.dump();
  }
  void run_ok(const std::string& command) {
    const auto out = run(kBin + "/" + command);
    ASSERT_EQ(out.exit_code, 0) << command << "\n" << out.output;
  }
  // Output that is not JSON gives a discarded value instead of an exception from the parser.
  json tool_json(const std::string& command) {
    const auto out = run(kBin + "/" + command);
    return json::parse(out.output, nullptr, false);
  }

  // A failed ASSERT returns from this function only, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void start_and_connect() {
    ASSERT_NO_FATAL_FAILURE(start());
    desktop_ = e2e::connected_desktop(*platform_.pipes, rt_.executor());
    ASSERT_NE(desktop_, nullptr);
  }
  // Sends without waiting, which lets a test look at the machine while the request is still being
  // worked on. The answer is fetched later with next_answer.
  void send(ipc::VpnRequest request) {
    ipc::ClientMessage message{ipc::client::Vpn{std::move(request)}};
    desktop_->send_frame(ipc::encode_client_message_to_vec(message).value());
  }
  // The next VPN answer (other messages skipped).
  std::optional<ipc::VpnResponse> next_answer(std::chrono::milliseconds limit = 20s) {
    if (!held_.empty()) {
      auto first = std::move(held_.front());
      held_.pop_front();
      return first;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      // Each read may wait for the full limit, not for what is left of it, so messages of other
      // kinds arriving late can stretch the whole wait to nearly twice the limit.
      auto frame = desktop_->read_frame(limit);
      if (!frame) return std::nullopt;
      auto message = ipc::decode_server_message(*frame);
      if (!message) continue;
      if (auto* vpn = std::get_if<ipc::server::Vpn>(&*message)) return vpn->response;
    }
    return std::nullopt;
  }
  // Returns whichever VPN answer comes next and does not match it to the request. Answers the
  // service sends on its own, such as NetworkChanged, must have been taken off before.
  std::optional<ipc::VpnResponse> ask(ipc::VpnRequest request, std::chrono::milliseconds limit = 20s) {
    send(std::move(request));
    return next_answer(limit);
  }

  // A database that cannot be opened, a failed read and an absent key all give nullopt, so a test
  // that expects no record cannot tell them apart.
  std::optional<std::string> stored(std::string_view key) {
    auto db = store::Database::open(product_folder() / "service.db");
    if (!db) return std::nullopt;
    auto value = db->default_tree().get(key);
    if (!value || !*value) return std::nullopt;
    return **value;
  }
  // Counts over the whole log, which runs on across restarts of the service. Tests therefore
  // compare with a count taken earlier or include what came before.
  std::size_t occurrences(std::string_view text) const {
    const auto log = service_log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  json adapters() { return tool_json("wgsim.exe dump")["adapters"]; }
  // Gives a JSON null when no interface has the tunnel's alias, so tests can ask is_object or
  // is_null.
  json vpn_interface() {
    const json state = tool_json("netsim.exe dump");
    for (const auto& i : state["interfaces"])
      if (i["alias"] == "VEXA VPN") return i;
    return nullptr;
  }
  // Asks about a flow that leaves by the first physical interface, outside the tunnel. "permit"
  // for a server's address means the kill switch is open to that server, and "block" for an
  // unrelated address means the kill switch is up.
  std::string check_udp(std::string_view address) {
    const auto out =
        run(fmt::format("{}/wfp.exe check --layer ale_auth_connect_v4 --protocol udp --remote {} --port "
                        "51820 --interface {}",
                        kBin, address, kPhysical));
    return json::parse(out.output, nullptr, false).value("decision", "none");
  }

  // The pipe ends a connection that sends nothing for 10 s: a Hello keeps a long test's one alive.
  // Answers that come before the Hello's are kept for next_answer.
  void keep_alive() {
    send(ipc::vpn::Hello{});
    for (;;) {
      auto answer = next_answer();
      ASSERT_TRUE(answer.has_value()) << service_log();
      if (std::holds_alternative<resp::HelloStateSync>(*answer)) return;
      held_.push_back(std::move(*answer));
    }
  }
  // The same for a test whose host answers nothing but CleanupRequired meanwhile.
  void send_keep_alive() {
    // This is no VPN request, so it leaves no VPN answer that a later next_answer would have to
    // skip.
    desktop_->send_frame(ipc::encode_client_message_to_vec(ipc::ClientMessage{ipc::client::KeepAlive{}}).value());
  }
  // Shorter waits for one test (read when the service starts).
  void durations(const json& extra) {
    // Writes the file anew with the values of SetUp plus a short resume settle time. It must be
    // called before the service starts.
    json all = {{"vpn.retry_delay", 50},
                {"vpn.total_timeout", 6000},
                {"vpn.initial_timeout", 5000},
                {"vpn.sample_interval", 50},
                {"vpn.resume_settle", 300}};
    // An entry of `extra` replaces the default of the same name or is added, as with
    // vpn.network_cooldown, which has no default here.
    for (const auto& [name, value] : extra.items()) all[name] = value;
    std::ofstream(root() / "durations.json") << all.dump();
  }
  void power(std::uint32_t event) {
    ASSERT_TRUE(scm().send_system_control("VEXAService", platform::svc::kControlPowerEvent, event));
  }
  // The default route moves to `to` from `from`, in three changes.
  void move_default_route(std::uint64_t from, std::string_view from_gateway, std::uint64_t to,
                          std::string_view to_gateway) {
    // The new route is added before the old one goes, so there is a default route at each step.
    // The other order would pass through the state without any route, which the host treats
    // differently.
    run_ok(fmt::format("netsim.exe add-route {} 0.0.0.0/0 {} 0", to, to_gateway));
    run_ok(fmt::format("netsim.exe remove-route {} 0.0.0.0/0 {}", from, from_gateway));
    run_ok("netsim.exe notify --interface");
  }
  // A second physical interface, and the first one as the only default route (the root's stack
  // was seeded from this machine's).
  void add_second_interface() {
    // The interface gets an address but no default route. It stays unused until a test moves the
    // route to it.
    run_ok(fmt::format("netsim.exe add-interface {} 48 Wi-Fi", kSecondPhysical));
    run_ok(fmt::format("netsim.exe add-address {} 192.168.2.20/24", kSecondPhysical));
    const json stack = tool_json("netsim.exe dump");
    for (const auto& route : stack["routes"])
      if (route["destination"] == "0.0.0.0/0" && route["luid"].get<std::uint64_t>() != kPhysical)
        run_ok(fmt::format("netsim.exe remove-route {} 0.0.0.0/0 {}", route["luid"].get<std::uint64_t>(),
                           route["next_hop"].get<std::string>()));
  }
  // The "[VPN EndpointRoute]" observations logged so far, in order.
  std::vector<json> route_observations() const {
    // The rest of the line after the prefix is taken as one JSON value. A line that does not parse
    // gives a discarded value and still counts as an observation.
    std::vector<json> out;
    std::istringstream log(service_log());
    constexpr std::string_view kPrefix = "[VPN EndpointRoute] ";
    for (std::string line; std::getline(log, line);)
      if (const auto at = line.find(kPrefix); at != std::string::npos)
        out.push_back(json::parse(line.substr(at + kPrefix.size()), nullptr, false));
    return out;
  }
  // The service's log lines reach its file through the logger's writer thread, which a loaded
  // machine may hold back past the answer that followed them: waits for the observation of `stage`.
  bool wait_for_route_stage(std::string_view stage) const {
    // Looks for the text as compact JSON writes it, without a space after the colon. An earlier
    // observation of the same stage satisfies it too, so it serves to wait for the first one.
    return wait_for_log(fmt::format(R"("stage":"{}")", stage));
  }
  // Each search starts where the one before matched. Other lines may stand in between, but a line
  // found only earlier in the log does not count.
  bool logged_in_order(const std::vector<std::string>& lines) const {
    const auto log = service_log();
    std::size_t at = 0;
    for (const auto& line : lines) {
      at = log.find(line, at);
      if (at == std::string::npos) return false;
    }
    return true;
  }

  // The tunnel's own default routes (metric 5, the allowed IPs' routes), IPv4 only: the split
  // tunnel's bound route has another metric.
  int tunnel_default_routes() {
    // No tunnel counts as 0 routes as well, so a test that expects 0 has to know by other means
    // that the tunnel exists.
    const json tunnel = vpn_interface();
    if (!tunnel.is_object()) return 0;
    int n = 0;
    const json stack = tool_json("netsim.exe dump");
    for (const auto& route : stack["routes"])
      if (route["luid"] == tunnel["luid"] && route["metric"] == 5 && route["destination"] == "0.0.0.0/0") ++n;
    return n;
  }
  // Null means there is no tunnel, while an empty array means a tunnel without DNS servers. The
  // split tunnel tests rely on the difference.
  json tunnel_dns() {
    const json tunnel = vpn_interface();
    return tunnel.is_object() ? tunnel["dns_servers"] : json();
  }
  // What the filtering engine does with a TCP flow of `app` to a public address.
  std::string flow(std::string_view layer, std::string_view app) {
    // The application path stands in single quotes because the shell would otherwise eat its
    // backslashes.
    const auto out =
        run(fmt::format("{}/wfp.exe check --layer {} --app '{}' --protocol tcp --remote 198.51.100.7 "
                        "--port 443 --interface {}",
                        kBin, layer, app, kPhysical));
    return json::parse(out.output, nullptr, false).value("decision", "none");
  }
  // The redirect layer is asked first for a connection: "callout" there means the flow is handed
  // to the split tunnel. The connect layer below tells whether a flow may leave at all.
  std::string redirect(std::string_view app) { return flow("ale_connect_redirect_v4", app); }
  std::string connect(std::string_view app) { return flow("ale_auth_connect_v4", app); }
  // Drops the three characters of the drive and turns the separators round: C:\Games\game.exe
  // becomes drives/C/Games/game.exe under the root. The content is just the two letters a Windows
  // executable starts with, since the file has to exist but is not run.
  void install_app(std::string_view windows_path) {
    std::string relative(windows_path.substr(3));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const auto file = root() / "drives" / "C" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
  }

  std::deque<ipc::VpnResponse> held_;
  runtime::Runtime rt_;
  platform::Platform platform_;
  std::unique_ptr<TestClient> desktop_;
};

// A missing answer is false for every type, and `shown` then prints "no answer" in the failure
// text.
template <typename T>
bool is(const std::optional<ipc::VpnResponse>& r) {
  return r && std::holds_alternative<T>(*r);
}
std::string shown(const std::optional<ipc::VpnResponse>& r) { return r ? debug::debug_string(*r) : "no answer"; }

TEST_F(VpnHostEndToEnd, CreateBringsTheTunnelUpAndRemoveTakesEverythingAway) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  auto created = ask(ipc::vpn::CreateInterface{first_server()});
  ASSERT_TRUE(is<resp::HandshakeEstablished>(created)) << shown(created) << service_log();

  const auto list = adapters();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "VEXA VPN");
  EXPECT_EQ(list[0]["up"], true);
  EXPECT_EQ(list[0]["peers"].size(), 1u);

  const json tunnel = vpn_interface();
  ASSERT_TRUE(tunnel.is_object());
  EXPECT_EQ(tunnel["mtu"], 1420);
  EXPECT_EQ(tunnel["metric"], 0);
  EXPECT_EQ(tunnel["connected"], true);
  EXPECT_NE(tunnel["addresses"].dump().find("10.8.0.2/32"), std::string::npos) << tunnel.dump();
  EXPECT_EQ(tunnel["dns_servers"], json::array({"10.8.0.1"}));
  // One default route for each address family, both from the peer's allowed IPs.
  int default_routes = 0;
  const json network = tool_json("netsim.exe dump");
  for (const auto& route : network["routes"])
    if (route["luid"] == tunnel["luid"] && route["metric"] == 5 &&
        (route["destination"] == "0.0.0.0/0" || route["destination"] == "::/0"))
      ++default_routes;
  EXPECT_EQ(default_routes, 2);
  EXPECT_EQ(check_udp("203.0.113.10"), "permit");
  // An address that is no VPN server is blocked outside the tunnel, which shows that the permit
  // above is an exception made for the endpoint.
  EXPECT_EQ(check_udp("198.51.100.7"), "block");

  const auto saved = stored("lastVpnConfig");
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(
      platform::is_protected_blob(std::span(reinterpret_cast<const std::uint8_t*>(saved->data()), saved->size())));
  const auto private_key = first_server().private_key->bytes;
  // The raw key bytes are searched for in the stored record. Finding them would mean the
  // configuration was written unencrypted.
  EXPECT_EQ(saved->find(std::string(private_key.begin(), private_key.end())), std::string::npos);
  EXPECT_TRUE(wait_for_log("wireguard: private_key: [REDACTED]")) << service_log();
  // The test key starts with 0xA1, 0xA2, 0xA3, which is 161, 162, 163 in decimal. The wait above
  // makes sure the line describing the key has reached the log before the absence is judged.
  EXPECT_EQ(service_log().find("161, 162, 163"), std::string::npos);

  // The endpoint's route as the establishment went: before the adapter, then through the tunnel.
  ASSERT_TRUE(wait_for_route_stage("handshake_observed")) << service_log();
  const auto routes = route_observations();
  // Exactly three observations for one establishment. The loop below also needs this, as it
  // indexes the expected stages by position.
  ASSERT_EQ(routes.size(), 3u) << service_log();
  const std::vector<std::string> stages{"create_begin", "handshake_wait_begin", "handshake_observed"};
  for (std::size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i]["stage"], stages[i]);
    EXPECT_EQ(routes[i]["endpoint"], kFirstEndpoint);
    EXPECT_EQ(routes[i]["adapter_ordinal"], 1);
    // All three belong to the same bring-up.
    EXPECT_EQ(routes[i]["generation"], routes[0]["generation"]);
  }
  // The first observation is made before the adapter exists, so it has no identity and its route
  // leads out of another interface.
  EXPECT_TRUE(routes[0]["adapter_identity"].is_null());
  ASSERT_TRUE(routes[0]["route"].is_object()) << routes[0].dump();
  EXPECT_NE(routes[0]["route"]["interface_luid"], tunnel["luid"]);
  EXPECT_EQ(routes[2]["adapter_identity"]["luid"], tunnel["luid"]);
  // With the handshake done, the lookup for the endpoint gives the tunnel's default route.
  EXPECT_EQ(routes[2]["route"]["interface_luid"], tunnel["luid"]) << routes[2].dump();

  // The same configuration again is refused as a duplicate, and the checks that follow find the
  // session still running.
  EXPECT_TRUE(is<resp::CreateDuplicate>(ask(ipc::vpn::CreateInterface{first_server()})));
  auto details = ask(ipc::vpn::RequestInterfaceDetails{});
  ASSERT_TRUE(is<resp::InterfaceData>(details)) << shown(details);
  const auto& peers = std::get<resp::InterfaceData>(*details).host.peers;
  ASSERT_EQ(peers.size(), 1u);
  // The details leave out the preshared key although the configuration had one.
  EXPECT_FALSE(peers.begin()->second.preshared_key.has_value());
  EXPECT_TRUE(peers.begin()->second.last_handshake.has_value());
  auto hello = ask(ipc::vpn::Hello{});
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello);
  EXPECT_TRUE(std::get<resp::HelloStateSync>(*hello).state.active);

  // The removal has to undo each thing checked above: adapter, interface, firewall sublayers and
  // stored configuration. A second removal then finds nothing.
  auto removed = ask(ipc::vpn::RemoveInterface{});
  EXPECT_TRUE(is<resp::RemoveSuccess>(removed)) << shown(removed);
  EXPECT_TRUE(adapters().empty());
  EXPECT_TRUE(vpn_interface().is_null());
  EXPECT_TRUE(tool_json("wfp.exe dump")["sublayers"].empty());
  EXPECT_FALSE(stored("lastVpnConfig").has_value());
  EXPECT_TRUE(is<resp::RemoveNotFound>(ask(ipc::vpn::RemoveInterface{})));
}

TEST_F(VpnHostEndToEnd, HandshakeFailuresEndWithNothingLeft) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  // An entry without a handshake delay makes the first server silent, so the wait runs into the
  // initial timeout of 5 s.
  script_peers({{std::string(kFirstEndpoint), json::object()}});
  auto silent = ask(ipc::vpn::CreateInterface{first_server()});
  EXPECT_TRUE(is<resp::HandshakeTimeout>(silent)) << shown(silent) << service_log();
  ASSERT_TRUE(wait_for_route_stage("handshake_wait_terminal")) << service_log();
  EXPECT_EQ(route_observations().back()["stage"], "handshake_wait_terminal");
  // Each tool takes seconds to start on a loaded machine: the connection is kept alive between
  // them, as the desktop's ticks keep it, or the pipe's idle limit would end it before the next ask.
  send_keep_alive();
  EXPECT_TRUE(adapters().empty());
  send_keep_alive();
  EXPECT_TRUE(vpn_interface().is_null());
  send_keep_alive();
  EXPECT_TRUE(tool_json("wfp.exe dump")["sublayers"].empty());
  send_keep_alive();
  EXPECT_FALSE(stored("lastVpnConfig").has_value());

  // The first adapter loses its peers: one rebuild, then the handshake.
  script_peers({{std::string(kSecondEndpoint),
                 {{"handshake_after_ms", 400}, {"lose_peers_after_reads", 1}, {"lose_peers_adapters", 1}}}});
  auto rebuilt = ask(ipc::vpn::CreateInterface{second_server()});
  EXPECT_TRUE(is<resp::HandshakeEstablished>(rebuilt)) << shown(rebuilt) << service_log();
  EXPECT_TRUE(wait_for_log("Rebuilding adapter after initial configuration loss"));
  // One adapter is left after the rebuild, so the one that lost its peers was taken away.
  EXPECT_EQ(adapters().size(), 1u);
}

TEST_F(VpnHostEndToEnd, AnAdapterThatCannotBeCreatedExhaustsTheRetries) {
  host::FaultTable faults(root());
  // Set before the service starts, so each attempt to create an adapter fails, the first included.
  ASSERT_TRUE(faults.set("wireguard", "WireGuardCreateAdapter", 5));
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  auto failed = ask(ipc::vpn::CreateInterface{first_server()});
  ASSERT_TRUE(is<resp::Error>(failed)) << shown(failed);
  EXPECT_TRUE(
      std::get<resp::Error>(*failed).message.starts_with("RetriesExceeded: adapter bring-up retry exhausted after "))
      << std::get<resp::Error>(*failed).message;
  // At least two attempts prove that there was a retry, and the upper bound proves that retrying
  // stops. The exact number depends on how fast the machine is.
  const auto attempts = occurrences("Adapter bring-up attempt ");
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 16u);
  EXPECT_FALSE(stored("lastVpnConfig").has_value());
}

TEST_F(VpnHostEndToEnd, SwitchKeepsBothServersOpenDuringTheWaitAndAFailedSwitchKeepsTrafficBlocked) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  // The slow second server leaves 1.5 s in which the firewall can be looked at while the switch
  // waits.
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 100}}},
                {std::string(kSecondEndpoint), {{"handshake_after_ms", 1500}}}});
  auto created = ask(ipc::vpn::CreateInterface{first_server()});
  ASSERT_TRUE(is<resp::HandshakeEstablished>(created)) << shown(created) << service_log();
  send(ipc::vpn::SwitchInterface{second_server()});
  // The handshake of the second server comes 1.5 s after its configuration.
  std::string old_during, new_during;
  // Each round runs two tool processes, so no sleep is needed. The new server is asked first and
  // the old one after it: a permit for the old one in the last round shows that both were open at
  // the same time.
  for (int i = 0; i < 100 && new_during != "permit"; ++i) {
    new_during = check_udp("203.0.113.20");
    old_during = check_udp("203.0.113.10");
  }
  EXPECT_EQ(new_during, "permit");
  EXPECT_EQ(old_during, "permit");
  auto switched = next_answer();
  ASSERT_TRUE(is<resp::SwitchSuccess>(switched)) << shown(switched) << service_log();
  EXPECT_EQ(check_udp("203.0.113.20"), "permit");
  // With the switch complete the old server's exception is gone.
  EXPECT_EQ(check_udp("203.0.113.10"), "block");

  // A server that never answers.
  auto failed = ask(ipc::vpn::SwitchInterface{config_for({203, 0, 113, 30})});
  ASSERT_TRUE(is<resp::SwitchCleanupRequired>(failed)) << shown(failed);
  EXPECT_EQ(std::get<resp::SwitchCleanupRequired>(*failed).reason,
            "Server switch failed; traffic stays blocked until RemoveInterface: Handshake TimedOut");
  EXPECT_EQ(check_udp("198.51.100.7"), "block");
  auto hello = ask(ipc::vpn::Hello{});
  // Until the remove, even a Hello is answered with the pending cleanup.
  ASSERT_TRUE(is<resp::SwitchCleanupRequired>(hello)) << shown(hello);
  EXPECT_EQ(std::get<resp::SwitchCleanupRequired>(*hello).reason,
            "Split tunnel cleanup incomplete; remove the interface to retry");
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{})));
  EXPECT_TRUE(is<resp::HelloStateSync>(ask(ipc::vpn::Hello{})));
}

TEST_F(VpnHostEndToEnd, ACrashedSessionComesBackAndItsTcpAckOverrideIsUndone) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  // The argument turns on the TcpAckFrequency override with value 1. It is written under the
  // registry key of the adapter's GUID, so a crash would leave it behind.
  auto created = ask(ipc::vpn::CreateInterface{first_server(1)});
  ASSERT_TRUE(is<resp::HandshakeEstablished>(created)) << shown(created) << service_log();
  const auto crashed = adapters();
  ASSERT_EQ(crashed.size(), 1u);
  const std::string guid = crashed[0]["guid"];
  const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + guid;
  const auto query = run(kBin + "/reg.exe query \"" + key + "\" /v TcpAckFrequency");
  EXPECT_NE(query.output.find("0x1"), std::string::npos) << query.output;
  // The restore record has to be in the store while the override is in force, because the next
  // start of the service depends on it to undo the change.
  const auto record = stored("tcpAckFrequencyRestore");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->size(), 40u);

  desktop_.reset();
  // Counted before the kill and compared after it: the kill switch must outlast the process that
  // installed it.
  const auto sublayers = tool_json("wfp.exe dump")["sublayers"].size();
  EXPECT_GT(sublayers, 0u);
  auto status =
      scm().query_service_status(scm()
                                     .open_service(scm().open_manager(platform::svc::kScManagerAllAccess).value(),
                                                   "VEXAService", platform::svc::kServiceAllAccess)
                                     .value());
  // SIGKILL cannot be handled, so the service gets no chance to clean up. What is found afterwards
  // is what a crash leaves.
  ASSERT_TRUE(status.has_value());
  ::kill(static_cast<pid_t>(status->process_id), SIGKILL);
  ASSERT_TRUE(wait_for_state(platform::svc::kStopped));
  EXPECT_EQ(tool_json("wfp.exe dump")["sublayers"].size(), sublayers);

  // No desktop connects this time. The session is restored from the saved configuration alone.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(wait_for_log("last vpn config was present!"));
  // The log runs on from the first start: wait for the second established session.
  const auto until = std::chrono::steady_clock::now() + 20s;
  // The first session logged this line once already, so the second occurrence marks the restored
  // one.
  while (occurrences("Baseline interface LUID set to") < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(occurrences("Baseline interface LUID set to"), 2u) << service_log();
  const auto back = adapters();
  ASSERT_EQ(back.size(), 1u) << back.dump();
  // The restored session has a new adapter and not the one left by the crash.
  EXPECT_NE(back[0]["guid"], guid);
  EXPECT_EQ(back[0]["up"], true);
  // `key` still names the crashed adapter. The query must fail now, as the override was undone
  // from the restore record.
  const auto again = run(kBin + "/reg.exe query \"" + key + "\" /v TcpAckFrequency");
  EXPECT_NE(again.exit_code, 0) << again.output;
}

TEST_F(VpnHostEndToEnd, WithoutTheLibraryTheServiceRunsAndReportsItAtStop) {
  host::FaultTable faults(root());
  // The fault hits the loading of the library itself, not a call into it. The service must still
  // reach the running state, and the error shows when the host is joined at the stop.
  ASSERT_TRUE(faults.set("wireguard", "load", 126));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(platform::svc::kStopped));
  EXPECT_TRUE(wait_for_log("vpn host failed: LibLoading: LoadLibraryExW failed")) << service_log();
}

TEST_F(VpnHostEndToEnd, SplitTunnelUpdateOnAnIdleHostRefusesARelativeApplicationPath) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ipc::SplitTunnelConfig split{.enabled = true, .apps = {{.name = "Game", .full_path = "game.exe", .active = true}}};
  auto answer = ask(ipc::vpn::UpdateSplitTunnel{0, split});
  ASSERT_TRUE(is<resp::SplitTunnelUpdateError>(answer)) << shown(answer);
  const auto& error = std::get<resp::SplitTunnelUpdateError>(*answer);
  // Request id 0 must come back as a present value of 0. Comparing with an optional tells it apart
  // from an answer without an id.
  EXPECT_EQ(error.request_id, std::optional<std::uint64_t>(0));
  // 161 is the Windows error code for a bad path name, given here for "game.exe", which has no
  // drive or folder.
  EXPECT_NE(debug::debug_string(error.context).find("161"), std::string::npos) << debug::debug_string(error.context);
}

TEST_F(VpnHostEndToEnd, SleepTearsTheTunnelDownAndTheResumeRebuildsItBeforeAnsweringWhatWaited) {
  durations({});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();
  // Remembered to show after the resume that the adapter is a new one.
  const auto guid = adapters()[0]["guid"];

  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmSuspend));
  auto torn = next_answer();
  ASSERT_TRUE(is<resp::SuspendedTeardown>(torn)) << shown(torn) << service_log();
  EXPECT_TRUE(adapters().empty());
  EXPECT_TRUE(vpn_interface().is_null());
  EXPECT_NE(check_udp("198.51.100.7"), "block");  // the VPN sublayers are gone
  // The saved configuration outlives the suspend teardown, since the resume rebuilds the tunnel
  // from it.
  EXPECT_TRUE(stored("lastVpnConfig").has_value());

  send(ipc::vpn::Hello{});
  EXPECT_FALSE(next_answer(500ms).has_value());  // held while asleep
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmResumeAutomatic));
  // The order matters: first the result of the rebuild, then the answer to the Hello that waited.
  // The Hello can thus report an active session.
  auto rebuilt = next_answer();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(rebuilt)) << shown(rebuilt) << service_log();
  auto hello = next_answer();
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello);
  EXPECT_TRUE(std::get<resp::HelloStateSync>(*hello).state.active);
  const auto list = adapters();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_NE(list[0]["guid"], guid);
  EXPECT_EQ(check_udp("198.51.100.7"), "block");
  EXPECT_TRUE(wait_for_log("[VPN Host] Post-resume interface LUID: Some(\"0x")) << service_log();
}

TEST_F(VpnHostEndToEnd, ARemoveWhileAsleepCancelsTheQueuedCreateAndTheResumeHasNothingToRebuild) {
  durations({});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmSuspend));
  ASSERT_TRUE(is<resp::SuspendedTeardown>(next_answer())) << service_log();

  // Both requests arrive while the host is asleep. The remove does not wait for the resume: it
  // cancels the queued create, which gets its error first, and then succeeds itself.
  send(ipc::vpn::CreateInterface{second_server()});
  send(ipc::vpn::RemoveInterface{});
  auto cancelled = next_answer();
  ASSERT_TRUE(is<resp::Error>(cancelled)) << shown(cancelled);
  EXPECT_EQ(std::get<resp::Error>(*cancelled).message, "CreateInterface cancelled by RemoveInterface");
  EXPECT_TRUE(is<resp::RemoveSuccess>(next_answer()));
  // The remove also deletes the configuration saved by the first session, which is why the resume
  // finds nothing to rebuild.
  EXPECT_FALSE(stored("lastVpnConfig").has_value());

  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmResumeAutomatic));
  EXPECT_TRUE(wait_for_log("[VPN Host] No saved config — skipping adapter rebuild after resume")) << service_log();
  EXPECT_FALSE(next_answer(500ms).has_value());
  EXPECT_TRUE(adapters().empty());
}

TEST_F(VpnHostEndToEnd, AStalledHandshakeIsRebuiltBehindTheKillSwitchAndEndsTheSessionWhenThePeerIsGone) {
  // A handshake older than 2 s is a stall (a loaded machine may take seconds over one bring-up).
  durations({{"vpn.recurring_timeout", 2000}});
  // The scripted peer completes one handshake after 200 ms and does not renew it, so its age
  // passes the 2 s limit and the host sees a stall.
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  // Sent by the host on its own. No request stands between the two answers read here.
  auto recovering = next_answer();
  ASSERT_TRUE(is<resp::HandshakeRecovering>(recovering)) << shown(recovering) << service_log();
  EXPECT_EQ(check_udp("198.51.100.7"), "block");
  auto back = next_answer();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(back)) << shown(back) << service_log();
  // Traffic outside the tunnel is blocked both during the recovery and after it.
  EXPECT_EQ(check_udp("198.51.100.7"), "block");
  EXPECT_TRUE(stored("lastVpnConfig").has_value());

  script_peers(json::object());  // the server never answers again
  // Recoveries that went well before the script was emptied may have left any number of answers in
  // the pipe. The loop skips those and the Hello answers until the final HandshakeStalled.
  for (;;) {
    send(ipc::vpn::Hello{});  // the pipe ends a connection that is silent for 10 s
    auto answer = next_answer();
    ASSERT_TRUE(answer.has_value()) << service_log();
    if (is<resp::HandshakeRecovering>(answer) || is<resp::HandshakeEstablished>(answer) ||
        is<resp::HelloStateSync>(answer))
      continue;
    ASSERT_TRUE(is<resp::HandshakeStalled>(answer)) << shown(answer) << service_log();
    break;
  }
  EXPECT_TRUE(adapters().empty());
  // Ending the session also deletes the saved configuration, so a later start has nothing to
  // restore.
  EXPECT_FALSE(stored("lastVpnConfig").has_value());
  EXPECT_TRUE(wait_for_log("[VPN Host] Handshake stalled; reconnecting"));
}

TEST_F(VpnHostEndToEnd, AMovedDefaultRouteRebuildsTheTunnelAndAChangeInsideTheCooldownWaitsForIt) {
  durations({{"vpn.network_cooldown", 3000}});
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  // Comes before the start, so the host begins with the first interface as the only way out.
  ASSERT_NO_FATAL_FAILURE(add_second_interface());
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(wait_for_log("[VPN Host] Network change monitor started")) << service_log();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  ASSERT_NO_FATAL_FAILURE(move_default_route(kPhysical, "192.168.1.1", kSecondPhysical, "192.168.2.1"));
  auto changed = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(changed)) << shown(changed) << service_log();
  EXPECT_TRUE(wait_for_log("[VPN Host] Physical interface changed: 0x6000001000000 \u2192 0x6000030000000"))
      << service_log();
  EXPECT_EQ(adapters().size(), 1u);
  // The rebuild's new adapter was created while the endpoint's route led out of the new interface.
  std::optional<json> rebuild_start;
  // Keeps the last match. The first create_begin belongs to the original session and the last to
  // the rebuild.
  for (const auto& line : route_observations())
    if (line["stage"] == "create_begin") rebuild_start = line;
  ASSERT_TRUE(rebuild_start.has_value()) << service_log();
  EXPECT_EQ((*rebuild_start)["route"]["interface_luid"], kSecondPhysical) << rebuild_start->dump();
  ASSERT_NO_FATAL_FAILURE(keep_alive());

  // Moves the route back while the 3 s cooldown of the first rebuild still runs. The change must
  // be queued and carried out when the cooldown ends, not dropped.
  ASSERT_NO_FATAL_FAILURE(move_default_route(kSecondPhysical, "192.168.2.1", kPhysical, "192.168.1.1"));
  EXPECT_TRUE(wait_for_log("[VPN Host] Network change queued during cooldown (pending LUID=Some(\"0x6000001000000\"))"))
      << service_log();
  auto again = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(again)) << shown(again) << service_log();
  EXPECT_TRUE(wait_for_log("[VPN Host] Physical interface changed: 0x6000030000000 \u2192 0x6000001000000"))
      << service_log();
  EXPECT_EQ(occurrences("[NetworkMonitor] debounced network change detected") >= 2, true);
  ASSERT_NO_FATAL_FAILURE(keep_alive());

  run_ok("netsim.exe notify --address");  // same interface, same binding: nothing to do
  EXPECT_FALSE(next_answer(1500ms).has_value());
  // Two rebuilds for the two real moves. The last notification adds none.
  EXPECT_EQ(occurrences("[VPN Host] Network change detected — rebuilding VPN adapter"), 2u);
}

TEST_F(VpnHostEndToEnd, AGatewayMovedDuringASwitchRebuildsTheTunnelAndADroppedPathIsTraced) {
  // The switches wait for their handshakes as long as the test needs (the second one until the test
  // lets its server answer).
  durations({{"vpn.network_cooldown", 300}, {"vpn.initial_timeout", 60000}});
  // Written before the start. The path message expected further down is logged at TRACE for these
  // targets.
  std::ofstream(root() / "trace_targets.json")
      << R"(["vexa_service::vpn_service::platform::windows::utilities::endpoint_route",
              "vexa_service::vpn_service::platform::windows::host::actor"])";
  // The 2.5 s of the second server leave room to move the gateway while its handshake is awaited.
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 100}}},
                {std::string(kSecondEndpoint), {{"handshake_after_ms", 2500}}}});
  ASSERT_NO_FATAL_FAILURE(add_second_interface());
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(wait_for_log("[VPN Host] Network change monitor started")) << service_log();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  // The switch has opened the firewall to the new server and waits for its handshake; meanwhile
  // the endpoint's gateway moves on the same physical interface.
  send(ipc::vpn::SwitchInterface{second_server()});
  std::string opened;
  // The permit for the new server is the sign that the switch has reached its wait. Moving the
  // gateway earlier would test another moment.
  for (int i = 0; i < 200 && opened != "permit"; ++i) opened = check_udp("203.0.113.20");
  ASSERT_EQ(opened, "permit") << service_log();
  run_ok(fmt::format("netsim.exe add-route {} 0.0.0.0/0 192.168.1.254 0", kPhysical));
  run_ok(fmt::format("netsim.exe remove-route {} 0.0.0.0/0 192.168.1.1", kPhysical));
  auto switched = next_answer();
  ASSERT_TRUE(is<resp::SwitchSuccess>(switched)) << shown(switched) << service_log();
  // Same interface, same binding: only the tracked path says the tunnel must follow.
  auto followed = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(followed)) << shown(followed) << service_log();
  EXPECT_TRUE(wait_for_log("[VPN Host] Endpoint path changed during establishment on generation")) << service_log();
  // No interface change may be logged, which proves that the rebuild came from the endpoint's
  // path.
  EXPECT_EQ(occurrences("[VPN Host] Physical interface changed"), 0u) << service_log();
  ASSERT_NO_FATAL_FAILURE(keep_alive());

  // The underlay interface loses its link while the switch back waits: the tracker finds no path,
  // says so at TRACE and keeps the last known one, so nothing is rebuilt. The first server answers
  // only once the link is gone, however long the steps before take on a loaded machine.
  script_peers({{std::string(kFirstEndpoint), json::object()}});
  send(ipc::vpn::SwitchInterface{first_server()});
  opened.clear();
  for (int i = 0; i < 200 && opened != "permit"; ++i) opened = check_udp("203.0.113.10");
  ASSERT_EQ(opened, "permit") << service_log();
  constexpr std::string_view kIgnored = "[VPN Host] Network event ignored";
  // Counted before the link goes down, so that the wait below recognises a new event and is not
  // satisfied by an old one.
  const auto ignored = occurrences(kIgnored);
  run_ok(fmt::format("netsim.exe set-connected {} no", kPhysical));
  // Lets the first server answer at once, now that the link is down.
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 0}}}});
  auto back = next_answer();
  ASSERT_TRUE(is<resp::SwitchSuccess>(back)) << shown(back) << service_log();
  EXPECT_TRUE(wait_for_log("[VPN Host] Endpoint 203.0.113.10:51820 path unavailable: NoRoute")) << service_log();
  // The link change reaches the host as a network event, which finds nothing to do.
  for (int i = 0; i < 2000 && occurrences(kIgnored) == ignored; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(occurrences(kIgnored), ignored) << service_log();
  auto hello = ask(ipc::vpn::Hello{});
  EXPECT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello) << service_log();
  // The one rebuild is that of the moved gateway. The lost link added none.
  EXPECT_EQ(occurrences("[VPN Host] Network change detected \u2014 rebuilding VPN adapter"), 1u) << service_log();
}

TEST_F(VpnHostEndToEnd, ANetworkChangeRebuildWithoutAnAnsweringPeerEndsTheSession) {
  // Shortens the wait for a handshake that will not come, so that the failed rebuild is reported
  // within 3 s or so.
  durations({{"vpn.initial_timeout", 3000}});
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  ASSERT_NO_FATAL_FAILURE(add_second_interface());
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  // Emptied after the session is up, so the rebuild started by the route change finds a silent
  // server.
  script_peers(json::object());
  ASSERT_NO_FATAL_FAILURE(move_default_route(kPhysical, "192.168.1.1", kSecondPhysical, "192.168.2.1"));
  auto failed = next_answer();
  ASSERT_TRUE(is<resp::Error>(failed)) << shown(failed) << service_log();
  EXPECT_EQ(std::get<resp::Error>(*failed).message, "Handshake failed after network change — VPN not connected");
  EXPECT_TRUE(adapters().empty());
  auto hello = ask(ipc::vpn::Hello{});  // the host is still there and has nothing up
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello) << service_log();
  EXPECT_FALSE(std::get<resp::HelloStateSync>(*hello).state.active);

  // With the session ended, another move of the default route must bring neither an answer nor a
  // rebuild.
  ASSERT_NO_FATAL_FAILURE(move_default_route(kSecondPhysical, "192.168.2.1", kPhysical, "192.168.1.1"));
  EXPECT_FALSE(next_answer(1500ms).has_value());
  EXPECT_TRUE(is<resp::HelloStateSync>(ask(ipc::vpn::Hello{}))) << service_log();
}

TEST_F(VpnHostEndToEnd, AResumeWhosePeerNeverAnswersEndsTheSessionWithAnError) {
  durations({{"vpn.initial_timeout", 1500}});
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmSuspend));
  ASSERT_TRUE(is<resp::SuspendedTeardown>(next_answer())) << service_log();

  // The server falls silent while the host is asleep, so the teardown goes normally and the
  // rebuild is what fails.
  script_peers(json::object());
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmResumeAutomatic));
  auto failed = next_answer();
  ASSERT_TRUE(is<resp::Error>(failed)) << shown(failed) << service_log();
  EXPECT_TRUE(std::get<resp::Error>(*failed).message.starts_with("Failed to reconnect VPN after resume: "))
      << shown(failed);
  EXPECT_TRUE(adapters().empty());
  // A failed resume gives the session up for good: the saved configuration goes too.
  EXPECT_FALSE(stored("lastVpnConfig").has_value());
  auto hello = ask(ipc::vpn::Hello{});
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello) << service_log();
  EXPECT_FALSE(std::get<resp::HelloStateSync>(*hello).state.active);
}

TEST_F(VpnHostEndToEnd, NetworkSignalsWaitingForABusyHostAreHeldUpToSixteen) {
  // The host reads no signals while the resume settles and the tunnel is rebuilt.
  durations({{"vpn.resume_settle", 8000}, {"vpn.network_debounce", 20}});
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmSuspend));
  ASSERT_TRUE(is<resp::SuspendedTeardown>(next_answer())) << service_log();
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmResumeAutomatic));
  // From this line on the host sits in its 8 s settle time, so the signals sent below pile up.
  ASSERT_TRUE(wait_for_log("[VPN Host] System resume detected — waiting for network to settle")) << service_log();

  constexpr std::string_view kSignal = "[NetworkMonitor] debounced network change detected";
  // The session's own start may have caused signals already, so the twenty below are counted from
  // here.
  const std::size_t before = occurrences(kSignal);
  for (int i = 0; i < 20; ++i) {
    // The next change only once this one was told: two within the debounce are one signal, and a
    // tool's run can take less than the debounce.
    const std::size_t told = occurrences(kSignal);
    run_ok("netsim.exe notify --address");
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (occurrences(kSignal) == told && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // The settle time together with the rebuild comes close to the 10 s of silence after which the
    // pipe ends a connection.
    send_keep_alive();
  }
  ASSERT_GE(occurrences(kSignal), before + 20);
  // If the rebuild had begun already, the host might have read some of the signals and the count
  // of 16 would mean nothing.
  ASSERT_EQ(service_log().find("[VPN Host] Rebuilding VPN adapter after resume"), std::string::npos)
      << "the settle ended before the signals were sent";

  // Waits behind the resume like the signals do. It is answered after the rebuild, and of the
  // twenty signals sent the readback reports 16 as queued.
  send(ipc::vpn::RequestRecoveryReadback{});
  ASSERT_TRUE(is<resp::HandshakeEstablished>(next_answer())) << service_log();
  auto readback = next_answer();
  ASSERT_TRUE(is<resp::RecoveryReadback>(readback)) << shown(readback);
  EXPECT_EQ(std::get<resp::RecoveryReadback>(*readback).readback.queued_network_notifications, 16u);
  // The held signals find the same interface and binding: nothing to rebuild.
  EXPECT_FALSE(next_answer(1000ms).has_value());
  EXPECT_EQ(occurrences("[VPN Host] Network change detected — rebuilding VPN adapter"), 0u);
}

TEST_F(VpnHostEndToEnd, TheMonitorStopsBeforeTheHostAndSurvivesAFailedInterfaceRegistration) {
  host::FaultTable faults(root());
  // Only the registration for interface changes fails. The notification of an address change below
  // shows that the monitor carries on with the others.
  ASSERT_TRUE(faults.set("iphelper", "NotifyIpInterfaceChange", 8));
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(wait_for_log("[NetworkMonitor] NotifyIpInterfaceChange failed: 0x00000008")) << service_log();
  run_ok("netsim.exe notify --address");
  EXPECT_TRUE(wait_for_log("[NetworkMonitor] debounced network change detected")) << service_log();

  ASSERT_EQ(sc("stop VEXAService").exit_code, 0);
  ASSERT_TRUE(wait_for_state(platform::svc::kStopped));
  EXPECT_TRUE(wait_for_log("joined vpn handle")) << service_log();
  // The monitor has to be gone before the host shuts down, and the service joins the host last.
  EXPECT_TRUE(
      logged_in_order({"[NetworkMonitor] exit event received, shutting down",
                       "[NetworkMonitor] network change monitor stopped", "vpn host shut down", "joined vpn handle"}))
      << service_log();
}

TEST_F(VpnHostEndToEnd, AResumeAfterAFailedSuspendTeardownStaysSilentUntilTheRemove) {
  durations({{"vpn.recurring_timeout", 2000}});  // a stall watch left on would fire within the test
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 200}}}});
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  host::FaultTable faults(root());
  // Set after the session is up, so the adapter came up normally and fails only when it is to be
  // taken down.
  ASSERT_TRUE(faults.set("wireguard", "WireGuardSetAdapterState", 31));
  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmSuspend));
  auto failed = next_answer();
  ASSERT_TRUE(is<resp::CleanupRequired>(failed)) << shown(failed) << service_log();
  EXPECT_TRUE(std::get<resp::CleanupRequired>(*failed).reason.starts_with(
      "Split tunnel cleanup incomplete; remove the interface to retry: "));
  auto readback = ask(ipc::vpn::RequestRecoveryReadback{});  // answered while asleep
  ASSERT_TRUE(is<resp::CleanupRequired>(readback)) << shown(readback) << service_log();
  EXPECT_EQ(std::get<resp::CleanupRequired>(*readback).reason,
            "Split tunnel cleanup incomplete; remove the interface to retry");
  // An adapter that could not be taken down stays, together with the firewall, so that no traffic
  // escapes and the remove has something to work on.
  EXPECT_EQ(adapters().size(), 1u);               // kept for the remove
  EXPECT_EQ(check_udp("198.51.100.7"), "block");  // and so is the kill switch

  ASSERT_NO_FATAL_FAILURE(power(platform::svc::kPbtApmResumeAutomatic));
  EXPECT_FALSE(next_answer(1500ms).has_value());  // no rebuild, nothing said
  EXPECT_EQ(service_log().find("System resume detected"), std::string::npos);
  EXPECT_EQ(check_udp("198.51.100.7"), "block");
  send_keep_alive();
  // The two silent waits add up to 3 s, longer than the 2 s stall limit. A stall watch still
  // running would have spoken by now.
  EXPECT_FALSE(next_answer(1500ms).has_value());
  EXPECT_EQ(service_log().find("[VPN Host] Handshake stalled"), std::string::npos) << service_log();

  auto refused = ask(ipc::vpn::RemoveInterface{});  // the adapter still cannot go down
  ASSERT_TRUE(is<resp::CleanupRequired>(refused)) << shown(refused) << service_log();
  EXPECT_EQ(check_udp("198.51.100.7"), "block");

  // Once the fault is gone the same request succeeds, so the refused remove kept what a retry
  // needs.
  faults.clear("wireguard", "WireGuardSetAdapterState");
  auto removed = ask(ipc::vpn::RemoveInterface{});
  ASSERT_TRUE(is<resp::RemoveSuccess>(removed)) << shown(removed) << service_log();
  EXPECT_TRUE(adapters().empty());
  EXPECT_NE(check_udp("198.51.100.7"), "block");
}

namespace split {

constexpr std::string_view kGame = R"(C:\Games\game.exe)";
constexpr std::string_view kBrowser = R"(C:\Apps\browser.exe)";

// Include mode sends the listed applications through the tunnel and leaves the rest outside. Tests
// that need exclude mode or a disabled split tunnel change the returned value.
ipc::SplitTunnelConfig include_game(ipc::SplitTunnelDnsMode dns = ipc::SplitTunnelDnsMode::FollowAppRules) {
  return {.enabled = true,
          .mode = ipc::SplitTunnelMode::Include,
          .dns_mode = dns,
          .apps = {{.name = "Game", .full_path = std::string(kGame), .active = true}}};
}

}  // namespace split

TEST_F(VpnHostEndToEnd, IncludeModeTakesTheTunnelsDefaultRouteAwayBeforeItsHandshake) {
  install_app(split::kGame);
  // The silent server keeps the host in its handshake wait, the time in which the routes are to be
  // looked at.
  script_peers({{std::string(kFirstEndpoint), json::object()}});  // never answers
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  auto config = first_server();
  config.split_tunnel = split::include_game();
  send(ipc::vpn::CreateInterface{config});
  ASSERT_TRUE(wait_for_log("[VPN Host] Starting handshake wait")) << service_log();
  // Shows that the tunnel exists, since tunnel_default_routes also gives 0 when there is none.
  EXPECT_TRUE(vpn_interface().is_object());
  EXPECT_EQ(tunnel_default_routes(), 0) << "unlisted applications would go into a silent tunnel";
  EXPECT_TRUE(wait_for_log("[SplitTunnel] delete_early_vpn_routes: removing VPN default routes before handshake"));
  auto timed_out = next_answer();
  EXPECT_TRUE(is<resp::HandshakeTimeout>(timed_out)) << shown(timed_out) << service_log();
  EXPECT_TRUE(vpn_interface().is_null());

  // Exclude mode keeps them: the kill switch holds traffic during its wait.
  config.split_tunnel->mode = ipc::SplitTunnelMode::Exclude;
  send(ipc::vpn::CreateInterface{config});
  // Generation 2 is the second create of this host. Without the number the wait would be satisfied
  // by the first one's line.
  ASSERT_TRUE(wait_for_log("[VPN Host] Starting handshake wait (generation=2")) << service_log();
  EXPECT_EQ(tunnel_default_routes(), 1);
  EXPECT_TRUE(is<resp::HandshakeTimeout>(next_answer())) << service_log();
  // The count stays at the one deletion of include mode, so exclude mode did not touch the routes.
  EXPECT_EQ(occurrences("delete_early_vpn_routes: removing"), 1u);
}

TEST_F(VpnHostEndToEnd, AFailedIncludeApplyFallsBackToAFullTunnelWithItsDefaultRoutesBack) {
  // The listed application is not on the disk: its id cannot be made, nothing of the split tunnel
  // goes on and the session runs as a full tunnel.
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  auto config = first_server();
  // install_app is not called in this test, which is what makes the application id fail.
  config.split_tunnel = split::include_game();
  send(ipc::vpn::CreateInterface{config});
  // Two answers to one create, in this order: the split tunnel's error, then the established
  // session.
  auto report = next_answer();
  ASSERT_TRUE(is<resp::SplitTunnelUpdateError>(report)) << shown(report) << service_log();
  auto created = next_answer();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(created)) << shown(created) << service_log();
  EXPECT_EQ(tunnel_default_routes(), 1) << "the routes deleted before the handshake are back";
  auto hello = ask(ipc::vpn::Hello{});
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello);
  // The session is up but reports the split tunnel as inactive, so the desktop can show the
  // fallback.
  EXPECT_FALSE(std::get<resp::HelloStateSync>(*hello).state.split_tunnel_active);
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{})));
}

TEST_F(VpnHostEndToEnd, AFallbackThatCannotPutTheRoutesBackAsksForTheRemove) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  auto config = first_server();
  config.split_tunnel = split::include_game();
  host::FaultTable faults(root());
  send(ipc::vpn::CreateInterface{config});
  // The fault must come after the early deletion: set sooner, it would hit the creation of the
  // routes at bring-up. From here on it can only hit their restoring.
  ASSERT_TRUE(wait_for_log("[SplitTunnel] delete_early_vpn_routes: removing")) << service_log();
  ASSERT_TRUE(faults.set("iphlp", "create_route", 5));
  auto answer = next_answer();
  ASSERT_TRUE(is<resp::CleanupRequired>(answer)) << shown(answer) << service_log();
  EXPECT_NE(std::get<resp::CleanupRequired>(*answer).reason.find(
                "Split tunnel cleanup incomplete; remove the interface to retry"),
            std::string::npos);
  // A session that ended in a pending cleanup is not saved for the next start.
  EXPECT_FALSE(stored("lastVpnConfig").has_value());
  auto hello = ask(ipc::vpn::Hello{});
  EXPECT_TRUE(is<resp::CleanupRequired>(hello)) << shown(hello);
  // The fault is lifted before the remove, which then clears the pending cleanup.
  faults.clear("iphlp", "create_route");
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{}))) << service_log();
}

// A session in include mode with DNS following the application rules, as the user drives it:
// connect, switch server, split tunnelling off and on in the other mode, DNS through the tunnel
// only. After each step: where the game's and another application's flows go, which DNS servers
// the tunnel has, and that the tunnel never carries the default route while it lacks a handshake.
TEST_F(VpnHostEndToEnd, ASplitTunnelSessionKeepsFlowsRoutesAndDnsRightThroughSwitchAndToggles) {
  install_app(split::kGame);
  install_app(split::kBrowser);
  install_app(R"(C:\Windows\System32\svchost.exe)");  // the DNS client, for the DNS rules
  // The 800 ms of the second server leave time to check the routes while the switch waits for it.
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 100}}},
                {std::string(kSecondEndpoint), {{"handshake_after_ms", 800}}}});
  ASSERT_NO_FATAL_FAILURE(add_second_interface());
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(wait_for_log("[VPN Host] Network change monitor started")) << service_log();
  auto first = first_server();
  first.split_tunnel = split::include_game();
  auto created = ask(ipc::vpn::CreateInterface{first});
  ASSERT_TRUE(is<resp::HandshakeEstablished>(created)) << shown(created) << service_log();
  EXPECT_EQ(redirect(split::kGame), "callout");
  EXPECT_NE(redirect(split::kBrowser), "callout");
  // The unlisted browser may leave by the physical interface, so the kill switch does not hold in
  // include mode.
  EXPECT_EQ(connect(split::kBrowser), "permit");
  EXPECT_EQ(tunnel_default_routes(), 0);
  EXPECT_EQ(tunnel_dns(), json::array()) << "lookups follow the applications";

  // Another server with its own resolver.
  auto second = second_server();
  second.dns_servers = {"10.9.0.1"};
  // This configuration has no split tunnel of its own. The running one must carry over to the new
  // server, as the checks after the switch show.
  send(ipc::vpn::SwitchInterface{second});
  ASSERT_TRUE(wait_for_log("[VPN Host] Starting handshake wait (generation=2")) << service_log();
  EXPECT_EQ(tunnel_default_routes(), 0) << "the new server has not answered yet";
  auto switched = next_answer();
  ASSERT_TRUE(is<resp::SwitchSuccess>(switched)) << shown(switched) << service_log();
  EXPECT_EQ(tunnel_dns(), json::array()) << "the switch's DNS servers went to the split DNS record";
  EXPECT_EQ(redirect(split::kGame), "callout");
  EXPECT_NE(redirect(split::kBrowser), "callout");
  EXPECT_EQ(tunnel_default_routes(), 0);
  auto hello = ask(ipc::vpn::Hello{});
  ASSERT_TRUE(is<resp::HelloStateSync>(hello)) << shown(hello);
  EXPECT_TRUE(std::get<resp::HelloStateSync>(*hello).state.split_tunnel_active);
  EXPECT_EQ(std::get<resp::HelloStateSync>(*hello).state.split_tunnel_single_app_path, std::string(split::kGame));

  // Split tunnelling off: a full tunnel to the new server with the new server's resolver.
  auto off = split::include_game();
  off.enabled = false;
  auto turned_off = ask(ipc::vpn::UpdateSplitTunnel{1, off});
  ASSERT_TRUE(is<resp::SplitTunnelUpdateSuccess>(turned_off)) << shown(turned_off) << service_log();
  EXPECT_EQ(tunnel_dns(), json::array({"10.9.0.1"}));
  EXPECT_EQ(tunnel_default_routes(), 1);
  EXPECT_NE(redirect(split::kGame), "callout");
  EXPECT_EQ(connect(split::kBrowser), "block") << "the kill switch is back";

  // Exclude mode, DNS through the tunnel only: the game goes around the tunnel, the rest through it.
  auto exclude = split::include_game(ipc::SplitTunnelDnsMode::VpnOnly);
  exclude.mode = ipc::SplitTunnelMode::Exclude;
  auto excluded = ask(ipc::vpn::UpdateSplitTunnel{2, exclude});
  ASSERT_TRUE(is<resp::SplitTunnelUpdateSuccess>(excluded)) << shown(excluded) << service_log();
  // The redirect answer is the same in both modes, as the game is the listed application. What
  // changes is that unlisted flows are blocked outside the tunnel again.
  EXPECT_EQ(redirect(split::kGame), "callout");
  EXPECT_NE(redirect(split::kBrowser), "callout");
  EXPECT_EQ(connect(split::kBrowser), "block");
  EXPECT_EQ(tunnel_dns(), json::array({"10.9.0.1"}));
  EXPECT_EQ(tunnel_default_routes(), 1);

  // Back to include mode following the application rules, inside the running session.
  auto included = ask(ipc::vpn::UpdateSplitTunnel{3, split::include_game()});
  // Turning the mode back must also undo the DNS servers and the default route of exclude mode,
  // without a new handshake.
  ASSERT_TRUE(is<resp::SplitTunnelUpdateSuccess>(included)) << shown(included) << service_log();
  EXPECT_EQ(tunnel_dns(), json::array());
  EXPECT_EQ(tunnel_default_routes(), 0);
  EXPECT_EQ(connect(split::kBrowser), "permit");
  ASSERT_NO_FATAL_FAILURE(keep_alive());

  // The default route moves: the rebuilt tunnel gets the same split tunnel again, and no default
  // route while it waits for the server.
  ASSERT_NO_FATAL_FAILURE(move_default_route(kPhysical, "192.168.1.1", kSecondPhysical, "192.168.2.1"));
  // Generation 3 follows the create (1) and the switch (2). The split tunnel updates in between
  // did not start a new one.
  ASSERT_TRUE(wait_for_log("[VPN Host] Starting handshake wait (generation=3")) << service_log();
  EXPECT_EQ(tunnel_default_routes(), 0);
  auto changed = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(changed)) << shown(changed) << service_log();
  EXPECT_EQ(redirect(split::kGame), "callout");
  EXPECT_NE(redirect(split::kBrowser), "callout");
  EXPECT_EQ(tunnel_default_routes(), 0);
  EXPECT_EQ(tunnel_dns(), json::array());

  // Removing the interface has to work from the rebuilt split tunnel state as well.
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{})));
  EXPECT_TRUE(vpn_interface().is_null());
}

TEST_F(VpnHostEndToEnd, WithoutADefaultRouteOutsideTheTunnelTheHostRebuildsOnceThenWaitsForOne) {
  // The cooldown is short so that it cannot be the reason why a second rebuild fails to appear.
  durations({{"vpn.network_cooldown", 200}});
  script_peers({{std::string(kFirstEndpoint), {{"handshake_after_ms", 100}}}});
  ASSERT_NO_FATAL_FAILURE(add_second_interface());
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  EXPECT_TRUE(wait_for_log("[VPN Host] Network change monitor started")) << service_log();
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();

  // Takes away the only default route. The second interface has an address but no route yet.
  run_ok(fmt::format("netsim.exe remove-route {} 0.0.0.0/0 192.168.1.1", kPhysical));
  run_ok("netsim.exe notify --interface");
  auto changed = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(changed)) << shown(changed) << service_log();
  // The rebuilt adapter's own changes and later signals find no route either: no second rebuild.
  run_ok("netsim.exe notify --interface");
  EXPECT_TRUE(wait_for_log("[VPN Host] No IPv4 default route outside the tunnel; waiting for a route change"))
      << service_log();
  // One rebuild is allowed for losing the route. Repeating it for each later signal would achieve
  // nothing while there is no way out.
  EXPECT_EQ(occurrences("[VPN Host] Network change detected — rebuilding VPN adapter"), 1u);

  // The route comes back on the other interface, and the host must take this as a change and
  // rebuild once more.
  run_ok(fmt::format("netsim.exe add-route {} 0.0.0.0/0 192.168.2.1 0", kSecondPhysical));
  run_ok("netsim.exe notify --interface");
  auto back = next_answer();
  ASSERT_TRUE(is<resp::NetworkChanged>(back)) << shown(back) << service_log();
  EXPECT_TRUE(wait_for_log("[VPN Host] Physical interface detected: 0x6000030000000")) << service_log();
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{})));
}

TEST_F(VpnHostEndToEnd, AMissingAdapterIsLoggedOnceUntilAnAdapterComesUp) {
  ASSERT_NO_FATAL_FAILURE(start_and_connect());
  // Three requests without an adapter give three answers but one log line, which keeps a polling
  // desktop from filling the log.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(is<resp::InterfaceDataNotFound>(ask(ipc::vpn::RequestInterfaceDetails{})));
  ASSERT_TRUE(is<resp::HandshakeEstablished>(ask(ipc::vpn::CreateInterface{first_server()}))) << service_log();
  ASSERT_TRUE(wait_for_log("[VPN Host] Baseline interface LUID set to"));  // written after the lines before
  EXPECT_EQ(occurrences("[VPN Host] Adapter not found"), 1u);
  EXPECT_TRUE(is<resp::RemoveSuccess>(ask(ipc::vpn::RemoveInterface{})));
  // The adapter that came up in between has reset the once-only mark, so these two requests log
  // one more line and the total becomes 2.
  EXPECT_TRUE(is<resp::InterfaceDataNotFound>(ask(ipc::vpn::RequestInterfaceDetails{})));
  EXPECT_TRUE(is<resp::InterfaceDataNotFound>(ask(ipc::vpn::RequestInterfaceDetails{})));
  // A later line of the host: the lines before it are in the file once it is.
  EXPECT_TRUE(is<resp::SplitTunnelUpdateSuccess>(ask(ipc::vpn::UpdateSplitTunnel{9, ipc::SplitTunnelConfig{}})));
  ASSERT_TRUE(wait_for_log("[VPN Host] UpdateSplitTunnel request 9: applied"));
  EXPECT_EQ(occurrences("[VPN Host] Adapter not found"), 2u);
}

}  // namespace
}  // namespace vexa::service
