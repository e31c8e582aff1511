#include "libs/frametime/frame_statistics.h"

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "libs/frametime/tests/statistics_oracle.h"

namespace vexa::frametime {
namespace {

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Every float of the two records has the same bits.
void expect_same(const FrameStatistics& got, const FrameStatistics& want) {
  const float g[] = {got.p99,
                     got.p95,
                     got.avg,
                     got.median,
                     got.p5,
                     got.p1,
                     got.one_percent_avg,
                     got.one_percent_integral,
                     got.p0dot2,
                     got.p0dot1,
                     got.zero_dot_two_percent_avg,
                     got.zero_dot_two_percent_integral,
                     got.zero_dot_one_percent_avg,
                     got.zero_dot_one_percent_integral,
                     got.min,
                     got.max};
  const float w[] = {want.p99,
                     want.p95,
                     want.avg,
                     want.median,
                     want.p5,
                     want.p1,
                     want.one_percent_avg,
                     want.one_percent_integral,
                     want.p0dot2,
                     want.p0dot1,
                     want.zero_dot_two_percent_avg,
                     want.zero_dot_two_percent_integral,
                     want.zero_dot_one_percent_avg,
                     want.zero_dot_one_percent_integral,
                     want.min,
                     want.max};
  for (std::size_t i = 0; i < std::size(g); ++i)
    EXPECT_EQ(bits(g[i]), bits(w[i])) << "field " << i << ": " << g[i] << " vs " << w[i];
  EXPECT_EQ(got.samples, want.samples);
  EXPECT_EQ(got.variance, want.variance);
  EXPECT_EQ(to_json(got.stuttering_data), to_json(want.stuttering_data));
}

// Frame times of a game near `fps` with jitter, spikes and stutters, seeded.
std::vector<float> game_frames(std::size_t n, double fps, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, 0.4);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<float> out(n);
  const double base = 1000.0 / fps;
  for (auto& v : out) {
    double t = base + jitter(rng);
    const double r = u(rng);
    if (r < 0.002)
      t *= 8;  // stutter
    else if (r < 0.02)
      t *= 2.2;  // spike
    // Counter ticks of 100 ns, as the capture measures them.
    v = static_cast<float>(std::max(0.1, std::round(t * 10000.0) / 10000.0));
  }
  return out;
}

TEST(FrameStatistics, EqualsThePlainFullSortVersionBitForBit) {
  struct Case {
    std::string_view name;
    std::vector<float> x;
    std::vector<std::size_t> ends;
  };
  auto frames = game_frames(20000, 144, 7);
  std::vector<float> ties(3000, 16.0f);
  for (std::size_t i = 0; i < ties.size(); i += 7) ties[i] = 33.0f;
  // Large inputs are ordered only in part unless they hold a value that is not a positive normal
  // number; each kind must give the same record.
  std::vector<float> many_ties(60000, 16.0f);
  for (std::size_t i = 0; i < many_ties.size(); i += 7) many_ties[i] = 33.0f;
  std::vector<float> distinct(40000);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> spread(1.0f, 50.0f);
  for (auto& v : distinct) v = spread(rng);
  auto with_zero = game_frames(10000, 144, 9);
  with_zero[5000] = 0.0f;
  // A long recording, taken in parts, whose ordered total is not taken with its bucket counts
  // (there are none: a frame time is zero).
  auto long_with_zero = game_frames(100000, 144, 23);
  long_with_zero[70000] = 0.0f;
  // Frame times with few significant bits among jittered ones: once the descending total passes
  // 2^20 its grid step is 1/8, and 6.0625 lies halfway between two grid points (rounded to even,
  // so the order of the additions shows); 7.0 and 6.5 sit on their buckets' lower bounds.
  auto halfway = game_frames(200000, 144, 13);
  const float exact[] = {6.0625f, 6.125f, 7.0f, 6.5f, 6.9375f};
  for (std::size_t i = 0; i < halfway.size(); i += 3) halfway[i] = exact[(i / 3) % std::size(exact)];
  // Long recordings are taken in parts on several threads: segments that cross the parts' border
  // (one of them a single frame at it), a frame time so short that the per-second sums can round
  // (the counts are then taken in one walk), and frame times whose ordered single-precision total
  // gives the baseline a window of 27 frames, where their exact total gives 26 (on average about
  // 7.0208 ms, near 7.0225 where the window grows): a frame of 19.5 ms twenty-six frames after one
  // of 21 ms stutters against the shorter window only.
  auto long_frames = game_frames(300000, 144, 17);
  auto one_short = game_frames(200000, 144, 19);
  one_short[100] = 1e-6f;
  // A long recording whose parts do not start at a multiple of eight frames (the lanes of the
  // total stop inside a group of eight there), with a large change at each part's first frame
  // and segments that end just before, at and just after those frames.
  auto odd_length = game_frames(262147, 144, 37);
  for (const std::size_t part : {1, 2, 3}) {
    const std::size_t from = odd_length.size() * part / 4;
    odd_length[from] = 40.0f;
    odd_length[from - 1] = 3.0f;
  }
  const std::vector<std::size_t> odd_ends = {65535, 65536, 65537, 131073, 196609, 196611, odd_length.size()};
  // More frames than a core's caches hold, in the most ranges there are (eight), with segments
  // that end just before, at and just after a range's first frame and a stutter there.
  auto past_the_caches = game_frames(1'100'000, 144, 41);
  past_the_caches[137'500] = 70.0f;
  const std::vector<std::size_t> past_the_caches_ends = {137'499, 137'500, 137'501,
                                                         550'000, 825'003, past_the_caches.size()};
  std::vector<float> window_edge(100000, 7.01562548f);
  for (std::size_t i = 1000; i + 26 < window_edge.size(); i += 5000) {
    window_edge[i] = 21.0f;
    window_edge[i + 26] = 19.5f;
  }
  // An infinite frame time makes the baseline window reach back to the first frame: isolated
  // ones stutter; one whose spike-limited value is infinite (after another, or after a frame
  // too long to triple) makes every later limit infinite; the walk cannot decide with a negative
  // frame, or when the total overflows without an infinite frame.
  const auto with = [](std::vector<float> x, std::initializer_list<std::pair<std::size_t, float>> at) {
    for (const auto& [i, v] : at) x[i] = v;
    return x;
  };
  const auto few = game_frames(3000, 60, 31);
  const std::pair<std::string_view, std::vector<float>> infinite[] = {
      {"isolated infinities", with(few, {{700, INFINITY}, {1500, INFINITY}})},
      {"adjacent infinities", with(few, {{500, INFINITY}, {501, INFINITY}, {2000, INFINITY}})},
      {"an infinite first frame", with(few, {{0, INFINITY}})},
      {"an infinity after a frame too long to triple", with(few, {{800, 3e38f}, {801, INFINITY}})},
      {"an infinity and a negative frame", with(few, {{10, -1.0f}, {20, INFINITY}})},
      {"a total that overflows", with(few, {{10, 3e38f}, {20, 3e38f}})},
  };
  const Case cases[] = {
      {"144 fps, one segment", frames, {frames.size()}},
      {infinite[0].first, infinite[0].second, {few.size()}},
      {infinite[1].first, infinite[1].second, {few.size()}},
      {infinite[2].first, infinite[2].second, {few.size()}},
      {infinite[3].first, infinite[3].second, {few.size()}},
      {infinite[4].first, infinite[4].second, {few.size()}},
      {infinite[5].first, infinite[5].second, {few.size()}},
      {"long, segments across the parts", long_frames, {1000, 149990, 150000, 150001, 150003, 290000, 300000}},
      {"long, one frame time far below the rest", one_short, {one_short.size()}},
      {"long, parts that start inside a group of eight frames", odd_length, odd_ends},
      {"long, the same in one segment", odd_length, {odd_length.size()}},
      {"long, the ordered total widens the baseline window", window_edge, {window_edge.size()}},
      {"past the caches, segments across the ranges", past_the_caches, past_the_caches_ends},
      {"144 fps, three segments", frames, {5000, 5001, frames.size()}},
      {"60 fps", game_frames(5000, 60, 3), {5000}},
      {"ties at the thresholds", ties, {ties.size()}},
      {"ties at the thresholds, long", many_ties, {many_ties.size()}},
      {"many distinct values", distinct, {distinct.size()}},
      {"a zero among many frames", with_zero, {with_zero.size()}},
      {"a zero in a long recording", long_with_zero, {long_with_zero.size()}},
      {"halfway values at large totals", halfway, {halfway.size()}},
      {"short segments only", game_frames(300, 30, 5), {10, 20, 300}},
      {"one frame", {12.5f}, {1}},
      {"two frames", {5.0f, 50.0f}, {2}},
      {"zeros and negatives", {0.0f, -0.0f, 3.0f, -2.0f, 0.0f, 7.0f}, {6}},
      {"infinity", {5.0f, INFINITY, 5.0f}, {3}},
  };
  for (const auto& c : cases) {
    for (const bool fps : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fps ? " (fps)" : " (ms)"));
      auto got = compute_statistics(c.x, c.ends, fps);
      auto want = oracle::statistics(c.x, c.ends, fps);
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(want.has_value());
      expect_same(*got, *want);
    }
  }
}

// The desktop program takes statistics from several threads at once: each call of a long recording
// (taken in parts on the shared workers, or on its own thread while another call has them) gives
// the plain version's bits.
TEST(FrameStatistics, CallsFromSeveralThreadsAtOnceEachGiveThePlainVersionsBits) {
  struct Recording {
    std::vector<float> x;
    std::vector<std::size_t> ends;
    FrameStatistics want[2];
  };
  std::vector<Recording> recordings;
  for (std::uint32_t seed = 0; seed < 4; ++seed) {
    Recording r;
    r.x = game_frames(70000 + 5000 * seed, 60.0 + 40.0 * seed, 101 + seed);
    r.ends = {r.x.size() / 3, r.x.size()};
    for (const bool fps : {false, true}) r.want[fps] = *oracle::statistics(r.x, r.ends, fps);
    recordings.push_back(std::move(r));
  }
  std::vector<std::vector<FrameStatistics>> got(recordings.size());
  {
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < recordings.size(); ++c)
      callers.emplace_back([&, c] {
        for (int round = 0; round < 3; ++round)
          for (const bool fps : {false, true})
            got[c].push_back(*compute_statistics(recordings[c].x, recordings[c].ends, fps));
      });
  }
  for (std::size_t c = 0; c < recordings.size(); ++c) {
    ASSERT_EQ(got[c].size(), 6u);
    for (std::size_t i = 0; i < got[c].size(); ++i) {
      SCOPED_TRACE("recording " + std::to_string(c) + ", call " + std::to_string(i));
      expect_same(got[c][i], recordings[c].want[i % 2]);
    }
  }
}

TEST(SecondCountHistogram, EveryPartingGivesTheCountsOfOneWalk) {
  struct Case {
    std::string_view name;
    std::vector<float> x;
    std::vector<std::size_t> ends;
  };
  auto frames = game_frames(30000, 144, 23);
  auto one_short = game_frames(30000, 60, 29);
  one_short[20000] = 1e-6f;  // the sums can round: the counts come from one walk
  const Case cases[] = {
      {"segments of every length", frames, {90, 100, 101, 7000, 7001, 15000, 29000, 30000}},
      {"frames past the last segment", frames, {10000, 20000}},
      {"one frame time far below the rest", one_short, {one_short.size()}},
      {"no segment lasts a second", game_frames(1000, 144, 31), {100, 200, 1000}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> want;
    for (const std::uint32_t count : oracle::second_counts(c.x, c.ends)) {
      if (want.size() <= count) want.resize(count + 1, 0);
      ++want[count];
    }
    for (const std::size_t parts : {1, 2, 3, 7, 97}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(parts) + " parts");
      EXPECT_EQ(second_count_histogram(c.x, c.ends, parts), want);
    }
  }
}

TEST(FrameStatistics, TwoHundredFramesOfTenMillisecondsInFpsMode) {
  const std::vector<float> x(200, 10.0f);
  const std::size_t ends[] = {200};
  auto st = compute_statistics(x, ends, true);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->avg, 100.0f);
  EXPECT_EQ(st->p99, 100.0f);
  EXPECT_EQ(st->p95, 100.0f);
  EXPECT_EQ(st->median, 100.0f);
  EXPECT_EQ(st->max, 100.0f);
  EXPECT_EQ(st->samples, 200u);
  EXPECT_EQ(st->variance, (std::array<std::uint64_t, 5>{200, 0, 0, 0, 0}));
  EXPECT_EQ(st->stuttering_data.smooth_percent, 100.0f);
  const std::string json = to_json(*st);
  EXPECT_TRUE(json.starts_with(R"({"p99":100.0,"p95":100.0,"avg":100.0,"median":100.0,)")) << json;
  EXPECT_NE(json.find(R"("samples":200,"variance":[200,0,0,0,0],"stuttering_data":{"smooth_percent":100.0,)"),
            std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("display_limit":null})"));
}

// Ranks are exact integers: at an exact multiple both modes read the same frame.
TEST(FrameStatistics, BothModesReadTheSameFrameAtExactMultiples) {
  std::vector<float> x(100);
  for (std::size_t i = 0; i < 100; ++i) x[i] = static_cast<float>(i + 1);  // the k-th longest is 101 - k
  const std::size_t ends[] = {100};
  EXPECT_EQ(compute_statistics(x, ends, false)->p5, 95.0f);           // position 5: the 6th longest
  EXPECT_EQ(compute_statistics(x, ends, true)->p5, 1000.0f / 95.0f);  // the same frame's rate
  const std::pair<std::uint32_t, std::size_t> ranks[] = {{1, 1000}, {1, 1'000'000}, {1, 1001},  {2, 500},
                                                         {10, 100}, {50, 100},      {990, 100}, {999, 1000}};
  const std::size_t want[] = {1, 1000, 2, 1, 1, 5, 99, 999};
  for (std::size_t i = 0; i < std::size(ranks); ++i)
    EXPECT_EQ(position(ranks[i].first, ranks[i].second), want[i]) << ranks[i].first << "/1000 of " << ranks[i].second;
  EXPECT_EQ(position(1000, 10), 9u);
  EXPECT_EQ(position(500, 0), 0u);
}

// A heavy-tailed series at many lengths: "P0.1" (and every other position) is the same frame in
// frame-time and FPS mode.
TEST(FrameStatistics, TheModesShowTheSameFrameForEveryPosition) {
  std::mt19937 rng(41);
  std::lognormal_distribution<double> tail(2.0, 0.9);
  for (const std::size_t n : {997u, 1000u, 4099u, 65536u, 99'999u, 250'000u}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (auto& v : x) v = static_cast<float>(1.0 + tail(rng));
    const std::size_t ends[] = {n};
    auto ms = compute_statistics(x, ends, false);
    auto fps = compute_statistics(x, ends, true);
    ASSERT_TRUE(ms && fps);
    EXPECT_EQ(fps->p0dot1, 1000.0f / ms->p0dot1);
    EXPECT_EQ(fps->p0dot2, 1000.0f / ms->p0dot2);
    EXPECT_EQ(fps->p1, 1000.0f / ms->p1);
    EXPECT_EQ(fps->p5, 1000.0f / ms->p5);
    EXPECT_EQ(fps->one_percent_integral, 1000.0f / ms->one_percent_integral);
  }
}

// Steady rates stay exact however long the recording: the totals do not drift, and a second of
// frames whose times add up to a second but for their rounding is counted as that many frames.
TEST(FrameStatistics, SteadyRatesAreExactAtAnyLength) {
  struct Case {
    double fps;
    std::size_t n;
  };
  for (const Case c :
       {Case{60, 100'000}, Case{144, 1'000'000}, Case{30, 20'000}, Case{240, 300'000}, Case{165, 400'000}}) {
    SCOPED_TRACE(c.fps);
    const std::vector<float> x(c.n, static_cast<float>(1000.0 / c.fps));
    const std::size_t ends[] = {c.n};
    auto fps = compute_statistics(x, ends, true);
    auto ms = compute_statistics(x, ends, false);
    ASSERT_TRUE(fps && ms);
    // The rate of the single-precision frame time, as the page shows it (three decimals).
    const auto rate = static_cast<float>(c.fps);
    EXPECT_NEAR(fps->avg, rate, 5e-4);
    EXPECT_NEAR(fps->one_percent_avg, rate, 5e-4);
    EXPECT_NEAR(fps->one_percent_integral, rate, 5e-4);
    EXPECT_EQ(fps->p99, rate);
    EXPECT_EQ(fps->median, rate);
    EXPECT_EQ(fps->max, rate);
    EXPECT_EQ(ms->avg, x[0]);
    EXPECT_EQ(ms->one_percent_avg, x[0]);
    EXPECT_EQ(ms->median, 1000.0f / rate);
  }
}

TEST(FrameStatistics, EmptyRecordingIsAllZero) {
  auto st = compute_statistics({}, {}, true);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(to_json(*st),
            R"({"p99":0.0,"p95":0.0,"avg":0.0,"median":0.0,"p5":0.0,"p1":0.0,"one_percent_avg":0.0,)"
            R"("one_percent_integral":0.0,"p0dot2":0.0,"p0dot1":0.0,"zero_dot_two_percent_avg":0.0,)"
            R"("zero_dot_two_percent_integral":0.0,"zero_dot_one_percent_avg":0.0,)"
            R"("zero_dot_one_percent_integral":0.0,"min":0.0,"max":0.0,"samples":0,"variance":[0,0,0,0,0],)"
            R"("stuttering_data":{"smooth_percent":0.0,"low_percent":0.0,"stuttering_percent":0.0,)"
            R"("smooth_total":0.0,"low_total":0.0,"stuttering_total":0.0},"display_limit":null})");
}

// With an infinite frame time every baseline would sum all frames before it; a long recording
// must still be taken in about one walk.
TEST(StutterBreakdown, AnInfiniteFrameTimeInALongRecording) {
  auto x = game_frames(400000, 144, 37);
  const std::size_t ends[] = {x.size()};
  x[200000] = INFINITY;
  EXPECT_EQ(to_json(compute_statistics(x, ends, false)->stuttering_data),
            R"({"smooth_percent":null,"low_percent":0.0,"stuttering_percent":null,)"
            R"("smooth_total":null,"low_total":null,"stuttering_total":null})");
  x[200001] = INFINITY;
  EXPECT_EQ(to_json(stutter_breakdown(x)), R"({"smooth_percent":null,"low_percent":null,"stuttering_percent":null,)"
                                           R"("smooth_total":null,"low_total":null,"stuttering_total":null})");
  x[200000] = x[200001] = 7.0f;
  x[0] = INFINITY;
  EXPECT_EQ(to_json(stutter_breakdown(x)), R"({"smooth_percent":100.0,"low_percent":0.0,"stuttering_percent":0.0,)"
                                           R"("smooth_total":null,"low_total":null,"stuttering_total":null})");
}

TEST(FrameStatistics, NotANumberFailsTheComputation) {
  const std::size_t ends3[] = {3}, ends1[] = {1};
  const std::vector<float> with_nan = {5.0f, NAN, 6.0f};
  EXPECT_EQ(compute_statistics(with_nan, ends3, false).error(), StatisticsError::NotANumber);
  EXPECT_EQ(compute_statistics(with_nan, ends3, true).error(), StatisticsError::NotANumber);
  const std::vector<float> lone = {NAN};
  EXPECT_FALSE(compute_statistics(lone, ends1, false).has_value());  // its low finds no frame
}

TEST(FrameStatistics, ChangesOfExactlyTwoFourEightAndSixteenFallInTheUpperBucket) {
  const std::vector<float> x = {10, 12, 16, 24, 40, 41.5f};
  const std::size_t ends[] = {6};
  EXPECT_EQ(compute_statistics(x, ends, false)->variance, (std::array<std::uint64_t, 5>{2, 1, 1, 1, 1}));
}

TEST(StutterBreakdown, ClassifiesFramesAgainstTheirBaseline) {
  struct Case {
    std::string_view name;
    std::vector<float> x;
    float smooth_percent, low_percent, stuttering_percent;
  };
  std::vector<float> spike(100, 10.0f);
  spike[50] = 100.0f;
  const Case cases[] = {
      {"one frame", {25.0f}, 100.0f, 0.0f, 0.0f},
      {"constant 40 ms", std::vector<float>(30, 40.0f), 100.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = stutter_breakdown(c.x);
    EXPECT_EQ(s.smooth_percent, c.smooth_percent);
    EXPECT_EQ(s.low_percent, c.low_percent);
    EXPECT_EQ(s.stuttering_percent, c.stuttering_percent);
  }
  const auto one = stutter_breakdown(std::vector<float>{25.0f});
  EXPECT_EQ(one.smooth_total, 0.025f);
  const auto spiked = stutter_breakdown(spike);
  EXPECT_NEAR(spiked.stuttering_total, 0.1f, 1e-6f);
  EXPECT_GT(spiked.stuttering_percent, 0.0f);
  const auto slow = stutter_breakdown(std::vector<float>(20, 50.0f));
  EXPECT_NEAR(slow.low_percent, 95.0f, 1e-4f);  // all but the first frame
}

TEST(RollingBaseline, WindowGrowsWithTheSquareRootOfTheMeanAndSpikesAreCut) {
  std::vector<float> x(200, 100.0f / 6.0f);  // mean 16.67: a window of 41
  const auto b = rolling_baseline(x);
  EXPECT_TRUE(std::isnan(b[0]));
  EXPECT_FLOAT_EQ(b[100], 100.0f / 6.0f);
  std::vector<float> spike = {10, 10, 10, 31, 10};
  const auto s = rolling_baseline(spike);
  EXPECT_EQ(s[3], 10.0f);  // 31 > 3 x 10: the spike counts as its predecessor
  EXPECT_EQ(rolling_baseline(std::vector<float>{0, 0, 0})[2], 0.0f);  // a window of 1 frame
}

TEST(SortDescending, LargestFirstAndRefusesNotANumber) {
  std::vector<float> v = {3, 1, 2, 5, 4};
  ASSERT_TRUE(sort_descending(v));
  EXPECT_EQ(v, (std::vector<float>{5, 4, 3, 2, 1}));
  std::vector<float> big = game_frames(5000, 144, 11);
  std::vector<float> want = big;
  std::stable_sort(want.begin(), want.end(), [](float a, float b) { return a > b; });
  ASSERT_TRUE(sort_descending(big));
  EXPECT_EQ(big, want);
  std::vector<float> nan = {1, NAN};
  EXPECT_FALSE(sort_descending(nan));
  std::vector<float> lone = {NAN};
  EXPECT_TRUE(sort_descending(lone));
}

TEST(DescendingSum, EqualsSummingTheSortedSamples) {
  // Halfway values (6.0625 and 6.9375 at a grid step of 1/8) and bucket lower bounds (7.0, 6.5)
  // among jittered frame times: the total depends on the order of every addition.
  auto halfway = game_frames(200000, 144, 13);
  const float exact[] = {6.0625f, 6.125f, 7.0f, 6.5f, 6.9375f};
  for (std::size_t i = 0; i < halfway.size(); i += 3) halfway[i] = exact[(i / 3) % std::size(exact)];
  std::vector<float> two_values(100001, 6.9375f);
  for (std::size_t i = 0; i < two_values.size(); i += 2) two_values[i] = 7.0f;
  std::vector<float> wide(50000);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> spread(0.01f, 2000.0f);
  for (auto& v : wide) v = spread(rng);
  struct Case {
    std::string_view name;
    std::vector<float> x;
  };
  const Case cases[] = {
      {"144 fps", game_frames(300000, 144, 21)},
      {"halfway values", halfway},
      {"two values", two_values},
      {"a wide spread", wide},
      {"short", game_frames(100, 60, 2)},
  };
  for (const Case& c : cases) {
    std::vector<float> sorted = c.x;
    std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return a > b; });
    EXPECT_EQ(bits(descending_sum(c.x)), bits(oracle::sum_in_order(sorted))) << c.name;
  }
}

TEST(AddRepeatedly, GivesThePlainLoopsSumBitForBit) {
  struct Case {
    std::string_view name;
    float sum, value;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"from negative zero through many binades", -0.0f, 6.9444f, 1'000'000},
      {"halfway values rounded to even (grid 1 at 2^23)", 8388608.0f, 6.5f, 100'000},
      {"halfway values rounded to even, odd start", 8388609.0f, 7.5f, 100'000},
      {"halfway values on a grid of 2 (2^24)", 16777216.0f, 7.0f, 50'000},
      {"exactly half a grid step: absorbed after one rounding", 16777218.0f, 1.0f, 1000},
      {"below half a grid step: never changes the sum", 16777216.0f, 0.9f, 1000},
      {"crossing many binades with a large value", 1.0f, 1000.25f, 300'000},
      {"few additions", 10.0f, 0.1f, 2},
      {"none", 3.0f, 1.0f, 0},
      {"a tiny value into a subnormal sum", 0.0f, 1e-44f, 5000},
      {"into infinity", 3.0e38f, 1.0e37f, 100},
  };
  for (const Case& c : cases) {
    float want = c.sum;
    for (std::uint64_t i = 0; i < c.count; ++i) want += c.value;
    EXPECT_EQ(bits(add_repeatedly(c.sum, c.value, c.count)), bits(want)) << c.name;
  }
}

TEST(RecordingStatistics, SamplesSegmentsAndDisplayLimitFollowTheFrames) {
  // Every fifth frame not displayed: 20 % missing, so the display limit is present.
  std::vector<float> busy(1000, 4.0f), wait(1000, 1.0f), shown(1000, 10.0f);
  for (std::size_t i = 0; i < shown.size(); i += 5) shown[i] = 0.0f;
  auto st = compute_recording_statistics({busy, wait, shown, {}}, true);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->samples, 800u);
  ASSERT_TRUE(st->display_limit.has_value());
  EXPECT_EQ(st->display_limit->rendered_fps, 200.0f);  // 5 ms CPU frames
  EXPECT_EQ(st->display_limit->displayed_fps, 100.0f);

  std::vector<float> few_missing(1000, 10.0f);
  for (std::size_t i = 0; i < 40; ++i) few_missing[i * 25] = 0.0f;  // 4 %
  EXPECT_FALSE(compute_recording_statistics({busy, wait, few_missing, {}}, true)->display_limit.has_value());

  // Without display data: CPU durations (busy alone when the wait series is shorter).
  const std::vector<float> none = {0.0f, 3.0f};
  auto cpu = compute_recording_statistics({busy, std::span<const float>(), none, {}}, false);
  EXPECT_EQ(cpu->avg, 4.0f);
  EXPECT_FALSE(cpu->display_limit.has_value());

  // Flags 1,1,0,0,1,1: two segments of two samples; frames past the flags count as flagged.
  const std::vector<float> six(6, 10.0f);
  const std::vector<std::uint8_t> flags = {1, 1, 0, 0, 1};
  auto flagged = compute_recording_statistics({six, {}, six, flags}, false);
  EXPECT_EQ(flagged->samples, 4u);
}

}  // namespace
}  // namespace vexa::frametime
