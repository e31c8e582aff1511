// The kill switch installed by the service's firewall code, read back by the host's tools in
// their own processes: netsim.exe lays out a physical and a tunnel interface, wfp.exe dumps the
// filters and decides flows.

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/machine.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::vpn_service::firewall {
namespace {

namespace host = platform::host;
using json = nlohmann::json;

// Kept as text because the tools take it on their command lines. The tests turn the tunnel's into
// a number with base 16, where the 0x prefix is accepted.
constexpr std::string_view kPhysical = "0x0006000001000000";
constexpr std::string_view kTunnel = "0x0035000002000000";

class VpnFirewallE2e : public ::testing::Test {
 protected:
  // The root is prepared first, and an interface is added before its addresses, DNS server and
  // route, which name it. The DNS server set here is the one the DNS case below sends its flow to.
  void SetUp() override {
    ASSERT_TRUE(host::prepare_host_root(folder_.path()));
    run_ok(fmt::format("netsim.exe add-interface {} 7 Ethernet", kPhysical));
    run_ok(fmt::format("netsim.exe add-interface {} 50 vexa 5", kTunnel));
    run_ok(fmt::format("netsim.exe add-address {} 192.168.1.20/24", kPhysical));
    run_ok(fmt::format("netsim.exe add-address {} 10.8.0.2/32", kTunnel));
    run_ok(fmt::format("netsim.exe set-dns {} 198.51.100.53", kPhysical));
    run_ok(fmt::format("netsim.exe add-route {} 0.0.0.0/0 192.168.1.1 0", kPhysical));
  }

  // Runs a tool of the build's bin folder against this test's root; its standard output.
  std::string run(const std::string& command, int* status = nullptr) {
    // The line goes through a shell: the quotes keep a root path with spaces in one piece, while
    // the command stays unquoted so that a caller can add a redirection such as 2>&1.
    const std::string line = fmt::format("VEXA_HOST_ROOT='{}' {}/{}", folder_.path().string(), VEXA_BIN_DIR, command);
    FILE* pipe = ::popen(line.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (pipe != nullptr) {
      // Reads until the tool closes its output, so a long dump cannot block the tool on a full
      // pipe before pclose waits for it.
      const std::size_t n = ::fread(buffer, 1, sizeof buffer, pipe);
      if (n == 0) break;
      out.append(buffer, n);
    }
    // pclose gives a wait status, not an exit code. Callers compare it with 0 only, and -1 stands
    // for a tool that was not started.
    const int rc = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != nullptr) *status = rc;
    return out;
  }
  void run_ok(const std::string& command) {
    int status = 0;
    run(command, &status);
    ASSERT_EQ(status, 0) << command;
  }
  json check(std::string_view protocol, std::string_view remote, int port, std::string_view interface) {
    int status = 0;
    const auto out = run(fmt::format("wfp.exe check --layer ale_auth_connect_v4 --protocol {} --remote {} --port {} "
                                     "--interface {}",
                                     protocol, remote, port, interface),
                         &status);
    EXPECT_EQ(status, 0) << out;
    // With exceptions turned off, output that is not JSON gives a discarded value, which the
    // is_object checks of the callers catch.
    return json::parse(out, nullptr, false);
  }
  // Each call opens another engine on the same root and hands it to the firewall, so two calls
  // share the stored filters but no handle. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  VpnFirewall firewall() {
    auto engine = open_wfp_engine(host::make_host_filtering_engine(folder_.path()));
    EXPECT_TRUE(engine);
    return VpnFirewall(std::move(*engine), host::make_host_ip_helper(folder_.path()));
  }

  TempFolder folder_{"vexa-fw-e2e"};
};

TEST_F(VpnFirewallE2e, ToolsSeeTheKillSwitchAndDecideFlowsByIt) {
  {
    auto fw = firewall();
    ASSERT_TRUE(fw.activate_firewall_for_mode(std::stoull(std::string(kTunnel), nullptr, 16), false,
                                              {Ipv4Network{{203, 0, 113, 10}, 32}}, true, false));
  }  // the rules outlive the engine handle
  const json dump = json::parse(run("wfp.exe dump"), nullptr, false);
  ASSERT_TRUE(dump.is_object());
  ASSERT_EQ(dump["sublayers"].size(), 2u);
  for (const auto& s : dump["sublayers"]) EXPECT_EQ(s["weight"], 0xFFFF);
  EXPECT_EQ(dump["filters"].size(), 38u);

  // The weight and sublayer tell which filter decided, so a right decision made by the wrong rule
  // still fails.
  struct Case {
    std::string_view name;
    std::string_view protocol;
    std::string_view remote;
    int port;
    std::string_view interface;
    std::string_view decision;
    int weight;
    std::string_view sublayer;
  };
  // The cases hold views of these two strings, which must therefore live as long as the table.
  const std::string main = platform::guid_text(kMainSublayerKey);
  const std::string dns = platform::guid_text(kDnsSublayerKey);
  // The first two rows send the same flow out of both interfaces: blocked with weight 0 on the
  // physical one, permitted with weight 1 in the tunnel. The last row shows the DNS sublayer
  // blocking the physical interface's resolver even through the tunnel.
  const Case cases[] = {
      {"rule 2", "tcp", "198.51.100.7", 443, kPhysical, "block", 0, main},
      {"rule 7", "tcp", "198.51.100.7", 443, kTunnel, "permit", 1, main},
      {"rule 10", "udp", "203.0.113.10", 51820, kPhysical, "permit", 2, main},
      {"rule 6", "tcp", "192.168.1.5", 80, kTunnel, "block", 6, main},
      {"rule 11", "udp", "255.255.255.255", 67, "auto", "permit", 3, main},
      {"DNS sublayer", "udp", "198.51.100.53", 53, kTunnel, "block", 6, dns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json got = check(c.protocol, c.remote, c.port, c.interface);
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["decision"], c.decision);
    ASSERT_TRUE(got["filter"].is_object());
    EXPECT_EQ(got["filter"]["weight"], c.weight);
    EXPECT_EQ(got["filter"]["sublayer"], c.sublayer);
  }

  {
    auto fw = firewall();
    // Differs from the first activation in the second argument alone, which is true here. A LAN
    // address is then permitted on the physical interface.
    ASSERT_TRUE(fw.activate_firewall_for_mode(std::stoull(std::string(kTunnel), nullptr, 16), true,
                                              {Ipv4Network{{203, 0, 113, 10}, 32}}, true, false));
  }
  const json lan = check("tcp", "192.168.1.5", 80, kPhysical);
  EXPECT_EQ(lan["decision"], "permit");
  EXPECT_EQ(lan["filter"]["weight"], 4);
  // A second activation replaces the filters of the first: 36 remain, not 38 + 36.
  EXPECT_EQ(json::parse(run("wfp.exe dump"), nullptr, false)["filters"].size(), 36u);
}

TEST_F(VpnFirewallE2e, RemovedInterfaceAnswersNotFoundToTheTools) {
  run_ok(fmt::format("netsim.exe remove-interface {}", kTunnel));
  int status = 0;
  // run captures standard output only, so the error text is redirected into it. 1168 is the
  // Windows code for "not found".
  const auto out = run(fmt::format("netsim.exe remove-interface {} 2>&1", kTunnel), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("1168"), std::string::npos);
  const json state = json::parse(run("netsim.exe dump"), nullptr, false);
  ASSERT_EQ(state["interfaces"].size(), 1u);
  // The route left is the physical interface's default route from SetUp.
  EXPECT_EQ(state["routes"].size(), 1u);
}

}  // namespace
}  // namespace vexa::service::vpn_service::firewall
