// The per-frame step (`process_frame_sample`) and the finalisation of a completed recording
// (`finalize_recording`), on the frame monitor's task.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/recording/recording_boost.h"
#include "common/recording/recording_summary.h"
#include "common/text/process_key.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace vexa::service::frame_monitor::windows {
namespace {

constexpr std::size_t kMaxRecordingFrames = 60'000;
// The smallest CPU frame time (ms) whose f32 is at least 1000 / the largest finite f32: below it
// the frame's rate would not be a finite f32.
constexpr double kMinCpuFrameMs = 2.9387359667388208e-36;
// Doubles at or above this magnitude round to an infinite f32 (FLT_MAX plus half its last step).
constexpr double kF32OverflowMagnitude = 3.4028235677973366e38;
constexpr std::uint32_t kMaxSummaryCount = 0xFFFFFF;

float to_f32(double v) { return static_cast<float>(v); }

// The frame's first check: a real frame whose metrics can be stored and whose rate is a finite f32. Nearly every
// frame passes, so the checks are folded into a few values without branching:
// - each metric (and the CPU frame time, the sum of the first two) finite, not negative (negative
//   zero passes) and converting to a finite f32: the smallest is at least 0 and the largest below
//   the f32 overflow, unless one is NaN, which the minimum and maximum may skip but the sum keeps;
// - each of the f32 values finite: their sum in f64, which cannot overflow, is finite.
bool sample_is_valid(const FrameSample& s) {
  const double cpu_frame_ms = s.ms_cpu_busy + s.ms_cpu_wait;
  double lowest = cpu_frame_ms;
  double highest = cpu_frame_ms;
  double sum = cpu_frame_ms;
  for (const double m : {s.ms_cpu_busy, s.ms_cpu_wait, s.ms_gpu_latency, s.ms_gpu_busy, s.ms_video_busy, s.ms_gpu_wait,
                         s.ms_display_latency, s.ms_displayed_time, s.ms_input_to_display}) {
    lowest = std::min(lowest, m);
    highest = std::max(highest, m);
    sum += m;
  }
  double values_sum = 0.0;
  for (const float v : {s.avg_ms_cpu_frame, s.cpu_fps, s.avg_ms_gpu_time, s.avg_ms_display_latency,
                        s.avg_ms_displayed_time, s.display_fps}) {
    values_sum += v;
  }
  const bool ok = (lowest >= 0.0) & (highest < kF32OverflowMagnitude) & (sum == sum) & (values_sum - values_sum == 0.0);
  if (!ok) return false;
  return cpu_frame_ms >= kMinCpuFrameMs || (to_f32(cpu_frame_ms) == 0.0f && s.non_application_frame);
}

// A sample's metrics as f32, converted once for all the recordings that take the frame.
struct FrameValues {
  float cpu_busy, cpu_wait, gpu_latency, gpu_busy, video_busy, gpu_wait, display_latency, displayed_time,
      input_to_display;
};

FrameValues values_of(const FrameSample& s) {
  return FrameValues{to_f32(s.ms_cpu_busy),        to_f32(s.ms_cpu_wait),       to_f32(s.ms_gpu_latency),
                     to_f32(s.ms_gpu_busy),        to_f32(s.ms_video_busy),     to_f32(s.ms_gpu_wait),
                     to_f32(s.ms_display_latency), to_f32(s.ms_displayed_time), to_f32(s.ms_input_to_display)};
}

void append_sample(ipc::Recording& r, const FrameSample& s, const FrameValues& v) {
  r.cpu_start.push_back(s.cpu_start_qpc);
  r.cpu_busy.push_back(v.cpu_busy);
  r.cpu_wait.push_back(v.cpu_wait);
  r.gpu_latency.push_back(v.gpu_latency);
  r.gpu_busy.push_back(v.gpu_busy);
  r.video_busy.push_back(v.video_busy);
  r.gpu_wait.push_back(v.gpu_wait);
  r.display_latency.push_back(v.display_latency);
  r.displayed_time.push_back(v.displayed_time);
  r.click_to_photon_latency.push_back(v.input_to_display);
  r.avg_ms_cpu_frame = s.avg_ms_cpu_frame;
  r.average_cpu_fps.push_back(s.cpu_fps);
  r.avg_ms_gpu_time = s.avg_ms_gpu_time;
  r.avg_ms_display_latency = s.avg_ms_display_latency;
  r.avg_ms_displayed_time = s.avg_ms_displayed_time;
  r.display_fps = s.display_fps;
}

void saturating_increment(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// The accumulator's profile against the snapshot entry of a boosted frame.
[[gnu::noinline]] void compare_boost_profile(BoostAccumulator& acc, const ipc::BoostSnapshotEntry& entry,
                                             std::uint64_t snapshot_stamp) {
  const bool same = acc.profile && acc.profile->id == entry.profile_id && acc.profile->source == entry.source &&
                    acc.profile->mask_kind == entry.mask_kind;
  if (!same) {
    if (acc.profile) acc.mixed_profiles = true;
    acc.profile = recording::BoostSummaryProfile{entry.profile_id, entry.source, entry.mask_kind};
  }
  acc.profile_entry = &entry;
  acc.profile_stamp = snapshot_stamp;
}

void count_boost(BoostAccumulator& acc, const recording::BoostLookup& state, bool snapshot_present,
                 std::uint64_t snapshot_stamp) {
  saturating_increment(acc.total_frames);
  if (!snapshot_present) {
    saturating_increment(acc.unknown_frames);
    return;
  }
  if (!state.in_snapshot) return;
  saturating_increment(acc.boosted_frames);
  if (state.degraded) saturating_increment(acc.degraded_frames);
  const ipc::BoostSnapshotEntry& entry = *state.profile;
  // The entry the profile last equalled, unchanged since (same snapshot state): still equal.
  if (acc.profile && acc.profile_entry == &entry && acc.profile_stamp == snapshot_stamp) return;
  compare_boost_profile(acc, entry, snapshot_stamp);
}

std::optional<recording::BoostSummary> boost_summary_of(const BoostAccumulator& acc) {
  if (acc.unknown_frames == acc.total_frames || acc.total_frames < 1) return std::nullopt;
  for (const std::uint32_t count : {acc.total_frames, acc.boosted_frames, acc.degraded_frames, acc.unknown_frames}) {
    if (count > kMaxSummaryCount) return std::nullopt;
  }
  if (acc.boosted_frames + acc.unknown_frames > acc.total_frames || acc.degraded_frames > acc.boosted_frames) {
    return std::nullopt;
  }
  if (acc.profile) {
    const std::size_t length = acc.profile->id.size();
    if (acc.boosted_frames < 1 || length < 1 || length > recording::kMaxProfileIdBytes) return std::nullopt;
  } else if (acc.boosted_frames != 0) {
    return std::nullopt;
  }
  return recording::BoostSummary{acc.total_frames,   acc.boosted_frames, acc.degraded_frames,
                                 acc.unknown_frames, acc.mixed_profiles, acc.profile};
}

// The user's away periods of this recording.
[[gnu::noinline]] void track_away(FrameRoute& route, ipc::Recording& r, const FrameSample& s, bool appended,
                                  bool completed) {
  if (route.user == nullptr) return;
  UserEntry& user = *route.user;
  const std::uint64_t t = s.cpu_start_qpc;
  if (appended) {
    if (route.tracker == nullptr) route.tracker = &user.trackers[*route.id];
    AwayTracker& tracker = *route.tracker;
    // Nearly every frame comes from a process the tracker knows: a search, no insertion attempt.
    const bool new_pid = !tracker.pids.contains(s.process_id) && tracker.pids.insert(s.process_id).second;
    route.tracked_pid = s.process_id;
    if (new_pid && user.last_foreground_pid) {
      if (tracker.pids.contains(*user.last_foreground_pid)) {
        if (!tracker.tracking_off) {
          tracker.in_focus_seen = true;
          if (tracker.away_start) {
            recording::push_away_range(r, *tracker.away_start, t);
            tracker.away_start.reset();
          }
        }
      } else if (!tracker.tracking_off && !tracker.away_start) {
        tracker.away_start = t;
      }
    }
  }
  if (completed) {
    route.tracker = nullptr;
    route.tracked_pid.reset();
    auto tracker = user.trackers.extract(*route.id);
    if (!tracker) return;
    const AwayTracker& t_done = tracker.mapped();
    if (!t_done.tracking_off && t_done.in_focus_seen) {
      if (t_done.away_start && r.stopped) recording::push_away_range(r, *t_done.away_start, *r.stopped);
    } else {
      r.away_ranges.clear();
    }
  }
}

// The routes of the last frame when none of their tables has changed since, else taken again;
// `upcoming` is the stamp sequence's next value now.
[[gnu::noinline]] std::vector<FrameRoute>& check_frame_routes(FrameMonitorActor& a, std::uint64_t upcoming) {
  FrameRoutes& held = a.frame_routes;
  held.upcoming = upcoming;
  const std::array<std::uint64_t, 6> stamps{a.recordings.stamp(),         a.armed_starts.stamp(),
                                            a.boost_accumulators.stamp(), a.recording_owners.stamp(),
                                            a.owner_index.stamp(),        a.pending_state_updates.stamp()};
  bool hold = held.taken;
  for (std::size_t i = 0; hold && i < stamps.size(); ++i) hold = held.stamps[i] == stamps[i];
  for (std::size_t i = 0; hold && i < held.routes.size(); ++i) {
    const FrameRoute& route = held.routes[i];
    hold = route.user == nullptr || route.user->trackers.stamp() == route.trackers_stamp;
  }
  if (hold) return held.routes;
  held.routes.clear();
  for (auto& [id, r] : a.recordings) {
    FrameRoute route{.id = &id, .recording = &r};
    if (auto armed = a.armed_starts.find(id); armed != a.armed_starts.end()) route.armed_start = &armed->second;
    if (auto acc = a.boost_accumulators.find(id); acc != a.boost_accumulators.end()) route.accumulator = &acc->second;
    if (auto owner = a.recording_owners.find(id); owner != a.recording_owners.end()) {
      if (auto user = a.owner_index.find(owner->second.owner); user != a.owner_index.end()) {
        route.user = &user->second;
        route.trackers_stamp = user->second.trackers.stamp();
        if (auto tracker = user->second.trackers.find(id); tracker != user->second.trackers.end()) {
          route.tracker = &tracker->second;
        }
      }
    }
    route.update_pending = a.pending_state_updates.contains(id);
    held.routes.push_back(route);
  }
  held.stamps = stamps;
  held.taken = true;
  return held.routes;
}

// The recordings' routes: those of the last frame while none of their tables has changed since,
// else taken again.
std::vector<FrameRoute>& frame_routes(FrameMonitorActor& a) {
  FrameRoutes& held = a.frame_routes;
  // Stamps only grow: an unchanged next stamp means every table still has the stamp it had.
  const std::uint64_t upcoming = detail::upcoming_table_stamp();
  if (held.taken && held.upcoming == upcoming) return held.routes;
  return check_frame_routes(a, upcoming);
}

// Whether the recording follows the frame's process. A name filter's answer depends on the frame's
// process name alone: the route keeps it for the frame-name memo's generation, so the game's
// consecutive frames compare nothing; a name filter with the frame's own name text has its key
// without a look-up.
[[gnu::noinline]] bool matches_frame_again(FrameRoute& route, const FrameSample& s, const FrameNameMemo& frame_name,
                                           text::ProcessKeyCache& keys) {
  const ipc::Recording& r = *route.recording;
  const auto* name = std::get_if<ipc::filter::Name>(&r.process_filter);
  if (name == nullptr) return recording::recording_matches_frame_key(r, s.process_id, frame_name.key, keys);
  route.name_matches = name->name == frame_name.name || keys.key_of(name->name) == frame_name.key;
  route.name_generation = frame_name.generation;
  return route.name_matches;
}
bool matches_frame(FrameRoute& route, const FrameSample& s, const FrameNameMemo& frame_name,
                   text::ProcessKeyCache& keys) {
  if (route.name_generation == frame_name.generation) return route.name_matches;
  return matches_frame_again(route, s, frame_name, keys);
}

[[gnu::noinline]] const FrameNameMemo& remember_new_frame_name(FrameMonitorActor& a, const FrameSample& s) {
  FrameNameMemo& memo = a.frame_name;
  memo.name = s.process_name;
  memo.key = a.process_keys.key_of(s.process_name);
  memo.generation = detail::next_table_stamp();
  memo.boost_known = false;
  return memo;
}

// The frame's process name in the memo: its key taken again only when the name differs from the
// previous frame's.
const FrameNameMemo& remember_frame_name(FrameMonitorActor& a, const FrameSample& s) {
  const FrameNameMemo& memo = a.frame_name;
  if (memo.generation != 0 && memo.name == s.process_name) return memo;
  return remember_new_frame_name(a, s);
}

[[gnu::noinline]] void look_up_frame_boost_state(FrameMonitorActor& a, FrameNameMemo& memo, std::uint64_t stamp) {
  memo.boost =
      a.boost_snapshot ? recording::lookup_boost_entry_by_key(*a.boost_snapshot, memo.key) : recording::BoostLookup{};
  memo.boost_stamp = stamp;
  memo.boost_known = true;
}

// The boost state of the frame's process, looked up once per snapshot state and process name.
const recording::BoostLookup& frame_boost_state(FrameMonitorActor& a, FrameNameMemo& memo) {
  const std::uint64_t stamp = a.boost_snapshot ? a.boost_snapshot->stamp() : 0;
  if (!memo.boost_known || memo.boost_stamp != stamp) look_up_frame_boost_state(a, memo, stamp);
  return memo.boost;
}

// A recording that began with this frame, or ended with it: its armed start goes.
[[gnu::noinline]] void forget_armed_start(FrameMonitorActor& a, FrameRoute& route) {
  route.armed_start = nullptr;
  a.armed_starts.erase(*route.id);
}

// A recording that completed with this frame: its summaries, then its id among the completed
// ones.
[[gnu::noinline]] void complete_recording(FrameMonitorActor& a, FrameRoute& route, ipc::Recording& r) {
  recording::refresh_recording_summary(r, true);
  if (route.accumulator != nullptr) {
    route.accumulator = nullptr;
    auto acc = a.boost_accumulators.extract(*route.id);
    if (auto summary = boost_summary_of(acc.mapped())) recording::replace_boost_summary(r, *summary);
  }
  a.frame_completed_ids.push_back(*route.id);
}

// Phase 2's first step for a recording that changed, taken in its own turn: no later
// recording's turn reads the pending updates.
[[gnu::noinline]] void mark_update_pending(FrameMonitorActor& a, FrameRoute& route) {
  a.pending_state_updates.insert(*route.id);
  route.update_pending = true;
}

// The DEBUG line of a frame's game, apart so that the frame's step carries no formatting.
[[gnu::noinline, gnu::cold]] void log_game_fps(const FrameSample& s, const GameKey& game) {
  log::debug(kActorLogTarget, "[FPS] presentmon process_name={} pid={} -> tracked game={} pid={} fps={:.2f}",
             s.process_name, s.process_id, game.first, game.second, s.cpu_fps);
}

// Phase 4: the frame rate of the game the sample belongs to.
void record_game_fps(FrameMonitorActor& a, const FrameSample& s, const std::string& sample_key) {
  auto* game = a.game_fps.game_of_frame(s.process_id, sample_key);
  if (game == nullptr) return;
  game->second = s.cpu_fps;
  a.fps_dirty = true;
  if (log::enabled(log::Level::Debug, kActorLogTarget)) [[unlikely]] {
    log_game_fps(s, game->first);
  }
}

}  // namespace

bool take_frame_sample(FrameMonitorActor& a, const FrameSample& s) {
  const std::uint64_t t = s.cpu_start_qpc;
  const bool valid = s.synthetic || sample_is_valid(s);
  const recording::BoostLookup* boost_state = nullptr;
  // Converted once for every recording that takes the frame (only a valid frame's metrics all
  // convert to finite f32 values).
  const FrameValues values = valid && !s.synthetic ? values_of(s) : FrameValues{};
  // Whether a recording took the frame without completing.
  bool changed = false;
  // The buffer is the actor's, so a frame allocates nothing for it.
  std::vector<std::string>& completed_ids = a.frame_completed_ids;
  if (!completed_ids.empty()) completed_ids.clear();
  bool began_in_call = false;
  // The frame's process key, taken once (the memo's own copy: the cache may forget it while
  // recordings' keys are taken).
  const FrameNameMemo& frame_name = remember_frame_name(a, s);

  // Phase 1: the sample against every unfinished recording. Entries removed on the way are only
  // this recording's own, so the later routes stay valid.
  for (FrameRoute& route : frame_routes(a)) {
    ipc::Recording& r = *route.recording;
    if (r.finished || !valid) continue;
    const bool was_armed = route.armed_start != nullptr;
    bool appended = false;
    bool completed = false;
    bool append = false;
    if (r.started) {
      if (t < *r.started) continue;
      if (r.stopped && t > *r.stopped) {
        completed = true;
      } else {
        if (s.synthetic || !matches_frame(route, s, frame_name, a.process_keys)) continue;
        append = true;
      }
    } else {
      if (!was_armed || t < *route.armed_start || s.synthetic || !matches_frame(route, s, frame_name, a.process_keys)) {
        continue;
      }
      r.started = t;
      if (r.stopped && t > *r.stopped) {
        completed = true;
      } else {
        append = true;
      }
    }
    if (append) {
      const bool exceeded = r.duration && t - *r.started > *r.duration;
      const std::size_t frames_before = r.cpu_start.size();
      append_sample(r, s, values);
      appended = true;
      if (exceeded) {
        r.stopped = t;
        completed = true;
      } else if (frames_before + 1 >= kMaxRecordingFrames) {
        // A failed counter read would make `stopped` 0, which the save refuses: the frame's own
        // counter value stands in for it.
        const std::uint64_t now = a.qpc();
        r.stopped = now != 0 ? now : t;
        completed = true;
      }
    }
    if (completed) r.finished = true;

    if (appended && route.accumulator != nullptr) {
      if (boost_state == nullptr) boost_state = &frame_boost_state(a, a.frame_name);
      count_boost(*route.accumulator, *boost_state, a.boost_snapshot.has_value(), a.frame_name.boost_stamp);
    }
    if (r.started && was_armed) {
      forget_armed_start(a, route);
      began_in_call = true;
    }
    // A frame of the process the tracker saw last changes nothing there.
    if (completed || (appended && route.tracked_pid != s.process_id)) track_away(route, r, s, appended, completed);

    if (completed) {
      complete_recording(a, route, r);
    } else if (appended) {
      changed = true;
      if (!route.update_pending) mark_update_pending(a, route);
    }
  }

  // Phase 2: schedule the state updates of the recordings that changed.
  if (changed) {
    if (began_in_call) {
      a.urgent_state_flush = true;
      a.state_flush_timer.reset();
    } else if (!a.urgent_state_flush) {
      a.state_flush_timer.reset_after(a.state_flush_timer.period());
    }
  }

  if (!completed_ids.empty()) return false;
  record_game_fps(a, s, frame_name.key);
  // Nearly always a game is known, which keeps the capture running: no call.
  if (!a.paused_state && a.game_fps.empty()) pause_capture_if_idle(a, "no active recordings and no games detected");
  return true;
}

asio::awaitable<void> finish_frame_sample(FrameMonitorActor& a, const FrameSample& s) {
  // Phase 3: finalise what completed, unless counted operations are outstanding.
  const std::vector<std::string> completed_ids = std::move(a.frame_completed_ids);
  a.frame_completed_ids.clear();
  for (const std::string& id : completed_ids) {
    a.pending_state_updates.erase(id);
    if (auto owner = a.recording_owners.find(id); owner != a.recording_owners.end() && owner->second.pending_ops > 0) {
      continue;
    }
    const std::optional<ReloadRequest> no_reload;
    co_await finalize_recording(a, id, no_reload);
  }
  const std::string sample_key = a.process_keys.key_of(s.process_name);
  record_game_fps(a, s, sample_key);
  pause_capture_if_idle(a, "no active recordings and no games detected");
}

asio::awaitable<void> process_frame_sample(FrameMonitorActor& a, const FrameSample& s) {
  if (!take_frame_sample(a, s)) co_await finish_frame_sample(a, s);
}

asio::awaitable<void> finalize_recording(FrameMonitorActor& a, const std::string& id,
                                         const std::optional<ReloadRequest>& reload) {
  auto node = a.recordings.extract(id);
  if (!node) co_return;
  auto recording = std::make_unique<ipc::Recording>(std::move(node.mapped()));
  std::optional<PendingRename> rename;
  if (auto pending = a.pending_renames.extract(id)) rename = std::move(pending.mapped());
  std::optional<SaveTarget> target;
  if (auto owner = a.recording_owners.find(id); owner != a.recording_owners.end()) {
    target = std::move(owner->second.save_target);
    owner->second.save_target.reset();
  }
  const bool known = a.client_session && a.client_session->session_recordings.contains(id);

  std::optional<ReloadRequest> chosen = reload;
  if (!chosen && rename && target && known && same_folder(rename->folder, target->folder)) {
    chosen = ReloadRequest{target->folder, false};
  }

  std::optional<std::vector<std::uint8_t>> final_capture;
  if (!chosen && known) {
    auto encoded = send_recording_state(a.encode_buffer, id, *recording, false);
    if (encoded) {
      final_capture = std::move(*encoded);
    } else {
      log::error(kActorLogTarget, "failed to serialize final capture {}: {}", id, encoded.error().text());
    }
  }

  forget_recording(a, id);

  if (target) {
    SaveRecording save{id, target->folder, target->client, std::move(recording)};
    if (!a.persistence_jobs || !a.persistence_jobs->try_send(PersistenceJob{std::move(save)})) {
      log::error(kActorLogTarget, "failed to queue recording save {}", id);
    }
  }
  if (rename) {
    queue_persistence_job(a, FileOperation{.counted = false,
                                           .generation = 0,
                                           .id = id,
                                           .folder_ref = rename->folder_ref,
                                           .folder = rename->folder,
                                           .identity = rename->client,
                                           .operation = file_operation::Rename{
                                               rename->title, chosen ? RenameReply::None : RenameReply::Full}});
  }
  if (chosen) handle_load_request(a, id, chosen->folder, chosen->details_only ? 1 : 0);

  if (final_capture && a.client_session) {
    auto sender = a.client_session->sender;
    (void)co_await sender.send(std::move(*final_capture));
  }
}

}  // namespace vexa::service::frame_monitor::windows
