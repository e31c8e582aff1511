#include "src/options/overlay_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include "libs/runtime/log.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/overlay/overlay_items.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using contract::OverlayDataSource;
using contract::OverlayItem;

constexpr std::string_view kCanonical =
    R"([{"id":9584672,"label":"FPS","data_source":"Fps","index":0},{"id":9484672,"label":"CPU %","data_source":"CpuLoad","index":1}])";

class OverlaySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Debug, {}, false, {}});
    auto opened = open_option_database(folder_.path() / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    db_.emplace(*opened);
  }
  void TearDown() override { log::shutdown(); }

  std::string log_text() {
    log::shutdown();  // writes every queued line
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    log::init(log::Config{log_file_, log::OpenMode::Append, log::Level::Debug, {}, false, {}});
    return text.str();
  }
  std::optional<std::string> stored() { return db_->tree.get(kOverlayItemsKey).value(); }
  void store(std::string_view key, std::string_view value) { ASSERT_TRUE(db_->tree.insert(key, value).has_value()); }
  auto read() { return read_overlay_settings(db_->database, db_->tree); }

  TempFolder folder_{"vexa-overlay-settings"};
  std::filesystem::path log_file_ = folder_.path() / "desktop.log";
  std::optional<OptionDatabase> db_;
};

// The overlay draws a line as its label and then the bare value ("144" for frames per second):
// a default line without a label would be a number nobody can place.
TEST(OverlayDefaultItems, EveryDefaultLineIsLabelled) {
  for (const auto& item : default_overlay_items()) EXPECT_FALSE(item.label.empty()) << item.id;
  EXPECT_EQ(default_overlay_items().front().label, "FPS");
}

TEST_F(OverlaySettingsTest, FirstReadStoresTheCanonicalItemsWithoutAWarning) {
  auto got = read();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, default_overlay_items());
  EXPECT_EQ(stored(), std::string(kCanonical));
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);
}

TEST_F(OverlaySettingsTest, StoredEmptyListStaysEmpty) {
  store(kOverlayItemsKey, "[]");
  EXPECT_EQ(read(), std::vector<OverlayItem>{});
  EXPECT_EQ(stored(), "[]");
}

TEST_F(OverlaySettingsTest, MalformedListsAreReplacedWithOneWarning) {
  struct Case {
    std::string_view stored;
    std::string_view reason;
  };
  const Case cases[] = {
      {R"({"id":1})", "malformed overlayItems JSON: invalid type: map, expected a sequence"},
      {"null", "malformed overlayItems JSON: "},
      {"[1]", "malformed overlayItems JSON: "},
      {"not json", "malformed overlayItems JSON: "},
      {R"([{"id":2147483648,"label":"a","data_source":"Fps","index":0}])", "malformed overlayItems JSON: "},
      {R"([{"id":1,"label":"a","data_source":"Fps","index":-1}])", "malformed overlayItems JSON: "},
      {R"([{"id":1,"label":"a","data_source":"Fps","index":1.5}])", "malformed overlayItems JSON: "},
      {R"([{"id":1,"id":2,"label":"a","data_source":"Fps","index":0}])", "malformed overlayItems JSON: "},
      {R"([[1,"a","Fps"]])",
       "malformed overlayItems JSON: invalid length 3, expected struct OverlayItem with 4 elements"},
      {R"([{"id":5,"label":"a","data_source":"Fps","index":0},{"id":5,"label":"b","data_source":"Fps","index":1}])",
       "overlay item IDs must be unique"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store(kOverlayItemsKey, c.stored);
    (void)log_text();
    std::ofstream(log_file_, std::ios::trunc).close();
    auto got = read();
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, default_overlay_items());
    EXPECT_EQ(stored(), std::string(kCanonical));
    const auto text = log_text();
    const auto warn = text.find(std::string("WARN"));
    ASSERT_NE(warn, std::string::npos) << text;
    EXPECT_NE(text.find("replacing overlayItems with canonical defaults: " + std::string(c.reason)), std::string::npos)
        << text;
    EXPECT_EQ(text.find("WARN", warn + 1), std::string::npos) << text;
  }
}

TEST_F(OverlaySettingsTest, ReadNormalisesWithoutWritingBack) {
  // Indices 7, 2, 2 in an object, a four-element array and an object with its keys reordered,
  // white space and an unknown key.
  const std::string stored_text = R"([{"id":1,"label":"a","data_source":"Fps","index":7}, [2,"b","CpuLoad",2] ,)"
                                  R"( {"index":2,"data_source":{"GameLatency":null},"label":"c","id":-3,"x":0}])";
  store(kOverlayItemsKey, stored_text);
  auto got = read();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, (std::vector<OverlayItem>{{2, "b", OverlayDataSource::CpuLoad, 0},
                                            {-3, "c", OverlayDataSource::GameLatency, 1},
                                            {1, "a", OverlayDataSource::Fps, 2}}));
  EXPECT_EQ(stored(), stored_text);
}

TEST_F(OverlaySettingsTest, PersistNormalisesAndRefusesRepeatedIds) {
  store(kOverlayItemsKey, "[]");
  auto refused = persist_overlay_items(
      db_->database, db_->tree,
      {{1, "a", OverlayDataSource::Fps, 0}, {2, "b", OverlayDataSource::Fps, 1}, {1, "c", OverlayDataSource::Fps, 2}});
  EXPECT_EQ(refused, std::unexpected(std::string("overlay item IDs must be unique")));
  EXPECT_EQ(stored(), "[]");

  auto saved =
      persist_overlay_items(db_->database, db_->tree,
                            {{-3, "q\"\n", OverlayDataSource::CoreDirector, 9}, {4, "", OverlayDataSource::Fps, 3}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(stored(), R"([{"id":4,"label":"","data_source":"Fps","index":0},)"
                      R"({"id":-3,"label":"q\"\n","data_source":"CoreDirector","index":1}])");
}

TEST_F(OverlaySettingsTest, DatabaseErrorsAreReportedWithTheirPrefix) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.path() / "vexa.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE \"tree_default\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto got = read();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("failed to read overlayItems: ")) << got.error();
  auto persisted = persist_overlay_items(db_->database, db_->tree, default_overlay_items());
  ASSERT_FALSE(persisted.has_value());
  EXPECT_TRUE(persisted.error().starts_with("failed to transactionally persist overlay items: ")) << persisted.error();
}

TEST_F(OverlaySettingsTest, SetUpStoresTheDefaultItemsAndFillsTheCache) {
  StatisticsOverlay overlay;
  load_overlay_items_at_setup(overlay, db_->database, db_->tree);
  EXPECT_EQ(stored(), std::string(kCanonical));
  // The cache holds them: a later change of the stored text is not read again.
  store(kOverlayItemsKey, "[]");
  EXPECT_EQ(overlay.items(db_->database, db_->tree), default_overlay_items());
  EXPECT_EQ(log_text().find("corrupt"), std::string::npos);
}

TEST_F(OverlaySettingsTest, SetUpWarnsOnceWhenTheItemStorageCannotBeRead) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder_.path() / "vexa.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE \"tree_default\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  StatisticsOverlay overlay;
  load_overlay_items_at_setup(overlay, db_->database, db_->tree);
  const auto text = log_text();
  const std::string warning =
      "WARN [VEXA::overlay::windows] overlay item storage is corrupt; skipped default initialization";
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

TEST_F(OverlaySettingsTest, NumberOptionsNeedExactlyFourBytes) {
  store("overlayX", std::string("\x00\x00\x80\x3F", 4));
  store(kOverlayFontHeightKey, std::string("\xFE\xFF\xFF\xFF", 4));
  store("overlayMonitor", std::string("\x18\x00\x00\x00", 4));
  store(kOverlayBackgroundColorKey, std::string("\x01\x02\x03", 3));
  store(kOverlayFontColorKey, std::string(8, '\x01'));
  EXPECT_EQ(read_stored_float_option(db_->tree, "overlayX"), 1.0f);
  EXPECT_EQ(read_overlay_integer_option(db_->tree), -2);
  EXPECT_EQ(read_unsigned_option(db_->tree, "overlayMonitor"), 24u);
  EXPECT_EQ(read_stored_int_option(db_->tree, kOverlayBackgroundColorKey), std::nullopt);
  EXPECT_EQ(read_stored_int_option(db_->tree, kOverlayFontColorKey), std::nullopt);
  EXPECT_EQ(read_stored_int_option(db_->tree, "overlayY"), std::nullopt);
}

}  // namespace
}  // namespace vexa::app
