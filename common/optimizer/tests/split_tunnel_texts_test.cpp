// The split-tunnel path check, display texts, configuration summary and state selectors.

#include "common/optimizer/split_tunnel_texts.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::optimizer {
namespace {

using namespace std::string_view_literals;

TEST(IsAbsoluteDriveFilePath, AcceptsOnlyFilePathsOnADrive) {
  struct Case {
    std::string_view path;
    bool want;
  };
  const Case cases[] = {
      {R"(C:\Games\game.exe)", true},
      {"c:/x", true},
      {R"(z:\a)", true},
      {R"(\\?\C:\Games\game.exe)", true},
      {R"(C:\Games\)", false},
      {"C:/Games/", false},
      {"C:", false},
      {R"(C:\)", false},
      {R"(C:\x)", true},
      {R"(\\server\share\a.exe)", false},
      {R"(relative\a.exe)", false},
      {R"(\\?\C:/x.exe)", false},
      {R"(\\?\C:\)", false},
      {R"(\\?\UNC\server\share\a.exe)", false},
      {R"(1:\a.exe)", false},
      {R"(C|\a.exe)", false},
      {"C:\\a\0b.exe"sv, false},
      {R"(C:a.exe)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(is_absolute_drive_file_path(c.path), c.want);
  }
}

TEST(SplitTunnelTexts, RouteErrorAndModeTexts) {
  using Kind = RouteError::Kind;
  EXPECT_EQ(route_error_text({Kind::InvalidAddress}), "route is not a valid address or CIDR network");
  EXPECT_EQ(route_error_text({Kind::HostBitsSet}), "network has host bits set");
  EXPECT_EQ(route_error_text({Kind::PrefixTooBroad, 4, 8}), "network prefix /4 is broader than /8");
  EXPECT_EQ(route_error_text({Kind::ReservedOverlap}), "network overlaps loopback, multicast, or reserved addresses");
  EXPECT_EQ(split_tunnel_mode_text(ipc::SplitTunnelMode::Exclude), "Exclude");
  EXPECT_EQ(split_tunnel_mode_text(ipc::SplitTunnelMode::Include), "Include");
  EXPECT_EQ(split_tunnel_dns_mode_text(ipc::SplitTunnelDnsMode::VpnOnly), "VpnOnly");
  EXPECT_EQ(split_tunnel_dns_mode_text(ipc::SplitTunnelDnsMode::FollowAppRules), "FollowAppRules");
}

ipc::SplitTunnelAppEntry app(std::string path, bool active) { return {"name", std::move(path), active}; }
ipc::SplitTunnelRouteEntry route(bool active, bool system) {
  return {ipc::RouteType::IpAddress, "10.0.0.1", active, system};
}

TEST(SplitTunnelConfigSummary, CountsAndFingerprint) {
  ipc::SplitTunnelConfig empty;
  EXPECT_EQ(split_tunnel_config_summary(empty),
            "active=false mode=Exclude dns=VpnOnly apps=0/0 routes=0/0 paths=811c9dc5");

  ipc::SplitTunnelConfig config{true,
                                ipc::SplitTunnelMode::Include,
                                ipc::SplitTunnelDnsMode::FollowAppRules,
                                {app(R"(C:\a.exe)", true), app(R"(D:\b.exe)", false)},
                                {route(true, false), route(false, false), route(true, true)}};
  EXPECT_EQ(split_tunnel_config_summary(config),
            "active=true mode=Include dns=FollowAppRules apps=1/2 routes=2/3 paths=d1826aa2");
}

TEST(SplitTunnelConfigSummary, FingerprintOfKnownListsIsFixed) {
  // The closing zero byte and the active byte both count: order, flag and path boundary change it.
  struct Case {
    const char* name;
    std::vector<ipc::SplitTunnelAppEntry> apps;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"none", {}, 0x811c9dc5u},
      {"one_inactive_empty_path", {app("", false)}, 0x117697cdu},
      {"one_active", {app("a", true)}, 0x72baa635u},
      {"leading_zero", {app(R"(C:\g31.exe)", true)}, 0x08e19d36u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_tunnel_paths_fingerprint(c.apps), c.want);
  }
  ipc::SplitTunnelConfig padded;
  padded.apps.push_back(app(R"(C:\g31.exe)", true));
  EXPECT_TRUE(split_tunnel_config_summary(padded).ends_with(" paths=08e19d36"));
  EXPECT_NE(split_tunnel_paths_fingerprint(std::vector{app("ab", true), app("c", true)}),
            split_tunnel_paths_fingerprint(std::vector{app("a", true), app("bc", true)}));
  EXPECT_NE(split_tunnel_paths_fingerprint(std::vector{app("a", true)}),
            split_tunnel_paths_fingerprint(std::vector{app("a", false)}));
}

TEST(SingleActiveAppPath, OnlyOneActiveAppOfAnEnabledConfiguration) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<bool> active;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"second_of_three", true, {false, true, false}, "path1"}, {"two_active", true, {true, false, true}, std::nullopt},
      {"none_active", true, {false, false}, std::nullopt},      {"no_apps", true, {}, std::nullopt},
      {"disabled", false, {false, true}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::SplitTunnelConfig config;
    config.enabled = c.enabled;
    for (std::size_t i = 0; i < c.active.size(); ++i)
      config.apps.push_back(app("path" + std::to_string(i), c.active[i]));
    EXPECT_EQ(single_active_app_path(config), c.want);
  }
}

TEST(ActiveNonSystemRoutes, KeepsActiveUserRoutesInOrder) {
  const std::vector routes{route(true, false), route(true, true), route(false, false), route(true, false)};
  const auto kept = active_non_system_routes(routes);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], &routes[0]);
  EXPECT_EQ(kept[1], &routes[3]);
  EXPECT_TRUE(active_non_system_routes({}).empty());
}

TEST(StartsWithSomeParen, FoldsLettersOnly) {
  struct Case {
    std::string_view text;
    std::size_t position;
    bool want;
  };
  const Case cases[] = {
      {"key: Some([1, 2])", 5, true},
      {"key: SOME([1])", 5, true},
      {"key: some([1])", 5, true},
      {"key: Some[1]", 5, false},
      {"key: Some", 5, false},
      {"xSome(", 1, true},
      {"Some", 0, false},
      {"Some(", 6, false},
      {"key: [1, 2]", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.position));
    EXPECT_EQ(starts_with_some_paren(c.text, c.position), c.want);
  }
}

TEST(BoostSnapshotSizeError, NamesCountAndLimit) {
  EXPECT_EQ(boost_snapshot_size_error_text(65), "received BoostSnapshot with 65 games (limit 64)");
}

}  // namespace
}  // namespace vexa::optimizer
