// The frame monitor's recording routines on a state of the test's own (no loop): requests and
// ownership, the per-frame step, finalisation, state messages and persistence results. The test
// holds the other ends of the client session's queue and of the persistence job channel, and sets
// the performance counter itself; the timers stand on a manual clock.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "common/recording/recording_boost.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace vexa::service::frame_monitor::windows {
namespace {

using namespace std::chrono_literals;

namespace fm = ipc::frame_monitor;

constexpr std::string_view kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// For tests that need a second recording next to kId.
constexpr std::string_view kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kFolder = "C:\\Users\\ana\\AppData\\Local\\VexaDigital\\FrameMonitor";
constexpr std::string_view kAna = "S-1-5-21-1000";
constexpr std::string_view kBen = "S-1-5-21-1001";
constexpr std::uint32_t kGamePid = 4242;

// Ownership in these tests is told by SID, so the rest of the identity is left at its defaults.
SharedClientIdentity identity(std::string_view sid) {
  auto id = std::make_shared<PipeClientIdentity>();
  id->sid = std::string(sid);
  return id;
}

// A frame that qualifies for storing: 10 ms busy and 6.5 ms waiting make a CPU frame of 16.5 ms,
// and the metrics not set here keep their defaults. t is a performance counter value, the scale on
// which starts, stops and durations are given too.
FrameSample frame(std::uint64_t t, std::uint32_t pid = kGamePid, std::string name = "quake3.exe") {
  FrameSample s;
  s.process_name = std::move(name);
  s.process_id = pid;
  s.cpu_start_qpc = t;
  s.ms_cpu_busy = 10;
  s.ms_cpu_wait = 6.5;
  s.cpu_fps = 60.05f;
  return s;
}

// Moves a recording's time on without adding a frame to it. Tests send one just past the stop
// value to complete a recording.
FrameSample tick(std::uint64_t t) {
  FrameSample s;
  s.cpu_start_qpc = t;
  s.synthetic = true;
  return s;
}

// Nothing runs in the background: each helper drives one coroutine of the actor to its end on the
// test's thread. State can therefore be read and changed directly between calls, without locks.
class FrameMonitorRecordingTest : public ::testing::Test {
 protected:
  FrameMonitorRecordingTest() {
    log::init({.file = root_.path() / "service.log", .max_level = log::Level::Debug});
    auto [connected_tx, connected_rx] = runtime::make_watch(true);
    connected_tx_.emplace(std::move(connected_tx));
    auto [requests_tx, requests_rx] = runtime::make_channel<FrameMonitorInboxItem>(64);
    auto [hardware_tx, hardware_rx] = runtime::make_channel<ipc::HardwareSample>(64);
    auto [games_tx, games_rx] = runtime::make_channel<GamesSet>(16);
    auto [loopback_tx, loopback_rx] = runtime::make_channel<OutboundFrame>(256);
    // Holds the far ends of the actor's channels for as long as the fixture lives, so that none of
    // them closes because its other end was dropped.
    keep_ = {std::move(requests_tx), std::move(hardware_tx), std::move(games_tx), std::move(loopback_rx)};
    FrameMonitorEnv env;
    env.clock = clock_;
    // Reads qpc_ at each call, so a test can change the counter after the actor has been built.
    env.qpc = [this] { return qpc_; };
    actor_ = std::make_unique<FrameMonitorActor>(FrameMonitorInputs{.shutdown = {},
                                                                    .client_connected = std::move(connected_rx),
                                                                    .requests = std::move(requests_rx),
                                                                    .hardware_samples = std::move(hardware_rx),
                                                                    .games = std::move(games_rx),
                                                                    .loopback = std::move(loopback_tx)},
                                                 std::move(env));
    // The test takes the worker's place: jobs pile up in jobs_ until they are inspected, nothing
    // is written to disk, and outcomes are handed back through result().
    auto [jobs_tx, jobs_rx] = runtime::make_channel<PersistenceJob>(1024);
    actor_->persistence_jobs.emplace(std::move(jobs_tx));
    jobs_.emplace(std::move(jobs_rx));
    actor_->pause_flag = std::make_shared<std::atomic<bool>>(false);
  }
  ~FrameMonitorRecordingTest() override { log::shutdown(); }

  FrameMonitorActor& a() { return *actor_; }

  // A client session of `sid`, as the notice sets it up.
  void session(std::string_view sid) {
    // Each call makes a new channel and replaces the receiver, so messages of the earlier session
    // that were not read are lost.
    auto [tx, rx] = runtime::make_channel<OutboundFrame>(256);
    session_rx_.emplace(std::move(rx));
    // try_emplace keeps the entry of a user who already has one, so coming back does not wipe what
    // is indexed under that SID.
    a().owner_index.try_emplace(std::string(sid));
    a().client_session = ClientSession{.identity = identity(sid), .sender = std::move(tx)};
  }

  // The handler must return true even for a request it refuses. Refusals show in the actor's state
  // and in the log.
  void request(ipc::FrameMonitorRequest r) {
    ASSERT_TRUE(runtime::LocalSet().block_on(handle_recording_request(a(), r)));
  }
  void step(const FrameSample& s) { ASSERT_TRUE(runtime::LocalSet().block_on(process_frame_sample(a(), s))); }
  // Frames of the game at every counter value in [from, to).
  void steps(std::uint64_t from, std::uint64_t to) {
    // Runs the whole range inside one block_on rather than setting up a LocalSet per frame, which
    // counts when a test feeds 60,000 of them. The actor and the bounds are parameters because the
    // coroutine's frame keeps those, while captures would stay in the lambda object.
    ASSERT_TRUE(runtime::LocalSet().block_on(
        [](FrameMonitorActor& actor, std::uint64_t first, std::uint64_t end) -> asio::awaitable<void> {
          for (std::uint64_t t = first; t < end; ++t) {
            const FrameSample s = frame(t);
            co_await process_frame_sample(actor, s);
          }
        }(a(), from, to)));
  }
  void flush(bool reconnect = false) { ASSERT_TRUE(runtime::LocalSet().block_on(flush_state_updates(a(), reconnect))); }
  void result(PersistenceResult r) { ASSERT_TRUE(runtime::LocalSet().block_on(handle_persistence_result(a(), r))); }

  // Creates the recording without arming it; frames are ignored until start() gives it a counter
  // value. The default filter matches the process name frame() uses, and duration is in counter
  // units.
  void new_recording(std::string_view id = kId, ipc::ProcessFilter filter = ipc::filter::Name{"quake3.exe"},
                     std::optional<std::uint64_t> duration = std::nullopt) {
    ipc::Recording r;
    r.process_filter = std::move(filter);
    r.duration = duration;
    r.timestamp = 1'700'000'000;
    request(fm::New{std::string(id), std::move(r)});
  }
  // Arms the recording rather than starting it: it begins with the first matching frame whose
  // counter value is at least `at`.
  void start(std::uint64_t at, std::string_view id = kId, std::string_view folder = kFolder) {
    request(fm::Start{std::string(id), std::string(folder), at});
  }

  // Every message the session received since the last call, decoded.
  std::vector<ipc::ServerMessage> sent() {
    std::vector<ipc::ServerMessage> out;
    // Draining empties the queue, which is why tests call sent() and throw the result away before
    // a step whose messages they want to see alone. A block that does not decode fails the test
    // and is left out.
    for (auto& block : session_rx_->drain()) {
      auto message = ipc::decode_server_message(block);
      EXPECT_TRUE(message.has_value());
      if (message) out.push_back(std::move(*message));
    }
    return out;
  }
  // Takes the jobs out of the channel, so a second call returns just what was queued in between.
  std::vector<PersistenceJob> jobs() { return jobs_->drain(); }

  std::string log_text() {
    EXPECT_TRUE(log::flush_sync());
    std::ifstream in(root_.path() / "service.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::host::testing::TempRoot root_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  // The counter value the actor reads through env.qpc. It is not zero, because zero stands for a
  // failed read.
  std::uint64_t qpc_ = 1'000'000;
  std::optional<runtime::WatchSender<bool>> connected_tx_;
  // Filled by position in the constructor, so the order of these fields has to match the list
  // there.
  struct Kept {
    runtime::Sender<FrameMonitorInboxItem> requests;
    runtime::Sender<ipc::HardwareSample> hardware;
    runtime::Sender<GamesSet> games;
    runtime::Receiver<OutboundFrame> loopback;
  };
  std::optional<Kept> keep_;
  // Declared after the clock, qpc_ and keep_, so it is destroyed before them; its environment
  // refers to the first two.
  std::unique_ptr<FrameMonitorActor> actor_;
  std::optional<runtime::Receiver<PersistenceJob>> jobs_;
  std::optional<runtime::Receiver<OutboundFrame>> session_rx_;
};

// session() is not called, so there is no identity that could own the recording. The connected
// watch already says true, so that flag is not what lets a request through.
TEST_F(FrameMonitorRecordingTest, RequestBeforeAnyClientIsDroppedWithAWarning) {
  new_recording();
  EXPECT_TRUE(a().recordings.empty());
  EXPECT_NE(log_text().find("ignoring recording request before client connected"), std::string::npos);
}

TEST_F(FrameMonitorRecordingTest, RecordingBeginsAtTheArmedValueFillsAndIsSavedWhenAFrameComesAfterTheStop) {
  session(kAna);
  new_recording("{0F8FAD5B-D9CB-469F-A165-70867728950E}");  // canonicalised
  ASSERT_TRUE(a().recordings.contains(std::string(kId)));
  start(1000);
  // The armed value is kept apart from the recording, whose started field stays empty until a
  // frame reaches it. The entry goes when the recording begins.
  EXPECT_EQ(a().armed_starts.at(std::string(kId)), 1000u);
  flush();
  ASSERT_EQ(sent().size(), 1u);  // the armed recording, in full

  step(frame(999));  // before the armed value
  EXPECT_FALSE(a().recordings.at(std::string(kId)).started);
  step(frame(1000));  // at it: begins, urgent update
  EXPECT_EQ(a().recordings.at(std::string(kId)).started, 1000u);
  EXPECT_FALSE(a().armed_starts.contains(std::string(kId)));
  EXPECT_TRUE(a().urgent_state_flush);
  step(frame(1100, 7, "other.exe"));  // another process: not appended
  step(frame(1200));
  flush();
  auto progress = sent();
  ASSERT_EQ(progress.size(), 1u);
  const auto& p = std::get<ipc::server::RecordingProgress>(progress[0]);
  // Counts the frames at 1000 and 1200; the one at 1100 came from another process. The session
  // already holds the recording from the first flush, so a short progress message is enough.
  EXPECT_EQ(p.frame_count, 2u);
  EXPECT_EQ(p.started, 1000u);

  // Stop records the end value but does not complete the recording. Completion waits for a sample
  // beyond 1300, so frames still on their way up to that value are not lost.
  request(fm::Stop{std::string(kId), 1300});
  EXPECT_EQ(a().recordings.at(std::string(kId)).stopped, 1300u);
  step(frame(1300));  // equal to the stop: still appended
  EXPECT_EQ(a().recordings.at(std::string(kId)).cpu_start.size(), 3u);
  (void)sent();
  step(tick(1301));  // a tick after the stop completes it
  EXPECT_FALSE(a().recordings.contains(std::string(kId)));
  EXPECT_FALSE(a().recording_owners.contains(std::string(kId)));

  auto final_capture = sent();
  ASSERT_EQ(final_capture.size(), 1u);
  // On completion the recording goes out in full once more, although the session had been
  // following it by progress messages.
  const auto& full = std::get<ipc::server::Recordings>(final_capture[0]).recordings.at(std::string(kId));
  EXPECT_TRUE(full.finished);
  EXPECT_EQ(full.cpu_start, (std::vector<std::uint64_t>{1000, 1200, 1300}));
  EXPECT_EQ(full.cpu_busy, (std::vector<float>{10, 10, 10}));

  // Folder and identity of the save come from the Start request and the session's user, and the
  // worker needs both to write the file.
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  auto& save = std::get<SaveRecording>(queued[0]);
  EXPECT_EQ(save.id, kId);
  EXPECT_EQ(save.folder, kFolder);
  EXPECT_EQ(save.identity->sid, kAna);
  EXPECT_EQ(save.recording->stopped, 1300u);
}

TEST_F(FrameMonitorRecordingTest, OnlyFramesWithStorableMetricsAreAppended) {
  // Each edit changes one otherwise good frame. The lambdas capture nothing, so they convert to
  // plain function pointers.
  struct Case {
    std::string_view name;
    void (*edit)(FrameSample&);
    bool appended;
  };
  // The cases separate two kinds of value. Per-frame times must not be negative or NaN and must
  // stay finite as a float: -0.0 passes because it compares equal to zero, while 1e39 is beyond
  // the float maximum of about 3.4e38. The averages may be negative, as -3 is, but have to be
  // finite.
  const Case cases[] = {
      {"plain", [](FrameSample&) {}, true},
      {"negative_zero", [](FrameSample& s) { s.ms_gpu_busy = -0.0; }, true},
      {"negative", [](FrameSample& s) { s.ms_gpu_busy = -1; }, false},
      {"negative_smallest", [](FrameSample& s) { s.ms_input_to_display = -std::numeric_limits<double>::denorm_min(); },
       false},
      {"nan", [](FrameSample& s) { s.ms_video_busy = std::nan(""); }, false},
      {"nan_first", [](FrameSample& s) { s.ms_cpu_busy = std::nan(""); }, false},
      {"nan_last", [](FrameSample& s) { s.ms_input_to_display = std::nan(""); }, false},
      {"negative_nan", [](FrameSample& s) { s.ms_gpu_wait = -std::nan(""); }, false},
      {"infinite", [](FrameSample& s) { s.ms_display_latency = std::numeric_limits<double>::infinity(); }, false},
      {"over_f32", [](FrameSample& s) { s.ms_displayed_time = 1e39; }, false},
      {"largest_f32", [](FrameSample& s) { s.ms_gpu_latency = std::numeric_limits<float>::max(); }, true},
      {"rounds_to_infinite_f32", [](FrameSample& s) { s.ms_gpu_latency = 3.4028235677973366e38; }, false},
      {"cpu_frame_over_f32",
       [](FrameSample& s) {
         // Each half fits a float, but their sum of 4e38 does not, so the limit also holds for the
         // CPU frame time as a whole.
         s.ms_cpu_busy = 2e38;
         s.ms_cpu_wait = 2e38;
       },
       false},
      {"zero_cpu_frame", [](FrameSample& s) { s.ms_cpu_busy = s.ms_cpu_wait = 0; }, false},
      {"zero_cpu_frame_other_kind",
       [](FrameSample& s) {
         // The same zero time is refused in the case above. With non_application_frame set it is
         // accepted, so the demand for a CPU time above zero does not reach such frames.
         s.ms_cpu_busy = s.ms_cpu_wait = 0;
         s.non_application_frame = true;
       },
       true},
      {"at_rate_limit",
       [](FrameSample& s) {
         // Dividing 1000 by this time gives a rate of about 3.4e38, at the very top of what a
         // float can hold.
         s.ms_cpu_busy = 2.9387359667388208e-36;
         s.ms_cpu_wait = 0;
       },
       true},
      {"below_rate_limit",
       [](FrameSample& s) {
         // nextafter yields the next smaller double, so this case and the one before pin the limit
         // between two neighbouring values.
         s.ms_cpu_busy = std::nextafter(2.9387359667388208e-36, 0.0);
         s.ms_cpu_wait = 0;
       },
       false},
      {"infinite_average", [](FrameSample& s) { s.display_fps = std::numeric_limits<float>::infinity(); }, false},
      {"negative_average", [](FrameSample& s) { s.avg_ms_gpu_time = -3; }, true},
      {"most_negative_average", [](FrameSample& s) { s.cpu_fps = -std::numeric_limits<float>::max(); }, true},
      {"largest_averages",
       [](FrameSample& s) {
         // Every average is finite here, yet adding them up as floats would overflow to infinity.
         // A check that sums the averages in that type would refuse a frame that must be kept.
         s.avg_ms_cpu_frame = s.cpu_fps = s.avg_ms_gpu_time = s.avg_ms_display_latency = s.avg_ms_displayed_time =
             s.display_fps = std::numeric_limits<float>::max();
       },
       true},
      {"opposite_infinite_averages",
       [](FrameSample& s) {
         // Added together these two give NaN rather than infinity, so a check on a sum must catch
         // NaN as well.
         s.cpu_fps = std::numeric_limits<float>::infinity();
         s.display_fps = -std::numeric_limits<float>::infinity();
       },
       false},
      {"negative_infinite_average",
       [](FrameSample& s) { s.avg_ms_cpu_frame = -std::numeric_limits<float>::infinity(); }, false},
      {"nan_average", [](FrameSample& s) { s.avg_ms_displayed_time = std::nanf(""); }, false},
  };
  session(kAna);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The owner entry has to go along with the recording, so that each case creates the same id as
    // if for the first time.
    a().recordings.clear();
    a().recording_owners.clear();
    new_recording();
    start(1000);
    step(frame(1000));  // begins the recording
    FrameSample s = frame(1001);
    c.edit(s);
    step(s);
    // The frame at 1000 that begins the recording accounts for one; the edited frame makes it two
    // if it was taken.
    EXPECT_EQ(a().recordings.at(std::string(kId)).cpu_start.size(), c.appended ? 2u : 1u);
  }
}

TEST_F(FrameMonitorRecordingTest, DurationLimitCompletesWithTheFirstFrameBeyondIt) {
  session(kAna);
  // 500 counter units from the start at 1000 put the limit at 1500.
  new_recording(kId, ipc::filter::Pid{kGamePid}, 500);
  start(1000);
  step(frame(1000));
  step(frame(1500));  // exactly the limit: goes on
  ASSERT_TRUE(a().recordings.contains(std::string(kId)));
  // 1501 - 1000 = 501 is the first distance above 500. This frame ends the recording, is still
  // stored as its last one, and gives the stop value.
  step(frame(1501));
  ASSERT_FALSE(a().recordings.contains(std::string(kId)));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const auto& r = *std::get<SaveRecording>(queued[0]).recording;
  EXPECT_EQ(r.stopped, 1501u);
  EXPECT_EQ(r.cpu_start.back(), 1501u);
}

TEST_F(FrameMonitorRecordingTest, TheSixtyThousandthFrameCompletesAndAFailedCounterReadStopsAtThatFrame) {
  session(kAna);
  new_recording(kId, ipc::filter::Pid{kGamePid});
  start(1);
  // The upper bound is excluded, so this feeds the values 1 to 59,999 and leaves the recording one
  // frame short of its limit.
  steps(1, 60'000);
  ASSERT_EQ(a().recordings.at(std::string(kId)).cpu_start.size(), 59'999u);
  qpc_ = 0;  // the counter read fails
  step(frame(60'000));
  ASSERT_FALSE(a().recordings.contains(std::string(kId)));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const auto& r = *std::get<SaveRecording>(queued[0]).recording;
  EXPECT_EQ(r.cpu_start.size(), 60'000u);
  // With no counter value to use, the stop is the counter value of the last frame. It equals the
  // frame count merely because the frames are numbered from 1.
  EXPECT_EQ(r.stopped, 60'000u);
}

TEST_F(FrameMonitorRecordingTest, BoostCountsBecomeTheSummaryWithMixedProfilesAndDegradedFrames) {
  session(kAna);
  new_recording(kId, ipc::filter::Pid{kGamePid});
  start(1);
  step(frame(1));  // no snapshot: unknown
  // The executable is given as a full path here and as the bare name quake3 in the next snapshot.
  // Both match frames of quake3.exe, since games are compared by a key without directory or
  // extension.
  request(fm::BoostSnapshot{{ipc::BoostSnapshotEntry{
      "C:\\Games\\quake3.exe", "p1", ipc::BoostProfileSource::UserOverride, ipc::MaskKind::Affinity, true}}});
  step(frame(2));  // boosted, degraded, profile p1
  request(fm::BoostSnapshot{{ipc::BoostSnapshotEntry{"quake3", "p2", ipc::BoostProfileSource::VexaRecommended,
                                                     ipc::MaskKind::CpuSet, false}}});
  step(frame(3));  // boosted, profile p2: mixed
  // An empty snapshot is not the same as none: the game is now known not to be boosted, so frame 4
  // raises the total but not the unknown count.
  request(fm::BoostSnapshot{{}});
  step(frame(4));  // not boosted
  request(fm::Stop{std::string(kId), 4});
  step(tick(5));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const auto summary =
      recording::decode_boost_summary_floats(std::get<SaveRecording>(queued[0]).recording->summary_floats);
  ASSERT_TRUE(summary);
  // Frames 1 to 4 were unknown, boosted and degraded, boosted, and not boosted. That makes 4 in
  // total, 2 boosted, 1 degraded and 1 unknown.
  EXPECT_EQ(summary->total_frames, 4u);
  EXPECT_EQ(summary->boosted_frames, 2u);
  EXPECT_EQ(summary->degraded_frames, 1u);
  EXPECT_EQ(summary->unknown_frames, 1u);
  EXPECT_TRUE(summary->mixed_profiles);
  ASSERT_TRUE(summary->profile);
  // When profiles are mixed, the summary names the one seen last.
  EXPECT_EQ(summary->profile->id, "p2");
}

// The same profile in a snapshot sent again is no change of profile.
TEST_F(FrameMonitorRecordingTest, ASnapshotSentAgainWithTheSameProfileLeavesTheProfileUnmixed) {
  const fm::BoostSnapshot snapshot{{ipc::BoostSnapshotEntry{"quake3.exe", "p1", ipc::BoostProfileSource::UserOverride,
                                                            ipc::MaskKind::Affinity, false}}};
  session(kAna);
  new_recording();
  start(1);
  // Sent before the first frame, so no frame counts as unknown.
  request(snapshot);
  steps(1, 3);
  // Frames 1 and 2 came before this second copy, 3 and 4 come after it. Mixing has to be judged by
  // the profile itself, not by the arrival of a snapshot, or the two halves would count as
  // different profiles.
  request(snapshot);
  steps(3, 5);
  request(fm::Stop{std::string(kId), 4});
  step(tick(5));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const auto summary =
      recording::decode_boost_summary_floats(std::get<SaveRecording>(queued[0]).recording->summary_floats);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total_frames, 4u);
  EXPECT_EQ(summary->boosted_frames, 4u);
  EXPECT_FALSE(summary->mixed_profiles);
  ASSERT_TRUE(summary->profile);
  EXPECT_EQ(summary->profile->id, "p1");
}

// No snapshot arrives, so both frames are unknown. Such a summary would say nothing about
// boosting, and the saved recording has none at all instead of one with zero boosted frames.
TEST_F(FrameMonitorRecordingTest, AllUnknownFramesStoreNoBoostSummary) {
  session(kAna);
  new_recording(kId, ipc::filter::Pid{kGamePid});
  start(1);
  step(frame(1));
  step(frame(2));
  request(fm::Stop{std::string(kId), 2});
  step(tick(3));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(recording::decode_boost_summary_floats(std::get<SaveRecording>(queued[0]).recording->summary_floats));
}

TEST_F(FrameMonitorRecordingTest, BoostSnapshotsOverTheLimitAreRefusedAndInvalidEntriesDropped) {
  session(kAna);
  auto entry = [](std::string exe, std::string profile) {
    return ipc::BoostSnapshotEntry{std::move(exe), std::move(profile), ipc::BoostProfileSource::VexaRecommended,
                                   ipc::MaskKind::CpuSet, false};
  };
  std::vector<ipc::BoostSnapshotEntry> many;
  // Exactly the limit of 64, which is still accepted.
  for (int i = 0; i < 64; ++i) many.push_back(entry("game" + std::to_string(i) + ".exe", "p"));
  request(fm::BoostSnapshot{many});
  ASSERT_TRUE(a().boost_snapshot);
  EXPECT_EQ(a().boost_snapshot->size(), 64u);
  many.push_back(entry("one_more.exe", "p"));
  request(fm::BoostSnapshot{many});
  // The list of 65 is refused as a whole, not cut down to 64, and the earlier snapshot stays in
  // force.
  EXPECT_EQ(a().boost_snapshot->size(), 64u);

  // Four entries are invalid: a name of 261 characters, a name with nothing before .exe, an empty
  // profile id, and a profile id of 129 characters. The last two are valid but share the key
  // "same".
  request(fm::BoostSnapshot{{entry(std::string(261, 'a'), "p"), entry(".exe", "p"), entry("a.exe", ""),
                             entry("b.exe", std::string(129, 'p')), entry("C:\\x\\Same.exe", "first"),
                             entry("same", "second")}});
  // Of two entries with one key the later wins, so one game with the profile "second" is left. The
  // replaced entry is not counted among the 4 dropped ones.
  ASSERT_EQ(a().boost_snapshot->size(), 1u);
  EXPECT_EQ(a().boost_snapshot->at("same").profile_id, "second");
  const auto log = log_text();
  EXPECT_NE(log.find("received BoostSnapshot with 65 games (limit 64), keeping the previous snapshot"),
            std::string::npos);
  EXPECT_NE(log.find("common::recording_boost"), std::string::npos);
  EXPECT_NE(log.find("dropped 4 invalid BoostSnapshot entries"), std::string::npos);
}

TEST_F(FrameMonitorRecordingTest, ForegroundAwayAndBackBecomesOneAwayRange) {
  // Plays the same scenario with each of the two foreground messages, which must give the same
  // range. The state is emptied first, so the second pass does not build on the first.
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot);
    a().recordings.clear();
    a().recording_owners.clear();
    a().owner_index.clear();
    session(kAna);
    new_recording(kId, ipc::filter::Pid{kGamePid});
    start(100);
    auto foreground = [&](std::uint32_t pid, std::uint64_t qpc) {
      if (snapshot) {
        request(fm::ForegroundSnapshot{pid, qpc});
      } else {
        request(fm::ForegroundChanged{pid, qpc});
      }
    };
    // The game is in front before it starts recording, so the frame at 100 opens no range.
    foreground(kGamePid, 50);
    step(frame(100));
    foreground(999, 200);  // t1
    step(frame(250));
    foreground(kGamePid, 300);  // t2
    step(frame(350));
    request(fm::Stop{std::string(kId), 400});
    step(tick(401));
    auto queued = jobs();
    ASSERT_EQ(queued.size(), 1u);
    // The bounds are the counter values of the two foreground messages, 200 and 300, not those of
    // the frames at 250 and 350.
    EXPECT_EQ(std::get<SaveRecording>(queued[0]).recording->away_ranges, (std::vector<ipc::AwayRange>{{200, 300}}));
  }
}

// A game of two processes with the second one in front: the first one's frames open an away
// range, which the second one's first frame closes; the frames after it, of either process,
// change nothing.
TEST_F(FrameMonitorRecordingTest, AGamesOtherProcessSeenInFrontEndsTheAwayRangeItsFirstOpened) {
  // Differs from the first process by id alone. Both use the name quake3.exe, so the recording's
  // name filter takes the frames of either.
  constexpr std::uint32_t kSecondPid = kGamePid + 1;
  session(kAna);
  new_recording();
  start(100);
  request(fm::ForegroundChanged{kSecondPid, 50});
  // No foreground message arrives while the recording runs, so the range can open only on a frame:
  // at 100 the frame's process is not the one in front.
  step(frame(100));
  step(frame(110));
  // Process and foreground agree for the first time, which closes the range at 120. The frame at
  // 130 is again from the process behind, but must not open a second one.
  step(frame(120, kSecondPid));
  step(frame(130));
  step(frame(140, kSecondPid));
  request(fm::Stop{std::string(kId), 150});
  step(tick(151));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(std::get<SaveRecording>(queued[0]).recording->away_ranges, (std::vector<ipc::AwayRange>{{100, 120}}));
}

TEST_F(FrameMonitorRecordingTest, DisabledAwayTrackingEmptiesTheRangesAndOpensNoMore) {
  session(kAna);
  new_recording(kId, ipc::filter::Pid{kGamePid});
  start(100);
  request(fm::ForegroundChanged{kGamePid, 50});
  step(frame(100));
  request(fm::ForegroundChanged{999, 200});
  request(fm::ForegroundChanged{kGamePid, 300});
  // The range from 200 to 300 is in place, so the next request has something to remove.
  ASSERT_EQ(a().recordings.at(std::string(kId)).away_ranges.size(), 1u);
  // Takes away the ranges collected so far, not just later ones.
  request(fm::DisableAwayTracking{kGamePid, 310});
  EXPECT_TRUE(a().recordings.at(std::string(kId)).away_ranges.empty());
  // With tracking still on, this pair would add a range from 320 to 330; the saved recording must
  // have none.
  request(fm::ForegroundChanged{999, 320});
  request(fm::ForegroundChanged{kGamePid, 330});
  request(fm::Stop{std::string(kId), 400});
  step(tick(401));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_TRUE(std::get<SaveRecording>(queued[0]).recording->away_ranges.empty());
}

TEST_F(FrameMonitorRecordingTest, AnotherUsersRequestsAreRefusedInTheirCheckOrder) {
  session(kAna);
  new_recording();
  start(100);
  step(frame(100));
  new_recording(kOtherId);
  request(fm::Stop{std::string(kOtherId), 50});  // unstarted: discarded
  // From here on the requests come from a different SID, while the recording under kId is running
  // and owned by the first user.
  session(kBen);
  request(fm::Stop{std::string(kId), 500});
  EXPECT_FALSE(a().recordings.at(std::string(kId)).stopped);
  // The log line expected below is the one about an already started recording, so that check comes
  // before any on the owner. A Stop, by contrast, is answered with the line about another user's
  // recording.
  request(fm::Start{std::string(kId), std::string(kFolder), 1});
  new_recording();
  // The refused New must leave the owner entry alone; overwriting it would hand the running
  // recording to the second user.
  EXPECT_EQ(a().recording_owners.at(std::string(kId)).owner, kAna);
  const auto log = log_text();
  const std::string id(kId);
  EXPECT_NE(log.find("ignoring Stop for another user's recording id=" + id), std::string::npos);
  EXPECT_NE(log.find("received StartRecording for already-started recording id=" + id), std::string::npos);
  EXPECT_NE(log.find("ignoring New for another owner's recording or a recording with pending or saved data, id=" + id),
            std::string::npos);
}

TEST_F(FrameMonitorRecordingTest, StopBeforeTheStartRemovesTheRecordingAndTellsTheSessionThatKnewIt) {
  session(kAna);
  new_recording();
  start(5000);
  // Makes the recording known to the session. The deletion message expected below is meant for a
  // client that has been told of the id.
  flush();
  (void)sent();
  // 100 lies before the armed value of 5000 and no frame has come, so there is nothing to keep.
  // The recording is dropped at once, without waiting for a later sample.
  request(fm::Stop{std::string(kId), 100});
  EXPECT_FALSE(a().recordings.contains(std::string(kId)));
  EXPECT_FALSE(a().armed_starts.contains(std::string(kId)));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<ipc::server::RecordingDeleted>(messages[0]).id, kId);
}

// A running recording created again under its id between frames: the next frames reach the new
// recording and its own counts, never the old one's.
TEST_F(FrameMonitorRecordingTest, ARecordingCreatedAgainBetweenFramesTakesTheNextFrames) {
  session(kAna);
  new_recording(kId, ipc::filter::Pid{kGamePid});
  start(1);
  steps(1, 4);
  // The same user may replace a running recording. The three frames it had taken must not show up
  // in the new one, nor in its boost counts.
  new_recording(kId, ipc::filter::Pid{kGamePid});
  step(frame(5));  // not armed yet
  start(10);
  // The frame at 9 is still before the armed value of 10, so 10 and 11 are the two that are taken.
  steps(9, 12);
  // The accumulator is looked up by id, so one carried over from the old recording would show here
  // as a total above 2.
  EXPECT_EQ(a().boost_accumulators.at(std::string(kId)).total_frames, 2u);
  request(fm::Stop{std::string(kId), 11});
  step(tick(12));
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  const auto& saved = *std::get<SaveRecording>(queued[0]).recording;
  EXPECT_EQ(saved.cpu_start, (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(saved.started, 10u);
  EXPECT_FALSE(recording::decode_boost_summary_floats(saved.summary_floats));  // two unknown frames, no summary
  EXPECT_TRUE(a().recordings.empty());
}

// A name filter takes the frames of its process key whatever the frames before them were, and a
// recording created again under its id with another name between two frames of one process
// follows its own name from the next frame on.
TEST_F(FrameMonitorRecordingTest, ANameFilterFollowsEachFramesProcessNameAndARecordingCreatedAgain) {
  session(kAna);
  // Upper and lower case differ from the frames' quake3.exe on purpose: the filter goes by the
  // process key, not by the exact text. The frames of the other game add a directory in the same
  // way.
  new_recording(kId, ipc::filter::Name{"Quake3.EXE"});
  new_recording(kOtherId, ipc::filter::Name{"doom.exe"});
  start(1, kId);
  start(1, kOtherId);
  step(frame(1));
  step(frame(2, 77, "C:\\Games\\DOOM.exe"));
  step(frame(3, 77, "C:\\Games\\DOOM.exe"));
  // Back to the first process after two frames of another, so an answer remembered from the
  // previous frame must not be used again here.
  step(frame(4));
  step(frame(5, 78, "explorer.exe"));
  step(frame(6));
  EXPECT_EQ(a().recordings.at(std::string(kId)).cpu_start, (std::vector<std::uint64_t>{1, 4, 6}));
  EXPECT_EQ(a().recordings.at(std::string(kOtherId)).cpu_start, (std::vector<std::uint64_t>{2, 3}));
  // The id stays and the name changes, so whatever was worked out for the old filter no longer
  // holds.
  new_recording(kId, ipc::filter::Name{"doom.exe"});
  start(7, kId);
  step(frame(7));
  step(frame(8));
  step(frame(9, 77, "doom.exe"));
  // The frames at 7 and 8 are quake3.exe and no longer match. The one at 9 matches both filters
  // and goes into both recordings.
  EXPECT_EQ(a().recordings.at(std::string(kId)).cpu_start, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(a().recordings.at(std::string(kOtherId)).cpu_start, (std::vector<std::uint64_t>{2, 3, 9}));
}

// The game a frame belongs to: the first by process id in key order, else the first by process
// key; the search follows games added and removed after earlier frames.
TEST(GameFpsTableTest, AFrameBelongsToTheFirstGameOfItsProcessIdElseOfItsKey) {
  GameFpsTable games;
  // Added out of order. Sorted by name and then id the table reads alpha 7, quake3 4242, quake3
  // 5000, zeta 4242, so one id and one name each occur twice and the order has to decide.
  for (const GameKey& key :
       {GameKey{"alpha", 7}, GameKey{"quake3", 5000}, GameKey{"quake3", kGamePid}, GameKey{"zeta", kGamePid}}) {
    games.add(key);
  }
  // An empty want means that the search must return null.
  struct Case {
    std::string_view name;
    std::uint32_t pid;
    std::string_view key;
    std::optional<GameKey> want;
  };
  const auto check = [&](std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto* game = games.game_of_frame(c.pid, c.key);
      if (!c.want) {
        EXPECT_EQ(game, nullptr);
      } else {
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->first, *c.want);
      }
    }
  };
  // In the first case process id 4242 wins although the key names alpha. In the second, id 9 is
  // unknown, so the key decides, and 4242 sorts before 5000.
  check({{"pid before name", kGamePid, "alpha", GameKey{"quake3", kGamePid}},
         {"first by name", 9, "quake3", GameKey{"quake3", kGamePid}},
         {"neither", 9, "other", std::nullopt},
         {"synthetic", 0, "", std::nullopt}});

  // The search returns a pointer to the stored entry, so the rate is written straight into the
  // table.
  games.game_of_frame(kGamePid, "quake3")->second = 60.0f;
  games.add({"quake3", kGamePid});  // known: keeps its rate
  EXPECT_EQ(games.game_of_frame(kGamePid, "quake3")->second, 60.0f);

  games.erase(games.begin());  // alpha
  // Goes on from the iterator erase returns, since the one to the removed entry is no longer
  // valid.
  for (auto it = games.begin(); it != games.end();) {
    it = it->first == GameKey{"quake3", kGamePid} ? games.erase(it) : std::next(it);
  }
  // quake3 5000 and zeta 4242 are left. The same questions as before now have other answers, which
  // a result remembered from the earlier searches would get wrong.
  check({{"removed by pid", kGamePid, "quake3", GameKey{"zeta", kGamePid}},
         {"removed by name", 7, "alpha", std::nullopt},
         {"the next by name", 9, "quake3", GameKey{"quake3", 5000}}});
  // Sorts ahead of zeta under the same id, so adding a game can change the answer just as removing
  // one can.
  games.add({"aaa", kGamePid});
  check({{"added before", kGamePid, "zeta", GameKey{"aaa", kGamePid}}});
}

// A frame taken by two running recordings marks both for the next update, due one flush period
// after the frame; the frame that begins a recording makes the update urgent instead.
TEST_F(FrameMonitorRecordingTest, AFrameTakenByTwoRecordingsMarksBothForAnUpdateOnePeriodLater) {
  session(kAna);
  new_recording(kId);
  new_recording(kOtherId);
  start(1000, kId);
  start(1000, kOtherId);
  step(frame(1000));
  EXPECT_TRUE(a().urgent_state_flush);
  // An urgent update is due at once: the timer stands at the present time, not one period on.
  EXPECT_EQ(a().state_flush_timer.next(), clock_->now());
  flush();
  (void)sent();
  // The flag and the marks are cleared by hand, so that what is found after the next frame was put
  // there by that frame.
  a().urgent_state_flush = false;
  a().pending_state_updates.clear();

  // Moves the clock away from the time of the first frame, so a due time still counted from there
  // would not match.
  clock_->advance(20ms);
  step(frame(1100));
  EXPECT_EQ(a().pending_state_updates, (std::set<std::string>{std::string(kId), std::string(kOtherId)}));
  EXPECT_FALSE(a().urgent_state_flush);
  EXPECT_EQ(a().state_flush_timer.next(), clock_->now() + a().state_flush_timer.period());
  EXPECT_EQ(a().recordings.at(std::string(kOtherId)).cpu_start, (std::vector<std::uint64_t>{1000, 1100}));
}

TEST_F(FrameMonitorRecordingTest, MarksBetweenFlushesSendOneMessageAndANewSessionGetsArmedOnesAsSummaries) {
  session(kAna);
  new_recording();
  start(5000);
  // The marks form a set, so marking an id again before a flush does not lead to a second message.
  a().pending_state_updates.insert(std::string(kId));
  flush();
  auto first = sent();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::server::Recordings>(first[0]));
  a().pending_state_updates.insert(std::string(kId));
  // Records that the session knows this id, for the flush with the reconnect flag that follows.
  a().client_session->session_recordings.insert(std::string(kId));
  // The recording is armed but has no frames yet. With the flag set it goes out as a progress
  // message instead of in full.
  flush(true);
  auto second = sent();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ipc::server::RecordingProgress>(second[0]));
  // Without a session there is nobody to send to, yet the flush must still empty the marks, or
  // they would gather until the next client.
  a().client_session.reset();
  a().pending_state_updates.insert(std::string(kId));
  flush();
  EXPECT_TRUE(a().pending_state_updates.empty());
}

TEST_F(FrameMonitorRecordingTest, CountedDeleteKeepsTheRecordingUntilItsResultAndDeadFolderRefsSendNothing) {
  session(kAna);
  new_recording();
  start(100);
  // The recording is held in memory, so its deletion is counted: pending_ops goes up to 1 and the
  // job carries the generation of the owner entry. The recording itself stays until the outcome is
  // known.
  request(fm::Delete{std::string(kFolder), std::string(kId)});
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  auto& op = std::get<FileOperation>(queued[0]);
  EXPECT_TRUE(op.counted);
  EXPECT_EQ(op.generation, a().recording_owners.at(std::string(kId)).generation);
  EXPECT_EQ(a().recording_owners.at(std::string(kId)).pending_ops, 1u);
  new_recording();  // refused while the deletion is pending
  EXPECT_EQ(a().recording_owners.at(std::string(kId)).pending_ops, 1u);
  (void)sent();

  // Built from the job's own fields, as the persistence worker returns them, so that the actor can
  // match the outcome to the entry that is waiting for it.
  result(PersistenceResult{op.counted, op.generation, op.id, op.folder_ref, outcome::Removed{}});
  EXPECT_FALSE(a().recordings.contains(std::string(kId)));
  auto messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<ipc::server::RecordingDeleted>(messages[0]).id, kId);

  // A removal whose session entry has gone: forgotten all the same, but nothing is sent.
  new_recording();
  request(fm::Delete{std::string(kFolder), std::string(kId)});
  auto again = jobs();
  ASSERT_EQ(again.size(), 1u);
  auto& op2 = std::get<FileOperation>(again[0]);
  // The job's folder_ref points into this container, so clearing it leaves the reference without a
  // target, as when the session ends before the result arrives.
  a().client_session->session_folders.clear();
  (void)sent();
  result(PersistenceResult{op2.counted, op2.generation, op2.id, op2.folder_ref, outcome::Removed{}});
  EXPECT_FALSE(a().recordings.contains(std::string(kId)));
  EXPECT_TRUE(sent().empty());
}

TEST_F(FrameMonitorRecordingTest, LoadOfAFileQueuesAJobAndItsOutcomesReachTheSession) {
  session(kAna);
  // No recording with this id is held in memory, so the request turns into a file job that is not
  // counted against any owner entry.
  request(fm::Load{std::string(kId), std::string(kFolder), true});
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  auto& op = std::get<FileOperation>(queued[0]);
  EXPECT_FALSE(op.counted);
  EXPECT_EQ(std::get<file_operation::Load>(op.operation).details_only, 1);
  // The session keeps the folder entry, so the reference is still alive when the results below
  // come in; with a dead one nothing would be sent.
  ASSERT_TRUE(op.folder_ref && op.folder_ref->alive());

  auto loaded = std::make_unique<ipc::Recording>();
  loaded->details_only = true;
  // One job's fields are used for three results, to see how each outcome is passed on: the loaded
  // recording, a deletion, and a failure.
  result(PersistenceResult{false, 0, op.id, op.folder_ref, outcome::Loaded{std::move(loaded)}});
  result(PersistenceResult{false, 0, op.id, op.folder_ref, outcome::Removed{}});
  result(PersistenceResult{false, 0, op.id, op.folder_ref,
                           outcome::Failed{diagnostics::IoError::custom(diagnostics::IoErrorKind::InvalidData, "x")}});
  auto messages = sent();
  ASSERT_EQ(messages.size(), 3u);
  // The test did not set finished on the copy it handed in; the message carries it because a
  // recording read from a file is complete.
  EXPECT_TRUE(std::get<ipc::server::Recordings>(messages[0]).recordings.at(std::string(kId)).finished);
  EXPECT_EQ(std::get<ipc::server::RecordingDeleted>(messages[1]).id, kId);
  EXPECT_EQ(std::get<ipc::server::RecordingFileFailed>(messages[2]).id, kId);

  // The id would become part of a file path, so text that is not a recording id has to be turned
  // away before a job is queued.
  request(fm::Load{"../escape", std::string(kFolder), false});
  EXPECT_TRUE(jobs().empty());
  EXPECT_NE(log_text().find("received Load with invalid recording id; skipping"), std::string::npos);
}

TEST_F(FrameMonitorRecordingTest, PendingRenameInTheSaveFolderReplacesTheFinalCaptureByAReload) {
  session(kAna);
  new_recording();
  start(100);
  // The folder is spelled with forward slashes, a doubled one and one at the end, yet has to be
  // recognised as the folder of the recording. No file exists yet, so the rename is held back
  // until the save.
  request(fm::Rename{std::string(kId), "C:/Users/ana/AppData/Local/VexaDigital//FrameMonitor/", "Night run"});
  step(frame(100));
  request(fm::Stop{std::string(kId), 100});
  (void)sent();
  step(tick(101));
  EXPECT_TRUE(sent().empty());  // no final capture: the reload brings the saved file
  auto queued = jobs();
  // The order matters, as the worker takes jobs one by one: the save writes the file, the rename
  // finds it there, and the load reads it with the new title.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<SaveRecording>(queued[0]));
  const auto& rename = std::get<FileOperation>(queued[1]);
  EXPECT_EQ(std::get<file_operation::Rename>(rename.operation).title, "Night run");
  // No reply is asked for, because the load queued right after brings the client the renamed
  // recording.
  EXPECT_EQ(std::get<file_operation::Rename>(rename.operation).reply, RenameReply::None);
  const auto& load = std::get<FileOperation>(queued[2]);
  // Zero asks for the whole recording, as this reload stands in for the full capture that was not
  // sent.
  EXPECT_EQ(std::get<file_operation::Load>(load.operation).details_only, 0);
  EXPECT_EQ(load.folder, kFolder);
}

TEST(FrameMonitorFolders, FoldersCompareAsPathsWithOnlyTheDriveLetterCaseFree) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // The first pair differs in the case of the drive letter, the kind and number of slashes, a "."
  // part and a slash at the end, and still matches. Case in any other part counts, as ana against
  // Ana shows, and a folder is not the same as its parent.
  const Case cases[] = {
      {"C:\\Users\\ana\\FM", "c:/Users//ana/./FM/", true},
      {"C:\\Users\\ana\\FM", "C:\\Users\\Ana\\FM", false},
      {"C:\\Users\\ana\\FM", "D:\\Users\\ana\\FM", false},
      {"C:\\Users\\ana\\FM", "C:\\Users\\ana", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(same_folder(c.a, c.b), c.same);
  }
}

}  // namespace
}  // namespace vexa::service::frame_monitor::windows
