// The pipe client's pure parts: the restart schedule, the mismatch banner and the three
// live-boost requests built from the front-end store.
#include <gtest/gtest.h>

#include <map>

#include "src/pipe_handler/live_boost_settings.h"
#include "src/pipe_handler/pipe_client.h"

namespace vexa::app::pipe_handler {
namespace {

using ipc::BackgroundIsolationPreset;
using ipc::ServiceControlMode;

// The store "live_boost" as a map of keys to JSON values.
class FakeStores final : public FrontendStores {
 public:
  explicit FakeStores(json::Value live_boost) : live_boost_(std::move(live_boost)) {}
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    if (store != "live_boost" || !live_boost_.contains(key))
      return std::unexpected("key not found: " + std::string(key));
    return live_boost_[std::string(key)];
  }
  std::expected<void, std::string> set(std::string_view, std::string_view, json::Value) override { return {}; }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override {
    return std::filesystem::path();
  }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 0; }

 private:
  json::Value live_boost_;
};

json::Value open_gate(json::Value extra) {
  json::Value v = {{"enabled", true}, {"hasCompletedSetup", true}};
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

TEST(PipeClientBackoff, DoublesFromOneSecondAndStaysAtSixtyFromTheSeventhFailure) {
  const std::pair<std::uint32_t, std::uint32_t> kSchedule[] = {
      {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}, {7, 60}, {8, 60}, {4'294'967'295u, 60}};
  for (auto [failures, seconds] : kSchedule) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(backoff_seconds(failures), seconds);
  }
}

TEST(PipeClientMismatch, BannerNamesBothSidesInBoldRed) {
  const MismatchTexts m{"1.2.3", "aa", "bb", "", "", ""};
  EXPECT_EQ(mismatch_banner(m),
            "\n\x1b[1;31m=== VEXA IPC SIGNATURE MISMATCH ===\nLocal  pkg=1.2.3 client_sig=aa server_sig=bb\n"
            "Remote pkg= client_sig= server_sig=\nThe desktop program and the service were built from different IPC "
            "schemas. Exiting without restart or backoff.\x1b[0m\n\n");
}

TEST(LiveBoostSettings, ServiceControlModeFollowsTheGateAndTheProfile) {
  struct Case {
    const char* name;
    json::Value store;
    ServiceControlMode mode;
    std::vector<std::string> services;
  };
  const json::Value presets = {{"p1", {{"id", "p1"}, {"services", {"a", "b"}}}},
                               {"empty", {{"id", "empty"}, {"services", json::Value::array()}}},
                               {"mixed", {{"id", "mixed"}, {"services", {"a", 1}}}},
                               {"other", {{"id", "p1"}, {"services", {"a"}}}}};
  const Case kCases[] = {
      {"setup missing", {{"enabled", true}}, ServiceControlMode::Disabled, {}},
      {"enabled as text", {{"enabled", "true"}, {"hasCompletedSetup", true}}, ServiceControlMode::Disabled, {}},
      {"profile missing", open_gate(json::Value::object()), ServiceControlMode::Recommended, {}},
      {"empty profile", open_gate({{"serviceOptimizerProfile", ""}}), ServiceControlMode::Recommended, {}},
      {"capitalised", open_gate({{"serviceOptimizerProfile", "Recommended"}}), ServiceControlMode::Disabled, {}},
      {"maximum", open_gate({{"serviceOptimizerProfile", "maximum"}}), ServiceControlMode::Maximum, {}},
      {"prefix alone", open_gate({{"serviceOptimizerProfile", "custom:"}}), ServiceControlMode::Disabled, {}},
      {"custom",
       open_gate({{"serviceOptimizerProfile", "custom:p1"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Custom,
       {"a", "b"}},
      {"custom empty",
       open_gate({{"serviceOptimizerProfile", "custom:empty"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Custom,
       {}},
      {"custom with a number",
       open_gate({{"serviceOptimizerProfile", "custom:mixed"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Disabled,
       {}},
      {"id member differs",
       open_gate({{"serviceOptimizerProfile", "custom:other"}, {"customServiceControlPresetsById", presets}}),
       ServiceControlMode::Disabled,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeStores stores(c.store);
    const auto got = build_service_control_config(stores);
    EXPECT_EQ(got.mode, c.mode);
    EXPECT_EQ(got.custom_services, c.services);
  }
}

TEST(LiveBoostSettings, CustomIsolationPresetReadsItsOptionalListsStrictly) {
  const auto with = [](json::Value preset) {
    preset["id"] = "p";
    return open_gate({{"backgroundIsolationPreset", "custom:p"}, {"customIsolationPresetsById", {{"p", preset}}}});
  };
  struct Case {
    const char* name;
    json::Value store;
    BackgroundIsolationPreset preset;
    std::vector<std::uint32_t> anchors;
  };
  const Case kCases[] = {
      {"preset missing", open_gate(json::Value::object()), BackgroundIsolationPreset::Disabled, {}},
      {"creator", open_gate({{"backgroundIsolationPreset", "creator"}}), BackgroundIsolationPreset::Creator, {}},
      {"anchors null, no exclusions",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", nullptr}}),
       BackgroundIsolationPreset::Custom,
       {}},
      {"exclusions null",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"excludedProcesses", nullptr}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"anchor 4.0",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {4.0}}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"negative anchor",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {-1}}}),
       BackgroundIsolationPreset::Disabled,
       {}},
      {"anchors at both ends",
       with({{"processes", {"x"}}, {"services", json::Value::array()}, {"cpuCoreAnchors", {0, 4294967295u}}}),
       BackgroundIsolationPreset::Custom,
       {0, 4294967295u}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeStores stores(c.store);
    const auto got = build_background_isolation_config(stores);
    EXPECT_EQ(got.preset, c.preset);
    EXPECT_EQ(got.cpu_core_anchors, c.anchors);
  }
}

TEST(LiveBoostSettings, OversizedCustomListFallsBackToTheClosedGate) {
  json::Value services = json::Value::array();
  for (int i = 0; i < 1100; ++i) services.push_back(std::string(1000, 'a'));
  FakeStores stores(
      open_gate({{"serviceOptimizerProfile", "custom:big"},
                 {"customServiceControlPresetsById", {{"big", {{"id", "big"}, {"services", services}}}}}}));
  const auto got = build_service_control_config(stores);
  EXPECT_EQ(got.mode, ServiceControlMode::Disabled);
  EXPECT_TRUE(got.custom_services.empty());
}

TEST(LiveBoostSettings, TrackedKeysAreSortedCappedAndIndependentOfTheGate) {
  json::Value profiles = json::Value::object();
  for (int i = 1500; i > 0; --i) profiles[fmt::format("game{:04}", i)] = {{"arbitraryProcess", true}};
  profiles["Game"] = {{"arbitraryProcess", true}};
  profiles["text"] = {{"arbitraryProcess", "true"}};
  FakeStores stores(json::Value{{"customProfilesByGameId", profiles}});
  const auto got = build_tracked_process_keys(stores).keys;
  ASSERT_EQ(got.size(), kMaxTrackedKeys);
  EXPECT_EQ(got.front(), "Game");
  EXPECT_EQ(got[1], "game0001");
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

  FakeStores long_key(json::Value{{"customProfilesByGameId", {{std::string(261, 'k'), {{"arbitraryProcess", true}}}}}});
  EXPECT_TRUE(build_tracked_process_keys(long_key).keys.empty());
}

}  // namespace
}  // namespace vexa::app::pipe_handler
