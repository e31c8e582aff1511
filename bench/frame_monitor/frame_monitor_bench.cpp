// The frame monitor's per-frame step beside its baseline in the same run:
//   BM_FrameMonitor_ProcessFrameSample  one frame of a game that two running recordings follow,
//                                       with 16 known games, an accepted boost snapshot and away
//                                       tracking on; goal within 4x of
//   BM_FrameMonitor_AppendBaseline      appending the same sample's values to one recording's lists.
// Both recordings are emptied (outside the timing) before they reach their frame limit.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/recording/recording_file.h"
#include "libs/runtime/local_set.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace {

using namespace vexa;
using namespace vexa::service::frame_monitor::windows;
using vexa::service::frame_monitor::FrameSample;

// Times two ways of taking in the same made-up frame: one loop hands it to a FrameMonitorActor
// prepared by Monitor, the other pushes its values straight onto the lists of a single Recording.
// Building the frame is inside the timing of both, so its cost is part of both figures. Before
// each frame the loops compare the length of cpu_start with this limit and, once it is reached,
// stop the clock while empty_frames clears the lists.
constexpr std::size_t kEmptyAt = 50'000;
// Ties the frame to the prepared state: the known game, the owner's foreground process and both
// trackers use this same id. The 15 other games take 100 to 114, so none of them shares it.
constexpr std::uint32_t kGamePid = 4242;

// Only the start time differs from frame to frame. The process name has to stay equal to the name
// filter of the recordings, and the fields not set here keep the defaults of FrameSample.
FrameSample game_frame(std::uint64_t t) {
  FrameSample s;
  s.process_name = "quake3.exe";
  s.process_id = kGamePid;
  s.cpu_start_qpc = t;
  s.ms_cpu_busy = 12.5;
  s.ms_cpu_wait = 4.0;
  s.ms_gpu_latency = 1.5;
  s.ms_gpu_busy = 11.0;
  s.ms_display_latency = 20.0;
  s.ms_displayed_time = 16.6;
  s.avg_ms_cpu_frame = 16.5f;
  s.cpu_fps = 60.05f;
  s.display_fps = 60.0f;
  return s;
}

// Has to cover each list the baseline appends to, or the one left out would keep growing across
// resets. cpu_start is cleared on its own because the braced list needs pointers of a single type.
void empty_frames(ipc::Recording& r) {
  for (auto* list : {&r.cpu_busy, &r.cpu_wait, &r.gpu_latency, &r.gpu_busy, &r.video_busy, &r.gpu_wait,
                     &r.display_latency, &r.displayed_time, &r.click_to_photon_latency, &r.average_cpu_fps}) {
    list->clear();
  }
  r.cpu_start.clear();
}

// A monitor state with 16 known games, a boost snapshot and two running recordings of the game,
// both tracked for away periods of their owner.
struct Monitor {
  Monitor() {
    auto [connected_tx, connected_rx] = runtime::make_watch(true);
    auto [requests_tx, requests_rx] = runtime::make_channel<service::FrameMonitorInboxItem>(64);
    auto [hardware_tx, hardware_rx] = runtime::make_channel<ipc::HardwareSample>(64);
    auto [games_tx, games_rx] = runtime::make_channel<GamesSet>(16);
    auto [loopback_tx, loopback_rx] = runtime::make_channel<service::OutboundFrame>(256);
    // The other channel ends left in this constructor are locals and go away when it returns; this
    // sender is kept for as long as the Monitor lives.
    connected = std::move(connected_tx);
    FrameMonitorEnv env;
    // Time stands still for the actor: nothing here advances the manual clock, and the counter
    // below returns 1 on each call.
    env.clock = std::make_shared<runtime::ManualClock>();
    env.qpc = [] { return std::uint64_t{1}; };
    actor = std::make_unique<FrameMonitorActor>(FrameMonitorInputs{.shutdown = {},
                                                                   .client_connected = std::move(connected_rx),
                                                                   .requests = std::move(requests_rx),
                                                                   .hardware_samples = std::move(hardware_rx),
                                                                   .games = std::move(games_rx),
                                                                   .loopback = std::move(loopback_tx)},
                                                std::move(env));
    for (std::uint32_t i = 0; i < 15; ++i) actor->game_fps.add({"game" + std::to_string(i), 100 + i});
    actor->game_fps.add({"quake3", kGamePid});
    // The first emplace makes the optional hold an empty map, which must exist before the arrow on
    // the next line may reach into it.
    actor->boost_snapshot.emplace();
    actor->boost_snapshot->emplace(
        "quake3", ipc::BoostSnapshotEntry{"quake3.exe", "balanced", ipc::BoostProfileSource::VexaRecommended,
                                          ipc::MaskKind::CpuSet, false});
    auto& user = actor->owner_index["S-1-5-21-1000"];
    user.last_foreground_pid = kGamePid;
    // Each id has to appear in all four tables: recordings, owners, boost accumulators and the
    // owner's trackers. The recording is moved into its table, so its start is set before that.
    for (const std::string id : {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7"}) {
      auto r = recording::new_recording(ipc::filter::Name{"quake3.exe"}, 0, std::nullopt);
      r.started = 1;
      actor->recordings.emplace(id, std::move(r));
      actor->recording_owners.emplace(id, OwnerEntry{.owner = "S-1-5-21-1000"});
      actor->boost_accumulators.emplace(id, BoostAccumulator{});
      user.trackers[id].pids.insert(kGamePid);
    }
  }
  // The initial value only gives the member something to hold until the constructor body moves in
  // the sender whose receiver the actor owns.
  runtime::WatchSender<bool> connected = runtime::make_watch(true).first;
  std::unique_ptr<FrameMonitorActor> actor;
};

// As the frame monitor's loop runs the step: the part that completes recordings (never here) is
// awaited only when the frame completed one.
void BM_FrameMonitor_ProcessFrameSample(benchmark::State& state) {
  Monitor monitor;
  FrameMonitorActor& actor = *monitor.actor;
  std::uint64_t t = 2;
  for (auto _ : state) {
    // Looking at the first recording is enough, since both follow the same game and are emptied
    // together.
    if (actor.recordings.begin()->second.cpu_start.size() >= kEmptyAt) {
      state.PauseTiming();
      for (auto& [id, r] : actor.recordings) empty_frames(r);
      state.ResumeTiming();
    }
    // The counter is not reset when the lists are emptied, so start times keep rising through the
    // whole run: 3 for the first frame, then 4, 5 and so on.
    const FrameSample sample = game_frame(++t);
    // A true result ends the step here; the LocalSet is built only after a false one.
    if (!take_frame_sample(actor, sample)) (void)runtime::LocalSet().block_on(finish_frame_sample(actor, sample));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameMonitor_ProcessFrameSample);

void BM_FrameMonitor_AppendBaseline(benchmark::State& state) {
  auto r = recording::new_recording(ipc::filter::Name{"quake3.exe"}, 0, std::nullopt);
  std::uint64_t t = 2;
  for (auto _ : state) {
    if (r.cpu_start.size() >= kEmptyAt) {
      state.PauseTiming();
      empty_frames(r);
      state.ResumeTiming();
    }
    const FrameSample s = game_frame(++t);
    r.cpu_start.push_back(s.cpu_start_qpc);
    r.cpu_busy.push_back(static_cast<float>(s.ms_cpu_busy));
    r.cpu_wait.push_back(static_cast<float>(s.ms_cpu_wait));
    r.gpu_latency.push_back(static_cast<float>(s.ms_gpu_latency));
    r.gpu_busy.push_back(static_cast<float>(s.ms_gpu_busy));
    r.video_busy.push_back(static_cast<float>(s.ms_video_busy));
    r.gpu_wait.push_back(static_cast<float>(s.ms_gpu_wait));
    r.display_latency.push_back(static_cast<float>(s.ms_display_latency));
    r.displayed_time.push_back(static_cast<float>(s.ms_displayed_time));
    r.click_to_photon_latency.push_back(static_cast<float>(s.ms_input_to_display));
    r.average_cpu_fps.push_back(s.cpu_fps);
    // These two are overwritten by each frame rather than appended, which is why empty_frames
    // leaves them alone.
    r.avg_ms_cpu_frame = s.avg_ms_cpu_frame;
    r.display_fps = s.display_fps;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameMonitor_AppendBaseline);

}  // namespace
