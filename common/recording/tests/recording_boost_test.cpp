/*
 * Pins down how a title and a boost summary are packed into the float list behind the frame rate
 * and counter frequency, and how boost snapshots are built and searched. The layout tests encode
 * into a recording and compare the resulting floats or decode them again. The refusal tests
 * assemble blocks by hand, since they need contents that break the decoder's rules. The last two
 * tests cover lookup by process key and the size limit of a snapshot.
 */
#include "common/recording/recording_boost.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vexa::recording {
namespace {

// Floats that carry packed text are compared by bit pattern: some patterns are NaN, which never
// equals itself, and == cannot tell -0.0 from 0.0.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }
const float kMagic = from_bits(0x53425856);  // "VXBS"

std::vector<std::uint32_t> bits_of(const std::vector<float>& floats) {
  std::vector<std::uint32_t> out;
  for (float f : floats) out.push_back(bits(f));
  return out;
}

ipc::Recording with_floats(std::vector<float> floats) {
  ipc::Recording r;
  r.summary_floats = std::move(floats);
  return r;
}

// The counts keep the rules tested further down: 90 boosted + 10 unknown do not exceed 100,
// degraded stays below boosted, and boosted frames come with a profile.
BoostSummary profiled_summary() {
  return BoostSummary{
      .total_frames = 100,
      .boosted_frames = 90,
      .degraded_frames = 5,
      .unknown_frames = 10,
      .mixed_profiles = true,
      .profile = BoostSummaryProfile{"ccd0-gaming", ipc::BoostProfileSource::UserOverride, ipc::MaskKind::Affinity}};
}

TEST(RecordingTitle, TitleIsPackedFourBytesPerFloatAfterItsLength) {
  ipc::Recording r = with_floats({60.0f, 1e7f});
  encode_boost_summary_floats(r, "abc", std::nullopt);
  // The first character sits in the lowest byte: 'a' 0x61, 'b' 0x62, 'c' 0x63, with a zero byte
  // filling up the fourth place.
  EXPECT_EQ(bits_of(r.summary_floats), bits_of({60.0f, 1e7f, 3.0f, from_bits(0x00636261)}));
  EXPECT_EQ(decode_recording_title(r.summary_floats), "abc");
  EXPECT_EQ(decode_boost_summary_floats(r.summary_floats), std::nullopt);
}

TEST(RecordingTitle, SummaryWithoutTitleOrNeitherGiveTheirShapes) {
  ipc::Recording neither = with_floats({60.0f});
  encode_boost_summary_floats(neither, std::nullopt, std::nullopt);
  EXPECT_EQ(neither.summary_floats, (std::vector<float>{60.0f, 0.0f}));

  // The three 9.0 entries stand for an old tail, which encoding must replace rather than append
  // to.
  ipc::Recording untitled = with_floats({60.0f, 1e7f, 9.0f, 9.0f, 9.0f});
  const BoostSummary summary{.total_frames = 3, .unknown_frames = 3};
  encode_boost_summary_floats(untitled, std::nullopt, summary);
  // Thirteen floats: the two kept values, title length 0, magic, version 1, the total, boosted,
  // degraded and unknown counts, then four zeros, the last being the length of the absent profile
  // id.
  EXPECT_EQ(bits_of(untitled.summary_floats),
            bits_of({60.0f, 1e7f, 0.0f, kMagic, 1.0f, 3.0f, 0.0f, 0.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(decode_boost_summary_floats(untitled.summary_floats), summary);

  ipc::Recording too_long = with_floats({60.0f, 1e7f});
  // A title of 4097 bytes is dropped, not shortened. Alone it leaves just the two leading floats;
  // together with a summary its length is written as 0 and the summary still decodes.
  encode_boost_summary_floats(too_long, std::string(4097, 'x'), std::nullopt);
  EXPECT_EQ(too_long.summary_floats.size(), 2u);
  encode_boost_summary_floats(too_long, std::string(4097, 'x'), summary);
  EXPECT_EQ(bits(too_long.summary_floats[2]), 0u);
  EXPECT_EQ(decode_boost_summary_floats(too_long.summary_floats), summary);
}

TEST(RecordingBoostSummary, TitleAndProfileRoundTripAndReplacingKeepsTheTitle) {
  ipc::Recording r = with_floats({60.0f, 1e7f});
  encode_boost_summary_floats(r, "Ranked match \xE2\x80\x94 map 3", profiled_summary());
  EXPECT_EQ(decode_boost_summary_floats(r.summary_floats), profiled_summary());
  EXPECT_EQ(decode_recording_title(r.summary_floats), "Ranked match \xE2\x80\x94 map 3");

  // The new block has no profile id, so it is shorter than the one it replaces. Leftover floats
  // from the old block would make decoding fail, as the "one float too many" case shows.
  BoostSummary unprofiled{.total_frames = 7, .unknown_frames = 2};
  replace_boost_summary(r, unprofiled);
  EXPECT_EQ(decode_boost_summary_floats(r.summary_floats), unprofiled);
  EXPECT_EQ(decode_recording_title(r.summary_floats), "Ranked match \xE2\x80\x94 map 3");
  EXPECT_EQ(r.summary_floats[0], 60.0f);
}

// The floats of a block after [fps, freq, 0.0], with the given counts and profile id length.
std::vector<float> block(float total, float boosted, float degraded, float unknown, float source, float kind,
                         std::string_view id) {
  // Nothing is checked here, so callers can build broken blocks. The magic lands at [3], the
  // version at [4], the counts at [5] to [8], the id length at [12] and the id's bytes from [13];
  // the tests patch those positions directly.
  std::vector<float> f = {60.0f, 1e7f, 0.0f, kMagic, 1.0f, total, boosted, degraded, unknown, 0.0f, source, kind};
  auto [length, packed] = encode_float_text(id);
  f.push_back(length);
  f.insert(f.end(), packed.begin(), packed.end());
  return f;
}

TEST(RecordingBoostSummary, BlockThatBreaksARuleIsNotThere) {
  std::vector<float> extra = block(10, 5, 0, 0, 1, 1, "p");
  extra.push_back(0.0f);
  std::vector<float> bad_magic = block(10, 5, 0, 0, 1, 1, "p");
  bad_magic[3] = from_bits(0x53425857);
  std::vector<float> version_2 = block(10, 5, 0, 0, 1, 1, "p");
  version_2[4] = 2.0f;
  std::vector<float> negative_zero_title = block(10, 5, 0, 0, 1, 1, "p");
  // An ordinary == 0.0f would let this value through, so the case requires the decoder to look at
  // the sign as well.
  negative_zero_title[2] = -0.0f;
  std::vector<float> fraction = block(10.5f, 5, 0, 0, 1, 1, "p");
  std::vector<float> bad_id = block(10, 5, 0, 0, 1, 1, "ab");
  // The id length stays 2, so the bytes read are 0xFE and 0xFF, neither of which can occur in
  // UTF-8.
  bad_id[13] = from_bits(0x0000FFFE);  // not UTF-8
  struct Case {
    std::string_view name;
    std::vector<float> floats;
    bool found;
  };
  // Most refusals miss a rule narrowly: 6 boosted + 5 unknown is 11 of 10 frames, 3 degraded
  // exceeds 2 boosted, and 129 bytes is one more than the longest id accepted here.
  const Case cases[] = {
      {"valid with a profile", block(10, 5, 1, 2, 1, 1, "p"), true},
      {"valid without a profile", block(10, 0, 0, 10, 0, 0, ""), true},
      {"128-byte id", block(10, 5, 0, 0, 2, 2, std::string(128, 'i')), true},
      {"129-byte id", block(10, 5, 0, 0, 1, 1, std::string(129, 'i')), false},
      {"total 0", block(0, 0, 0, 0, 0, 0, ""), false},
      {"one float too many", extra, false},
      {"magic", bad_magic, false},
      {"version", version_2, false},
      {"title length -0.0", negative_zero_title, false},
      {"count with a fraction", fraction, false},
      {"boosted + unknown above total", block(10, 6, 0, 5, 1, 1, "p"), false},
      {"degraded above boosted", block(10, 2, 3, 0, 1, 1, "p"), false},
      {"profile without boosted frames", block(10, 0, 0, 0, 1, 1, "p"), false},
      {"boosted frames without a profile", block(10, 1, 0, 0, 0, 0, ""), false},
      {"source without a kind", block(10, 5, 0, 0, 1, 0, "p"), false},
      {"source 3", block(10, 5, 0, 0, 3, 1, "p"), false},
      {"profile id without source", block(10, 0, 0, 0, 0, 0, "p"), false},
      {"id not UTF-8", bad_id, false},
      {"too short", {60.0f, 1e7f}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_boost_summary_floats(c.floats).has_value(), c.found);
  }
}

TEST(RecordingFloatText, LengthDecidesHowManyBytesAreRead) {
  const auto [length, packed] = encode_float_text("hello");
  EXPECT_EQ(length, 5.0f);
  ASSERT_EQ(packed.size(), 2u);
  struct Case {
    std::string_view name;
    float length;
    std::optional<std::string> want;
  };
  // The five bytes occupy two floats, so a length of 64 yields all eight bytes, padding included;
  // the explicit size 8 keeps those NULs in the expected string. Zero and too large a length mean
  // no text, whereas negative and NaN lengths give an empty one.
  const Case cases[] = {
      {"exact", 5.0f, "hello"},
      {"shorter", 2.0f, "he"},
      {"longer than the floats", 64.0f, std::string("hello\0\0\0", 8)},
      {"zero", 0.0f, std::nullopt},
      {"4097", 4097.0f, std::nullopt},
      {"infinite", std::numeric_limits<float>::infinity(), std::nullopt},
      {"negative reads nothing", -3.0f, ""},
      {"NaN reads nothing", std::numeric_limits<float>::quiet_NaN(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_float_text(c.length, packed), c.want);
  }
  EXPECT_EQ(encode_float_text("").first, 0.0f);
  EXPECT_TRUE(encode_float_text("").second.empty());
}

TEST(BoostLookup, ProcessIsFoundUnderItsProcessKey) {
  BoostSnapshotTable snapshot;
  EXPECT_FALSE(lookup_boost_entry(snapshot, "game.exe").in_snapshot);
  snapshot["game"] = ipc::BoostSnapshotEntry{.executable = "Game.exe", .profile_id = "p1", .degraded = true};
  // The table is keyed by "game", so a full path with different case and an extension has to be
  // reduced to that key before the search.
  const BoostLookup found = lookup_boost_entry(snapshot, "C:\\Games\\Sample\\Game.EXE");
  ASSERT_TRUE(found.in_snapshot);
  EXPECT_TRUE(found.degraded);
  // Stops the test on a null profile, which the next line would dereference.
  ASSERT_NE(found.profile, nullptr);
  EXPECT_EQ(found.profile->profile_id, "p1");
  EXPECT_FALSE(lookup_boost_entry(snapshot, "other.exe").in_snapshot);
}

TEST(BoostSnapshot, MoreThanSixtyFourGamesRefuseTheWholeList) {
  // All 64 entries name the same executable, so the limit applies to the length of the list and
  // not to the number of different games.
  std::vector<ipc::BoostSnapshotEntry> entries(64,
                                               ipc::BoostSnapshotEntry{.executable = "game.exe", .profile_id = "p"});
  EXPECT_TRUE(build_boost_snapshot(entries).has_value());
  entries.push_back(entries.back());
  const auto refused = build_boost_snapshot(entries);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "received BoostSnapshot with 65 games (limit 64)");
}

}  // namespace
}  // namespace vexa::recording
