#pragma once
// The frame monitor's state record, `FrameMonitorActor`: the capture's handles, the known games with
// their latest frame rate, the recordings and their ownership by desktop users, and the link to the
// persistence worker. Owned by the frame monitor task alone; every routine of actor.h works on it
// inside that task, one handler at a time, so nothing here is locked. Only the pause flag is shared
// (with the capture's output thread).
//
// Invariant: every id in `recordings` has an entry in `recording_owners`, and the other way round
// (they are added together and `forget_recording` removes both).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/frame_monitor/frame_capture.h"
#include "service/vexa-service/src/frame_monitor/windows/helpers.h"
#include "service/vexa-service/src/frame_monitor/windows/stamped_table.h"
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
  std::string owner;  // SID text of the user who created the recording; set with the entry only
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
  StampedTable<std::map<std::string, AwayTracker>> trackers;
};

struct PendingRename {
  std::string folder;
  std::string title;
  SharedClientIdentity client;
  FolderRef folder_ref;
};

struct BoostAccumulator {
  std::optional<recording::BoostSummaryProfile> profile;
  // The snapshot entry `profile` was last found equal to, with the snapshot's stamp then: while
  // both hold, the entry's frames need no comparison.
  const ipc::BoostSnapshotEntry* profile_entry = nullptr;
  std::uint64_t profile_stamp = 0;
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

// A recording's entries in the other tables, as the per-frame step reaches them without looking
// them up (a null pointer: the table has none).
struct FrameRoute {
  const std::string* id = nullptr;
  ipc::Recording* recording = nullptr;
  const std::uint64_t* armed_start = nullptr;
  BoostAccumulator* accumulator = nullptr;
  UserEntry* user = nullptr;  // of the owner
  std::uint64_t trackers_stamp = 0;
  AwayTracker* tracker = nullptr;
  // A process id known to be in the tracker's `pids` (which only grow while the tracker lasts).
  std::optional<std::uint32_t> tracked_pid;
  bool update_pending = false;  // in pending_state_updates
  // Whether the recording's name filter takes frames of the process name of the frame-name memo's
  // generation `name_generation` (0: not known).
  std::uint64_t name_generation = 0;
  bool name_matches = false;
};

// The process name of the latest frame with what the per-frame step derives from it alone: its
// process key and, for the boost snapshot of stamp `boost_stamp`, its boost state. `generation`
// changes with the name; the game's consecutive frames find everything here with one comparison.
struct FrameNameMemo {
  std::string name;
  std::string key;
  std::uint64_t generation = 0;
  bool boost_known = false;
  std::uint64_t boost_stamp = 0;  // of the snapshot the boost state was looked up in; 0: none
  recording::BoostLookup boost;
};

// The routes of all recordings, in the order of `recordings`, with the stamps of the tables they
// were taken from: they hold while none of those tables has changed. `upcoming` is the stamp
// sequence's next value when they were last found to hold: while it has not moved, no table has
// changed at all and nothing needs comparing.
struct FrameRoutes {
  std::vector<FrameRoute> routes;
  std::array<std::uint64_t, 6> stamps{};
  std::uint64_t upcoming = 0;
  bool taken = false;
};

// (process name, process id) of a known game.
using GameKey = std::pair<std::string, std::uint32_t>;

// The known games, (process name, process id) -> their latest frame rate (none before their first
// frame), in key order, and the search for the game a frame belongs to, which runs for every frame
// of every process: it keeps the games' process ids side by side, gathered again after a change.
class GameFpsTable {
 public:
  using Map = std::map<GameKey, std::optional<float>>;
  using const_iterator = Map::const_iterator;

  [[nodiscard]] bool empty() const { return games_.empty(); }
  [[nodiscard]] std::size_t size() const { return games_.size(); }
  [[nodiscard]] const_iterator begin() const { return games_.begin(); }
  [[nodiscard]] const_iterator end() const { return games_.end(); }
  [[nodiscard]] bool contains(const GameKey& key) const { return games_.contains(key); }
  // Adds a game without a frame rate; a known game keeps its own.
  void add(const GameKey& key);
  // Removes a game; gives the one after it.
  const_iterator erase(const_iterator game);
  // The game of a frame: the first (in key order) with the frame's process id, else the first
  // whose name is the frame's process key; nullptr when there is none.
  [[nodiscard]] Map::value_type* game_of_frame(std::uint32_t process_id, std::string_view process_key) {
    // A game's consecutive frames: the game found last, while the games are unchanged.
    if (gathered_ && last_game_ != nullptr && last_game_->first.second == process_id) return last_game_;
    return search_game_of_frame(process_id, process_key);
  }

 private:
  Map::value_type* search_game_of_frame(std::uint32_t process_id, std::string_view process_key);

  Map games_;
  bool gathered_ = true;
  std::vector<std::uint32_t> pids_;         // of games_, in key order
  std::vector<Map::value_type*> in_order_;  // games_' entries, in key order
  Map::value_type* last_game_ = nullptr;    // the latest game found by process id
};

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
  // The tables the per-frame step reaches through `frame_routes` carry stamps (stamped_table.h).
  StampedTable<std::map<std::string, ipc::Recording>> recordings;
  StampedTable<std::map<std::string, std::uint64_t>> armed_starts;  // id -> start counter value
  StampedTable<std::map<std::string, OwnerEntry>> recording_owners;
  StampedTable<std::map<std::string, UserEntry>> owner_index;  // SID text -> user
  StampedTable<std::set<std::string>> pending_state_updates;
  bool urgent_state_flush = false;
  std::uint64_t creation_counter = 0;
  std::map<std::string, PendingRename> pending_renames;
  StampedTable<std::map<std::string, BoostAccumulator>> boost_accumulators;
  // The per-frame step's own buffer, empty between frames.
  std::vector<std::string> frame_completed_ids;
  FrameRoutes frame_routes;
  FrameNameMemo frame_name;
  std::optional<StampedTable<recording::BoostSnapshotTable>> boost_snapshot;  // absent: no snapshot accepted
  text::ProcessKeyCache process_keys;  // of frames' image names and recordings' name filters
  std::optional<ClientSession> client_session;

  // Frame rates.
  GameFpsTable game_fps;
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
  // The lines every connection and disconnection causes: a client that reconnects in a loop
  // makes them a few times a minute at most.
  log::LogRateLimiter connection_lines{10, log::LogRateLimiter::kDefaultWindow, "frame monitor connection"};

  [[nodiscard]] bool connected() const { return client_connected.get(); }
  [[nodiscard]] bool any_unfinished() const;
  [[nodiscard]] bool any_running() const;
  // A started recording that has its stop time but is not finished yet.
  [[nodiscard]] bool any_stopping() const;
};

}  // namespace vexa::service::frame_monitor::windows
