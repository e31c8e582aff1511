// The desktop's recording requests and the ownership rules (a recording belongs to the Windows user
// whose desktop created it, by SID text compared byte for byte), and the monitor's side of the
// persistence worker: queueing jobs, loads, the two ownership predicates and `forget_recording`.
// On the frame monitor's task.

#include <utility>
#include <variant>

#include "common/recording/recording_boost.h"
#include "common/recording/recording_file.h"
#include "common/recording/recording_id.h"
#include "common/recording/recording_summary.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

namespace vexa::service::frame_monitor::windows {
namespace {

namespace fm = ipc::frame_monitor;

// Dereferences `path`, so the entry must already hold one. Entries from `find_named_entry` do,
// since it fills in a freshly inserted entry before returning it.
FolderRef folder_ref_of(const FolderEntry& entry) { return FolderRef{entry.path, entry.path->size()}; }

// A New for an id the same user already holds starts over if that recording is neither stopped nor
// finished, even when it has started: the old one is forgotten and replaced. A pending job, or a
// stopped or finished recording, blocks the request instead, so its data is not overwritten.
void handle_new(FrameMonitorActor& a, const fm::New& request) {
  auto id = recording::validate_recording_id(request.id);
  if (!id) {
    log::warn(kActorLogTarget, "received New with invalid recording id; skipping");
    return;
  }
  auto& session = *a.client_session;
  auto owner = a.recording_owners.find(*id);
  auto existing = a.recordings.find(*id);
  if (recording_owned_by_other(a, *id) || (owner != a.recording_owners.end() && owner->second.pending_ops > 0) ||
      (existing != a.recordings.end() && (existing->second.finished || existing->second.stopped))) {
    log::warn(kActorLogTarget,
              "ignoring New for another owner's recording or a recording with pending or saved data, id={}", *id);
    return;
  }
  // The inserts below replace only some of the per-id state. Without this call an armed start, a
  // pending rename or a tracker of the old recording would carry over to the new one.
  if (existing != a.recordings.end()) forget_recording(a, *id);
  // Gives every accepted New its own generation. `handle_delete` copies it into the job, which
  // lets a job queued for an earlier recording be told from one for a later recording with the
  // same id.
  ++a.creation_counter;
  // `forget_recording` leaves `session_folders` alone, so a folder named earlier for this id has
  // to be dropped here.
  session.session_folders.erase(*id);
  // With no save target yet, `may_access_recording` accepts any folder from the owner.
  // `handle_start` later ties the recording to one folder.
  a.recording_owners.insert_or_assign(*id, OwnerEntry{.owner = session.identity->sid,
                                                      .save_target = std::nullopt,
                                                      .generation = a.creation_counter,
                                                      .pending_ops = 0});
  session.session_recordings.insert(*id);
  a.recordings.insert_or_assign(*id, recording::new_recording(request.recording.process_filter,
                                                              request.recording.timestamp, request.recording.duration));
  a.boost_accumulators.insert_or_assign(*id, BoostAccumulator{});
  resume_capture_if_active(a, "recording created");
  mark_for_update(a, *id);
}

void handle_start(FrameMonitorActor& a, const fm::Start& request) {
  auto id = recording::validate_recording_id(request.id);
  if (!id) {
    log::warn(kActorLogTarget, "received Start with invalid recording id; skipping");
    return;
  }
  auto recording = a.recordings.find(*id);
  if (recording == a.recordings.end()) {
    log::warn(kActorLogTarget, "received StartRecording for an unknown recording with ID={}", *id);
    return;
  }
  if (recording->second.finished || recording->second.stopped) {
    log::warn(kActorLogTarget, "received StartRecording for already-finished recording id={}", *id);
    return;
  }
  // An accepted Start goes into `armed_starts` and this handler leaves `started` empty, so a
  // second Start has to be caught by checking both.
  if (recording->second.started || a.armed_starts.contains(*id)) {
    log::warn(kActorLogTarget, "received StartRecording for already-started recording id={}", *id);
    return;
  }
  // `at` relies on each recording having an owner entry. `handle_new` adds the two together and
  // `forget_recording` removes them together.
  auto& owner = a.recording_owners.at(*id);
  if (owner.pending_ops > 0) {
    log::warn(kActorLogTarget, "ignoring StartRecording while deletion is pending, id={}", *id);
    return;
  }
  if (recording_owned_by_other(a, *id)) {
    log::warn(kActorLogTarget, "ignoring StartRecording for another user's recording id={}", *id);
    return;
  }
  auto& session = *a.client_session;
  // Changes nothing in the session that created the recording. It matters when the current session
  // is a different one of the same user.
  session.session_recordings.insert(*id);
  // An entry for another folder also carries that folder's flags, so it is removed rather than
  // kept beside the new save target.
  if (auto entry = session.session_folders.find(*id);
      entry != session.session_folders.end() && !same_folder(*entry->second.path, request.folder)) {
    session.session_folders.erase(entry);
  }
  // From here on, Load, Delete and Rename count as the owner's access only when they name this
  // same folder. Any other folder is treated as a plain file request.
  owner.save_target = SaveTarget{request.folder, session.identity};
  a.armed_starts.insert_or_assign(*id, request.start_qpc);
  mark_for_update(a, *id);
}

asio::awaitable<void> handle_stop(FrameMonitorActor& a, const fm::Stop& request) {
  auto id = recording::validate_recording_id(request.id);
  if (!id) {
    log::warn(kActorLogTarget, "received Stop with invalid recording id; skipping");
    co_return;
  }
  if (recording_owned_by_other(a, *id)) {
    log::warn(kActorLogTarget, "ignoring Stop for another user's recording id={}", *id);
    co_return;
  }
  auto recording = a.recordings.find(*id);
  if (recording == a.recordings.end()) {
    log::warn(kActorLogTarget, "received StopRecording for an unknown recording with ID={}", *id);
    co_return;
  }
  if (recording->second.stopped) {
    log::warn(kActorLogTarget, "received StopRecording for already-stopped recording id={}", *id);
    co_return;
  }
  // A recording that was armed but has not started counts as not started: it gets no stop time and
  // is discarded, not finished.
  const bool started = recording->second.started.has_value();
  if (started) recording->second.stopped = request.stop_qpc;
  // For an unstarted recording this erases the table entry, so the `recording` iterator must not
  // be used afterwards. The idle check comes last so that it sees the tables after the removal.
  co_await finish_or_discard_recording(a, *id, started);
  pause_capture_if_idle(a, "recording stopped and no activity remaining");
}

// Only queues the file deletion; the recording stays in memory. For the owner's own recording the
// job is counted in `pending_ops`, and while that is above zero New and Start are refused and a
// Load is only noted for later.
void handle_delete(FrameMonitorActor& a, const fm::Delete& request) {
  auto id = recording::validate_recording_id(request.id);
  if (!id) {
    log::warn(kActorLogTarget, "received Delete with invalid recording id; skipping");
    return;
  }
  auto& session = *a.client_session;
  const bool mine = may_access_recording(a, *id, request.folder);
  if (!mine) session.session_recordings.erase(*id);
  // Mode 2 expresses no wish about details: a new entry starts as full, and an existing one for
  // the same folder keeps its flag.
  const FolderEntry& entry = find_named_entry(session, *id, request.folder, 2);
  FileOperation job{.id = *id,
                    .folder_ref = folder_ref_of(entry),
                    .folder = request.folder,
                    .identity = session.identity,
                    .operation = file_operation::Delete{}};
  // `job` leaves `counted` and `generation` at their defaults when the id is not the user's own
  // in-memory recording, as there is no owner entry to keep count on.
  if (auto owner = a.recording_owners.find(*id); mine && owner != a.recording_owners.end()) {
    ++owner->second.pending_ops;
    job.counted = true;
    job.generation = owner->second.generation;
  }
  queue_persistence_job(a, std::move(job));
}

// The owner's in-memory recording gets its new title through `pending_renames`, while any other id
// goes straight to the worker as a file job. Renames to "A" and then "B" that meet in the table
// leave only "B".
void handle_rename(FrameMonitorActor& a, const fm::Rename& request) {
  auto id = recording::validate_recording_id(request.id);
  if (!id) {
    log::warn(kActorLogTarget, "received Rename with invalid recording id; skipping");
    return;
  }
  auto& session = *a.client_session;
  const bool mine = may_access_recording(a, *id, request.folder);
  if (mine) {
    session.session_recordings.insert(*id);
  } else {
    session.session_recordings.erase(*id);
  }
  const FolderEntry& entry = find_named_entry(session, *id, request.folder, 2);
  if (mine) {
    a.pending_renames.insert_or_assign(
        *id, PendingRename{request.folder, request.title, session.identity, folder_ref_of(entry)});
    return;
  }
  // The reply follows what the session last asked for in this folder: after a details-only Load it
  // is `DetailsOnly`, and for a folder first named by this request it is `Full`.
  queue_persistence_job(
      a, FileOperation{.id = *id,
                       .folder_ref = folder_ref_of(entry),
                       .folder = request.folder,
                       .identity = session.identity,
                       .operation = file_operation::Rename{
                           request.title, entry.details_only ? RenameReply::DetailsOnly : RenameReply::Full}});
}

void handle_boost_snapshot(FrameMonitorActor& a, const fm::BoostSnapshot& request) {
  auto table = recording::build_boost_snapshot(request.entries);
  if (!table) {
    log::warn(kActorLogTarget, "{}, keeping the previous snapshot", table.error());
    return;
  }
  a.boost_snapshot = std::move(*table);
}

// ForegroundChanged and ForegroundSnapshot: `pid` is in front since `qpc`.
void handle_foreground(FrameMonitorActor& a, std::uint32_t pid, std::uint64_t qpc) {
  auto user = a.owner_index.find(a.client_session->identity->sid);
  if (user == a.owner_index.end()) return;
  // Stored before the loop, so the pid is remembered even when the user has no trackers yet.
  user->second.last_foreground_pid = pid;
  for (auto& [id, tracker] : user->second.trackers) {
    auto r = a.recordings.find(id);
    if (r == a.recordings.end() || r->second.finished || r->second.stopped) continue;
    if (tracker.tracking_off) continue;
    std::uint64_t at = qpc;
    // A foreground change may predate the recording. With `started` at 500 and `qpc` at 300, `at`
    // becomes 500, so no away time is counted before the start.
    if (r->second.started && *r->second.started > at) at = *r->second.started;
    // With tracked pid 7, pid 9 in front at 150 opens an away span, and pid 11 at 180 leaves it
    // open from 150. Pid 7 at 200 then records 150 to 200 and clears `away_start`, ready for the
    // next span.
    if (tracker.pids.contains(pid)) {
      tracker.in_focus_seen = true;
      if (tracker.away_start) {
        recording::push_away_range(r->second, *tracker.away_start, at);
        tracker.away_start.reset();
      }
    } else if (!tracker.away_start) {
      tracker.away_start = at;
    }
  }
}

// Flags the user's current trackers, which `handle_foreground` then skips, and also discards away
// ranges already collected, including those of stopped or finished recordings still in the table.
void handle_disable_away_tracking(FrameMonitorActor& a, std::uint32_t pid) {
  auto user = a.owner_index.find(a.client_session->identity->sid);
  if (user == a.owner_index.end()) return;
  user->second.last_foreground_pid = pid;
  for (auto& [id, tracker] : user->second.trackers) {
    tracker.tracking_off = true;
    if (auto r = a.recordings.find(id); r != a.recordings.end()) r->second.away_ranges.clear();
  }
}

}  // namespace

// Compares parsed paths, not text. Prefix and root are checked apart from the components because
// `C:rec` and `C:\rec` name different places on Windows.
bool same_folder(std::string_view a, std::string_view b) {
  const platform::WinPath pa(a);
  const platform::WinPath pb(b);
  if (pa.kind() != pb.kind() || pa.prefix() != pb.prefix() || pa.has_root() != pb.has_root()) return false;
  const auto ca = pa.components();
  const auto cb = pb.components();
  // The four-iterator form also compares lengths, so a folder never equals its own subfolder.
  return std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// Sends nothing itself. Ids are kept in a set, so marking one twice before a flush still leaves a
// single entry.
void mark_for_update(FrameMonitorActor& a, const std::string& id) {
  a.pending_state_updates.insert(id);
  a.urgent_state_flush = true;
  a.state_flush_timer.reset();
}

// The session check here covers the handlers that dereference `client_session` unchecked.
// `request` is held by reference across the await in `handle_stop`, so it must outlive the
// returned awaitable.
asio::awaitable<void> handle_recording_request(FrameMonitorActor& a, const ipc::FrameMonitorRequest& request) {
  if (!a.client_session) {
    log::warn(kActorLogTarget, "ignoring recording request before client connected");
    co_return;
  }
  if (const auto* r = std::get_if<fm::New>(&request)) {
    handle_new(a, *r);
  } else if (const auto* r = std::get_if<fm::Start>(&request)) {
    handle_start(a, *r);
  } else if (const auto* r = std::get_if<fm::Stop>(&request)) {
    co_await handle_stop(a, *r);
  } else if (const auto* r = std::get_if<fm::Load>(&request)) {
    handle_load_request(a, r->id, r->folder, r->details_only ? 1 : 0);
  } else if (const auto* r = std::get_if<fm::Delete>(&request)) {
    handle_delete(a, *r);
  } else if (const auto* r = std::get_if<fm::Rename>(&request)) {
    handle_rename(a, *r);
  } else if (const auto* r = std::get_if<fm::BoostSnapshot>(&request)) {
    handle_boost_snapshot(a, *r);
  } else if (const auto* r = std::get_if<fm::ForegroundChanged>(&request)) {
    handle_foreground(a, r->pid, r->qpc);
  } else if (const auto* r = std::get_if<fm::ForegroundSnapshot>(&request)) {
    handle_foreground(a, r->pid, r->qpc);
  } else if (const auto* r = std::get_if<fm::DisableAwayTracking>(&request)) {
    handle_disable_away_tracking(a, r->pid);
  }
}

// A started recording stays in the tables and is only marked for update. An unstarted one is
// forgotten, and the client is told so if its session knew the id. `id` is read again after
// `forget_recording`, so it must not refer to text stored in the tables being erased.
asio::awaitable<void> finish_or_discard_recording(FrameMonitorActor& a, const std::string& id, bool started) {
  if (started) {
    a.armed_starts.erase(id);
    mark_for_update(a, id);
    co_return;
  }
  // Has to be read first, because `forget_recording` removes the id from `session_recordings`.
  const bool known = a.client_session && a.client_session->session_recordings.contains(id);
  forget_recording(a, id);
  if (!known) co_return;
  const ipc::ServerMessage removed{ipc::server::RecordingDeleted{id}};
  co_await send_recording_file_status(a, removed);
}

// `mode` is 0 for a full load, 1 for details only and 2 for no preference. Within one folder the
// entry can only move from details to full: modes 1, 0, 1 in turn give true, false, false.
FolderEntry& find_named_entry(ClientSession& session, const std::string& id, const std::string& folder,
                              std::uint8_t mode) {
  // A newly inserted entry has no usable path yet, so `inserted` is tested before `same_folder`
  // dereferences it.
  auto [entry, inserted] = session.session_folders.try_emplace(id);
  FolderEntry& e = entry->second;
  if (inserted) {
    e = FolderEntry{std::make_shared<const std::string>(folder), mode == 1, false};
  } else if (!same_folder(*e.path, folder)) {
    // Another folder replaces the whole entry, flags included. The path is a new shared string,
    // not an edit of the old one, so a `FolderRef` taken earlier does not change.
    e = FolderEntry{std::make_shared<const std::string>(folder), mode == 1, false};
  } else if (mode == 0) {
    e.details_only = false;
  }
  return e;
}

// If there is no channel or it refuses the job, the job is dropped with a log line and the caller
// gets no sign of it.
void queue_persistence_job(FrameMonitorActor& a, PersistenceJob job) {
  if (a.persistence_jobs && a.persistence_jobs->try_send(std::move(job))) return;
  log::error(kActorLogTarget, "recording persistence worker closed");
}

// A recording the user holds in memory is answered by a state update; any other id is read from
// disk by the worker.
void handle_load_request(FrameMonitorActor& a, const std::string& raw_id, const std::string& folder,
                         std::uint8_t details_only) {
  auto id = recording::validate_recording_id(raw_id);
  if (!id) {
    log::warn(kActorLogTarget, "received Load with invalid recording id; skipping");
    return;
  }
  const bool known = may_access_recording(a, *id, folder);
  if (!a.client_session) return;
  auto& session = *a.client_session;
  if (!known) {
    session.session_recordings.erase(*id);
    const FolderEntry& entry = find_named_entry(session, *id, folder, details_only);
    queue_persistence_job(
        a, FileOperation{.id = *id,
                         .folder_ref = folder_ref_of(entry),
                         .folder = folder,
                         .identity = session.identity,
                         .operation = file_operation::Load{static_cast<std::uint8_t>(entry.details_only ? 1 : 0)}});
    return;
  }
  session.session_recordings.insert(*id);
  // A job such as a deletion is still counted against this recording, so the request is only noted
  // on the folder entry instead of being answered from memory.
  if (a.recording_owners.at(*id).pending_ops != 0) {
    find_named_entry(session, *id, folder, details_only).reload_pending = true;
    return;
  }
  if (auto entry = session.session_folders.find(*id);
      entry != session.session_folders.end() && !same_folder(*entry->second.path, folder)) {
    session.session_folders.erase(entry);
  }
  if (a.recordings.at(*id).finished) return;
  mark_for_update(a, *id);
}

// True only for an id in memory that belongs to the connected user and, once a save target is set,
// only for that target's folder. A true result guarantees an owner entry, which the `at` calls in
// `handle_load_request` depend on.
bool may_access_recording(const FrameMonitorActor& a, const std::string& id, const std::string& folder) {
  auto owner = a.recording_owners.find(id);
  if (owner == a.recording_owners.end() || recording_owned_by_other(a, id)) return false;
  if (!owner->second.save_target) return true;
  return same_folder(owner->second.save_target->folder, folder);
}

// An unknown id gives false, so false does not prove that the recording exists. With no client
// connected, every known recording counts as someone else's.
bool recording_owned_by_other(const FrameMonitorActor& a, const std::string& id) {
  auto owner = a.recording_owners.find(id);
  if (owner == a.recording_owners.end()) return false;
  if (!a.client_session) return true;
  return owner->second.owner != a.client_session->identity->sid;
}

// Clears the per-id tables and does nothing for an id that is not there. The session's folder
// entry is kept.
void forget_recording(FrameMonitorActor& a, const std::string& id_ref) {
  const std::string id = id_ref;  // the caller's text may live in one of these tables
  a.armed_starts.erase(id);
  a.pending_renames.erase(id);
  a.recordings.erase(id);
  a.boost_accumulators.erase(id);
  // `extract` removes the entry but keeps its value at hand, as the owner's SID is still needed to
  // find the tracker.
  if (auto owner = a.recording_owners.extract(id)) {
    if (auto user = a.owner_index.find(owner.mapped().owner); user != a.owner_index.end()) {
      user->second.trackers.erase(id);
    }
  }
  a.pending_state_updates.erase(id);
  if (a.client_session) a.client_session->session_recordings.erase(id);
}

}  // namespace vexa::service::frame_monitor::windows
