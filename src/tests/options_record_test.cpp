/*
 * Builds the full options record from a real database file and compares it with the samples of the
 * front-end's fixture. Raw values are seeded under their option keys, the record is built and
 * rendered, and the text is parsed again before members are compared. Reading is not free of side
 * effects: a first read stores the canonical overlay items, and an old list of split tunnel apps
 * is written back cleaned, so some tests look at the stored text as well. The last tests call the
 * JSON readers of the record's parts without a database.
 */
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "src/contract/options_record.h"
#include "src/options/option_database.h"
#include "src/options/options_record.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

// The contract fixture the front-end's types are checked against: [empty database, every form, ...].
json::Value fixture_samples() {
  // Lexically: the test data folder need not exist.
  const auto repo = std::filesystem::path(VEXA_TEST_DATA_DIR).parent_path().parent_path().parent_path();
  std::ifstream in(repo / "frontend/src/contract/fixtures/received/options.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  // A fixture that does not parse gives an empty array, so the size check in each caller stops the
  // test before it indexes a sample.
  return parsed ? *parsed : json::Value::array();
}

// Lowest byte first, the form in which the record's 32-bit options are stored: 0xFFFFFFFE becomes
// FE FF FF FF. The text `7` is not such a value, as a case further down shows.
std::string u32_bytes(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

class OptionsRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_option_database(folder_ / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<OptionDatabase>(*opened);
  }
  // Seeding a key a second time replaces its value, which the test of the cleaned app list relies
  // on.
  void seed(const std::vector<std::pair<std::string, std::string>>& options) {
    for (const auto& [k, v] : options) ASSERT_TRUE(db_->tree.insert(k, v).has_value());
  }
  // The record as load_options writes it, parsed back (member order is kept and compared).
  json::Value record() {
    // A failed build is reported but does not end the test here. An empty object is parsed in its
    // place, so the result is never dereferenced while it holds an error.
    auto built = build_options_record(*db_);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    auto parsed = json::parse(built ? contract::render_options_record(*built) : "{}");
    EXPECT_TRUE(parsed.has_value());
    return *parsed;
  }

  // Declared before the database so that it is destroyed after it: members go in reverse order,
  // and this fixture's hold on the database ends before the folder object does.
  TempFolder folder_{"vexa-options-record"};
  std::shared_ptr<OptionDatabase> db_;
};

// The canonical overlay items that a first read stores.
constexpr std::string_view kCanonicalOverlayItems =
    R"([{"id":9584672,"label":"FPS","data_source":"Fps","index":0},{"id":9484672,"label":"CPU %","data_source":"CpuLoad","index":1}])";

TEST_F(OptionsRecordTest, EmptyDatabaseGivesTheFixturesDefaultsInOrder) {
  const auto samples = fixture_samples();
  ASSERT_GE(samples.size(), 2u);
  const auto got = record();
  // Catches a member added to the record without raising the constant, or the reverse.
  EXPECT_EQ(got.size(), contract::kOptionsRecordMembers);
  // The defaults record has no items; a fresh store gets the canonical ones on its first read.
  auto want = samples[0];
  // Only this member departs from the defaults sample, because the build has just stored the
  // canonical items in the empty database.
  want["overlayItems"] = *json::parse(kCanonicalOverlayItems);
  EXPECT_EQ(got, want) << got.dump();
  // The stored text has to match the canonical one exactly, so that a later read finds these items
  // instead of making them again.
  EXPECT_EQ(db_->tree.get("overlayItems").value(), std::string(kCanonicalOverlayItems));
  auto built = build_options_record(*db_);
  ASSERT_TRUE(built.has_value());
  const auto text = contract::render_options_record(*built);
  // Looks at the raw text, because the parsed comparison above says nothing about spelling. Whole
  // floats keep their `.0`, and the colours are unsigned: 4294967295 must not turn into -1.
  EXPECT_NE(text.find(R"("captureTime":20.0,"captureDelay":0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("overlayBackgroundColor":2097152000,"overlayFontColor":4294967295,)"), std::string::npos);
}

TEST_F(OptionsRecordTest, EveryStoredFormReadsBackAsTheFixtureWritesIt) {
  // The stored forms differ by option: one byte for a switch, four bytes for a number such as the
  // font height, decimal text for times and JSON for lists. A zero byte needs the string
  // constructor with a length, since a plain literal would end before it. Some lists mix object
  // and array elements or carry extra keys.
  seed({
      {"windowsStartup", "\x01"},
      {"language", "English"},
      {"gpuDeviceName", "GPU 0"},
      {"trayIcon", std::string("\x00", 1)},
      {"selectedBranch", "beta"},
      {"captureTime", "2.5"},
      {"captureDelay", "+0.1"},
      {"lastOptimized", "-5"},
      {"appliedHealthChecks", R"( ["disk","memory"] )"},
      {"serviceState", R"({"applicationAndSystemSupport":"OPTIMIZED","multiMediaAndUserExperience":false,)"
                       R"("networkAndConnectivity":"Default","securityAndMaintenance":true,)"
                       R"("systemAndDeviceManagement":"skip","later":1})"},
      {"overlayItems", R"([{"id":-1,"label":"FPS","data_source":{"Fps":null},"index":0,"pinned":true},)"
                       R"([2,"CPU","CpuLoad",1]])"},
      {"overlayFontHeight", u32_bytes(0xFFFFFFFE)},
      {"selectedVpnServer", u32_bytes(7)},
      {"automaticSelectedVpnServer", "7"},
      {"favoritedVpnServers", R"(["fra","nyc"])"},
      {"splitTunnelEnabled", "\x01"},
      {"splitTunnelMode", "\u3000include\u00a0\n"},
      {"splitTunnelDnsMode", "followAppRules"},
      {"splitTunnelApps", R"([{"name":"game.exe","full_path":"C:\\Games\\game.exe","active":true,"icon":null},)"
                          R"(["chat.exe","C:\\Chat\\chat.exe",false,"icon.png",null,0,"Chat"]])"},
      {"splitTunnelRoutes", R"([{"route_type":"IP","name":"10.0.0.1","active":true},)"
                            R"({"route_type":{"Network":null},"name":"192.168.0.0/16","active":false,"system":true}])"},
      {"backgroundImagePath", R"(C:\Users\me\bg.png)"},
  });
  const auto samples = fixture_samples();
  ASSERT_GE(samples.size(), 2u);
  EXPECT_EQ(record(), samples[1]) << record().dump();
}

// One member from one stored value; every other member keeps its default.
TEST_F(OptionsRecordTest, UnreadableValuesGiveTheDefault) {
  // `member_json` is JSON and not plain text, so a string needs its quotes and a missing value is
  // written as `null`.
  struct Case {
    std::string key;
    std::string stored;
    std::string member_json;  // the member's value in the record
  };
  // Not each row falls back. `1e3` reads as 1000.0 and `+7` as 7, while a leading space spoils
  // `3`. `inf` does not give the default of 20.0 but null, as JSON has no infinity.
  // 9223372036854775808 is one past the largest signed 64-bit number, yet its negative still fits.
  // One bad element discards a whole list, and one bad or missing choice resets all five service
  // states.
  const Case cases[] = {
      {"captureTime", "abc", "20.0"},
      {"captureTime", "", "20.0"},
      {"captureTime", " 3", "20.0"},
      {"captureTime", "1e3", "1000.0"},
      {"captureTime", "inf", "null"},
      {"captureTime", "0.3", "0.3"},
      {"lastOptimized", "", "null"},
      {"lastOptimized", "+7", "7"},
      {"lastOptimized", "7.0", "null"},
      {"lastOptimized", "9223372036854775808", "null"},
      {"lastOptimized", "-9223372036854775808", "-9223372036854775808"},
      {"appliedHealthChecks", R"(["a"] x)", "[]"},
      {"appliedHealthChecks", R"(["a",1])", "[]"},
      {"serviceState",
       R"({"applicationAndSystemSupport":"skip","multiMediaAndUserExperience":"skip",)"
       R"("networkAndConnectivity":"skip","systemAndDeviceManagement":"skip"})",
       R"({"applicationAndSystemSupport":"skip","multiMediaAndUserExperience":"skip","networkAndConnectivity":"skip","securityAndMaintenance":"skip","systemAndDeviceManagement":"skip"})"},
      {"serviceState", R"(["optimized","default","skip","skip",1])",
       R"({"applicationAndSystemSupport":"skip","multiMediaAndUserExperience":"skip","networkAndConnectivity":"skip","securityAndMaintenance":"skip","systemAndDeviceManagement":"skip"})"},
      {"serviceState", R"(["optimized","default","skip","skip","OPTIMIZED"])",
       R"({"applicationAndSystemSupport":"optimized","multiMediaAndUserExperience":"default","networkAndConnectivity":"skip","securityAndMaintenance":"skip","systemAndDeviceManagement":"optimized"})"},
      {"selectedVpnServer", "7", "null"},
      {"vpnEndpointPort", std::string("\x01\x00", 2), "443"},
      {"trayIcon", "", "false"},
      {"trayIcon", std::string("\x00\x01", 2), "true"},
      {"language", "\xFF", R"("Use system language")"},
      {"storageDeviceName", "", R"("")"},
      {"splitTunnelMode", "Includes", R"("Exclude")"},
      {"splitTunnelApps", R"([{"name":"a","full_path":"b"}])", "[]"},
      {"splitTunnelApps", R"([{"name":"a","full_path":"b","active":true,"install_date":-1}])", "[]"},
      {"splitTunnelRoutes", R"([{"route_type":"ip","name":"a","active":true}])", "[]"},
      {"splitTunnelRoutes", R"([{"route_type":"Hostname","name":"a","active":true}] x)", "[]"},
      {"overlayItems", R"([{"id":2147483648,"label":"a","data_source":"Fps","index":0}])",
       std::string(kCanonicalOverlayItems)},
      {"overlayItems", R"([{"id":1,"label":"a","data_source":{"Fps":{}},"index":0}])",
       std::string(kCanonicalOverlayItems)},
      {"overlayItems", "not json", std::string(kCanonicalOverlayItems)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.stored);
    // A failed insert stops the test, because the build would otherwise see the default and could
    // pass a row for the wrong reason.
    ASSERT_TRUE(db_->tree.insert(c.key, c.stored).has_value());
    auto got = record();
    auto want = json::parse(c.member_json);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(got[c.key], *want) << got[c.key].dump();
    // Takes the key out again so that the next row starts from the defaults; several rows in a row
    // use the same key.
    ASSERT_TRUE(db_->tree.remove(c.key).has_value());
  }
}

TEST_F(OptionsRecordTest, LegacySplitTunnelAppsAreWrittenBackCleanedOnce) {
  // `pinned` is not a member of an app any more than `later` is one of the service state. Its
  // presence is what makes the stored list differ from the cleaned one.
  const std::string legacy = R"([{"name":"a.exe","full_path":"C:\\a.exe","active":true,"pinned":true}])";
  seed({{"splitTunnelApps", legacy}});
  const auto got = record();
  EXPECT_EQ(got["splitTunnelApps"].dump(), R"([{"name":"a.exe","full_path":"C:\\a.exe","active":true}])");
  // The build has changed the database too: the stored text is now the cleaned list, so the next
  // read has nothing left to remove.
  EXPECT_EQ(db_->tree.get("splitTunnelApps").value(), R"([{"name":"a.exe","full_path":"C:\\a.exe","active":true}])");
  // A clean list is left exactly as stored, white space included.
  const std::string clean = R"([ {"name":"a.exe","full_path":"C:\\a.exe","active":true} ])";
  // The extra spaces are the probe. Had the list been written back, they would be gone, since the
  // writer's compact form has none.
  seed({{"splitTunnelApps", clean}});
  (void)record();
  EXPECT_EQ(db_->tree.get("splitTunnelApps").value(), clean);
}

TEST_F(OptionsRecordTest, OnlyAFailedReadOfOverlayItemsFailsTheRecord) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "vexa.db").c_str(), &raw), SQLITE_OK);
  // Drops the table through a second connection while `db_` stays open, so that its reads fail in
  // earnest instead of finding no value. A missing value would only lead to the canonical items.
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE \"tree_default\"", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto built = build_options_record(*db_);
  ASSERT_FALSE(built.has_value());
  // The prefix names the option whose read failed; the text after it comes from below and is left
  // open.
  EXPECT_TRUE(built.error().starts_with("failed to read overlayItems: ")) << built.error();
}

TEST_F(OptionsRecordTest, PrettyFormHoldsTheSameMembersAsTheCompactOne) {
  // One filled list next to an empty one, so that both layouts appear in the text searched below.
  seed({{"splitTunnelRoutes", R"([{"route_type":"Hostname","name":"a","active":true}])"}});
  auto built = build_options_record(*db_);
  ASSERT_TRUE(built.has_value());
  const auto pretty = contract::render_options_record(*built, json::Style::Pretty);
  EXPECT_EQ(json::parse(pretty).value(), json::parse(contract::render_options_record(*built)).value());
  // Two spaces per level, with the elements of a filled list on lines of their own. An empty list
  // stays on one line as `[]`.
  EXPECT_NE(pretty.find("  \"splitTunnelApps\": [],\n  \"splitTunnelRoutes\": [\n    {\n"), std::string::npos)
      << pretty;
}

TEST(ServiceStateJson, ChoicesReadInAnyCaseAndFromTheOlderBoolean) {
  struct Case {
    std::string_view json;
    std::optional<contract::OptimizationChoice> want;
    std::string_view error;
  };
  // Names are lowered before they are matched, which shows in the error: `Skipped` is reported as
  // `skipped`. The older booleans map to two of the three choices, true to `Optimized` and false
  // to `Skip`, so `Default` can be given by name only. A number is refused even when it is 1.
  const Case cases[] = {
      {R"("OPTIMIZED")", contract::OptimizationChoice::Optimized, ""},
      {R"("Default")", contract::OptimizationChoice::Default, ""},
      {"true", contract::OptimizationChoice::Optimized, ""},
      {"false", contract::OptimizationChoice::Skip, ""},
      {R"("Skipped")", std::nullopt, "unknown variant `skipped`, expected one of `skip`, `optimized`, `default`"},
      {"1", std::nullopt, R"(invalid type: integer `1`, expected "skip", "optimized", "default", or a legacy boolean)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = contract::read_optimization_choice(json::parse(c.json).value());
    // A row without a wanted choice is a refusal, and its error text is compared in full.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.error);
    }
  }
  auto missing = contract::read_service_state(json::parse(R"({"applicationAndSystemSupport":"skip"})").value());
  ASSERT_FALSE(missing.has_value());
  // Four members are missing, and the error names the first of them in member order.
  EXPECT_EQ(missing.error().text, "missing field `multiMediaAndUserExperience`");
}

TEST(SplitTunnelJson, AppsAndRoutesReadAsTheFrontEndSendsThem) {
  auto route =
      contract::read_split_tunnel_route(json::parse(R"({"route_type":{"IP":null},"name":"a","active":true})").value());
  ASSERT_TRUE(route.has_value());
  // `IP` and `IpAddress` are two names of one route type; the error list below shows both.
  // `system` may be left out and is then false.
  EXPECT_EQ(route->route_type, ipc::RouteType::IpAddress);
  EXPECT_FALSE(route->system);
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The object form needs exactly one key with null content: an empty object and a 0 as content
  // fail with different messages. `active` has no default, unlike `system`, so a route without it
  // is refused rather than taken as switched off.
  const Case refused[] = {
      {R"({"route_type":"NetworkIP","name":"a","active":true})",
       "unknown variant `NetworkIP`, expected one of `IP`, `IpAddress`, `Hostname`, `Network`"},
      {R"({"route_type":{"Network":0},"name":"a","active":true})", "invalid type: integer `0`, expected unit variant"},
      {R"({"route_type":{},"name":"a","active":true})", "invalid value: map, expected map with a single key"},
      {R"({"route_type":"Network","name":"a"})", "missing field `active`"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto got = contract::read_split_tunnel_route(json::parse(c.json).value());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, c.error);
  }
  auto app = contract::read_split_tunnel_app(json::parse(R"({"active":true})").value());
  ASSERT_FALSE(app.has_value());
  // `full_path` is missing as well, but the reader stops at the first member it cannot find.
  EXPECT_EQ(app.error().text, "missing field `name`");
}

}  // namespace
}  // namespace vexa::app
