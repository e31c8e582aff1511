/*
 * Runs the frame monitor as one coroutine that waits for an input, handles it to the end and only
 * then waits again, so the handlers share the actor's state without locks. Games, requests and
 * connection changes decide whether the capture is paused; frames and synthetic ticks drive
 * recordings to completion. Stopping a recording takes two steps: its stop counter value is set,
 * then a sample with a later counter value completes it. When the loop ends, the capture is
 * stopped first, the remaining recordings are saved next, and the persistence worker is drained
 * and joined last.
 */
#include "service/vexa-service/src/frame_monitor/windows/actor.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "common/recording/recording_summary.h"
#include "common/text/process_key.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"

namespace vexa::service::frame_monitor::windows {
namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// A given source wins, which lets a caller control the counter; an empty one is replaced by the
// platform's.
QpcSource platform_counter(QpcSource given) {
  if (given) return given;
  return [] { return recording::qpc_now().counter; };
}

// Releases the ownership state of the current session's user (as on a disconnect).
void release_session_user(FrameMonitorActor& a) {
  if (!a.client_session) return;
  auto user = a.owner_index.find(a.client_session->identity->sid);
  if (user == a.owner_index.end()) return;
  user->second.last_foreground_pid.reset();
  // The trackers stay in the table and are only switched off; the away ranges gathered so far are
  // discarded.
  for (auto& [id, tracker] : user->second.trackers) {
    tracker.tracking_off = true;
    if (auto r = a.recordings.find(id); r != a.recordings.end()) r->second.away_ranges.clear();
  }
}

// Decides the pause afresh on connection from what is there to measure: an unfinished recording or
// a known game. On disconnection paused_state is left alone, because the pause and resume routines
// return early while no client is connected and the next connection sets it again.
void handle_connection_change(FrameMonitorActor& a, bool connected_now) {
  if (connected_now) {
    if (a.any_unfinished() || !a.game_fps.empty()) {
      a.connection_lines.info(kActorLogTarget, "desktop client connected: resuming PresentMon");
      if (a.pause_flag) a.pause_flag->store(false);
      a.paused_state = false;
    } else {
      a.connection_lines.info(kActorLogTarget,
                              "desktop client connected but nothing is active: PresentMon stays paused");
      a.paused_state = true;
    }
    return;
  }
  a.boost_snapshot.reset();
  release_session_user(a);
  a.connection_lines.info(kActorLogTarget, "desktop client disconnected: pausing PresentMon");
  if (a.pause_flag) a.pause_flag->store(true);
}

// Replaces the current session with the new client's. The old session's user is released first,
// while client_session still names that user; a new client can arrive without this task having
// handled a disconnection in between.
asio::awaitable<void> begin_client_session(FrameMonitorActor& a, FrameMonitorClientConnected& notice) {
  release_session_user(a);
  const std::string& sid = notice.identity->sid;
  // Keeps the entry of a user who was here before, with its trackers.
  a.owner_index.try_emplace(sid);
  std::set<std::string> theirs;
  for (const auto& [id, recording] : a.recordings) {
    if (recording.finished) continue;
    auto owner = a.recording_owners.find(id);
    if (owner != a.recording_owners.end() && owner->second.owner == sid) theirs.insert(id);
  }
  // Replaces the set instead of adding to it, so updates still waiting for the previous client's
  // user are dropped and each unfinished recording of the new user is due. The copy is needed
  // because the same set is moved into the session below.
  a.pending_state_updates = theirs;
  a.client_session = ClientSession{.identity = std::move(notice.identity),
                                   .sender = std::move(notice.frames),
                                   .session_recordings = std::move(theirs),
                                   .session_folders = {}};
  co_await flush_state_updates(a, true);
}

// Brings the table in line with the snapshot, then ends the recordings whose game vanished. Games
// in both keep their frame rate, since add does not touch a known key. The table must be up to
// date before the recordings are selected, because the selection checks which games are left.
asio::awaitable<void> handle_games(FrameMonitorActor& a, const GamesSet& snapshot) {
  const bool was_empty = a.game_fps.empty();
  std::vector<GameKey> removed;
  for (auto it = a.game_fps.begin(); it != a.game_fps.end();) {
    if (!snapshot.contains(it->first)) {
      removed.push_back(it->first);
      it = a.game_fps.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& key : snapshot) a.game_fps.add(key);
  // The last game is gone, so one more GameFps message, now empty, has to go out to replace the
  // old values.
  if (!was_empty && snapshot.empty()) a.fps_dirty = true;
  const std::uint64_t now = a.qpc();
  bool stopped_any = false;
  // Works on a list of ids and looks each one up again, because finishing a recording suspends and
  // may change the table, which would invalidate an iterator kept across the await.
  for (const std::string& id : select_recordings_for_vanished_games(a, removed)) {
    auto r = a.recordings.find(id);
    if (r == a.recordings.end()) continue;
    const bool started = r->second.started.has_value();
    if (started) r->second.stopped = now;
    stopped_any = stopped_any || started;
    co_await finish_or_discard_recording(a, id, started);
  }
  // A recording whose game went is completed now, not by a later frame or tick.
  if (stopped_any) co_await complete_stopped_recordings(a, now + 1);
  if (!snapshot.empty()) {
    resume_capture_if_active(a, "games detected");
  } else {
    pause_capture_if_idle(a, "games list became empty and no recordings detected");
  }
}

// Adds the sample to each recording that is started and not yet stopped. The counter is read at
// most once, so these recordings get the same time for it, and not at all when none is running.
// Times and samples are appended in pairs, so equal indexes belong together.
void handle_hardware_sample(FrameMonitorActor& a, const ipc::HardwareSample& sample) {
  std::optional<std::uint64_t> now;
  for (auto& [id, r] : a.recordings) {
    if (r.finished || !r.started || r.stopped) continue;
    if (!now) now = a.qpc();
    r.hardware_sample_times.push_back(*now);
    r.hardware_samples.push_back(sample);
  }
}

asio::awaitable<void> send_game_fps(FrameMonitorActor& a) {
  a.fps_dirty = false;
  // The next one a whole period after this one, however long the timer went unwatched.
  a.game_fps_timer.reset_after(a.game_fps_timer.period());
  const ipc::ServerMessage message = game_fps_message(a);
  auto frame = ipc::encode_server_message(a.encode_buffer, message);
  if (!frame) {
    log::error(kActorLogTarget, "[frame monitor] failed to serialize GameFps");
    co_return;
  }
  if (!co_await a.loopback.send(std::move(*frame))) log::error(kActorLogTarget, "failed to send GameFps update");
}

asio::awaitable<void> recording_tick(FrameMonitorActor& a) { co_await complete_stopped_recordings(a, a.qpc()); }

// Every started recording that is not finished is stopped now (unless it was already) and
// completed, so its save is queued before the persistence worker is drained.
asio::awaitable<void> save_started_recordings(FrameMonitorActor& a) {
  const std::uint64_t now = a.qpc();
  // Ends up later than every stop, including stops that lie ahead of now. With now = 1000 and a
  // recording already stopped at 1200, the tick is sent at 1201 and completes both that one and
  // those stopped at 1000.
  std::uint64_t after_every_stop = now;
  for (auto& [id, r] : a.recordings) {
    if (r.finished || !r.started) continue;
    // A start can lie after now; the stop is then set to the start, so the recording never ends
    // before it begins.
    if (!r.stopped) r.stopped = std::max(now, *r.started);
    log::info(kActorLogTarget, "saving recording id={} at shutdown", id);
    after_every_stop = std::max(after_every_stop, *r.stopped + 1);
  }
  co_await complete_stopped_recordings(a, after_every_stop);
}

// The order matters: the capture ends before the recordings are closed, the saves are queued
// before the results are drained, and the job channel is closed before the worker is joined.
asio::awaitable<void> shut_down(FrameMonitorActor& a) {
  if (a.capture_stop) {
    auto stop = std::move(*a.capture_stop);
    // A moved-from optional still holds a value, so it is emptied explicitly.
    a.capture_stop.reset();
    if (!framecapture::stop_presentmon(std::move(stop)))
      log::error(kActorLogTarget, "stop_presentmon returned SendError");
  }
  if (a.capture_task.valid()) {
    auto task = std::move(a.capture_task);
    // Bounded: a capture that ignores its stop must not hold up the service's shutdown.
    auto joined = co_await runtime::with_timeout(*a.clock, a.durations.capture_join_limit, task.on_done());
    if (!joined) {
      log::error(kActorLogTarget, "failed to join presentmon main thread: timed out");
    } else if (!*joined) {
      log::error(kActorLogTarget, "failed to join presentmon main thread: {}", joined->error().text);
    }
  }
  a.client_session.reset();
  co_await save_started_recordings(a);
  // Waits until no owner entry has a persistence operation outstanding. The counts are taken again
  // on each pass, because handling a result can change the owner table; a closed result channel
  // ends the wait early.
  while (a.persistence_results) {
    bool outstanding = false;
    for (const auto& [id, owner] : a.recording_owners) outstanding = outstanding || owner.pending_ops > 0;
    if (!outstanding) break;
    auto result = co_await a.persistence_results->recv();
    if (!result) break;
    co_await handle_persistence_result(a, *result);
  }
  a.persistence_results.reset();
  // Dropping the sender closes the job channel; the worker could otherwise wait for another job
  // while the join below waits for the worker.
  a.persistence_jobs.reset();
  if (a.persistence_worker.valid()) {
    auto worker = co_await a.persistence_worker.join();
    if (!worker) log::error(kActorLogTarget, "recording persistence worker failed: {}", worker.error().text);
  }
  log::info(kActorLogTarget, "PresentMon stopped");
}

}  // namespace

// Only a real insertion makes the gathered lists stale; adding a known game costs no rebuild.
void GameFpsTable::add(const GameKey& key) {
  if (games_.try_emplace(key, std::nullopt).second) gathered_ = false;
}

// Marks the lists stale because they, and last_game_, may point to the erased entry. Nothing reads
// those pointers until the next search has rebuilt them.
GameFpsTable::const_iterator GameFpsTable::erase(const_iterator game) {
  gathered_ = false;
  return games_.erase(game);
}

// Searches by process id first, then by name, over lists rebuilt only after a change. With games
// (a.exe, 10) and (b.exe, 20), a frame of process 20 finds b.exe whatever its key, and a frame of
// process 30 with key a.exe finds the first.
GameFpsTable::Map::value_type* GameFpsTable::search_game_of_frame(std::uint32_t process_id,
                                                                  std::string_view process_key) {
  if (!gathered_) {
    pids_.clear();
    in_order_.clear();
    for (auto& game : games_) {
      pids_.push_back(game.first.second);
      // Map entries keep their address while other entries come and go, so these pointers hold
      // until their own entry is erased.
      in_order_.push_back(&game);
    }
    gathered_ = true;
    last_game_ = nullptr;
  }
  if (last_game_ != nullptr && last_game_->first.second == process_id) return last_game_;
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    if (pids_[i] == process_id) return last_game_ = in_order_[i];
  }
  // A match by name is not remembered in last_game_: that game has another process id, so the
  // shortcut could not find it again.
  for (auto* game : in_order_) {
    if (game->first.first == process_key) return game;
  }
  return nullptr;
}

// Builds a sample that carries nothing but a counter value and the synthetic mark, and sends it
// down the same path as a captured frame, so completion has a single implementation.
asio::awaitable<void> complete_stopped_recordings(FrameMonitorActor& a, std::uint64_t qpc) {
  FrameSample tick{};
  tick.cpu_start_qpc = qpc;
  tick.synthetic = true;
  if (!take_frame_sample(a, tick)) co_await finish_frame_sample(a, tick);
}

bool FrameMonitorActor::any_unfinished() const {
  for (const auto& [id, r] : recordings) {
    if (!r.finished) return true;
  }
  return false;
}

bool FrameMonitorActor::any_stopping() const {
  for (const auto& [id, r] : recordings) {
    if (!r.finished && r.started && r.stopped) return true;
  }
  return false;
}

// Also true for a recording that has its stop time but is not finished.
bool FrameMonitorActor::any_running() const {
  for (const auto& [id, r] : recordings) {
    if (!r.finished && r.started) return true;
  }
  return false;
}

// The timers read clock and durations, which therefore have to be declared before them in the
// class: members are initialised in declaration order, not in the order of this list.
FrameMonitorActor::FrameMonitorActor(FrameMonitorInputs inputs, FrameMonitorEnv env)
    : shutdown(std::move(inputs.shutdown)),
      client_connected(std::move(inputs.client_connected)),
      requests(std::move(inputs.requests)),
      hardware_samples(std::move(inputs.hardware_samples)),
      games(std::move(inputs.games)),
      loopback(std::move(inputs.loopback)),
      clock(std::move(env.clock)),
      qpc(platform_counter(std::move(env.qpc))),
      durations(env.durations),
      start_capture(std::move(env.start_capture)),
      state_flush_timer(*clock, durations.state_flush_period, clock->now()),
      game_fps_timer(*clock, durations.game_fps_period, clock->now(), runtime::MissedTicks::Skip),
      recording_tick_timer(*clock, durations.recording_tick_period, clock->now()) {}

// Does nothing unless the last decision was a pause, so it can be called freely and logs only on
// an actual change.
void resume_capture_if_active(FrameMonitorActor& a, std::string_view reason) {
  if (!a.connected() || !a.paused_state) return;
  if (!a.any_unfinished() && a.game_fps.empty()) return;
  log::info(kActorLogTarget, "{}: resuming PresentMon", reason);
  if (a.pause_flag) a.pause_flag->store(false);
  a.paused_state = false;
}

void pause_capture_if_idle(FrameMonitorActor& a, std::string_view reason) {
  // The connection state last: reading it takes the watch's lock, and this runs for every frame.
  if (a.paused_state || !a.game_fps.empty() || a.any_unfinished() || !a.connected()) return;
  log::info(kActorLogTarget, "{}: pausing PresentMon", reason);
  if (a.pause_flag) a.pause_flag->store(true);
  a.paused_state = true;
}

ipc::ServerMessage game_fps_message(const FrameMonitorActor& a) {
  ipc::game_metric::GameFps fps;
  // Process ids are dropped here. When several games share a name, the last in key order, the one
  // with the highest process id, supplies the value.
  for (const auto& [key, value] : a.game_fps) fps.fps[key.first] = value;
  return ipc::ServerMessage{ipc::server::LatencyOrFps{ipc::LatencyOrFps{std::move(fps)}}};
}

// Expects game_fps to hold the new set already. If game.exe ran as processes 10 and 20 and 10
// vanished, a recording filtered on process 10 is selected, but one filtered on the name goes on
// until 20 is gone too.
std::vector<std::string> select_recordings_for_vanished_games(const FrameMonitorActor& a,
                                                              const std::vector<GameKey>& removed) {
  std::vector<std::string> ids;
  if (removed.empty()) return ids;
  for (const auto& [id, r] : a.recordings) {
    if (r.finished || r.stopped) continue;
    // A recording that is neither started nor armed is still waiting for its start and is left
    // alone.
    if (!r.started && !a.armed_starts.contains(id)) continue;
    bool selected = false;
    if (const auto* pid = std::get_if<ipc::filter::Pid>(&r.process_filter)) {
      for (const auto& game : removed) selected = selected || game.second == pid->pid;
    } else {
      // The filter's name is normalised before it is compared with the names in the games' keys.
      const std::string key = text::normalize_path_string(std::get<ipc::filter::Name>(r.process_filter).name);
      bool gone = false;
      for (const auto& game : removed) gone = gone || game.first == key;
      bool left = false;
      for (const auto& [game, fps] : a.game_fps) left = left || game.first == key;
      selected = gone && !left;
    }
    if (selected) ids.push_back(id);
  }
  return ids;
}

asio::awaitable<void> frame_monitor_actor(FrameMonitorActor& a) {
  // Marks the current state as seen, so the loop wakes only for later changes and the capture
  // starts in the matching state.
  const bool connected_at_start = a.client_connected.get_and_mark_seen();
  bool frames_open = false;
  if (a.start_capture) {
    FrameCapture capture = a.start_capture(!connected_at_start);
    a.capture_stop.emplace(std::move(capture.stop));
    a.pause_flag = std::move(capture.paused);
    a.capture_task = std::move(capture.task);
    a.frame_stream.emplace(std::move(capture.samples));
    frames_open = true;
  } else {
    // The select below evaluates on_recv even for a disabled branch, so the optional must hold a
    // receiver although no frame will come.
    a.frame_stream.emplace(runtime::make_channel<FrameSample>(1).second);
  }
  bool hardware_open = true;

  for (bool running = true; running;) {
    // A stopped recording is completed by the next tick whether or not a desktop is connected (its
    // capture is paused then, so no frame would ever complete it).
    const bool tick_enabled = (a.connected() && a.any_running()) || a.any_stopping();
    // The guards keep out inputs with nothing to do. A closed channel is ready at once on each
    // wait, so without frames_open and hardware_open the loop would spin after those streams end.
    auto event = co_await runtime::select(
        a.shutdown.on_cancelled(), a.client_connected.on_changed(),
        runtime::when(frames_open, a.frame_stream->on_recv()), a.requests.on_recv(), a.persistence_results->on_recv(),
        a.games.on_recv(), runtime::when(hardware_open, a.hardware_samples.on_recv()),
        runtime::when(!a.pending_state_updates.empty(), a.state_flush_timer.on_tick()),
        runtime::when(a.fps_dirty, a.game_fps_timer.on_tick()),
        runtime::when(tick_enabled, a.recording_tick_timer.on_tick()));
    switch (event.index()) {
      case 0:
        log::info(kActorLogTarget, "Stopping frame monitor");
        running = false;
        break;
      case 1:
        if (!std::get<1>(event)) {
          log::info(kActorLogTarget, "connection state channel closed");
          running = false;
        } else {
          // Reads the state as it is now, which may already be newer than the change that woke the
          // loop.
          handle_connection_change(a, a.client_connected.get_and_mark_seen());
        }
        break;
      case 2: {
        auto& sample = std::get<2>(event);
        if (!sample) {
          log::info(kActorLogTarget, "PresentMon frame stream closed");
          // The end of the capture does not end the monitor: requests, ticks and saves go on
          // without frames.
          frames_open = false;
          break;
        }
        // Nearly every frame is taken without suspending; only completed recordings need more.
        if (!take_frame_sample(a, *sample)) co_await finish_frame_sample(a, *sample);
        break;
      }
      case 3: {
        auto& item = std::get<3>(event);
        if (!item) {
          log::info(kActorLogTarget, "frame monitor request channel closed");
          running = false;
        } else if (auto* notice = std::get_if<FrameMonitorClientConnected>(&*item)) {
          co_await begin_client_session(a, *notice);
        } else {
          co_await handle_recording_request(a, std::get<ipc::FrameMonitorRequest>(*item));
        }
        break;
      }
      case 4: {
        auto& result = std::get<4>(event);
        if (!result) {
          log::error(kActorLogTarget, "recording persistence worker closed");
          running = false;
        } else {
          co_await handle_persistence_result(a, *result);
        }
        break;
      }
      case 5: {
        auto& snapshot = std::get<5>(event);
        if (!snapshot) {
          log::info(kActorLogTarget, "games channel closed");
          running = false;
        } else {
          co_await handle_games(a, *snapshot);
        }
        break;
      }
      case 6: {
        auto& sample = std::get<6>(event);
        if (!sample) {
          log::info(kActorLogTarget, "hardware channel closed; continuing without hardware samples");
          hardware_open = false;
        } else {
          handle_hardware_sample(a, *sample);
        }
        break;
      }
      case 7: co_await flush_state_updates(a, false); break;
      case 8: co_await send_game_fps(a); break;
      case 9: co_await recording_tick(a); break;
    }
  }
  co_await shut_down(a);
}

// Needs persistence_jobs and persistence_results filled before the loop starts, since the loop
// dereferences the results at once. The actor lives in this coroutine's frame, which keeps the
// references held by the handlers valid until the shutdown is done.
asio::awaitable<void> run_frame_monitor(FrameMonitorInputs inputs, FrameMonitorEnv env) {
  auto [job_tx, job_rx] = runtime::make_channel<PersistenceJob>(kUnbounded);
  auto [result_tx, result_rx] = runtime::make_channel<PersistenceResult>(kUnbounded);
  const auto executor = co_await asio::this_coro::executor;
  // Spawned before env is moved into the actor, because the worker's context is taken from it.
  auto worker =
      runtime::spawn(executor, run_persistence_worker(std::move(job_rx), std::move(result_tx), env.persistence));
  FrameMonitorActor actor(std::move(inputs), std::move(env));
  actor.persistence_jobs.emplace(std::move(job_tx));
  actor.persistence_results.emplace(std::move(result_rx));
  actor.persistence_worker = std::move(worker);
  co_await frame_monitor_actor(actor);
}

}  // namespace vexa::service::frame_monitor::windows
