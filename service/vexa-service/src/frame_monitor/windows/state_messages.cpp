// What the desktop learns of its recordings: the full `Recordings` form or the short
// `RecordingProgress`, the 50 ms flush of pending updates, the id-only notices (18
// `RecordingDeleted`, 28 `RecordingFileFailed`) and the handling of the persistence worker's
// results. Sends wait while the connection's queue is full, which gives the pipe back-pressure
// over the frame monitor; a closed queue is ignored. On the frame monitor's task.

#include <utility>
#include <vector>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace vexa::service::frame_monitor::windows {
namespace {

// The sender is copied into the coroutine's frame, so a send that waits for room does not reach
// through `client_session`. `block` is moved from; callers must not read it afterwards.
asio::awaitable<void> send_to_session(FrameMonitorActor& a, std::vector<std::uint8_t>& block) {
  if (!a.client_session) co_return;
  auto sender = a.client_session->sender;
  (void)co_await sender.send(std::move(block));
}

}  // namespace

// Chooses the wire form. A details-only or finished recording goes out in full and one in progress
// as the short form; `summary_if_unstarted` matters only before the start. With `started`,
// `finished` and `details_only` all false, false gives `Recordings` and true gives
// `RecordingProgress`.
std::expected<std::vector<std::uint8_t>, ipc::EncodeError> send_recording_state(codec::ServerEncodeBuffer& buffer,
                                                                                const std::string& id,
                                                                                const ipc::Recording& recording,
                                                                                bool summary_if_unstarted) {
  const bool full = recording.details_only || recording.finished || (!summary_if_unstarted && !recording.started);
  if (full) {
    ipc::RecordingMap map;
    map.emplace(id, recording);
    return ipc::encode_server_message(buffer, ipc::ServerMessage{ipc::server::Recordings{std::move(map)}});
  }
  return ipc::encode_server_message(
      buffer, ipc::ServerMessage{ipc::server::RecordingProgress{.id = id,
                                                                .process_filter = recording.process_filter,
                                                                .duration = recording.duration,
                                                                .timestamp = recording.timestamp,
                                                                .started = recording.started,
                                                                .stopped = recording.stopped,
                                                                .frame_count = recording.cpu_start.size()}});
}

// Sends one message per pending id that the session lists and that still has a recording; other
// ids are dropped. Without a client the pending set is emptied all the same.
asio::awaitable<void> flush_state_updates(FrameMonitorActor& a, bool reconnect) {
  a.urgent_state_flush = false;
  // Taken whole before the first wait: an id added while a send is suspended lands in the new set
  // and is left for the next flush.
  const std::set<std::string> taken = std::exchange(a.pending_state_updates, {});
  if (!a.client_session) co_return;
  for (const std::string& id : taken) {
    if (!a.client_session->session_recordings.contains(id)) continue;
    // Looked up afresh for each id and encoded before the wait, so no iterator into `recordings`
    // is held across a send.
    auto recording = a.recordings.find(id);
    if (recording == a.recordings.end()) continue;
    const bool summary_if_unstarted = reconnect && a.armed_starts.contains(id);
    auto block = send_recording_state(a.encode_buffer, id, recording->second, summary_if_unstarted);
    // The id has already left the pending set, so this update is lost, but the remaining ids are
    // still sent.
    if (!block) {
      log::error(kActorLogTarget, "[frame monitor] failed to serialize recording {}", id);
      continue;
    }
    co_await send_to_session(a, *block);
  }
}

asio::awaitable<void> send_recording_file_status(FrameMonitorActor& a, const ipc::ServerMessage& message) {
  if (!a.client_session) co_return;
  auto block = ipc::encode_server_message(a.encode_buffer, message);
  if (!block) {
    log::error(kActorLogTarget, "[frame monitor] failed to serialize recording file status");
    co_return;
  }
  co_await send_to_session(a, *block);
}

// Works in two independent steps: first the owner's count of outstanding operations, which may
// settle the recording, then the notice to the client. A result that is uncounted or of another
// generation skips the first but can still cause a notice.
asio::awaitable<void> handle_persistence_result(FrameMonitorActor& a, PersistenceResult& result) {
  const std::string id = result.id;
  const bool failed = std::holds_alternative<outcome::Failed>(result.outcome);
  bool settles = false;
  if (auto owner = a.recording_owners.find(id);
      owner != a.recording_owners.end() && result.counted && owner->second.generation == result.generation) {
    if (owner->second.pending_ops > 0) --owner->second.pending_ops;
    // A success settles at once, a failure only when nothing else is outstanding. With
    // `pending_ops` at 2, a first failure leaves 1 and settles nothing, and a second leaves 0 and
    // settles; a success at 2 settles with 1 still open.
    settles = owner->second.pending_ops == 0 || !failed;
  }

  std::optional<ReloadRequest> reload;
  if (settles) {
    if (a.client_session) {
      if (auto entry = a.client_session->session_folders.find(id); entry != a.client_session->session_folders.end()) {
        // Clearing the flag while reading it makes a remembered reload run once. The request is
        // built here, ahead of the finalisation or removal below.
        if (std::exchange(entry->second.reload_pending, false)) {
          reload = ReloadRequest{*entry->second.path, entry->second.details_only};
        }
      }
    }
    if (failed) {
      // A failure finalises only a finished recording; otherwise the recording stays as it is and
      // any reload is left for the end of this function.
      if (auto r = a.recordings.find(id); r != a.recordings.end() && r->second.finished) {
        // The finalisation issues the remembered reload itself, after the save it queues.
        const std::optional<ReloadRequest> handed = std::exchange(reload, std::nullopt);
        co_await finalize_recording(a, id, handed);
      }
    } else {
      forget_recording(a, id);
      pause_capture_if_idle(a, "recording deleted and no activity remaining");
    }
  }

  // Notices depend on the folder reference still being alive, not on whether the result settled
  // anything.
  if (result.folder_ref && result.folder_ref->alive()) {
    if (failed) {
      const ipc::ServerMessage message{ipc::server::RecordingFileFailed{id}};
      co_await send_recording_file_status(a, message);
    } else if (auto* loaded = std::get_if<outcome::Loaded>(&result.outcome)) {
      // Marking it finished makes `send_recording_state` choose the full form, whatever the other
      // flags say.
      loaded->recording->finished = true;
      if (a.client_session) {
        auto block = send_recording_state(a.encode_buffer, id, *loaded->recording, false);
        if (block) {
          co_await send_to_session(a, *block);
        } else {
          log::error(kActorLogTarget, "failed to serialize recording {}: {}", id, block.error().text());
          // A recording that loaded but cannot be encoded is reported as failed, so the client
          // still gets an answer for the id.
          const ipc::ServerMessage message{ipc::server::RecordingFileFailed{id}};
          co_await send_recording_file_status(a, message);
        }
      }
    } else if (std::holds_alternative<outcome::Removed>(result.outcome)) {
      const ipc::ServerMessage message{ipc::server::RecordingDeleted{id}};
      co_await send_recording_file_status(a, message);
    }
  }

  // Comes after the notices, so the client's message for this result is queued before the reload
  // is requested. Empty if the finalisation took the reload over.
  if (reload) handle_load_request(a, id, reload->folder, reload->details_only ? 1 : 0);
  // Destroys the outcome held so far, including a loaded recording's pointer, while the caller
  // still owns `result`.
  result.outcome = outcome::Done{};
}

}  // namespace vexa::service::frame_monitor::windows
