#pragma once
// The frame monitor's state record, `FrameMonitorActor`: the capture's handles, the known games with
// their latest frame rate, the recordings and their ownership by desktop users, and the link to the
// persistence worker. Owned by the frame monitor task alone; every routine of actor.h works on it
// inside that task, one handler at a time, so nothing here is locked. Only the pause flag is shared
// (with the capture's output thread).
//
// Invariant: every id in `recordings` has an entry in `recording_owners`, and the other way round
// (they are added together and `forget_recording` removes both).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/recording.h"
#include "common/recording/recording_boost.h"
#include "common/text/process_key.h"
#include "libs/codec/encode_buffer.h"
#include "libs/framecapture/capture_bridge.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/frame_monitor/frame_capture.h"
#include "service/vexa-service/src/frame_monitor/windows/helpers.h"
#include "service/vexa-service/src/process_monitor/types.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::frame_monitor::windows {
using process_monitor::GamesSet;

inline constexpr std::string_view kActorLogTarget = "vexa_service::frame_monitor::windows::actor";

struct FrameMonitorDurations {
  runtime::Clock::duration state_flush_period = std::chrono::milliseconds{50};
  runtime::Clock::duration game_fps_period = std::chrono::seconds{1};
  runtime::Clock::duration recording_tick_period = std::chrono::milliseconds{50};
  // How long the shutdown waits for the capture task after the stop signal.
  runtime::Clock::duration capture_join_limit = std::chrono::seconds{5};
};

// The channel ends the service hands the frame monitor.
struct FrameMonitorInputs {
  runtime::CancellationToken shutdown;
  runtime::WatchReceiver<bool> client_connected;
  runtime::Receiver<FrameMonitorInboxItem> requests;
  runtime::Receiver<ipc::HardwareSample> hardware_samples;
  runtime::Receiver<GamesSet> games;
  runtime::Sender<OutboundFrame> loopback;
};

// Starts the capture (paused or not) and hands back what the monitor keeps of it.
using CaptureStarter = std::function<FrameCapture(bool start_paused)>;
// QueryPerformanceCounter; 0 when the call fails.
using QpcSource = std::function<std::uint64_t()>;

// What the frame monitor runs on: its capture, the worker's file access, its clock and counter.
struct FrameMonitorEnv {
  CaptureStarter start_capture;
  PersistenceContext persistence;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  QpcSource qpc;  // empty: the platform's counter
  FrameMonitorDurations durations;
};

struct SaveTarget {
  std::string folder;
  SharedClientIdentity client;
};

// recording id -> who owns it, where it is saved and its counted persistence operations.
struct OwnerEntry {
  std::string owner;  // SID text of the user who created the recording
  std::optional<SaveTarget> save_target;
  std::uint64_t generation = 0;
  std::uint64_t pending_ops = 0;
};

struct AwayTracker {
  std::optional<std::uint64_t> away_start;
  std::set<std::uint32_t> pids;  // process ids of the recorded game
  bool in_focus_seen = false;
  bool tracking_off = false;
};

// SID text -> the user's foreground and away trackers (recording id -> tracker).
struct UserEntry {
  std::optional<std::uint32_t> last_foreground_pid;
  std::map<std::string, AwayTracker> trackers;
};

struct PendingRename {
  std::string folder;
  std::string title;
  SharedClientIdentity client;
  FolderRef folder_ref;
};

struct BoostAccumulator {
  std::optional<recording::BoostSummaryProfile> profile;
  std::uint32_t total_frames = 0;
  std::uint32_t boosted_frames = 0;
  std::uint32_t degraded_frames = 0;
  std::uint32_t unknown_frames = 0;
  bool mixed_profiles = false;
};

// A session's record of the folder a recording was last named with.
struct FolderEntry {
  SharedFolderPath path;
  bool details_only = false;
  bool reload_pending = false;
};

// The most recent desktop client.
struct ClientSession {
  SharedClientIdentity identity;
  runtime::Sender<OutboundFrame> sender;
  std::set<std::string> session_recordings;
  std::map<std::string, FolderEntry> session_folders;
};

// (process name, process id) of a known game.
using GameKey = std::pair<std::string, std::uint32_t>;

struct FrameMonitorActor {
  FrameMonitorActor(FrameMonitorInputs inputs, FrameMonitorEnv env);

  // Inputs and outputs.
  runtime::CancellationToken shutdown;
  runtime::WatchReceiver<bool> client_connected;
  runtime::Receiver<FrameMonitorInboxItem> requests;
  runtime::Receiver<ipc::HardwareSample> hardware_samples;
  runtime::Receiver<GamesSet> games;
  runtime::Sender<OutboundFrame> loopback;
  codec::ServerEncodeBuffer encode_buffer;
  std::optional<runtime::Sender<PersistenceJob>> persistence_jobs;
  std::optional<runtime::Receiver<PersistenceResult>> persistence_results;
  runtime::TaskHandle<void> persistence_worker;

  // Capture handles, absent until the capture starts.
  std::optional<framecapture::StopSender> capture_stop;
  framecapture::PauseFlag pause_flag;
  runtime::TaskHandle<void> capture_task;
  std::optional<runtime::Receiver<FrameSample>> frame_stream;

  // Recordings (ids are canonical).
  std::map<std::string, ipc::Recording> recordings;
  std::map<std::string, std::uint64_t> armed_starts;  // id -> start counter value
  std::map<std::string, OwnerEntry> recording_owners;
  std::map<std::string, UserEntry> owner_index;  // SID text -> user
  std::set<std::string> pending_state_updates;
  bool urgent_state_flush = false;
  std::uint64_t creation_counter = 0;
  std::map<std::string, PendingRename> pending_renames;
  std::map<std::string, BoostAccumulator> boost_accumulators;
  std::vector<const std::string*> frame_changed_ids;  // process_frame_sample's own buffer, empty between frames
  std::optional<recording::BoostSnapshotTable> boost_snapshot;  // absent: no snapshot accepted
  text::ProcessKeyCache process_keys;                           // of frames' image names and recordings' name filters
  std::optional<ClientSession> client_session;

  // Frame rates.
  std::map<GameKey, std::optional<float>> game_fps;
  bool fps_dirty = false;
  bool paused_state = false;  // the last pause or resume decision; the flag may differ

  // Environment, then the timers on its clock.
  std::shared_ptr<runtime::TimeSource> clock;
  QpcSource qpc;
  FrameMonitorDurations durations;
  CaptureStarter start_capture;
  runtime::Interval state_flush_timer;
  runtime::Interval game_fps_timer;
  runtime::Interval recording_tick_timer;

  [[nodiscard]] bool connected() const { return client_connected.get(); }
  [[nodiscard]] bool any_unfinished() const;
  [[nodiscard]] bool any_running() const;
};

}  // namespace vexa::service::frame_monitor::windows
