// The per-frame step (`process_frame_sample`) and the finalisation of a completed recording
// (`finalize_recording`), on the frame monitor's task.

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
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

bool converts_to_finite_f32(double v) { return std::isfinite(v) && std::fabs(v) < kF32OverflowMagnitude; }
float to_f32(double v) { return static_cast<float>(v); }

// Step 1: a real frame whose metrics can be stored and whose rate is a finite f32.
bool sample_is_valid(const FrameSample& s) {
  for (const double m : {s.ms_cpu_busy, s.ms_cpu_wait, s.ms_gpu_latency, s.ms_gpu_busy, s.ms_video_busy, s.ms_gpu_wait,
                         s.ms_display_latency, s.ms_displayed_time, s.ms_input_to_display}) {
    if (!converts_to_finite_f32(m) || m < 0) return false;
  }
  const double cpu_frame_ms = s.ms_cpu_busy + s.ms_cpu_wait;
  if (!converts_to_finite_f32(cpu_frame_ms)) return false;
  const bool zero_other_frame = to_f32(cpu_frame_ms) == 0.0f && s.non_application_frame;
  if (!(cpu_frame_ms >= kMinCpuFrameMs) && !zero_other_frame) return false;
  for (const float v : {s.avg_ms_cpu_frame, s.cpu_fps, s.avg_ms_gpu_time, s.avg_ms_display_latency,
                        s.avg_ms_displayed_time, s.display_fps}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

void append_sample(ipc::Recording& r, const FrameSample& s) {
  r.cpu_start.push_back(s.cpu_start_qpc);
  r.cpu_busy.push_back(to_f32(s.ms_cpu_busy));
  r.cpu_wait.push_back(to_f32(s.ms_cpu_wait));
  r.gpu_latency.push_back(to_f32(s.ms_gpu_latency));
  r.gpu_busy.push_back(to_f32(s.ms_gpu_busy));
  r.video_busy.push_back(to_f32(s.ms_video_busy));
  r.gpu_wait.push_back(to_f32(s.ms_gpu_wait));
  r.display_latency.push_back(to_f32(s.ms_display_latency));
  r.displayed_time.push_back(to_f32(s.ms_displayed_time));
  r.click_to_photon_latency.push_back(to_f32(s.ms_input_to_display));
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

void count_boost(BoostAccumulator& acc, const recording::BoostLookup& state, bool snapshot_present) {
  saturating_increment(acc.total_frames);
  if (!snapshot_present) {
    saturating_increment(acc.unknown_frames);
    return;
  }
  if (!state.in_snapshot) return;
  saturating_increment(acc.boosted_frames);
  if (state.degraded) saturating_increment(acc.degraded_frames);
  const recording::BoostSummaryProfile profile{state.profile->profile_id, state.profile->source,
                                               state.profile->mask_kind};
  if (acc.profile && *acc.profile != profile) acc.mixed_profiles = true;
  if (!acc.profile || *acc.profile != profile) acc.profile = profile;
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

// Step 8: the user's away periods of this recording.
void track_away(FrameMonitorActor& a, const std::string& id, ipc::Recording& r, const FrameSample& s, bool appended,
                bool completed) {
  auto owner = a.recording_owners.find(id);
  if (owner == a.recording_owners.end()) return;
  auto user_it = a.owner_index.find(owner->second.owner);
  if (user_it == a.owner_index.end()) return;
  UserEntry& user = user_it->second;
  const std::uint64_t t = s.cpu_start_qpc;
  if (appended) {
    AwayTracker& tracker = user.trackers[id];
    const bool new_pid = tracker.pids.insert(s.process_id).second;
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
    auto tracker = user.trackers.extract(id);
    if (!tracker) return;
    const AwayTracker& t_done = tracker.mapped();
    if (!t_done.tracking_off && t_done.in_focus_seen) {
      if (t_done.away_start && r.stopped) recording::push_away_range(r, *t_done.away_start, *r.stopped);
    } else {
      r.away_ranges.clear();
    }
  }
}

}  // namespace

asio::awaitable<void> process_frame_sample(FrameMonitorActor& a, const FrameSample& s) {
  const std::uint64_t t = s.cpu_start_qpc;
  const bool valid = s.synthetic || sample_is_valid(s);
  std::optional<recording::BoostLookup> boost_state;
  // Ids of recordings that took the frame, as the map's own keys (the map is not changed before
  // they are read); the buffer is the actor's, so a frame allocates nothing for them.
  std::vector<const std::string*>& changed = a.frame_changed_ids;
  changed.clear();
  std::vector<std::string> completed_ids;
  bool began_in_call = false;
  // The frame's process key, taken once (a copy: the cache may forget it while recordings' keys are
  // taken).
  const std::string sample_key = a.process_keys.key_of(s.process_name);

  // Phase 1: the sample against every unfinished recording.
  for (auto& [id, r] : a.recordings) {
    if (r.finished || !valid) continue;
    const auto armed_it = a.armed_starts.find(id);
    const bool was_armed = armed_it != a.armed_starts.end();
    bool appended = false;
    bool completed = false;
    bool append = false;
    if (r.started) {
      if (t < *r.started) continue;
      if (r.stopped && t > *r.stopped) {
        completed = true;
      } else {
        if (s.synthetic || !recording::recording_matches_frame_key(r, s.process_id, sample_key, a.process_keys))
          continue;
        append = true;
      }
    } else {
      if (!was_armed || t < armed_it->second || s.synthetic ||
          !recording::recording_matches_frame_key(r, s.process_id, sample_key, a.process_keys)) {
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
      append_sample(r, s);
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

    if (appended) {
      if (auto acc = a.boost_accumulators.find(id); acc != a.boost_accumulators.end()) {
        if (!boost_state) {
          boost_state = a.boost_snapshot ? recording::lookup_boost_entry_by_key(*a.boost_snapshot, sample_key)
                                         : recording::BoostLookup{};
        }
        count_boost(acc->second, *boost_state, a.boost_snapshot.has_value());
      }
    }
    if (r.started && was_armed) {
      a.armed_starts.erase(id);
      began_in_call = true;
    }
    if (appended || completed) track_away(a, id, r, s, appended, completed);

    if (completed) {
      recording::refresh_recording_summary(r, true);
      if (auto acc = a.boost_accumulators.extract(id)) {
        if (auto summary = boost_summary_of(acc.mapped())) recording::replace_boost_summary(r, *summary);
      }
      completed_ids.push_back(id);
    } else if (appended) {
      changed.push_back(&id);
    }
  }

  // Phase 2: schedule the state updates.
  for (const std::string* id : changed) a.pending_state_updates.insert(*id);
  if (!changed.empty()) {
    if (began_in_call) {
      a.urgent_state_flush = true;
      a.state_flush_timer.reset();
    } else if (!a.urgent_state_flush) {
      a.state_flush_timer.reset_after(a.state_flush_timer.period());
    }
  }
  changed.clear();

  // Phase 3: finalise what completed, unless counted operations are outstanding.
  for (const std::string& id : completed_ids) {
    a.pending_state_updates.erase(id);
    if (auto owner = a.recording_owners.find(id); owner != a.recording_owners.end() && owner->second.pending_ops > 0) {
      continue;
    }
    const std::optional<ReloadRequest> no_reload;
    co_await finalize_recording(a, id, no_reload);
  }

  // Phase 4: the frame rate of the game the sample belongs to.
  auto game = a.game_fps.end();
  for (auto it = a.game_fps.begin(); it != a.game_fps.end(); ++it) {
    if (it->first.second == s.process_id) {
      game = it;
      break;
    }
  }
  if (game == a.game_fps.end()) {
    for (auto it = a.game_fps.begin(); it != a.game_fps.end(); ++it) {
      if (it->first.first == sample_key) {
        game = it;
        break;
      }
    }
  }
  if (game != a.game_fps.end()) {
    game->second = s.cpu_fps;
    a.fps_dirty = true;
    log::debug(kActorLogTarget, "[FPS] presentmon process_name={} pid={} -> tracked game={} pid={} fps={:.2f}",
               s.process_name, s.process_id, game->first.first, game->first.second, s.cpu_fps);
  }

  // Phase 5.
  pause_capture_if_idle(a, "no active recordings and no games detected");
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
