// The VPN host's lines that a local client can provoke once per request: split-tunnel updates
// share one limit per minute, and an update without a tunnel (nothing to restore) writes no
// route line at INFO.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/request_log.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/route_manager.h"

namespace vexa::service::vpn_service {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  (void)log::flush_sync();
  log::shutdown();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A flood of updates, each with its two lines as the host writes them, all within one minute and
// then one more update a minute later.
TEST(SplitTunnelUpdateLog, AFloodWritesTheWindowsLinesThenOneSummary) {
  platform::host::testing::TempRoot root;
  const auto file = root.path() / "service.log";
  log::init({.file = file, .max_level = log::Level::Info});
  auto clock = std::make_shared<runtime::ManualClock>();
  auto lines = host::make_split_tunnel_update_log(clock);
  for (int request = 0; request < 500; ++request) {
    lines->info("vpn", "UpdateSplitTunnel request {}: applying", request);
    lines->info("vpn", "UpdateSplitTunnel request {}: applied", request);
    clock->advance(100ms);  // 50 s in all
  }
  clock->advance(15s);
  lines->info("vpn", "UpdateSplitTunnel request {}: applying", 500);

  const auto written = lines_of(file);
  ASSERT_EQ(written.size(), host::kSplitTunnelUpdateLogLinesPerWindow + 2) << written.size();
  for (std::uint32_t i = 0; i < host::kSplitTunnelUpdateLogLinesPerWindow; ++i)
    EXPECT_NE(written[i].find("request " + std::to_string(i / 2) + ": "), std::string::npos) << written[i];
  const auto summary = "suppressed " + std::to_string(1000 - host::kSplitTunnelUpdateLogLinesPerWindow) +
                       " split-tunnel update log lines (at most " +
                       std::to_string(host::kSplitTunnelUpdateLogLinesPerWindow) + " per 60s)";
  EXPECT_NE(written[host::kSplitTunnelUpdateLogLinesPerWindow].find(summary), std::string::npos)
      << written[host::kSplitTunnelUpdateLogLinesPerWindow];
  EXPECT_NE(written.back().find("request 500: applying"), std::string::npos) << written.back();
}

// Every update of a host without a tunnel restores routes with nothing to restore: that is no
// line at INFO (it stays at DEBUG).
TEST(SplitTunnelUpdateLog, RestoringNoRoutesIsNotAnInfoLine) {
  struct Case {
    log::Level level;
    bool logged;
  };
  for (const auto& [level, logged] : {Case{log::Level::Info, false}, Case{log::Level::Debug, true}}) {
    platform::host::testing::TempRoot root;
    const auto file = root.path() / "service.log";
    log::init({.file = file, .max_level = level});
    split_tunnel::RouteManager routes(platform::host::make_host_ip_helper(root.path()));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(routes.restore_routes().has_value());
    std::size_t found = 0;
    for (const auto& line : lines_of(file)) found += line.find("restore_routes: attempting") != std::string::npos;
    EXPECT_EQ(found, logged ? 3u : 0u) << static_cast<int>(level);
  }
}

}  // namespace
}  // namespace vexa::service::vpn_service
