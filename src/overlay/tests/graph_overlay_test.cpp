/*
 * Tests how the graph overlay collects its series and ties per-game items to running games. Free
 * functions are checked first: pushing values, recording system readings and parsing the stored
 * forms. The fixture then drives one GraphOverlay against in-memory stores, a switchable window
 * flag and a real log file. Tests seed the stores directly, send updates, and compare the series
 * in memory, the stored JSON and the log text. Several tests depend on what earlier updates left
 * in the same object, so the order of their steps matters.
 */
#include "src/overlay/graph_overlay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "src/stores/tests/frontend_stores_support.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using json::Value;

// The metrics are held by position, so the enum's numeric value is the index.
const GraphSeries& metric(const SystemMetrics& m, SystemMetric which) { return m[static_cast<std::size_t>(which)]; }

// Values 0 to 49 fill the series, and pushing 50 drops the 0, leaving 1 to 50. A series of 70
// loses 21 values in a single push, so trimming is not limited to one value per call.
TEST(GraphSeries, APushKeepsTheNewestFiftyValues) {
  GraphSeries full;
  for (int i = 0; i < 50; ++i) push_graph_value(full, i);
  push_graph_value(full, 50);
  ASSERT_EQ(full.size(), 50u);
  EXPECT_EQ(full.front(), 1);
  EXPECT_EQ(full.back(), 50);
  // A longer series read back from the store is cut at its next push.
  GraphSeries long_one(70, 1.0);
  push_graph_value(long_one, 2.0);
  EXPECT_EQ(long_one.size(), 50u);
  EXPECT_EQ(long_one.back(), 2.0);
}

// A missing temperature empties its series, while a missing load leaves the earlier values alone.
// The CPU load is still present in the second update and is pushed again, giving {20, 20}; the GPU
// load has no GPU to come from and stays {40}.
TEST(GraphOverlaySystemValues, MissingReadingsClearTheirSeriesOnly) {
  system::System with;
  with.cpu.current_temperature = 60;
  with.cpu.current_load = 20;
  with.gpus.resize(1);
  with.gpus[0].temperature = 70;
  with.gpus[0].load.core = 40;
  SystemMetrics m;
  record_system_values(m, with);
  system::System without = with;
  without.cpu.current_temperature.reset();
  without.gpus.clear();
  record_system_values(m, without);
  EXPECT_TRUE(metric(m, SystemMetric::CpuTemperature).empty());
  EXPECT_TRUE(metric(m, SystemMetric::GpuTemperature).empty());
  EXPECT_EQ(metric(m, SystemMetric::CpuLoad), (GraphSeries{20, 20}));
  EXPECT_EQ(metric(m, SystemMetric::GpuLoad), (GraphSeries{40}));
  // After the gap the temperature starts afresh with {60} and does not continue the old series.
  record_system_values(m, with);
  EXPECT_EQ(metric(m, SystemMetric::CpuTemperature), (GraphSeries{60}));
}

class GraphOverlayRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Debug, {}, false, {}});
    host_.stores = stores_;
    // The flag is read at each call, so a test can close and reopen the window between updates.
    host_.window_exists = [this] { return window_open_; };
  }
  void TearDown() override { log::shutdown(); }

  // The log is shut down before reading so that its lines are in the file, then reopened in Append
  // mode. Truncate would lose the earlier lines, and later searches in the same test cover
  // everything logged since SetUp.
  std::string log_text() {
    log::shutdown();
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    log::init(log::Config{log_file_, log::OpenMode::Append, log::Level::Debug, {}, false, {}});
    return text.str();
  }
  // Returns a reference into the store, so tests use it both to seed a value and to inspect what
  // was written.
  Value& runtime_key(std::string_view key) {
    return stores_->values[{std::string(kGraphOverlayRuntimeStore), std::string(key)}];
  }
  Value& associations() {
    return stores_->values[{std::string(kGraphOverlayAssociationsStore), std::string(kAssociatedGamesKey)}];
  }
  void set_items(Value items) {
    stores_->values[{std::string(kGraphOverlaySettingsStore), std::string(kGraphOverlayItemsKey)}] = std::move(items);
  }
  int association_writes() const { return stores_->writes_of(kGraphOverlayAssociationsStore, kAssociatedGamesKey); }
  static Value item(std::int32_t id, std::string_view source) {
    // Doubled braces are literal ones in a fmt pattern, so item(1, "Fps") yields
    // {"id":1,"label":"","data_source":"Fps","index":0}.
    return Value::parse(fmt::format(R"({{"id":{},"label":"","data_source":"{}","index":0}})", id, source));
  }

  // Must be declared before the log path, whose initialiser calls folder_.path().
  TempFolder folder_{"vexa-graph-overlay"};
  std::filesystem::path log_file_ = folder_.path() / "desktop.log";
  std::shared_ptr<testing::MemoryStores> stores_ = std::make_shared<testing::MemoryStores>();
  bool window_open_ = true;
  GraphOverlayHost host_;
  GraphOverlay graph_;
};

// The store holds 0 to 69. Pushing 99 makes 71 values, and keeping the newest 50 drops 0 to 20, so
// the series runs from 21 to 99. The unknown key is ignored without a warning.
TEST_F(GraphOverlayRuntime, SystemSeriesLoadOnceFromTheStoreAndAreCutAtTheirNextPush) {
  Value long_series = Value::array();
  for (int i = 0; i < 70; ++i) long_series.push_back(i);
  runtime_key(kSystemMetricsKey) = Value{{"CpuLoad", long_series}, {"Unknown", {1, 2}}};
  system::System update;
  update.cpu.current_load = 99;
  graph_.record_system_metrics(host_, update);
  const GraphSeries load = metric(graph_.system_metrics(), SystemMetric::CpuLoad);
  ASSERT_EQ(load.size(), 50u);
  EXPECT_EQ(load.front(), 21);
  EXPECT_EQ(load.back(), 99);
  // The update sets no frequency, yet that series still gains a value.
  EXPECT_EQ(metric(graph_.system_metrics(), SystemMetric::CpuFrequency).size(), 1u);
  // Published in key order; the store's copy is not read again.
  const Value& written = runtime_key(kSystemMetricsKey);
  // The nine known metrics are written and the key "Unknown" is gone.
  ASSERT_EQ(written.size(), 9u);
  EXPECT_EQ(written.begin().key(), "CpuLoad");
  EXPECT_EQ(written["CpuLoad"].size(), 50u);
  // Emptying the stored copy shows which source is used: a second load would leave a single value,
  // not 50.
  runtime_key(kSystemMetricsKey) = Value::object();
  graph_.record_system_metrics(host_, update);
  EXPECT_EQ(metric(graph_.system_metrics(), SystemMetric::CpuLoad).size(), 50u);
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);
}

TEST_F(GraphOverlayRuntime, StoredFormsAreReadAsWrittenAndAsArrays) {
  // Arrays are matched to metrics by position. Three arrays for nine metrics are accepted and the
  // rest stay empty, but ten are refused.
  auto system = read_system_metrics(Value::parse(R"([[1,2],[3],[]])"));
  ASSERT_TRUE(system) << system.error();
  EXPECT_EQ((*system)[0], (GraphSeries{1, 2}));
  EXPECT_EQ((*system)[1], (GraphSeries{3}));
  EXPECT_TRUE((*system)[8].empty());
  EXPECT_FALSE(read_system_metrics(Value::parse(R"([[],[],[],[],[],[],[],[],[],[]])")));
  EXPECT_FALSE(read_system_metrics(Value::parse(R"({"CpuLoad":["1"]})")));
  // A game can be an object with named series or a pair of arrays, fps first and latency second.
  auto games = read_game_metrics(Value::parse(R"({"a.exe":{"fps":[60,null],"latency":[]},"b.exe":[[1],[2]]})"));
  ASSERT_TRUE(games) << games.error();
  EXPECT_EQ(games->at("a.exe").fps.size(), 2u);
  EXPECT_TRUE(std::isnan(games->at("a.exe").fps.back()));  // a value written as null comes back
  EXPECT_EQ(games->at("b.exe").latency, (GraphSeries{2}));
  // The object form needs both fields, even if one would be empty.
  EXPECT_FALSE(read_game_metrics(Value::parse(R"({"a.exe":{"fps":[]}})")));
  EXPECT_FALSE(read_game_metrics(Value::parse(R"([])")));
}

TEST_F(GraphOverlayRuntime, AnUnreadableGameStoreIsLoggedOnceAndLeavesNoGames) {
  runtime_key(kGameMetricsKey) = Value::parse(R"({"a.exe":{"fps":[60]}})");
  // The flag chooses the series: true records fps, false records latency. The stored 60 is not
  // salvaged from the unreadable entry, so only 61 is there.
  graph_.record_game_metrics(host_, true, {{"a.exe", 61}});
  EXPECT_EQ(graph_.game_metrics().at("a.exe").fps, (GraphSeries{61}));
  graph_.record_game_metrics(host_, false, {{"a.exe", 12}});
  EXPECT_EQ(graph_.game_metrics().at("a.exe").latency, (GraphSeries{12}));
  const std::string text = log_text();
  EXPECT_NE(
      text.find("failed to read graph overlay runtime store key gameMetrics: game a.exe: missing field `latency`"),
      std::string::npos)
      << text;
  // Equal first and last positions mean there is no second WARN, although two updates were
  // recorded.
  EXPECT_EQ(text.find("WARN"), text.rfind("WARN")) << text;
}

// Closing the window stops the writes but not the recording. Loads 1 to 3 stay in memory, and the
// update with 4 writes all four. In the same way, the latency update after reopening also writes
// the fps value recorded while the window was closed.
TEST_F(GraphOverlayRuntime, AClosedWindowRecordsWithoutWritingAndTheNextWriteCarriesEverything) {
  runtime_key(kGameMetricsKey) = Value::object();
  window_open_ = false;
  system::System update;
  for (int i = 1; i <= 3; ++i) {
    update.cpu.current_load = i;
    graph_.record_system_metrics(host_, update);
  }
  graph_.record_game_metrics(host_, true, {{"a.exe", 60}});
  EXPECT_EQ(stores_->writes_of(kGraphOverlayRuntimeStore, kSystemMetricsKey), 0);
  EXPECT_EQ(runtime_key(kGameMetricsKey), Value::object());
  window_open_ = true;
  update.cpu.current_load = 4;
  graph_.record_system_metrics(host_, update);
  graph_.record_game_metrics(host_, false, {{"a.exe", 20}});
  EXPECT_EQ(runtime_key(kSystemMetricsKey)["CpuLoad"], Value::parse("[1.0,2.0,3.0,4.0]"));
  EXPECT_EQ(runtime_key(kGameMetricsKey), Value::parse(R"({"a.exe":{"fps":[60.0],"latency":[20.0]}})"));
}

// "alpha.exe" wins because it sorts first, although "zeta.exe" is passed first. The associations
// are keyed by item id, not by the item's key in the list, and item 4 gets none because CpuLoad is
// not a per-game source.
TEST_F(GraphOverlayRuntime, TheFirstGamesUpdateBindsEveryPerGameItemToTheFirstGame) {
  set_items(
      Value{{"0", item(1, "Fps")}, {"1", item(2, "Fps")}, {"2", item(3, "GameLatency")}, {"3", item(4, "CpuLoad")}});
  graph_.sync_graph_overlay_games(host_, {"zeta.exe", "alpha.exe"});
  EXPECT_EQ(associations(), Value::parse(R"({"1":"alpha.exe","2":"alpha.exe","3":"alpha.exe"})"));
  EXPECT_TRUE(graph_.associations_initialized());
  // Later updates with games running: a new item gets nothing, a valid map is not written again.
  set_items(Value{{"0", item(1, "Fps")}, {"1", item(5, "Fps")}});
  graph_.sync_graph_overlay_games(host_, {"zeta.exe", "alpha.exe", "beta.exe"});
  EXPECT_EQ(association_writes(), 1);
  EXPECT_FALSE(associations().contains("5"));
  // No game: every association goes; the next update with games initialises again.
  graph_.sync_graph_overlay_games(host_, {});
  EXPECT_EQ(associations(), Value::object());
  EXPECT_FALSE(graph_.associations_initialized());
  // The second initialisation reads the items as stored now, so item 5, passed over before, is
  // bound and the removed items 2 and 3 do not return.
  graph_.sync_graph_overlay_games(host_, {"beta.exe"});
  EXPECT_EQ(associations(), Value::parse(R"({"1":"beta.exe","5":"beta.exe"})"));
}

// Item 7 moves from "gone.exe" to "a.exe", the running name that sorts first, while item 8 keeps
// its running game. The series of "gone.exe" is deleted, not handed over, so "a.exe" has no series
// yet. Both associations survive although no stored item has those ids.
TEST_F(GraphOverlayRuntime, AssociationsOfStoppedGamesMoveToTheRunningKeyThatSortsFirst) {
  set_items(Value::object());
  associations() = Value::parse(R"({"7":"gone.exe","8":"b.exe"})");
  graph_.record_game_metrics(host_, true, {{"gone.exe", 30}, {"b.exe", 60}});
  graph_.sync_graph_overlay_games(host_, {"b.exe", "a.exe"});
  EXPECT_EQ(associations(), Value::parse(R"({"7":"a.exe","8":"b.exe"})"));
  EXPECT_EQ(runtime_key(kGameMetricsKey), Value::parse(R"({"b.exe":{"fps":[60.0],"latency":[]}})"));
  EXPECT_EQ(graph_.game_metrics().size(), 1u);
}

TEST_F(GraphOverlayRuntime, ItemsNotYetStoredOrUnreadableAreTriedAgainAtTheNextUpdate) {
  // Items that are absent are a normal early state: no warning, no write, and initialisation stays
  // open for the next update.
  graph_.sync_graph_overlay_games(host_, {"a.exe"});
  EXPECT_FALSE(graph_.associations_initialized());
  EXPECT_EQ(association_writes(), 0);
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);
  // A list key that is not a number is logged as a failure, but it still does not use up the
  // initialisation.
  set_items(Value{{"x", item(1, "Fps")}});
  graph_.sync_graph_overlay_games(host_, {"a.exe"});
  EXPECT_FALSE(graph_.associations_initialized());
  EXPECT_NE(log_text().find("failed to load graph overlay items for initialization: invalid item key x"),
            std::string::npos);
  set_items(Value{{"0", item(1, "Fps")}});
  graph_.sync_graph_overlay_games(host_, {"a.exe"});
  EXPECT_EQ(associations(), Value::parse(R"({"1":"a.exe"})")) << log_text();
}

// The key "seven" is not an item id, so the map is left exactly as stored. Pruning does not depend
// on the map, and the series of "gone.exe" still goes.
TEST_F(GraphOverlayRuntime, AnUnreadableAssociationMapChangesNothingButTheSeriesArePruned) {
  associations() = Value::parse(R"({"seven":"gone.exe"})");
  graph_.record_game_metrics(host_, true, {{"gone.exe", 30}});
  graph_.sync_graph_overlay_games(host_, {"a.exe"});
  EXPECT_EQ(associations(), Value::parse(R"({"seven":"gone.exe"})"));
  EXPECT_TRUE(graph_.game_metrics().empty());
  EXPECT_NE(log_text().find("failed to read graph overlay runtime store key associatedGames: invalid item id seven"),
            std::string::npos);
  // Seeding through the reference still works with writes set to fail. The readable map now needs
  // item 7 moved to "a.exe", which forces the write that fails.
  stores_->fail_set = true;
  associations() = Value::parse(R"({"7":"gone.exe"})");
  graph_.sync_graph_overlay_games(host_, {"a.exe"});
  EXPECT_NE(log_text().find("failed to write graph overlay runtime store key associatedGames: disk full"),
            std::string::npos);
}

}  // namespace
}  // namespace vexa::app
