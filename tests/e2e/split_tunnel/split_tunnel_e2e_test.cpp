// The split tunnel applied by the service's controller code, read back by the host's tools in their
// own processes: netsim.exe lays out a physical and a tunnel interface, tcptable.exe adds
// connections and lists the resets, wfp.exe decides the application's flows, sc.exe queries the
// callout driver's service.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_resolver.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tcp_table.h"
#include "libs/platform/platform.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

namespace host = platform::host;
using json = nlohmann::json;

// The same value that SetUp passes to netsim.exe as the tunnel interface, so the two must change
// together.
constexpr std::uint64_t kTunnel = 0x0035000002000000;
// SetUp creates this as an empty file; the test then uses the identical string in the
// configuration and in the wfp.exe query, so both refer to one path.
constexpr std::string_view kGame = R"(C:\Games\game.exe)";

// Joins the in-process controller and the separate tool processes through one temporary folder:
// the host objects are built on its path and each tool gets it as VEXA_HOST_ROOT.
class SplitTunnelE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host::prepare_host_root(folder_.path()));
    run_ok("netsim.exe add-interface 0x0006000001000000 7 Ethernet");
    run_ok("netsim.exe add-interface 0x0035000002000000 50 vexa 5");
    run_ok("netsim.exe add-address 0x0006000001000000 192.168.1.20/24");
    run_ok("netsim.exe add-address 0x0035000002000000 10.8.0.2/32");
    run_ok("netsim.exe set-gateways 0x0006000001000000 192.168.1.1");
    run_ok("netsim.exe add-route 0x0006000001000000 0.0.0.0/0 192.168.1.1 25");
    run_ok("netsim.exe add-route 0x0035000002000000 0.0.0.0/1 0.0.0.0 5");
    run_ok("netsim.exe add-route 0x0035000002000000 128.0.0.0/1 0.0.0.0 5");
    run_ok("tcptable.exe add 5 192.168.1.20 50001 198.51.100.7 443 0");
    run_ok("tcptable.exe add 5 192.168.1.20 50002 192.168.1.50 445 0");

    platform_ = host::make_platform(folder_.path());
    ASSERT_TRUE(platform_.files->create_directories(platform::WinPath(R"(C:\Games)")));
    ASSERT_TRUE(platform_.files->write_file(platform::WinPath(kGame), {}));
    // The driver image is written to this folder, so it is created before the install.
    ASSERT_TRUE(platform_.files->create_directories(platform::WinPath(R"(C:\Windows\System32\drivers)")));
    ASSERT_TRUE(
        utilities::install_split_tunnel_driver(*platform_.service_manager, *platform_.environment, *platform_.files));
  }
  // Runs after the test body's locals, the controller among them, are gone, and before the
  // fixture's members are destroyed.
  void TearDown() override { runtime_.shutdown(); }

  // Returns standard output only, unless the command redirects its errors. The status is what
  // pclose gives, not a plain exit code: 0 means a clean exit with 0, an exit code of 1 arrives as
  // 256, and -1 means that no pipe was opened.
  std::string run(const std::string& command, int* status = nullptr) {
    // The variable is set for this one command. The shell parses the rest of the line, so an
    // argument with backslashes, such as kGame, needs its own single quotes.
    const std::string line = fmt::format("VEXA_HOST_ROOT='{}' {}/{}", folder_.path().string(), VEXA_BIN_DIR, command);
    FILE* pipe = ::popen(line.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (pipe != nullptr) {
      const std::size_t n = ::fread(buffer, 1, sizeof buffer, pipe);
      if (n == 0) break;
      out.append(buffer, n);
    }
    const int rc = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != nullptr) *status = rc;
    return out;
  }
  // Merges standard error into the output so that a failure message shows what the tool complained
  // about.
  void run_ok(const std::string& command) {
    int status = 0;
    const auto out = run(command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << ": " << out;
  }

  // The hostname part gets the same filtering engine and IP helper as the controller itself, so
  // both act on one state.
  SplitTunnelController controller() {
    SplitTunnelEnvironment env;
    env.filtering = filtering_;
    env.ip_helper = ip_helper_;
    env.files = platform_.files;
    env.processes = platform_.processes;
    // Nothing here creates "no-proc", so connection rows have no readable owner; the reset
    // expectations in the test depend on this.
    env.tcp_table = std::make_shared<host::HostTcpTable>(folder_.path(), folder_.path() / "no-proc");
    env.environment = platform_.environment;
    env.services = platform_.service_manager;
    env.flush_dns_cache = []() -> std::expected<void, std::string> { return {}; };
    env.blocking_clock = system_blocking_clock();
    env.hostnames.resolver = host::make_host_resolver(folder_.path());
    env.hostnames.ip_helper = ip_helper_;
    env.hostnames.filtering = filtering_;
    env.hostnames.clock = runtime::steady_clock();
    env.hostnames.executor = runtime_.executor();
    // A plain pointer into the fixture's runtime, so the controller must not outlive the fixture.
    env.hostnames.blocking = &runtime_.blocking_pool();
    return SplitTunnelController(std::move(env));
  }

  // Declared first because the initializers of filtering_ and ip_helper_ read its path; being
  // first, it is also destroyed last.
  TempFolder folder_{"vexa-st-e2e"};
  platform::Platform platform_;
  std::shared_ptr<platform::FilteringEngine> filtering_ = host::make_host_filtering_engine(folder_.path());
  std::shared_ptr<platform::IpHelper> ip_helper_ = host::make_host_ip_helper(folder_.path());
  runtime::Runtime runtime_{{.name = "st-e2e", .worker_threads = 2}};
};

TEST_F(SplitTunnelE2e, ToolsSeeTheRedirectTheDriverAndTheResets) {
  auto engine = firewall::open_wfp_engine(filtering_);
  ASSERT_TRUE(engine);
  firewall::VpnFirewall firewall(std::move(*engine), ip_helper_);
  ASSERT_TRUE(
      firewall.activate_firewall_for_mode(kTunnel, true, {firewall::Ipv4Network{{203, 0, 113, 10}, 32}}, true, false));
  auto st = controller();
  ipc::SplitTunnelConfig config;
  config.enabled = true;
  config.mode = ipc::SplitTunnelMode::Include;
  config.apps.push_back({"game", std::string(kGame), true});
  auto applied = st.apply_config(config, kTunnel, firewall, true, true, true);
  ASSERT_TRUE(applied) << applied.error().message();

  int status = 0;
  // With exceptions turned off, malformed output gives a discarded value instead of throwing, so
  // the status check below can report a failed tool first.
  const auto decided = json::parse(run(fmt::format("wfp.exe check --layer ale_connect_redirect_v4 --app '{}' "
                                                   "--protocol tcp --remote 198.51.100.7 --port 443",
                                                   kGame),
                                       &status),
                                   nullptr, false);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(decided["decision"], "callout");
  EXPECT_EQ(decided["filter"]["callout"], "{B53C4ADE-7A35-4A63-B690-D96BD4262303}");
  EXPECT_EQ(decided["filter"]["provider_context"], "{9DCD5EC9-56A2-42D3-A18A-52A799A1D462}");

  const auto query = run("sc.exe query ZorurododiSplitTunnel");
  EXPECT_NE(query.find("KERNEL_DRIVER"), std::string::npos) << query;
  EXPECT_NE(query.find("RUNNING"), std::string::npos) << query;

  // Include mode's first apply resets the listed application's connections only: the table's
  // rows have no readable owner, so none is reset.
  EXPECT_EQ(run("tcptable.exe resets"), "");
  ASSERT_TRUE(st.cleanup(firewall, true, CleanupMode::SplitTunnelOnly));
  // The same query showed RUNNING after the apply, so this ties the driver's stop to the cleanup.
  EXPECT_NE(run("sc.exe query ZorurododiSplitTunnel").find("STOPPED"), std::string::npos);

  // Exclude mode resets every other connection, sparing the local one with local network access.
  config.mode = ipc::SplitTunnelMode::Exclude;
  // The game is still listed, but a row without a readable owner cannot be matched to it and so
  // counts as another application's connection.
  ASSERT_TRUE(st.apply_config(config, kTunnel, firewall, true, true, true));
  const auto resets = run("tcptable.exe resets");
  EXPECT_NE(resets.find("\"remote\":\"198.51.100.7\""), std::string::npos) << resets;
  // Searched without the quotes used above, so the local address may not appear anywhere in the
  // output.
  EXPECT_EQ(resets.find("192.168.1.50"), std::string::npos) << resets;
  ASSERT_TRUE(st.cleanup(firewall, true, CleanupMode::SplitTunnelOnly));
}

}  // namespace
}  // namespace vexa::service::vpn_service::split_tunnel
