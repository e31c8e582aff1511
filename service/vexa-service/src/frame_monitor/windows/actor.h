#pragma once
// The frame monitor: one task of the service that owns the frame capture, the known games with
// their frame rates and the desktop users' recordings (actor_state.h).
//
//   pipe server --requests, client notices (64)--+
//   process monitor --games sets (16)------------+--> frame monitor --GameFps--> loopback queue
//   system monitor --hardware samples (64)-------+          |  --recording messages--> the client's queue
//   capture --FrameSample (unbounded)------------+          +--> persistence worker (helpers.h)
//
// The capture starts paused exactly when no desktop client is connected; it resumes while a client
// is connected and something is measured (a known game or an unfinished recording) and pauses when
// the client leaves or nothing is left. Each pass of the loop waits for the first ready of ten
// inputs, polled in a random order, and runs its handler to completion: shutdown, connection
// changes, frames, requests, persistence results, games sets, hardware samples, the 50 ms state
// flush, the 1 s GameFps tick (only after a change) and the 50 ms synthetic tick sample for running
// recordings. Periodic timers deliver missed ticks back to back until caught up.
//
// The routines below work on the state inside the task; the recording ones are also called by
// the tests on a state of their own. Coroutine arguments are references the caller keeps alive.
//
// Log target: vexa_service::frame_monitor::windows::actor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/server_message.h"
#include "service/vexa-service/src/frame_monitor/windows/actor_state.h"

namespace vexa::service::frame_monitor::windows {

// The task body: builds the state (spawning the persistence worker), runs the loop, shuts down.
asio::awaitable<void> run_frame_monitor(FrameMonitorInputs inputs, FrameMonitorEnv env);
asio::awaitable<void> frame_monitor_actor(FrameMonitorActor& actor);

void resume_capture_if_active(FrameMonitorActor& actor, std::string_view reason);
void pause_capture_if_idle(FrameMonitorActor& actor, std::string_view reason);

// The GameFps message of the current table (one value per process name).
[[nodiscard]] ipc::ServerMessage game_fps_message(const FrameMonitorActor& actor);

// The per-frame step. `take_frame_sample` runs it without suspending and returns true when it is
// done; when recordings completed with the sample it returns false, and `finish_frame_sample`
// (awaited before the next input) finalises them and ends the step. `process_frame_sample` is the
// two together.
[[nodiscard]] bool take_frame_sample(FrameMonitorActor& actor, const FrameSample& sample);
asio::awaitable<void> finish_frame_sample(FrameMonitorActor& actor, const FrameSample& sample);
asio::awaitable<void> process_frame_sample(FrameMonitorActor& actor, const FrameSample& sample);
// A synthetic sample at the counter value `qpc`: completes (and finalises) every started
// recording whose stop lies before it, without waiting for the next frame or tick.
asio::awaitable<void> complete_stopped_recordings(FrameMonitorActor& actor, std::uint64_t qpc);

// A reload after a save: the arguments of a Load.
struct ReloadRequest {
  std::string folder;
  bool details_only = false;
};
// Takes a completed recording out of the tables, sends its final capture and queues its save.
asio::awaitable<void> finalize_recording(FrameMonitorActor& actor, const std::string& id,
                                         const std::optional<ReloadRequest>& reload);

// Requests and ownership.
asio::awaitable<void> handle_recording_request(FrameMonitorActor& actor, const ipc::FrameMonitorRequest& request);
asio::awaitable<void> finish_or_discard_recording(FrameMonitorActor& actor, const std::string& id, bool started);
FolderEntry& find_named_entry(ClientSession& session, const std::string& id, const std::string& folder,
                              std::uint8_t mode);
// Folders compared as paths: prefix and components, '\' and '/' alike, repeated separators and "."
// ignored, the drive letter without regard to case, every other component exactly.
[[nodiscard]] bool same_folder(std::string_view a, std::string_view b);

// State messages and persistence results.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ipc::EncodeError> send_recording_state(
    codec::ServerEncodeBuffer& buffer, const std::string& id, const ipc::Recording& recording,
    bool summary_if_unstarted);
asio::awaitable<void> flush_state_updates(FrameMonitorActor& actor, bool reconnect);
asio::awaitable<void> send_recording_file_status(FrameMonitorActor& actor, const ipc::ServerMessage& message);
asio::awaitable<void> handle_persistence_result(FrameMonitorActor& actor, PersistenceResult& result);

// The monitor's side of the persistence worker.
void queue_persistence_job(FrameMonitorActor& actor, PersistenceJob job);
void handle_load_request(FrameMonitorActor& actor, const std::string& id, const std::string& folder,
                         std::uint8_t details_only);
[[nodiscard]] bool may_access_recording(const FrameMonitorActor& actor, const std::string& id,
                                        const std::string& folder);
[[nodiscard]] bool recording_owned_by_other(const FrameMonitorActor& actor, const std::string& id);
void forget_recording(FrameMonitorActor& actor, const std::string& id);

// Marks a recording for an update at the next flush, at once.
void mark_for_update(FrameMonitorActor& actor, const std::string& id);

// The ids of the unfinished recordings without `stopped`, started or armed, whose target process is
// among the removed games.
[[nodiscard]] std::vector<std::string> select_recordings_for_vanished_games(const FrameMonitorActor& actor,
                                                                            const std::vector<GameKey>& removed);

}  // namespace vexa::service::frame_monitor::windows
