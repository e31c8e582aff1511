#include <gtest/gtest.h>

#include <map>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "src/stores/live_boost.h"
#include "src/stores/store_migrations.h"

namespace vexa::app {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Stores held in memory, for the readers.
class MemoryStores final : public FrontendStores {
 public:
  std::map<std::string, json::Value, std::less<>> stores;
  std::expected<json::Value, std::string> get(std::string_view store, std::string_view key) override {
    auto it = stores.find(store);
    if (it == stores.end() || !it->second.contains(key)) return std::unexpected("key not found: " + std::string(key));
    return it->second[std::string(key)];
  }
  std::expected<void, std::string> set(std::string_view store, std::string_view key, json::Value value) override {
    stores[std::string(store)][std::string(key)] = std::move(value);
    return {};
  }
  std::expected<std::filesystem::path, std::string> file_path(std::string_view) override { return {}; }
  void deny_save(std::string_view) override {}
  std::expected<std::uint64_t, std::string> watch(std::string_view, std::function<void()>) override { return 1; }
};

TEST(StoreMigrations, CustomProfileKeysAreLowerCasedKeepingTheLowerCaseOrTheFirstVariant) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {R"({"customProfilesByGameId":{"Game.exe":"A","game.exe":"B"}})",
       R"({"customProfilesByGameId":{"game.exe":"B"}})"},
      {R"({"customProfilesByGameId":{"GAME.exe":"A","Game.exe":"C"}})",
       R"({"customProfilesByGameId":{"game.exe":"A"}})"},
      // Lower-cased fully, as the page looks the profiles up: a capital outside ASCII is no exception.
      {R"({"customProfilesByGameId":{"C:\\Spiele\\Über\\Game.EXE":"A"}})",
       R"({"customProfilesByGameId":{"c:\\spiele\\über\\game.exe":"A"}})"},
      {R"({"customProfilesByGameId":{"ÉCLAIR.exe":"A","éclair.exe":"B"}})",
       R"({"customProfilesByGameId":{"éclair.exe":"B"}})"},
      {R"({"customProfilesByGameId":"text"})", R"({"customProfilesByGameId":"text"})"},
      {R"({"other":1})", R"({"other":1})"},
  };
  for (const auto& c : cases) {
    auto state = parse(c.before);
    migrate_custom_profiles(state);
    EXPECT_EQ(json::render(state), c.after) << c.before;
  }
}

TEST(StoreMigrations, GraphOverlaySettingsAreBuiltAndAdjustedInVersionOrder) {
  auto run_all = [](json::Value state) {
    for (const auto& step : store_migrations())
      if (step.store == "graph_overlay") step.apply(state);
    return state;
  };
  const auto fresh = run_all(json::Value::object());
  EXPECT_EQ(fresh["settings"]["minGraphHeightRatio"].get<double>(), 0.05000000074505806);
  EXPECT_EQ(fresh["settings"]["minGraphWidthRatio"].get<double>(), 0.15000000596046448);
  EXPECT_EQ(fresh["settings"]["yAxisDomain"], "auto");
  EXPECT_EQ(fresh["settings"]["maxGraphPoints"], 10);
  EXPECT_EQ(fresh["settings"]["hotkey"], "Ctrl+Shift+R");

  const auto kept = run_all(parse(R"({"settings":{"hotkey":"Alt+G","maxGraphPoints":50}})"));
  EXPECT_EQ(kept["settings"]["hotkey"], "Alt+G");
  EXPECT_EQ(kept["settings"]["maxGraphPoints"], 50);
  EXPECT_EQ(kept["settings"]["yAxis"], "right");

  const auto replaced = run_all(parse(R"({"settings":"broken"})"));
  EXPECT_TRUE(replaced["settings"].is_object());
}

TEST(LiveBoostStore, CustomPresetIsFoundOnlyUnderItsOwnId) {
  MemoryStores stores;
  stores.stores["live_boost"] = parse(R"({"customIsolationPresetsById":{
      "abc":{"id":"abc","processes":[]},
      "other":{"id":"different"},
      "text":"no"},
    "serviceOptimizerProfile":"extreme","backgroundIsolationPreset":null})");
  EXPECT_TRUE(read_live_boost_store_key(stores, "customIsolationPresetsById", "abc").has_value());
  EXPECT_FALSE(read_live_boost_store_key(stores, "customIsolationPresetsById", "ab").has_value());
  EXPECT_FALSE(read_live_boost_store_key(stores, "customIsolationPresetsById", "other").has_value());
  EXPECT_FALSE(read_live_boost_store_key(stores, "customIsolationPresetsById", "text").has_value());
  EXPECT_FALSE(read_live_boost_store_key(stores, "customServiceControlPresetsById", "abc").has_value());

  EXPECT_EQ(live_boost_store_value(stores, "serviceOptimizerProfile"), "extreme");
  EXPECT_FALSE(live_boost_store_value(stores, "backgroundIsolationPreset").has_value());
  EXPECT_EQ(live_boost_store_value(stores, "ServiceOptimizerProfile"),
            std::unexpected(std::string("key not found: ServiceOptimizerProfile")));
}

}  // namespace
}  // namespace vexa::app
