/*
 * Checks the JSON text that serialize_recording_update makes from a snapshot map, the known games
 * and an optional store tree. Two tests compare the whole text, which pins member order and number
 * format; the others parse it back through payload_of and look at single members. The summary
 * floats carry more than numbers: the title and the boost block are packed into them, so many
 * cases work by changing one float slot.
 */
#include "src/frame_monitor/recording_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "common/recording/recording_boost.h"
#include "libs/json/reader.h"
#include "src/icon_cache/icon_cache.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::frame_monitor {
namespace {

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Copies four bytes unchanged into a float, the way text is packed into the summary floats. The
// array type takes exactly four characters and the terminator, so a literal of another length does
// not compile.
float bits(const char (&four)[5]) {
  float f;
  std::memcpy(&f, four, 4);
  return f;
}

// `length` is handed on as given and is not worked out from the frames in `r`.
RecordingSnapshotMap one(ipc::Recording r, std::uint64_t length = 0) {
  return {{kId, build_recording_snapshot(std::move(r), length)}};
}

// Passes no store tree, so these payloads rest on the recording and `games` alone.
json::Value payload_of(const ipc::Recording& r, const json::Value& games = json::Value::object()) {
  return json::parse(serialize_recording_update(one(r), games, nullptr)).value()[kId];
}

class RecordingUpdate : public ::testing::Test {
 protected:
  // Declaration order matters: the tree and the database are destroyed before the folder that
  // holds their file.
  TempFolder folder_{"vexa-recording-update"};
  store::Database database_ = store::Database::open(folder_.path() / "kv.db").value();
  store::Tree tree_ = database_.default_tree();
};

TEST_F(RecordingUpdate, WritesEveryMemberInOrderForANameRecording) {
  ipc::Recording r;
  r.started = 1'000;
  r.stopped = 31'000'000;
  r.finished = true;
  r.duration = 300'000'000;
  r.timestamp = 1'766'000'000;
  r.process_filter = ipc::filter::Name{"quake3.exe"};
  r.summary_floats = {59.5f, 10'000'000.0f};
  r.cpu_start = {0, 10'000'000};
  r.cpu_busy = {16.0f, 16.0f};
  r.displayed_time = {16.0f, 16.0f};
  // Time away is the bare range, 1,000,000 ticks or 0.1 s. The listed range has its end widened by
  // 5,000,000 ticks and is counted from the start: (2,000,000 - 1,000) / 10 MHz = 0.1999 and
  // (8,000,000 - 1,000) / 10 MHz = 0.7999.
  r.away_ranges = {{2'000'000, 3'000'000}};
  recording::encode_boost_summary_floats(
      r, std::nullopt,
      recording::BoostSummary{
          100, 60, 10, 5, false,
          recording::BoostSummaryProfile{"abc", ipc::BoostProfileSource::VexaRecommended, ipc::MaskKind::Affinity}});
  // The icon is reached in two steps: the recording's id gives the executable path, and that path
  // gives the cached icon.
  ASSERT_TRUE(tree_.insert(exe_path_key(kId), "C:\\Games\\Quake3.exe").has_value());
  ASSERT_TRUE(
      icon_cache::store_cached_icon(tree_, icon_cache::kGameIconPrefix, "C:\\Games\\Quake3.exe", "data:q").has_value());
  // The games are keyed by the name without its extension, so "quake3.exe" finds "quake3".
  const json::Value games = json::parse(R"({"quake3":{"title":"Quake III Arena","creation_time":null}})").value();
  EXPECT_EQ(
      serialize_recording_update(one(r, 2), games, &tree_),
      "{\"0f8fad5b-d9cb-469f-a165-70867728950e\":{\"started\":1000,\"stopped\":31000000,\"process_filter\":{\"Name\":"
      "\"quake3.exe\"},\"length\":2,\"averaged_cpu_fps\":59.5,\"finished\":true,\"timestamp\":1766000000,"
      "\"details_only\":false,\"duration\":300000000,\"qpc_frequency\":10000000.0,\"boost_summary\":{\"total_"
      "frames\":100,\"boosted_frames\":60,\"degraded_frames\":10,\"unknown_frames\":5,\"mixed_profiles\":false,"
      "\"profile\":{\"id\":\"abc\",\"source\":\"vexa_recommended\",\"mask_kind\":\"affinity\"}},\"time_away_"
      "seconds\":0.1,\"away_ranges\":[[0.1999,0.7999]],\"title\":\"Quake III Arena\",\"executable\":\"quake3.exe\","
      "\"icon\":\"data:q\"}}");
}

TEST_F(RecordingUpdate, APidRecordingEndsWithItsTitleAndPidAndTheTimestampKeyStandsIn) {
  ipc::Recording r;
  r.timestamp = -5;
  r.process_filter = ipc::filter::Pid{4242};
  // Zeros here come out as null for both the average FPS and the frequency.
  r.summary_floats = {0.0f, 0.0f};
  // Nothing is stored under the id's own key, so the path is found by the timestamp, negative sign
  // included. The icon below is stored under another casing of that path and is still found.
  ASSERT_TRUE(tree_.insert("pid_exe_path:-5", "C:\\Games\\a.exe").has_value());
  ASSERT_TRUE(
      icon_cache::store_cached_icon(tree_, icon_cache::kGameIconPrefix, "c:\\games\\A.EXE", "data:a").has_value());
  EXPECT_EQ(serialize_recording_update(one(r), json::Value::object(), &tree_),
            "{\"0f8fad5b-d9cb-469f-a165-70867728950e\":{\"started\":null,\"stopped\":null,\"process_filter\":{\"Pid\":"
            "4242},\"length\":0,\"averaged_cpu_fps\":null,\"finished\":false,\"timestamp\":-5,\"details_only\":false,"
            "\"duration\":null,\"qpc_frequency\":null,\"boost_summary\":null,\"time_away_seconds\":null,"
            "\"away_ranges\":[],\"title\":null,\"pid\":4242,\"icon\":\"data:a\"}}");
  EXPECT_EQ(serialize_recording_update({}, json::Value::object(), &tree_), "{}");
}

TEST_F(RecordingUpdate, TitlesComeFromTheExtraFloatsThenTheKnownGameThenTheName) {
  const json::Value games = json::parse(R"({"foo":{"title":"Foo Game","creation_time":null}})").value();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> floats;
    json::Value title;  // for a Name filter of C:\Games\Foo.exe
  };
  // Slot 2 holds the title's length in bytes and the text follows, four bytes to a float. Count 5
  // over "abcd" and "efgh" gives "abcde". A count of 4 with no text gives an empty title, not the
  // fallback, while an unusable count or bad UTF-8 falls back to the known game.
  const Case cases[] = {
      {"no title slot", {60, 10'000'000}, "Foo Game"},
      {"count 0", {60, 10'000'000, 0}, "Foo Game"},
      {"count without text floats", {60, 10'000'000, 4}, ""},
      {"count 5 over two floats", {60, 10'000'000, 5, bits("abcd"), bits("efgh")}, "abcde"},
      {"count 4096.5", {60, 10'000'000, 4096.5f, bits("abcd")}, "Foo Game"},
      {"count 4097", {60, 10'000'000, 4097, bits("abcd")}, "Foo Game"},
      {"count -1", {60, 10'000'000, -1, bits("abcd")}, "Foo Game"},
      {"count NaN", {60, 10'000'000, nan, bits("abcd")}, "Foo Game"},
      {"bytes not UTF-8", {60, 10'000'000, 1, bits("\xff\0\0\0")}, "Foo Game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::Recording r;
    // The game is looked up by the lower-cased file name without folder or extension, "foo", while
    // `executable` keeps the path as given.
    r.process_filter = ipc::filter::Name{"C:\\Games\\Foo.exe"};
    r.summary_floats = c.floats;
    const auto p = payload_of(r, games);
    EXPECT_EQ(p["title"], c.title);
    EXPECT_EQ(p["executable"], "C:\\Games\\Foo.exe");
  }
  // With no title and no known game, the process name itself is the title.
  ipc::Recording unknown;
  unknown.process_filter = ipc::filter::Name{"bar.exe"};
  EXPECT_EQ(payload_of(unknown, games)["title"], "bar.exe");
}

TEST_F(RecordingUpdate, ABoostBlockThatBreaksARuleIsNull) {
  // magic, version, total, boosted, degraded, unknown, mixed, source, kind, id length, id
  const std::vector<float> good = {bits("VXBS"), 1, 100, 60, 10, 5, 0, 2, 1, 3, bits("abc\0")};
  // The title count is 0, so no text floats follow and the block starts at slot 3. Its id "abc"
  // fills one float, with a zero byte as padding.
  const ipc::Recording base = [&] {
    ipc::Recording r;
    r.process_filter = ipc::filter::Pid{1};
    r.summary_floats = {60, 10'000'000, 0};
    r.summary_floats.insert(r.summary_floats.end(), good.begin(), good.end());
    return r;
  }();
  // The unchanged block must decode first, or the nulls below would prove nothing. Source 2 reads
  // as user_override and kind 1 as cpu_set.
  const auto profile = payload_of(base)["boost_summary"]["profile"];
  EXPECT_EQ(profile["source"], "user_override");
  EXPECT_EQ(profile["mask_kind"], "cpu_set");

  struct Case {
    const char* name;
    std::size_t slot;  // in the block
    float value;
  };
  // Each case changes one slot of the good block, so the null comes from that rule alone. For the
  // sums: 70 degraded exceeds 60 boosted, and 60 boosted + 50 unknown exceeds the total of 100.
  const Case broken[] = {{"version 1.0001", 1, 1.0001f},
                         {"mixed 2", 6, 2},
                         {"source 3", 7, 3},
                         {"id length 129", 9, 129},
                         {"degraded > boosted", 4, 70},
                         {"boosted+unknown > total", 5, 50},
                         {"source 0 with a profile id", 7, 0}};
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    auto r = base;
    r.summary_floats[3 + c.slot] = c.value;
    EXPECT_TRUE(payload_of(r)["boost_summary"].is_null());
  }
  // The block must end with its id; even a single zero float after it voids the whole block.
  auto extra = base;
  extra.summary_floats.push_back(0);
  EXPECT_TRUE(payload_of(extra)["boost_summary"].is_null());
  // -0.0f compares equal to 0, yet as a title count it costs the recording its boost block, so a
  // plain numeric test for zero would not keep this rule.
  auto minus_zero = base;
  minus_zero.summary_floats[2] = -0.0f;
  EXPECT_TRUE(payload_of(minus_zero)["boost_summary"].is_null());
  EXPECT_TRUE(payload_of(minus_zero)["title"].is_null());
}

}  // namespace
}  // namespace vexa::app::frame_monitor
