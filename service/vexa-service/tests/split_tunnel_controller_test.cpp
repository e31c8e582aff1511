/*
 * Drives SplitTunnelController against a simulated Windows machine whose state lives in a
 * temporary folder. The fixture builds a physical and a tunnel adapter, their routes and an active
 * firewall; a test then applies a config and reads back filters, routes, driver state and the log,
 * often cleaning up and reading again. Time is faked twice: a blocking clock covers the waits for
 * the driver, and a manual clock drives the host name loop, which runs on the fixture's runtime
 * and announces its steps through a counted event. Failures are planted through a fault table or a
 * written driver behaviour before the call that should meet them.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_resolver.h"
#include "libs/platform/host/kernel_drivers.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tcp_table.h"
#include "libs/platform/platform.h"
#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

namespace host = platform::host;
using firewall::VpnFirewall;
using ipc::RouteType;
using ipc::SplitTunnelMode;
using platform::Ipv4Address;
using platform::Layer;

// The LUID and the index name the same adapter in two ways. Routes are added with both, while
// has_route matches on the index alone, so each pair has to be used together.
constexpr std::uint64_t kPhysical = 0x0006000001000000;
constexpr std::uint64_t kTunnel = 0x0035000002000000;
constexpr std::uint32_t kPhysicalIndex = 7;
constexpr std::uint32_t kTunnelIndex = 50;
constexpr std::string_view kGame = R"(C:\Games\game.exe)";
constexpr std::string_view kOther = R"(C:\Tools\other.exe)";
const firewall::Ipv4Network kEndpoint{{203, 0, 113, 10}, 32};

// Sleeps only advance its time; a hook runs after each sleep with the time slept so far.
class FakeBlockingClock final : public BlockingClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  // Time and totals move before the hook runs, so whatever the hook changes is in place for the
  // caller's next attempt. After sleeps of 200 and 400 ms the hook has been given 200 and then
  // 600.
  void sleep(std::chrono::milliseconds d) override {
    now_ += d;
    slept_ += d;
    sleeps_.push_back(d);
    if (on_sleep) on_sleep(slept_);
  }
  std::chrono::milliseconds slept_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  std::chrono::steady_clock::time_point now_{};
};

platform::ForwardRow route(std::uint64_t luid, std::uint32_t index, Ipv4Address dest, std::uint8_t prefix,
                           Ipv4Address next_hop, std::uint32_t metric) {
  platform::ForwardRow r;
  r.luid = luid;
  r.if_index = index;
  r.destination = dest;
  r.prefix_length = prefix;
  r.next_hop = next_hop;
  r.metric = metric;
  return r;
}

// Builds an enabled config in which the apps share one display name and differ by path. Fields not
// set here, such as dns_mode, keep their defaults; a test that needs something else changes the
// returned value.
ipc::SplitTunnelConfig config_of(SplitTunnelMode mode, std::vector<std::string_view> apps,
                                 std::vector<ipc::SplitTunnelRouteEntry> routes = {}) {
  ipc::SplitTunnelConfig c;
  c.enabled = true;
  c.mode = mode;
  for (auto a : apps) c.apps.push_back({"app", std::string(a), true});
  c.routes = std::move(routes);
  return c;
}

ipc::SplitTunnelRouteEntry route_entry(RouteType type, std::string value) {
  return {type, std::move(value), true, false};
}

class SplitTunnelControllerTest : public ::testing::Test {
 protected:
  // The folder must be prepared first, because the log and the simulated machine are both kept in
  // it. Interfaces come before the addresses, gateways, DNS servers and routes that refer to them
  // by LUID.
  void SetUp() override {
    const auto& root = folder_.path();
    ASSERT_TRUE(host::prepare_host_root(root));
    log::init({.file = root / "service.log", .max_level = log::Level::Trace});
    ASSERT_TRUE(host::sim_add_interface(root, {kPhysical, kPhysicalIndex, {}, "Ethernet", true, 25, 1500}));
    ASSERT_TRUE(host::sim_add_interface(root, {kTunnel, kTunnelIndex, {}, "vexa", true, 5, 1420}));
    ASSERT_TRUE(host::sim_add_address(root, kPhysical, Ipv4Address{192, 168, 1, 20}, 24));
    ASSERT_TRUE(host::sim_add_address(root, kTunnel, Ipv4Address{10, 8, 0, 2}, 32));
    ASSERT_TRUE(host::sim_set_gateways(root, kPhysical, {Ipv4Address{192, 168, 1, 1}}));
    ASSERT_TRUE(host::sim_set_dns_servers(root, kPhysical, {Ipv4Address{198, 51, 100, 53}}));
    ASSERT_TRUE(host::sim_set_dns_servers(root, kTunnel, {Ipv4Address{10, 255, 255, 1}}));
    ASSERT_TRUE(host::sim_add_route(root, route(kPhysical, kPhysicalIndex, {0, 0, 0, 0}, 0, {192, 168, 1, 1}, 25)));
    ASSERT_TRUE(host::sim_add_route(root, route(kTunnel, kTunnelIndex, {0, 0, 0, 0}, 1, {0, 0, 0, 0}, 5)));
    ASSERT_TRUE(host::sim_add_route(root, route(kTunnel, kTunnelIndex, {128, 0, 0, 0}, 1, {0, 0, 0, 0}, 5)));

    platform_ = host::make_platform(root);
    filtering_ = host::make_host_filtering_engine(root);
    ip_helper_ = host::make_host_ip_helper(root);
    std::filesystem::create_directories(root / "no-proc");
    tcp_table_ = std::make_shared<host::HostTcpTable>(root, root / "no-proc");
    for (auto path : {kGame, kOther})
      ASSERT_TRUE(platform_.files->create_directories(*platform::WinPath(path).parent()));
    // The programs need files on the simulated disk: apply_config turns their paths into app ids,
    // and a path without a file makes it fail with AppIdConversion.
    for (auto path : {kGame, kOther}) ASSERT_TRUE(platform_.files->write_file(platform::WinPath(path), {}));

    auto engine = firewall::open_wfp_engine(filtering_);
    ASSERT_TRUE(engine);
    firewall_.emplace(std::move(*engine), ip_helper_);
    // Leaves the kill switch installed. This is the starting state that failed applies and
    // cleanups are later compared with.
    ASSERT_TRUE(firewall_->activate_firewall_for_mode(kTunnel, false, {kEndpoint}, true, false));
  }
  // The controller goes first because its environment holds the runtime's executor and a plain
  // pointer to its blocking pool. The log closes last, so that messages written while the other
  // two stop still have somewhere to go.
  void TearDown() override {
    controller_.reset();
    runtime_.shutdown();
    log::shutdown();
  }

  // Hands the controller the same engine, IP helper and platform objects that the fixture reads
  // from, so a test sees its changes directly. The host name part gets its own clock, so advancing
  // that one does not move the time used for driver waits.
  SplitTunnelEnvironment environment() {
    SplitTunnelEnvironment env;
    env.filtering = filtering_;
    env.ip_helper = ip_helper_;
    env.files = platform_.files;
    env.processes = platform_.processes;
    env.tcp_table = tcp_table_;
    env.environment = platform_.environment;
    env.services = platform_.service_manager;
    env.flush_dns_cache = [this]() -> std::expected<void, std::string> {
      ++flushes_;
      return {};
    };
    env.blocking_clock = clock_;
    env.hostnames.resolver = host::make_host_resolver(folder_.path());
    env.hostnames.ip_helper = ip_helper_;
    env.hostnames.filtering = filtering_;
    env.hostnames.clock = manual_clock_;
    env.hostnames.executor = runtime_.executor();
    env.hostnames.blocking = &runtime_.blocking_pool();
    // The loop runs on the runtime's workers while the test thread waits, so the count is changed
    // under the mutex and the waiter is woken after each step.
    env.hostnames.on_loop_event = [this] {
      std::lock_guard lock(events_mutex_);
      ++loop_events_;
      events_cv_.notify_all();
    };
    return env;
  }
  // Built on first use, which lets a test install the driver or write its behaviour beforehand.
  // Later calls return the same object, so what one apply has saved is still there for the next
  // apply or cleanup.
  SplitTunnelController& controller() {
    if (!controller_) controller_.emplace(environment());
    return *controller_;
  }

  // Needed before any apply that gets as far as starting the driver. Tests that fail earlier, or
  // just look up an adapter, leave it out.
  void install_driver() {
    ASSERT_TRUE(platform_.files->create_directories(platform::WinPath(R"(C:\Windows\System32\drivers)")));
    ASSERT_TRUE(
        utilities::install_split_tunnel_driver(*platform_.service_manager, *platform_.environment, *platform_.files));
  }

  // The count is a total since the start of the test, not since this call. A caller that expects
  // new events reads loop_events() first and adds to it: having seen 1 and expecting two more, it
  // waits for 3. The 20 seconds are real time and serve as a limit for a loop that has stalled.
  void wait_for_loop_events(int count) {
    std::unique_lock lock(events_mutex_);
    ASSERT_TRUE(events_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return loop_events_ >= count; }))
        << "loop events: " << loop_events_;
  }
  int loop_events() {
    std::lock_guard lock(events_mutex_);
    return loop_events_;
  }

  // Flushes before reading, since a message that is still queued would be missing from the file.
  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(folder_.path() / "service.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns a snapshot: changes made afterwards do not show in it, so tests call this again after
  // a cleanup or a tick.
  host::WfpState wfp() { return host::read_wfp_state(folder_.path()).value(); }
  std::vector<platform::ForwardRow> routes() {
    return ip_helper_->get_ip_forward_table(platform::iphlp::kAfInet).value();
  }
  // Compares destination, prefix length and interface, but not next hop or metric. Tests that care
  // about those two walk routes() themselves.
  bool has_route(Ipv4Address dest, std::uint8_t prefix, std::uint32_t index) {
    for (const auto& r : routes())
      if (r.destination == platform::IpAddress{dest} && r.prefix_length == prefix && r.if_index == index) return true;
    return false;
  }
  // The result points into s, or is null when the key is absent. A caller that reads through it
  // must keep the state alive; a temporary will do for a comparison with nullptr.
  const platform::ProviderContext* provider_context(const host::WfpState& s) {
    for (const auto& p : s.provider_contexts)
      if (p.key == kProviderContextKey) return &p;
    return nullptr;
  }
  // Asks the simulated engine what the current filters would do with one connection to port 443.
  // The local interface is left at its default, so a rule that depends on the adapter needs a Flow
  // built by hand, as the host name test does.
  host::FlowDecision decide(const host::WfpState& s, Layer layer, std::string_view app, std::uint8_t protocol,
                            Ipv4Address remote) {
    host::Flow flow;
    flow.layer = layer;
    flow.app_id = host::host_app_id(app);
    flow.protocol = protocol;
    flow.remote_address = remote;
    flow.remote_port = 443;
    return host::evaluate_flow(s.filters, s.sublayers, flow);
  }

  // Stands first because the members below take its path, and so it is also destroyed last.
  TempFolder folder_{"vexa-st"};
  host::FaultTable faults_{folder_.path()};
  platform::Platform platform_;
  std::shared_ptr<platform::FilteringEngine> filtering_;
  std::shared_ptr<platform::IpHelper> ip_helper_;
  std::shared_ptr<platform::TcpTable> tcp_table_;
  std::shared_ptr<FakeBlockingClock> clock_ = std::make_shared<FakeBlockingClock>();
  std::shared_ptr<runtime::ManualClock> manual_clock_ = std::make_shared<runtime::ManualClock>();
  runtime::Runtime runtime_{{.name = "st-test", .worker_threads = 2}};
  std::optional<VpnFirewall> firewall_;
  std::optional<SplitTunnelController> controller_;
  int flushes_ = 0;
  // Declared after the runtime and so destroyed before it. TearDown has shut the runtime down by
  // then, so no loop event can still reach for the mutex.
  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  int loop_events_ = 0;
};

TEST_F(SplitTunnelControllerTest, IncludeModeRedirectsTheAppAndCleanupRestoresEverything) {
  install_driver();
  auto applied =
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, true, true);
  ASSERT_TRUE(applied) << applied.error().message();

  const auto s = wfp();
  const auto* context = provider_context(s);
  ASSERT_NE(context, nullptr);
  // The context is compared at fixed byte offsets, so a change in the order or width of its fields
  // shows up here. The size is asserted first because the reads below index into the data.
  ASSERT_EQ(context->data.size(), 115u);
  EXPECT_EQ(context->data[8], 0);
  EXPECT_EQ(context->data[9], 0x1A);
  EXPECT_EQ(context->data[10], 0x00);
  const std::vector<std::uint8_t> first_pair(context->data.begin() + 11, context->data.begin() + 19);
  EXPECT_EQ(first_pair, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x80, 0xFF}));
  // Bytes 4 to 7 hold the tunnel address given in SetUp, in reading order.
  const std::vector<std::uint8_t> vpn_ip(context->data.begin() + 4, context->data.begin() + 8);
  EXPECT_EQ(vpn_ip, (std::vector<std::uint8_t>{10, 8, 0, 2}));

  // The tunnel's own /1 routes are gone; the bound route has the largest metric plus one.
  EXPECT_FALSE(has_route({0, 0, 0, 0}, 1, kTunnelIndex));
  EXPECT_FALSE(has_route({128, 0, 0, 0}, 1, kTunnelIndex));
  bool bound = false, reserved = false;
  for (const auto& r : routes()) {
    if (r.if_index != kTunnelIndex) continue;
    if (r.prefix_length == 0) {
      bound = true;
      // The physical default route has the largest metric, 25, and 25 + 1 = 26.
      EXPECT_EQ(r.metric, 26u);
      EXPECT_EQ(r.next_hop, platform::IpAddress{Ipv4Address{}});
    }
    if (r.prefix_length == 24 && r.destination == platform::IpAddress{Ipv4Address{10, 255, 255, 0}}) {
      reserved = true;
      EXPECT_EQ(r.next_hop, (platform::IpAddress{Ipv4Address{10, 8, 0, 2}}));
    }
  }
  EXPECT_TRUE(bound);
  EXPECT_TRUE(reserved);

  // Protocol 6 is TCP. The same destination is tried with both programs, so the different verdicts
  // come from the app alone: the listed one is sent to the callout and the unlisted one passes
  // untouched.
  const auto tcp = decide(s, Layer::AleConnectRedirectV4, kGame, 6, {198, 51, 100, 7});
  ASSERT_EQ(tcp.verdict, host::FlowVerdict::Callout);
  EXPECT_EQ(tcp.filter->callout, kTcpCalloutKey);
  EXPECT_EQ(tcp.filter->provider_context, kProviderContextKey);
  EXPECT_EQ(decide(s, Layer::AleConnectRedirectV4, kOther, 6, {198, 51, 100, 7}).verdict, host::FlowVerdict::Permit);
  // Include mode takes the kill switch away while it is applied; exclude mode, tested further
  // down, keeps it. Cleanup has to put it back.
  EXPECT_FALSE(firewall_->kill_switch_installed());
  EXPECT_TRUE(controller().driver_manager().started());

  ASSERT_TRUE(controller().cleanup(*firewall_, true, CleanupMode::SplitTunnelOnly));
  // A second snapshot is needed, as s still shows the state before cleanup.
  const auto after = wfp();
  EXPECT_EQ(provider_context(after), nullptr);
  EXPECT_TRUE(std::ranges::none_of(after.callouts, [](const auto& c) { return c.key == kTcpCalloutKey; }));
  EXPECT_TRUE(std::ranges::none_of(after.filters, [](const auto& f) { return f.sublayer == kCalloutSublayerKey; }));
  EXPECT_TRUE(has_route({0, 0, 0, 0}, 1, kTunnelIndex));
  EXPECT_TRUE(has_route({128, 0, 0, 0}, 1, kTunnelIndex));
  EXPECT_FALSE(has_route({0, 0, 0, 0}, 0, kTunnelIndex));
  EXPECT_FALSE(has_route({10, 255, 255, 0}, 24, kTunnelIndex));
  EXPECT_TRUE(firewall_->kill_switch_installed());
  EXPECT_FALSE(controller().applied());
  EXPECT_FALSE(controller().driver_manager().started());
}

TEST_F(SplitTunnelControllerTest, IncludeModeWithUnreadableRouteTableUsesTheFallbackMetric) {
  install_driver();
  // The first table read is find_non_vpn_adapter's; the metric scan is the second.
  faults_.set("iphlp", "forward_table", 31, 1, {}, 1);
  ASSERT_TRUE(
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, false, true));
  bool fallback = false;
  // A failed metric scan does not fail the apply. The bound route is still added, with 5000 in
  // place of the computed 26, and the log says so.
  for (const auto& r : routes())
    fallback = fallback || (r.if_index == kTunnelIndex && r.prefix_length == 0 && r.metric == 5000);
  EXPECT_TRUE(fallback);
  EXPECT_NE(log_text().find("[SplitTunnel] Failed to query max route metric, using fallback: 5000"), std::string::npos);
}

TEST_F(SplitTunnelControllerTest, DriverThatNeverRegistersTimesOutAfterTwentyAttempts) {
  install_driver();
  host::KernelDriverBehaviour never;
  // The driver itself starts, but the callouts it lists do not appear, so the controller keeps
  // retrying until its attempts run out.
  never.never_register = true;
  never.callouts = {kBindCalloutKey, kTcpCalloutKey};
  ASSERT_TRUE(host::write_kernel_driver_behaviour(folder_.path(), "ZorurododiSplitTunnel", never));

  auto applied =
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, false, false);
  ASSERT_FALSE(applied);
  // Twenty attempts have 19 waits between them. The wait doubles from 200 ms up to a limit of
  // 2000: 200 + 400 + 800 + 1600 = 3000, then 15 waits of 2000 make 30000, together 33000 ms.
  EXPECT_EQ(clock_->sleeps_.size(), 19u);
  EXPECT_EQ(clock_->slept_, std::chrono::milliseconds(33000));
  EXPECT_EQ(clock_->sleeps_.front(), std::chrono::milliseconds(200));
  EXPECT_EQ(clock_->sleeps_.back(), std::chrono::milliseconds(2000));
  const auto report = split_tunnel_error_report(applied.error());
  EXPECT_EQ(report.operation, "driver_init");
  EXPECT_EQ(report.message_id, "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT");
  EXPECT_TRUE(report.technical_details.starts_with("DriverInitTimeout: attempts=20, elapsed_ms=33000"))
      << report.technical_details;
  EXPECT_NE(report.technical_details.find("Kernel callouts not registered after 20 attempts"), std::string::npos);
  // The provider context must not outlast the failed apply.
  EXPECT_EQ(provider_context(wfp()), nullptr);
}

TEST_F(SplitTunnelControllerTest, DriverThatRegistersAfterThreeSecondsIsUsedOnALaterAttempt) {
  install_driver();
  host::KernelDriverBehaviour late;
  late.never_register = true;
  late.callouts = {kBindCalloutKey, kTcpCalloutKey};
  ASSERT_TRUE(host::write_kernel_driver_behaviour(folder_.path(), "ZorurododiSplitTunnel", late));
  // Plays the part of the slow driver from inside the controller's own waiting. The totals passed
  // in are 200, 600, 1400 and 3000, so the first three calls return early and the fourth registers
  // both callouts.
  clock_->on_sleep = [this](std::chrono::milliseconds slept) {
    if (slept < std::chrono::milliseconds(3000)) return;
    ASSERT_TRUE(host::register_callout_key(folder_.path(), kBindCalloutKey));
    ASSERT_TRUE(host::register_callout_key(folder_.path(), kTcpCalloutKey));
  };
  auto applied =
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, false, false);
  ASSERT_TRUE(applied) << applied.error().message();
  // 200 + 400 + 800 + 1600 = 3000 ms: the fifth attempt finds the callouts.
  EXPECT_EQ(clock_->sleeps_.size(), 4u);
  EXPECT_NE(log_text().find("[SplitTunnel] Callout filters enabled successfully after 5 attempts (3000ms elapsed)"),
            std::string::npos);
  EXPECT_EQ(controller().callout_filters().filter_ids().size(), 2u);
}

TEST_F(SplitTunnelControllerTest, FaultsOnCalloutsAndRoutesDuringCleanupAreAllReported) {
  install_driver();
  ASSERT_TRUE(
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, false, true));
  const auto callout_filters = controller().callout_filters().filter_ids();
  ASSERT_EQ(callout_filters.size(), 2u);
  // The fault is tied to the id of one filter, so deleting the other one still works.
  ASSERT_TRUE(faults_.set("wfp", "delete_filter", 5, std::nullopt, std::to_string(callout_filters.front())));
  ASSERT_TRUE(faults_.set("iphlp", "delete_route", 5));
  // A failure in one part does not stop the rest: the message checked below carries both the
  // filter error and the route error.
  auto cleaned = controller().cleanup(*firewall_, true, CleanupMode::SplitTunnelOnly);
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().kind, SplitTunnelError::Kind::RecoveryFailed);
  const auto text = cleaned.error().message();
  // The first error leads the text. The code 5 planted on the filter's deletion is reported under
  // the name of the commit, and the route failure follows in brackets.
  EXPECT_TRUE(text.starts_with("SplitTunnel CalloutFilterFailed(op=FwpmTransactionCommit0, code=5)")) << text;
  EXPECT_NE(text.find("[recovery failed: cleanup routes: SplitTunnel RouteManagementFailed(op="), std::string::npos)
      << text;
  // Both flags stay set after a partial cleanup, which is what lets the second call finish the
  // work once the faults are gone.
  EXPECT_TRUE(controller().cleanup_required());
  EXPECT_TRUE(controller().applied());

  faults_.clear("wfp", "delete_filter", std::to_string(callout_filters.front()));
  faults_.clear_all("iphlp");
  ASSERT_TRUE(controller().cleanup(*firewall_, true, CleanupMode::SplitTunnelOnly));
  EXPECT_FALSE(controller().cleanup_required());
  EXPECT_TRUE(has_route({0, 0, 0, 0}, 1, kTunnelIndex));
}

TEST_F(SplitTunnelControllerTest, NetworkEntryWithHostBitsIsSkippedWithAWarning) {
  install_driver();
  auto config =
      config_of(SplitTunnelMode::Exclude, {},
                {route_entry(RouteType::Network, "10.1.2.3/8"), route_entry(RouteType::Network, "10.20.0.0/16")});
  auto applied = controller().apply_config(config, kTunnel, *firewall_, true, false, true);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_NE(
      log_text().find("[SplitTunnel] Invalid Network route entry '10.1.2.3/8' (network has host bits set); skipping"),
      std::string::npos);
  EXPECT_TRUE(has_route({10, 20, 0, 0}, 16, kPhysicalIndex));
  EXPECT_FALSE(has_route({10, 0, 0, 0}, 8, kPhysicalIndex));
  EXPECT_TRUE(firewall_->kill_switch_installed());
}

TEST_F(SplitTunnelControllerTest, ExcludeModeFirstApplyResetsEveryConnectionButTheGamesAndTheServices) {
  install_driver();
  const auto self = platform_.processes->current_process_id();
  // The remainder keeps the local port between 40000 and 40999, so the cast to 16 bits loses
  // nothing whatever the pid; pid 12345 would give 40345.
  auto row = [](std::uint32_t pid, Ipv4Address remote, platform::TcpState state = platform::TcpState::Established) {
    platform::TcpRow r;
    r.state = state;
    r.local_address = Ipv4Address{192, 168, 1, 20};
    r.local_port = static_cast<std::uint16_t>(40000 + pid % 1000);
    r.remote_address = remote;
    r.remote_port = 443;
    r.owning_pid = pid;
    return r;
  };
  // pid 0 has no readable image: an unlisted process in exclude mode.
  ASSERT_TRUE(host::sim_add_tcp_row(folder_.path(), row(0, {198, 51, 100, 7})));
  ASSERT_TRUE(host::sim_add_tcp_row(folder_.path(), row(0, {192, 168, 1, 50})));
  ASSERT_TRUE(host::sim_add_tcp_row(folder_.path(), row(self, {198, 51, 100, 8})));
  ASSERT_TRUE(host::sim_add_tcp_row(folder_.path(), row(0, {0, 0, 0, 0}, platform::TcpState::Listen)));

  ASSERT_TRUE(
      controller().apply_config(config_of(SplitTunnelMode::Exclude, {kGame}), kTunnel, *firewall_, true, true, true));
  const auto resets = host::read_tcp_resets(folder_.path()).value();
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].remote_address, (platform::IpAddress{Ipv4Address{198, 51, 100, 7}}));
}

TEST_F(SplitTunnelControllerTest, ExcludeModeRoutesAndPermitsAHostNameAndFollowsItsAddress) {
  install_driver();
  const auto& root = folder_.path();
  ASSERT_TRUE(host::sim_set_host(root, "game.example", {{"198.51.100.20"}}));
  auto config = config_of(SplitTunnelMode::Exclude, {}, {route_entry(RouteType::Hostname, "game.example")});
  ASSERT_TRUE(controller().apply_config(config, kTunnel, *firewall_, true, false, true));
  // The task permits the adopted address and reports its start.
  wait_for_loop_events(1);

  // Sets the local interface to the physical adapter, where the kill switch blocks what has no
  // permit, and reads the filters afresh on every call.
  auto permits = [&](Ipv4Address a) {
    host::Flow flow;
    flow.protocol = 6;
    flow.remote_address = a;
    flow.remote_port = 443;
    flow.local_interface = kPhysical;
    const auto s = wfp();
    return host::evaluate_flow(s.filters, s.sublayers, flow).verdict == host::FlowVerdict::Permit;
  };
  EXPECT_TRUE(has_route({198, 51, 100, 20}, 32, kPhysicalIndex));
  EXPECT_TRUE(permits({198, 51, 100, 20}));
  // The neighbouring address shows that the permit covers the one resolved address and is not a
  // general opening.
  EXPECT_FALSE(permits({198, 51, 100, 21}));

  // Moved: the next tick's lookup swaps the route and the permit.
  ASSERT_TRUE(host::sim_set_host(root, "game.example", {{"198.51.100.21"}}));
  // Read before the clock moves: the loop may finish its events before the wait begins, and a
  // later reading would count them as already seen.
  int seen = loop_events();
  manual_clock_->advance(std::chrono::seconds(300));
  wait_for_loop_events(seen + 2);  // the tick, then its lookup
  EXPECT_TRUE(has_route({198, 51, 100, 21}, 32, kPhysicalIndex));
  EXPECT_FALSE(has_route({198, 51, 100, 20}, 32, kPhysicalIndex));
  EXPECT_TRUE(permits({198, 51, 100, 21}));
  EXPECT_FALSE(permits({198, 51, 100, 20}));

  // Unresolvable: the last answer stays for its grace, then goes.
  ASSERT_TRUE(host::sim_remove_host(root, "game.example"));
  seen = loop_events();
  // The last good answer came at the previous tick. This lookup fails 300 s after it, inside the
  // grace, so the route and the permit must both still be there.
  manual_clock_->advance(std::chrono::seconds(300));
  wait_for_loop_events(seen + 2);
  EXPECT_TRUE(has_route({198, 51, 100, 21}, 32, kPhysicalIndex));
  EXPECT_TRUE(permits({198, 51, 100, 21}));
  seen = loop_events();
  manual_clock_->advance(std::chrono::seconds(300));  // 600 s after the last answer: it expires
  wait_for_loop_events(seen + 2);                     // the tick, then the expiry (or the failed lookup)
  EXPECT_FALSE(has_route({198, 51, 100, 21}, 32, kPhysicalIndex));
  EXPECT_FALSE(permits({198, 51, 100, 21}));

  ASSERT_TRUE(controller().cleanup(*firewall_, true, CleanupMode::SplitTunnelOnly));
}

TEST_F(SplitTunnelControllerTest, AppIdFailuresReportTheFirstNonZeroStatusAndChangeNothing) {
  // Both entries are unusable: the first has no file and the second is a bare name without a
  // folder. The error has to name the first. No driver is installed because the conversion fails
  // before one is needed.
  auto config = config_of(SplitTunnelMode::Include, {R"(C:\Games\missing.exe)", "game.exe"});
  auto applied = controller().apply_config(config, kTunnel, *firewall_, true, false, true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, SplitTunnelError::Kind::AppIdConversion);
  EXPECT_EQ(applied.error().text, R"(C:\Games\missing.exe)");
  EXPECT_EQ(applied.error().code, 2u);
  // The checks from here repeat the state SetUp left, showing that the app ids are converted
  // before the kill switch or the routes are touched.
  EXPECT_TRUE(firewall_->kill_switch_installed());
  EXPECT_TRUE(has_route({0, 0, 0, 0}, 1, kTunnelIndex));
  EXPECT_FALSE(controller().applied());
}

TEST_F(SplitTunnelControllerTest, FailedApplyRollsBackAndPutsTheKillSwitchBack) {
  install_driver();
  host::KernelDriverBehaviour broken;
  broken.start_error = 1275;  // ERROR_DRIVER_BLOCKED
  ASSERT_TRUE(host::write_kernel_driver_behaviour(folder_.path(), "ZorurododiSplitTunnel", broken));
  auto applied =
      controller().apply_config(config_of(SplitTunnelMode::Include, {kGame}), kTunnel, *firewall_, true, false, true);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, SplitTunnelError::Kind::DriverStartFailed);
  // The driver fails after the apply has begun, so these checks show the rollback: kill switch and
  // /1 routes as in SetUp and no bound /0 route on the tunnel. As the rollback itself succeeded,
  // no cleanup is left to do.
  EXPECT_TRUE(firewall_->kill_switch_installed());
  EXPECT_TRUE(has_route({0, 0, 0, 0}, 1, kTunnelIndex));
  EXPECT_FALSE(has_route({0, 0, 0, 0}, 0, kTunnelIndex));
  EXPECT_FALSE(controller().applied());
  EXPECT_FALSE(controller().cleanup_required());
}

TEST_F(SplitTunnelControllerTest, InactiveConfigDeactivatesOnlyWhatWasApplied) {
  install_driver();
  auto config = config_of(SplitTunnelMode::Include, {kGame});
  ASSERT_TRUE(controller().apply_config(config, kTunnel, *firewall_, true, false, true));
  // Switching the same config off and applying it again takes the place of a cleanup call, and it
  // reports success.
  config.enabled = false;
  ASSERT_TRUE(controller().apply_config(config, kTunnel, *firewall_, true, false, true));
  EXPECT_FALSE(controller().applied());
  EXPECT_TRUE(firewall_->kill_switch_installed());
  EXPECT_NE(log_text().find("[SplitTunnel] Deactivating split tunnel"), std::string::npos);
}

TEST_F(SplitTunnelControllerTest, DnsFollowingTheAppsClearsTheTunnelsServersUntilCleanup) {
  install_driver();
  // Asks for the adapter list again on each call, so it shows the servers as they are at that
  // moment.
  auto tunnel_dns = [&] {
    std::vector<platform::IpAddress> out;
    std::uint32_t bytes = 15000;
    const auto adapters =
        ip_helper_->get_adapters_addresses(0, platform::iphlp::kGaaFlagIncludeGateways, bytes).value();
    for (const auto& a : adapters)
      if (a.luid == kTunnel) out = a.dns_servers;
    return out;
  };
  // The Windows DNS client runs in svchost.exe, so once DNS follows the app rules its path needs a
  // file, for the same reason as the two programs in SetUp.
  ASSERT_TRUE(platform_.files->write_file(platform::WinPath(R"(C:\Windows\System32\svchost.exe)"), {}));
  auto config = config_of(SplitTunnelMode::Exclude, {kGame});
  config.dns_mode = ipc::SplitTunnelDnsMode::FollowAppRules;
  auto applied = controller().apply_config(config, kTunnel, *firewall_, true, false, true);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(tunnel_dns().empty());
  ASSERT_TRUE(controller().saved_vpn_dns());
  EXPECT_EQ(controller().saved_vpn_dns()->servers, std::vector<std::string>{"10.255.255.1"});
  EXPECT_EQ(flushes_, 1);
  // The physical adapter's DNS server is reached around the tunnel.
  EXPECT_TRUE(has_route({198, 51, 100, 53}, 32, kPhysicalIndex));

  // Applying the same again neither clears nor flushes again.
  ASSERT_TRUE(controller().apply_config(config, kTunnel, *firewall_, true, false, true));
  EXPECT_EQ(controller().saved_vpn_dns()->servers, std::vector<std::string>{"10.255.255.1"});
  EXPECT_EQ(flushes_, 1);

  ASSERT_TRUE(controller().cleanup(*firewall_, true, CleanupMode::SplitTunnelOnly));
  EXPECT_EQ(tunnel_dns(), (std::vector<platform::IpAddress>{Ipv4Address{10, 255, 255, 1}}));
  EXPECT_FALSE(controller().saved_vpn_dns());
  // One flush when the servers were cleared and one when they were put back.
  EXPECT_EQ(flushes_, 2);
  EXPECT_FALSE(has_route({198, 51, 100, 53}, 32, kPhysicalIndex));
}

TEST_F(SplitTunnelControllerTest, FindNonVpnAdapterFallsBackWhenTheBestRouteIsLinkLocal) {
  const auto& root = folder_.path();
  constexpr std::uint64_t kLinkLocal = 0x0006000003000000;
  ASSERT_TRUE(host::sim_add_interface(root, {kLinkLocal, 9, {}, "Wi-Fi", true, 25, 1500}));
  ASSERT_TRUE(host::sim_add_address(root, kLinkLocal, Ipv4Address{169, 254, 3, 4}, 16));
  ASSERT_TRUE(host::sim_add_route(root, route(kLinkLocal, 9, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 1)));
  auto record = controller().find_non_vpn_adapter(kTunnel);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->vpn_if_index, kTunnelIndex);
  EXPECT_EQ(record->vpn_ipv4, (Ipv4Address{10, 8, 0, 2}));
  ASSERT_TRUE(record->non_vpn_adapter);
  EXPECT_EQ(record->non_vpn_adapter->if_index, kPhysicalIndex);
  EXPECT_EQ(record->non_vpn_adapter->local_ip, (Ipv4Address{192, 168, 1, 20}));
  EXPECT_EQ(record->non_vpn_adapter->gateway, (Ipv4Address{192, 168, 1, 1}));

  // No interface has this LUID, so the conversion to an index fails and the error carries the name
  // of that call.
  auto missing = controller().find_non_vpn_adapter(0x1234);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "ConvertInterfaceLuidToIndex");
}

}  // namespace
}  // namespace vexa::service::vpn_service::split_tunnel
