/*
 * Feeds hand-made presents to FrameMetrics and checks the records it passes to its sink. State is
 * kept per process and swap chain: a chain's first present only opens it, and later ones are
 * measured from an earlier present's end. An undisplayed present is reported at once unless a
 * displayed one is waiting, and a displayed present's last entry waits until the next displayed
 * present tells how long it stayed on screen. Process starts and stops travel beside the presents
 * in a pending list with a count of those applied, and both must be carried from call to call. The
 * later tests cover stale chains, batches and a throwing sink.
 */
#include "libs/framecapture/frame_metrics.h"

#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::framecapture {
namespace {

using platform::DisplayEntry;
using platform::PresentEvent;
using platform::ProcessEvent;

// Ten million ticks a second, which is what makes kMs 10'000.
constexpr std::uint64_t kFrequency = 10'000'000;
constexpr std::uint64_t kMs = 10'000;  // ticks per millisecond

// A present of `pid` on `chain` starting at `start_ms` that spends 1 ms in Present, with GPU work
// from start + 2 ms to start + 6 ms (3 ms busy), shown on screen at `screens_ms` (kind 0 each).
PresentRef present(std::uint32_t pid, std::uint64_t chain, double start_ms, std::vector<double> screens_ms = {}) {
  auto p = std::make_shared<PresentEvent>();
  p->process_id = pid;
  p->swap_chain = chain;
  const auto at = [](double ms) { return static_cast<std::uint64_t>(ms * kMs); };
  p->timing = {.start_qpc = at(start_ms),
               .time_in_present = at(1),
               .gpu_start_qpc = at(start_ms + 2),
               .ready_qpc = at(start_ms + 6),
               .gpu_busy = at(3),
               .gpu_video_busy = at(0.5)};
  for (double s : screens_ms) p->displayed.push_back({0, at(s)});
  // Fixed here from the screen times; a test that edits `displayed` afterwards leaves this state
  // as it was.
  p->final_state = screens_ms.empty() ? 0 : platform::kPresentDisplayed;
  return p;
}

class FrameMetricsTest : public ::testing::Test {
 protected:
  // Hands every present to the metrics with this cycle's pending process events.
  void handle(std::initializer_list<PresentRef> presents) {
    // pending_ and applied_ persist between calls, so several handle() calls act as parts of one
    // cycle.
    for (const auto& p : presents) metrics_.handle_present(p, pending_, applied_);
  }

  platform::host::testing::TempRoot root_;
  platform::host::HostProcesses processes_{root_.path()};
  std::vector<FrameRecord> records_;
  // Declared after processes_ and records_, because it uses the first and its sink writes to the
  // second.
  FrameMetrics metrics_{processes_, false, kFrequency, [this](FrameRecord&& r) { records_.push_back(std::move(r)); }};
  std::vector<ProcessEvent> pending_;
  // Number of events at the front of pending_ that have been applied.
  std::size_t applied_ = 0;
};

TEST_F(FrameMetricsTest, FirstPresentOfAChainAndFirstAfterAPauseChangeMakeNoRecord) {
  // Two chains of one process are opened separately, so neither present has a predecessor to be
  // measured from.
  handle({present(10, 1, 0), present(10, 2, 1)});
  EXPECT_TRUE(records_.empty());
  handle({present(10, 1, 16)});
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].process_name, "<unknown>");
  EXPECT_EQ(records_[0].process_id, 10u);
  // Forgets the chains, as after a change of the pause state: the 32 ms present opens chain 1
  // again, and only the 48 ms one makes a record.
  metrics_.clear_swap_chains();
  handle({present(10, 1, 32)});
  EXPECT_EQ(records_.size(), 1u);
  handle({present(10, 1, 48)});
  EXPECT_EQ(records_.size(), 2u);
}

TEST_F(FrameMetricsTest, UndisplayedPresentGivesCpuAndGpuTimesAndAveragesBeforeItself) {
  // The first record belongs to the 10 ms present. Its CPU start is 1 ms, so CPU busy is 10 - 1 =
  // 9, and GPU latency is 12 - 1 = 11.
  handle({present(10, 1, 0), present(10, 1, 10), present(10, 1, 20), present(10, 1, 30)});
  ASSERT_EQ(records_.size(), 3u);
  const FrameRecord& first = records_[0];
  EXPECT_EQ(first.cpu_start_qpc, 1 * kMs);  // the previous present's start + its time in present
  EXPECT_DOUBLE_EQ(first.ms_cpu_busy, 9.0);
  EXPECT_DOUBLE_EQ(first.ms_cpu_wait, 1.0);
  EXPECT_DOUBLE_EQ(first.ms_gpu_latency, 11.0);
  EXPECT_DOUBLE_EQ(first.ms_gpu_busy, 3.0);
  EXPECT_DOUBLE_EQ(first.ms_video_busy, 0.5);
  EXPECT_DOUBLE_EQ(first.ms_gpu_wait, 1.0);  // span 4 less busy 3
  EXPECT_EQ(first.ms_display_latency, 0.0);
  EXPECT_EQ(first.ms_displayed_time, 0.0);
  EXPECT_EQ(first.avg_ms_cpu_frame, 0.0f);
  EXPECT_EQ(first.cpu_fps, 0.0f) << "the first record carries the average before itself";
  // A CPU frame is busy plus wait, 9 + 1 = 10 ms, and the first sample is taken whole instead of
  // being blended with 0.
  EXPECT_EQ(records_[1].avg_ms_cpu_frame, 10.0f);
  EXPECT_EQ(records_[1].cpu_fps, 1000.0f / 10.0f + 0.05f);
  // GPU time is busy plus wait, 3 + 1 = 4 ms.
  EXPECT_EQ(records_[1].avg_ms_gpu_time, 4.0f);
  // Both terms are 10, so this pins the float arithmetic of the blend, not which factor belongs to
  // the newer sample.
  EXPECT_EQ(records_[2].avg_ms_cpu_frame, 10.0f * 0.0165f + 10.0f * 0.9835f);
}

TEST_F(FrameMetricsTest, ZeroSampleResetsTheAverage) {
  handle({present(10, 1, 0), present(10, 1, 10), present(10, 1, 20)});
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].avg_ms_gpu_time, 4.0f);
  auto no_gpu = present(10, 1, 30);
  // Without a GPU start this present gives a GPU sample of 0. Records show the average before
  // themselves, so the effect appears one record later, at index 3.
  no_gpu->timing.gpu_start_qpc = 0;
  handle({no_gpu, present(10, 1, 40), present(10, 1, 50)});
  ASSERT_EQ(records_.size(), 5u);
  EXPECT_EQ(records_[3].avg_ms_gpu_time, 0.0f) << "a 0 sample resets";
  EXPECT_EQ(records_[4].avg_ms_gpu_time, 4.0f) << "the next sample starts afresh";
}

TEST_F(FrameMetricsTest, DisplayedPresentsLastEntryWaitsForTheNextDisplayedPresent) {
  handle({present(10, 1, 0, {5})});
  // The entry at 15 ms is replaced by the one at 20 ms, so its 5 ms are known now. How long the
  // second stays is still open.
  handle({present(10, 1, 10, {15, 20})});
  ASSERT_EQ(records_.size(), 1u) << "the first entry is reported, the last waits";
  EXPECT_EQ(records_[0].ms_displayed_time, 5.0);
  EXPECT_DOUBLE_EQ(records_[0].ms_display_latency, 14.0);  // CPU start 1 ms, screen 15 ms

  auto not_shown = present(10, 1, 30);  // waits behind the pending displayed present
  // Reporting it now would put it ahead of the older present whose last entry is waiting.
  handle({not_shown});
  EXPECT_EQ(records_.size(), 1u);

  // Releases two records in present order: the waiting entry, then the undisplayed present, whose
  // CPU busy is 30 - 11 = 19. This present's own entry now waits in turn.
  handle({present(10, 1, 40, {45})});
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_DOUBLE_EQ(records_[1].ms_displayed_time, 25.0) << "entry at 20 ms until the next present's 45 ms";
  EXPECT_DOUBLE_EQ(records_[1].ms_cpu_busy, 9.0)
      << "the waiting entry is the first application entry from where it resumes";
  EXPECT_DOUBLE_EQ(records_[2].ms_cpu_busy, 19.0) << "the undisplayed present, reported before the displayed one";
  EXPECT_EQ(records_[2].ms_displayed_time, 0.0);
}

// Shown, but with no display entry: nothing of it can wait for a later screen time, so it is
// reported at once, after the chain's waiting present.
TEST_F(FrameMetricsTest, DisplayedPresentWithoutEntriesIsReportedAtOnce) {
  handle({present(10, 1, 0, {5}), present(10, 1, 10, {15})});
  ASSERT_TRUE(records_.empty());
  auto p = present(10, 1, 20, {25});
  // Only the entries go; the final state still says displayed, which is the combination under
  // test.
  p->displayed.clear();
  handle({p});
  // The waiting present of 10 ms comes first, then this one, with a CPU busy of 20 - 11 = 9.
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].ms_displayed_time, 0.0);
  EXPECT_DOUBLE_EQ(records_[1].ms_cpu_busy, 9.0);
}

TEST_F(FrameMetricsTest, UndisplayedPresentIsReportedAtOnceWhenNothingWaits) {
  // The first present opens the chain and the second is reported within the same call, with no
  // later present needed.
  handle({present(10, 1, 0), present(10, 1, 10)});
  EXPECT_EQ(records_.size(), 1u);
}

TEST_F(FrameMetricsTest, RepeatedCompositorEntriesCollapseOntoTheApplicationEntry) {
  handle({present(10, 1, 0, {5})});
  auto p = present(10, 1, 10, {15, 16, 17});
  p->displayed[0].kind = 2;
  p->displayed[1].kind = 3;
  p->displayed[2].kind = 3;
  handle({p});
  // Handling edits the present's own list: kinds 2, 3, 3 at 15, 16 and 17 ms shrink to the kind 2
  // entry, which keeps its own time of 15 ms.
  EXPECT_EQ(p->displayed, (std::vector<DisplayEntry>{{2, 15 * kMs}}));
}

TEST_F(FrameMetricsTest, NonApplicationEntriesFillOnlyTheDisplayFields) {
  handle({present(10, 1, 0, {5})});
  auto p = present(10, 1, 10, {15, 20});
  // The present now has a kind 1 entry at 15 ms and a kind 0 entry at 20 ms, giving two records of
  // which only the second may carry CPU, GPU and input values.
  p->displayed[0].kind = 1;
  p->input_qpc = 9 * kMs;
  // The present at 30 ms is there to release the entry waiting at 20 ms.
  handle({p, present(10, 1, 30, {35})});
  ASSERT_EQ(records_.size(), 2u);
  const FrameRecord& other = records_[0];
  EXPECT_EQ(other.frame_kind, 1);
  EXPECT_EQ(other.ms_cpu_busy, 0.0);
  EXPECT_EQ(other.ms_gpu_busy, 0.0);
  EXPECT_EQ(other.ms_input_to_display, 0.0);
  EXPECT_DOUBLE_EQ(other.ms_displayed_time, 5.0);
  const FrameRecord& app = records_[1];
  EXPECT_EQ(app.frame_kind, 0);
  EXPECT_DOUBLE_EQ(app.ms_input_to_display, 11.0);  // input at 9 ms, screen 20 ms
  EXPECT_DOUBLE_EQ(app.ms_cpu_busy, 9.0);
}

// A frame's CPU start is where the Present call of the chain's latest application present ended
// (of its second timing block when it has one), or of the latest present while none was one.
TEST_F(FrameMetricsTest, CpuStartIsTheEndOfTheLatestApplicationPresentsCall) {
  // One displayed present whose single entry has the given kind, on screen 5 ms after its start.
  const auto shown_as = [](double start_ms, std::uint32_t kind) {
    auto p = present(10, 1, start_ms, {start_ms + 5});
    p->displayed[0].kind = kind;
    return p;
  };
  struct Case {
    std::string_view name;
    std::vector<PresentRef> presents;
    std::size_t record;
    std::uint64_t want_cpu_start_qpc;
  };
  auto split = present(10, 1, 0);
  // The second block ends at 3 + 2 = 5 ms, and that end is used instead of the first block's 1 ms.
  split->second_timing = {.start_qpc = 3 * kMs, .time_in_present = 2 * kMs};
  // In the last two cases record 1 is the 20 ms present, released by the one at 30 ms. With kind 0
  // at 0 ms and kind 1 at 10 ms its CPU start stays at 0 + 1 = 1 ms; with kind 1 throughout, the
  // latest present counts, 10 + 1 = 11 ms.
  const Case cases[] = {
      {"second timing block", {split, present(10, 1, 10)}, 0, 5 * kMs},
      {"a later compositor-only present leaves it",
       {shown_as(0, 0), shown_as(10, 1), shown_as(20, 0), shown_as(30, 0)},
       1,
       1 * kMs},
      {"no application present yet", {shown_as(0, 1), shown_as(10, 1), shown_as(20, 1), shown_as(30, 1)}, 1, 11 * kMs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records_.clear();
    // Each case must open its chain anew, or its first present would be measured from the case
    // before.
    metrics_.clear_swap_chains();
    for (const auto& p : c.presents) metrics_.handle_present(p, pending_, applied_);
    ASSERT_GT(records_.size(), c.record);
    EXPECT_EQ(records_[c.record].cpu_start_qpc, c.want_cpu_start_qpc);
  }
}

TEST_F(FrameMetricsTest, CompositorChainZeroOutlivesSilenceAndOtherChainsDoNot) {
  // Both starts are dated 0, so they are due by the first lookups and give the processes their
  // names.
  pending_ = {ProcessEvent{u"DWM.EXE", 0, 20, true}, ProcessEvent{u"game.exe", 0, 10, true}};
  handle({present(10, 0, 1), present(10, 7, 1), present(20, 0, 1), present(20, 7, 1)});
  EXPECT_EQ(applied_, 2u);
  // Measured against the latest lookup, no chain has been silent yet, so this call must drop
  // nothing.
  metrics_.remove_stale_chains(metrics_.take_last_lookup_qpc());
  EXPECT_EQ(metrics_.processes().at(10).chains_by_id.size(), 2u);

  handle({present(30, 0, 4002)});  // only another process presents, 4001 ms later
  // Process 10 loses both chains, its chain 0 included: the number alone does not protect a chain,
  // the process must be the compositor. Process 20 loses chain 7 but keeps chain 0.
  metrics_.remove_stale_chains(4002 * kMs);
  // at() also requires that the process entry outlives its chains.
  EXPECT_TRUE(metrics_.processes().at(10).chains_by_id.empty());
  ASSERT_EQ(metrics_.processes().at(20).chains_by_id.size(), 1u);
  EXPECT_TRUE(metrics_.processes().at(20).chains_by_id.contains(0));
  EXPECT_EQ(metrics_.processes().at(20).name, "DWM.EXE");
}

TEST_F(FrameMetricsTest, ChainsLeftAfterAStaleOneIsDroppedKeepTheirOwnState) {
  handle({present(10, 1, 0), present(10, 2, 0), present(10, 3, 0)});
  // Handled in another order than the chains were opened, so a mix-up of their positions would
  // show.
  handle({present(10, 3, 3000), present(10, 1, 3000)});  // chain 2 falls silent
  ASSERT_EQ(records_.size(), 2u);
  // Chains 1 and 3 have been silent for 1500 ms and stay; chain 2, silent for 4500 ms, goes.
  metrics_.remove_stale_chains(4500 * kMs);
  EXPECT_EQ(metrics_.processes().at(10).chains_by_id.size(), 2u);
  EXPECT_FALSE(metrics_.processes().at(10).chains_by_id.contains(2));

  records_.clear();
  // The dropped chain presents between the two survivors. Both of those must still measure from
  // their own present at 3000 ms, whose call ended at 3001 ms.
  handle({present(10, 3, 4600), present(10, 2, 4600), present(10, 1, 4600)});
  ASSERT_EQ(records_.size(), 2u) << "the dropped chain starts again with a present that makes no record";
  for (const auto& r : records_) EXPECT_EQ(r.cpu_start_qpc, 3001 * kMs) << "from its own chain's last present";
  EXPECT_EQ(metrics_.processes().at(10).chains_by_id.size(), 3u);
}

TEST_F(FrameMetricsTest, PresentingProcessKeepsItsOwnStopUntilItsPresentsAreHandled) {
  handle({present(10, 1, 0)});
  // In time order: the presenting process's stop at 5 ms, another's start at 6 ms, and one at 50
  // ms that no lookup here reaches.
  pending_ = {ProcessEvent{u"game.exe", 5 * kMs, 10, false}, ProcessEvent{u"other.exe", 6 * kMs, 11, true},
              ProcessEvent{u"late.exe", 50 * kMs, 12, true}};
  handle({present(10, 1, 20)});  // its lookup dates it at 0 ms: nothing applies yet
  EXPECT_EQ(applied_, 0u);
  // By 20 ms both early events are due, but process 10 is still presenting. Its stop is held back
  // and the start of 11 changes places with it, so the applied events stay together at the front.
  handle({present(10, 1, 30)});  // dated 20 ms: the start of 11 moves ahead of 10's stop
  EXPECT_EQ(applied_, 1u);
  EXPECT_EQ(pending_[0].process_id, 11u);
  EXPECT_TRUE(metrics_.processes().contains(10));
  EXPECT_EQ(records_.size(), 2u);
}

// A cycle's mix: three processes (one starting mid-cycle, one stopping), two chains each, presents
// lost, failed, not displayed, shown once or several times, and flips delayed past the next frame.
std::vector<PresentRef> mixed_cycle(std::size_t count) {
  std::vector<PresentRef> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Integer division: six presents in a row share a start, one for each pair of process and
    // chain, and the next six start 5 ms later. Number 7, for instance, is process 11, chain 0, at
    // 5 ms.
    const double start = 5.0 * static_cast<double>(i / 6);
    const auto pid = static_cast<std::uint32_t>(10 + i % 3);
    const std::uint64_t chain = (i / 3) % 2;
    PresentRef p;
    // Seven shapes against six pairs: the two counts share no factor, so each pair meets every
    // shape in a long enough cycle.
    switch (i % 7) {
      case 0: p = present(pid, chain, start); break;  // not displayed
      case 1: p = present(pid, chain, start, {start + 8, start + 9, start + 12}); break;
      case 2:
        // The chain's next frame starts 5 ms later and usually shows 10 ms after that, at start +
        // 15, which is before this one's start + 20.
        p = present(pid, chain, start, {start + 20});
        p->flip_delay = 3 * kMs;
        break;
      default: p = present(pid, chain, start, {start + 10}); break;
    }
    if (i % 11 == 5) p->is_lost = true;
    if (i % 13 == 7) p->failed = true;
    // At start + 7 it precedes the other screen times, so the list stays in time order. It can
    // also land on a present whose state is not displayed, as for number 14.
    if (i % 5 == 4) p->displayed.insert(p->displayed.begin(), {3, p->timing.start_qpc + 7 * kMs});
    out.push_back(std::move(p));
  }
  return out;
}

TEST(FrameMetricsCycle, PresentsHandledTogetherGiveWhatTheyGiveOneByOne) {
  platform::host::testing::TempRoot root;
  platform::host::HostProcesses processes{root.path()};
  // Shorter than, as long as and longer than the distance presents are asked for ahead.
  for (const std::size_t count : {0u, 1u, 5u, 8u, 9u, 64u}) {
    SCOPED_TRACE(count);
    // Each run owns its events and presents, since handling reorders the former and may change
    // entries and flip delays in the latter.
    struct Run {
      std::vector<FrameRecord> records;
      std::vector<ProcessEvent> pending{ProcessEvent{u"late.exe", 12 * kMs, 11, true},
                                        ProcessEvent{u"game.exe", 30 * kMs, 12, false}};
      std::size_t applied = 0;
      std::vector<PresentRef> presents;
    };
    Run one_by_one{.presents = mixed_cycle(count)};
    Run together{.presents = mixed_cycle(count)};
    FrameMetrics single{processes, false, kFrequency, [&](FrameRecord&& r) { one_by_one.records.push_back(r); }};
    FrameMetrics batch{processes, false, kFrequency, [&](FrameRecord&& r) { together.records.push_back(r); }};
    for (const auto& p : one_by_one.presents) single.handle_present(p, one_by_one.pending, one_by_one.applied);
    batch.handle_presents(together.presents, together.pending, together.applied);

    EXPECT_EQ(together.records, one_by_one.records);
    EXPECT_EQ(together.pending, one_by_one.pending);
    EXPECT_EQ(together.applied, one_by_one.applied);
    // The records alone would not show a difference in these edits made to the presents
    // themselves.
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(together.presents[i]->displayed, one_by_one.presents[i]->displayed) << i;
      EXPECT_EQ(together.presents[i]->flip_delay, one_by_one.presents[i]->flip_delay) << i;
    }
    // Only this count reaches far enough: its last present starts at 50 ms, past the events at 12
    // and 30 ms. With 9 presents the cycle ends at 5 ms.
    if (count == 64) {
      EXPECT_GT(together.records.size(), 40u) << "the cycle reaches most report paths";
      EXPECT_EQ(together.applied, 2u) << "both process events fall within the cycle";
    }
  }
}

TEST(FrameMetricsCycle, ThrowingSinkEndsTheCycleAtThePresentItReported) {
  platform::host::testing::TempRoot root;
  platform::host::HostProcesses processes{root.path()};
  std::size_t calls = 0;
  FrameMetrics metrics{processes, false, kFrequency, [&](FrameRecord&&) {
                         // Present 0 opens the chain, present 1 makes the first call and present 2
                         // the second, which throws; the other 17 must stay unhandled.
                         if (++calls == 2) throw std::runtime_error("sink full");
                       }};
  std::vector<ProcessEvent> pending;
  std::size_t applied = 0;
  // Undisplayed presents of one chain: each after the first gives one record at once.
  std::vector<PresentRef> cycle;
  for (int i = 0; i < 20; ++i) cycle.push_back(present(10, 1, 10.0 * i));
  EXPECT_THROW(metrics.handle_presents(cycle, pending, applied), std::runtime_error);
  EXPECT_EQ(calls, 2u) << "no present after the throwing one is handled";
}

TEST(FrameMetricsRealTime, PresentingProcessIsNamedByItsImageAndItsExitIsNoticed) {
  platform::host::testing::TempRoot root;
  platform::host::HostProcesses processes{root.path()};
  std::vector<FrameRecord> records;
  FrameMetrics metrics{processes, true, kFrequency, [&](FrameRecord&& r) { records.push_back(std::move(r)); }};
  std::vector<ProcessEvent> pending;
  std::size_t applied = 0;
  // The test presents under its own process id, so a real running process can be looked up.
  const auto self = static_cast<std::uint32_t>(::getpid());
  metrics.handle_present(present(self, 1, 0), pending, applied);
  metrics.handle_present(present(self, 1, 10), pending, applied);
  ASSERT_EQ(records.size(), 1u);
  // This is the file name of the test executable, so renaming the test binary means changing this
  // text.
  EXPECT_EQ(records[0].process_name, "framecapture_test");
  std::vector<ProcessEvent> exits;
  // The only process seen is the test itself, so there is no exit to collect.
  metrics.collect_exits(99, exits);
  EXPECT_TRUE(exits.empty()) << "this process still runs";
}

}  // namespace
}  // namespace vexa::framecapture
