/*
 * Keeps the set of running game processes current and reports it to the other parts of the
 * service. run_process_monitor starts a ticker and a notification worker, which feed one actor
 * over channels, and stops both after the actor has ended. The actor's loop takes one input at a
 * time: process events, inventory ticks, key changes, snapshot requests or connection changes.
 * Events and inventories are turned into changes, which apply() brings into tracked_ and games_. A
 * change of games_ is not sent at once; it marks games_dirty_, and the next publish tick sends the
 * result.
 */
#include "service/vexa-service/src/process_monitor/windows/actor.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_monitor/process_key.h"
#include "service/vexa-service/src/process_monitor/windows/detection.h"
#include "service/vexa-service/src/process_monitor/windows/etw.h"
#include "service/vexa-service/src/process_monitor/windows/reconciliation.h"

namespace vexa::service::process_monitor {
namespace {

// Notifications handled in one turn of the actor's loop at most (a buffer of records holds a few).
constexpr std::size_t kNotificationsPerTurn = 64;

// Carries no data; its arrival alone asks the actor for a full inventory.
struct InventoryTick {};

// Sends one tick per period until the token is cancelled or the receiver is gone. Both waits are
// raced against cancellation, because the send can also block: while the actor is busy and the
// channel is full, a plain send would hold up the shutdown.
asio::awaitable<void> inventory_ticker(runtime::Sender<InventoryTick> ticks, runtime::CancellationToken token,
                                       std::shared_ptr<runtime::TimeSource> clock, std::chrono::nanoseconds period) {
  auto interval = clock->interval(std::chrono::duration_cast<runtime::Clock::duration>(period));
  while (true) {
    auto cancelled = token.on_cancelled();
    auto tick = interval.on_tick();
    auto due = co_await runtime::select(std::move(cancelled), std::move(tick));
    // Index 0 is the cancellation, the first argument of the select.
    if (due.index() == 0) co_return;
    auto cancelled_again = token.on_cancelled();
    auto send = ticks.on_send(InventoryTick{});
    auto sent = co_await runtime::select(std::move(cancelled_again), std::move(send));
    if (sent.index() == 0 || !std::get<1>(sent)) co_return;
  }
}

// Runs the producer on the blocking pool, so that a slow enumeration does not hold the executor's
// thread. The calling coroutine still waits for it, and the actor takes no other input meanwhile.
// A job that fails to join becomes an error text of the same type as the producer's own, so
// callers handle both in one place.
asio::awaitable<std::expected<std::vector<InventoryEntry>, std::string>> run_inventory_producer(
    runtime::BlockingPool& pool, const InventoryProducer& producer) {
  // The job owns a copy of the producer and does not depend on the caller's function object.
  auto handle = pool.spawn([producer] { return producer(); });
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected("inventory producer failed to join: " + joined.error().text);
  co_return std::move(*joined);
}

// The loop and all state behind it. The inputs, the platform and both receivers are held by
// reference and must outlive the actor. The members are used only from the coroutine of run(), one
// branch at a time, which is why they have no lock.
class MonitorActor {
 public:
  MonitorActor(ProcessMonitorInputs& in, ProcessMonitorPlatform& platform,
               runtime::Receiver<ProcessNotification>& notifications, runtime::Receiver<InventoryTick>& ticks)
      : in_(in),
        platform_(platform),
        notifications_(notifications),
        ticks_(ticks),
        emitter_{in.outbox, in.frame_monitor_games, in.latency_games, in.games_watch, codec::ServerEncodeBuffer{}},
        ticker_(platform.clock->interval(
            std::chrono::duration_cast<runtime::Clock::duration>(platform.durations.publish_period))) {}

  // Scans the running processes first and then serves the inputs until the shutdown, the end of
  // the connection watch or a failed emission. The first two end it without an error.
  asio::awaitable<std::expected<void, ProcessMonitorError>> run() {
    // Takes the present state as the starting point, so that the loop reacts only to later changes
    // and can tell a new connection from a repeated value.
    last_connected_ = in_.connection.get_and_mark_seen();
    const std::uint32_t count = platform_.processor_count ? platform_.processor_count() : 0;
    // At least 1, because compute_cpu_use divides by it.
    processor_count_ = std::max<std::uint64_t>(count, 1);
    if (auto failed = co_await initial_scan(); failed) co_return std::unexpected(*failed);

    bool notifications_open = true, ticks_open = true, requests_open = true, keys_open = true;
    while (true) {
      auto connection = in_.connection.on_changed();
      // A channel found closed is switched off by its flag. It would otherwise be ready again on
      // every turn, and the loop would spin without doing any work.
      auto notification = runtime::when(notifications_open, notifications_.on_recv());
      auto tick = runtime::when(ticks_open, ticks_.on_recv());
      // Requests are taken only while a desktop is connected; until then they stay in their
      // channel.
      auto request = runtime::when(requests_open && connected(), in_.snapshot_requests.on_recv());
      // The publish tick takes part only while there is something to publish. Several changes
      // within one period are thus sent together, and an idle monitor is not woken by this timer.
      auto publish = runtime::when(games_dirty_, ticker_.on_tick());
      auto shutdown = in_.shutdown.on_cancelled();
      auto keys = runtime::when(keys_open, in_.tracked_keys.on_changed());
      auto ready =
          co_await runtime::select(std::move(connection), std::move(notification), std::move(tick), std::move(request),
                                   std::move(publish), std::move(shutdown), std::move(keys));
      // Empty means go on. Any branch that fills it ends the run with that error after the switch.
      EmissionResult failed;
      switch (ready.index()) {
        case 0: {
          if (!std::get<0>(ready)) co_return std::expected<void, ProcessMonitorError>{};
          const bool now = in_.connection.get_and_mark_seen();
          const bool was = std::exchange(last_connected_, now);
          // Only the step from disconnected to connected sends the snapshot. A disconnect just
          // updates last_connected_, and a repeated true sends nothing.
          if (!was && now) failed = co_await emit_games_snapshot(emitter_, games_, tracked_, in_.games_registry);
          break;
        }
        case 1: {
          auto& item = std::get<1>(ready);
          if (!item) {
            // The end of the notification channel does not end the monitor: the inventory ticks go
            // on finding started and ended processes, only later.
            notifications_open = false;
            break;
          }
          failed = co_await on_notification(std::move(*item));
          // What the source queued meanwhile is taken before the next select, which costs more
          // than a notification the monitor passes over: a buffer of records is one turn, not one
          // each. A bounded number, so that shutdown and the other inputs are still seen soon.
          for (std::size_t taken = 1; !failed && taken < kNotificationsPerTurn; ++taken) {
            auto next = notifications_.try_recv();
            if (!next) break;
            failed = co_await on_notification(std::move(*next));
          }
          break;
        }
        case 2:
          if (!std::get<2>(ready)) {
            ticks_open = false;
            break;
          }
          failed = co_await inventory_pass();
          break;
        case 3:
          if (!std::get<3>(ready)) {
            requests_open = false;
            break;
          }
          failed = co_await answer_snapshot_request();
          break;
        case 4:
          // Cleared even if no desktop is connected. Nothing is lost by that, since the next
          // connection is sent the whole games snapshot in case 0.
          games_dirty_ = false;
          publish_games_to_service_control(emitter_, tracked_);
          if (connected()) failed = co_await emit_games_snapshot(emitter_, games_, tracked_, in_.games_registry);
          break;
        case 5: co_return std::expected<void, ProcessMonitorError>{};
        case 6:
          if (!std::get<6>(ready)) {
            keys_open = false;
            break;
          }
          failed = co_await reconcile_keys();
          break;
        default: break;
      }
      if (failed) co_return std::unexpected(*failed);
    }
  }

 private:
  [[nodiscard]] bool connected() const { return in_.connection.borrow().operator*(); }
  // Returns a copy, so that no borrow of the watch is held while a caller awaits. A null pointer
  // in the watch counts as an empty set.
  [[nodiscard]] std::set<std::string> keys() const {
    auto ref = in_.tracked_keys.borrow();
    return *ref ? **ref : std::set<std::string>{};
  }
  std::optional<ipc::ProcessMaskSnapshot> masks(std::uint32_t pid) const {
    return platform_.masks ? platform_.masks(pid) : std::nullopt;
  }

  // Each inventory becomes a new shared vector and the old one is never altered, so a reader that
  // still holds the former inventory can go on using it. The result of the send is ignored because
  // inventory_ serves the actor either way.
  void store_inventory(std::vector<InventoryEntry> entries) {
    inventory_ = std::make_shared<const std::vector<InventoryEntry>>(std::move(entries));
    (void)in_.inventory_watch.send(inventory_);
  }

  // Fills tracked_ and games_ from the processes already running when the monitor starts. A failed
  // enumeration is logged and is not an error of the run: the loop starts with nothing tracked,
  // and a later inventory can make up for it.
  asio::awaitable<EmissionResult> initial_scan() {
    auto inventory = co_await run_inventory_producer(*platform_.blocking, platform_.inventory_producer);
    if (!inventory) {
      log::error(kActorLogTarget, "Failed to enumerate running processes: {}", inventory.error());
      co_return std::nullopt;
    }
    store_inventory(std::move(*inventory));
    const auto current_keys = keys();
    const TrackedMap classified = classify_process_inventory(*inventory_, in_.games_registry, current_keys, tracked_);
    bool changed = false;
    std::vector<std::uint32_t> queued;
    // Walks the inventory and not the classified map, which is unordered, so that logging and
    // updates follow the snapshot's order.
    for (const auto& entry : *inventory_) {
      const std::uint32_t pid = entry_pid(entry);
      auto it = classified.find(pid);
      if (it == classified.end()) continue;
      const TrackedProcess& record = it->second;
      const bool was_tracked = tracked_.contains(pid);
      tracked_[pid] = record;
      if (!was_tracked) {
        log::info(kReconciliationLogTarget, "process_monitor: registered {} key={} pid={} source=initial_scan",
                  tracked_label(record), record.process_key, pid);
        // A process with an unknown creation time is tracked all the same but gets no mask update.
        if (record.creation_time != 0) queued.push_back(pid);
      }
      // games_ holds registry games that are themselves the game; inherited children and overrides
      // are left out. The emplace reports whether the pair is new, so a game counts as a change
      // once.
      if (record.source == TrackedSource::RegistryGame && !record.root) {
        if (games_.emplace(record.process_key, pid).second) {
          log::info(kActorLogTarget, "Detected already-running game: {} (PID: {})", record.process_key, pid);
          changed = true;
        }
      }
    }
    games_dirty_ = changed;
    publish_games_to_service_control(emitter_, tracked_);
    for (std::uint32_t pid : queued) {
      // at() finds every queued pid: each was stored in tracked_ by the loop above and nothing
      // removes records in between.
      auto update = start_update(pid, tracked_.at(pid), masks(pid));
      auto failed = co_await emit_game_mask_update(emitter_, std::move(update));
      if (failed) co_return failed;
    }
    co_return std::nullopt;
  }

  // The common last step for events and inventories: brings the changes into tracked_ and games_,
  // then gives service control the new set of tracked processes.
  asio::awaitable<EmissionResult> apply(TrackedProcessChanges changes) {
    MaskReader reader = [this](std::uint32_t pid) { return masks(pid); };
    auto applied = co_await apply_tracked_process_changes(std::move(changes), emitter_, tracked_, games_, reader);
    if (!applied) co_return applied.error();
    // Set but never cleared here. Assigning *applied directly would lose an earlier change that
    // still waits for its publish tick.
    if (*applied) games_dirty_ = true;
    publish_games_to_service_control(emitter_, tracked_);
    co_return std::nullopt;
  }

  // Sorts the notifications by type. A failure of the source is only logged, since inventories
  // keep the state current without it. After an overflow single events can no longer be relied on
  // to be complete, so a full inventory is compared with tracked_ instead.
  asio::awaitable<EmissionResult> on_notification(ProcessNotification notification) {
    if (auto* failed = std::get_if<SourceFailed>(&notification)) {
      log::warn(kActorLogTarget, "process_monitor: notification source failed: {}", failed->text);
      co_return std::nullopt;
    }
    if (std::holds_alternative<Overflow>(notification)) {
      auto inventory = co_await run_inventory_producer(*platform_.blocking, platform_.inventory_producer);
      if (!inventory) {
        log::warn(kActorLogTarget, "process_monitor: resync inventory failed: {}", inventory.error());
        co_return std::nullopt;
      }
      store_inventory(std::move(*inventory));
      auto changes = changes_from_inventory(*inventory_, in_.games_registry, keys(), tracked_);
      auto result = co_await apply(std::move(changes));
      co_return result;
    }
    auto& event = std::get<ProcessEvent>(notification);
    if (event.kind == ProcessEventKind::Stop) {
      auto result = co_await on_stop(event);
      co_return result;
    }
    auto result = co_await on_start(event);
    co_return result;
  }

  // Brings the answer of an identity query into the form the detection functions take. The query
  // knows neither the sequence number nor the parent, so both stay empty.
  static IdentityLookup as_lookup(const IdentityQuery& query) {
    if (const auto* identity = std::get_if<ProcessIdentity>(&query))
      return Observation{*identity, std::nullopt, std::nullopt};
    if (std::holds_alternative<ProcessGone>(query)) return ProcessGone{};
    return LookupError{std::get<WindowsError>(query).text()};
  }

  asio::awaitable<EmissionResult> on_stop(const ProcessEvent& event) {
    // The end of a process that is not tracked changes nothing (a later process of the id, if any,
    // comes with its own start), so its identity is not read.
    if (!tracked_.contains(event.pid)) co_return std::nullopt;
    // The id is looked up again and not simply dropped from tracked_, because Windows reuses
    // process ids and it may already name another process.
    IdentityQuery query = platform_.identity(event.pid);
    // Still open-able because another program holds a handle to it, but ended all the same.
    if (const auto* identity = std::get_if<ProcessIdentity>(&query); identity && identity->ended) query = ProcessGone{};
    auto changes =
        changes_from_identity_lookup(event.pid, as_lookup(query), in_.games_registry, keys(), tracked_, "stop");
    // The tracked children of an ended game go with it. This has to run before apply(), while
    // tracked_ still holds the ended record that the children's roots are compared with.
    if (std::holds_alternative<ProcessGone>(query)) {
      if (auto it = tracked_.find(event.pid); it != tracked_.end()) {
        const TrackedProcess& ended = it->second;
        for (const auto& [pid, record] : tracked_) {
          if (!record.root || record.root->pid != event.pid || record.root->creation_time != ended.creation_time)
            continue;
          // Pid and creation time have matched already; the sequence numbers must now be equal or
          // both absent. If the ended process has number 7, a child whose root carries 7 is
          // removed, while one whose root carries 8 or none stays.
          const bool same = record.root->sequence_number ? ended.sequence_number == record.root->sequence_number
                                                         : !ended.sequence_number.has_value();
          if (!same) continue;
          // A child that the lookup has already put on the list is not added again, so it is
          // removed and reported once.
          const bool listed = std::any_of(changes.removed.begin(), changes.removed.end(),
                                          [&](const TrackedRemoval& r) { return r.pid == pid; });
          if (!listed) changes.removed.push_back({record, pid, EndReason::InheritedEnded});
        }
      }
    }
    auto result = co_await apply(std::move(changes));
    co_return result;
  }

  // Decides whether a new process is a game or belongs to one. Cheap checks on the event's own
  // data come first, and the identity query is made only if they leave the question open.
  asio::awaitable<EmissionResult> on_start(const ProcessEvent& event) {
    std::optional<ProcessRef> parent = event.parent;
    // A recent start on record for this sequence number takes the place of the parent named by the
    // event. It must happen before the check below, which looks up parent->pid in tracked_.
    if (parent && parent->sequence_number) {
      if (auto recorded =
              find_recent_parent(recent_starts_, *parent->sequence_number, parent->pid, platform_.clock->now()))
        parent = recorded;
    }
    // A start that no record can come of is not opened: its pid and its parent are not tracked and
    // its name is no game's. A process's image is fixed when it starts, so the open would only
    // read again the name the event carries; on a busy machine this is nearly every start.
    if (!tracked_.contains(event.pid) && !(parent && tracked_.contains(parent->pid))) {
      // Held in an inner block so that the borrow of the tracked keys ends there and does not
      // reach the awaits further down.
      bool may_be_game = false;
      {
        auto tracked_keys = in_.tracked_keys.borrow();
        may_be_game = *tracked_keys ? may_be_game_by_name(event.image_name, in_.games_registry, **tracked_keys)
                                    : may_be_game_by_name(event.image_name, in_.games_registry, {});
      }
      if (!may_be_game) co_return std::nullopt;
    }
    const IdentityQuery query = platform_.identity(event.pid);
    TrackedProcessChanges changes;
    // The process could not be read, for example for lack of access, so the event's own name,
    // times and parent are used in place of the Win32 identity.
    if (const auto* error = std::get_if<WindowsError>(&query)) {
      log::debug(kActorLogTarget,
                 "process_monitor: Win32 identity lookup unavailable after process start hint pid={}: {}", event.pid,
                 error->text());
      changes = changes_from_start_notification(event.pid, event.sequence_number, event.creation_time, event.image_name,
                                                parent, in_.games_registry, keys(), tracked_);
    } else if (std::holds_alternative<ProcessGone>(query)) {
      // The process ended before it could be read, so it is not tracked. It is noted in
      // recent_starts_, where the start of a child finds it through find_recent_parent and can
      // still be linked to the game above it.
      record_inherited_child(recent_starts_, event.pid, event.image_name, event.sequence_number, parent, tracked_,
                             platform_.clock->now());
      co_return std::nullopt;
    } else {
      auto observation = observation_from_start_hint(std::get<ProcessIdentity>(query), event.creation_time,
                                                     event.sequence_number, parent);
      if (!observation) co_return std::nullopt;  // the pid already names another process
      changes = changes_from_identity_lookup(event.pid, *observation, in_.games_registry, keys(), tracked_, "start");
    }
    auto result = co_await apply(std::move(changes));
    co_return result;
  }

  // Periodic full comparison, which catches what the events missed. A failed inventory skips the
  // comparison but not the resend of the masks, which needs only tracked_.
  asio::awaitable<EmissionResult> inventory_pass() {
    auto inventory = co_await run_inventory_producer(*platform_.blocking, platform_.inventory_producer);
    if (!inventory) {
      log::warn(kActorLogTarget, "process_monitor: full inventory failed: {}", inventory.error());
    } else {
      store_inventory(std::move(*inventory));
      auto changes = changes_from_inventory(*inventory_, in_.games_registry, keys(), tracked_);
      if (auto failed = co_await apply(std::move(changes)); failed) co_return failed;
    }
    if (!connected()) co_return std::nullopt;
    // While a desktop is connected every tracked process is re-sent with its current masks.
    std::vector<std::pair<std::uint32_t, TrackedProcess>> announced;
    // The records are copied before the first send, so that no iterator into tracked_ is held
    // across an await. Those without a creation time are left out, as in the initial scan.
    for (const auto& [pid, record] : tracked_)
      if (record.creation_time != 0) announced.emplace_back(pid, record);
    for (const auto& [pid, record] : announced) {
      auto update = start_update(pid, record, masks(pid));
      auto failed = co_await emit_game_mask_update(emitter_, std::move(update));
      if (failed) co_return failed;
    }
    co_return std::nullopt;
  }

  // Applies a new set of tracked keys to the inventory stored last, without enumerating again.
  // games_dirty_ stays as it is, because the changes reported here are overrides and games_ holds
  // registry games only.
  asio::awaitable<EmissionResult> reconcile_keys() {
    const auto current_keys = keys();
    const std::vector<InventoryEntry> empty;
    std::span<const InventoryEntry> inventory = inventory_ ? std::span<const InventoryEntry>(*inventory_) : empty;
    auto changes = reconcile_tracked_keys(inventory, current_keys, in_.games_registry, tracked_);
    for (const auto& [pid, record] : changes.registered) {
      log::info(kReconciliationLogTarget,
                "process_monitor: registered arbitrary override key={} pid={} source=tracked_key_reconcile",
                record.process_key, pid);
      auto update = start_update(pid, record, masks(pid));
      auto failed = co_await emit_game_mask_update(emitter_, std::move(update));
      if (failed) co_return failed;
    }
    for (const auto& [pid, record] : changes.removed) {
      log::info(kReconciliationLogTarget,
                "process_monitor: removed tracked process key={} pid={} source=tracked_key_reconcile",
                record.process_key, pid);
      auto update = end_update(pid, record, EndReason::OverrideEnded);
      auto failed = co_await emit_game_mask_update(emitter_, std::move(update));
      if (failed) co_return failed;
    }
    publish_games_to_service_control(emitter_, tracked_);
    co_return std::nullopt;
  }

  // Answers one request with a list of processes and their CPU use since the previous reply. If
  // sampling fails, no reply is sent and the old samples stay as the base for the next one. An
  // encoding error ends the monitor, whereas a closed outbox is only logged.
  asio::awaitable<EmissionResult> answer_snapshot_request() {
    auto sampled = platform_.sampler();
    if (!sampled) {
      log::warn(kActorLogTarget, "process_monitor: enumerate_process_observations failed: {}", sampled.error().text());
      co_return std::nullopt;
    }
    std::vector<ipc::ProcessSnapshotEntry> entries;
    // The old samples are read during the call and replaced by its result afterwards, so each
    // reply measures from the one before.
    cpu_samples_ = compute_cpu_use(*sampled, entries, cpu_samples_, processor_count_);
    const ipc::ServerMessage message{ipc::server::ProcessSnapshot{std::move(entries)}};
    auto bytes = ipc::encode_server_message(emitter_.encode_buffer, message);
    if (!bytes) co_return ProcessMonitorError{ProcessMonitorError::Kind::Encode, bytes.error().text()};
    OutboundFrame frame = std::move(*bytes);
    auto sent = co_await in_.outbox.send(std::move(frame));
    if (!sent) log::warn(kEmissionLogTarget, "process_monitor: snapshot send failed: {}", "channel closed");
    co_return std::nullopt;
  }

  ProcessMonitorInputs& in_;
  ProcessMonitorPlatform& platform_;
  runtime::Receiver<ProcessNotification>& notifications_;
  runtime::Receiver<InventoryTick>& ticks_;
  Emitter emitter_;
  runtime::Interval ticker_;
  RecentStarts recent_starts_;
  TrackedMap tracked_;      // pid -> record
  GamesSet games_;          // (game key, pid) of the registry games
  CpuSamples cpu_samples_;  // pid -> sample of the previous snapshot reply
  // Starts as an empty list and not as a null pointer, so there is a valid inventory to read
  // before the first scan succeeds.
  ProcessInventory inventory_ = std::make_shared<const std::vector<InventoryEntry>>();
  std::uint64_t processor_count_ = 1;
  // True while games_ has changes that no publish tick has handled yet.
  bool games_dirty_ = false;
  // Connection state at the last look; comparing it with the new one reveals a fresh connection.
  bool last_connected_ = false;
};

}  // namespace

// Only a Bound result carries masks. Every other outcome of the read becomes nullopt, so the
// caller cannot tell why there are none.
std::optional<ipc::ProcessMaskSnapshot> masks_of(const ProcessApi& api, std::uint32_t pid) {
  auto observed = read_process_cpu_binding(api, pid, 0);
  if (const auto* bound = std::get_if<binding::Bound>(&observed))
    return ipc::ProcessMaskSnapshot{bound->cpu_set_mask, bound->affinity_mask};
  return std::nullopt;
}

// Fills entries with one item per sampled process and returns the samples to pass as previous next
// time. The CPU share needs two samples, so a process seen for the first time is listed without
// one, as is a process whose times could not be read.
CpuSamples compute_cpu_use(std::vector<SampledProcess>& sampled, std::vector<ipc::ProcessSnapshotEntry>& entries,
                           const CpuSamples& previous, std::uint64_t processor_count) {
  CpuSamples next;
  entries.clear();
  entries.reserve(sampled.size());
  for (auto& p : sampled) {
    ipc::ProcessSnapshotEntry entry{p.name, p.pid, p.working_set_bytes, p.executable_path, std::nullopt};
    if (p.creation_time && p.cpu_time) {
      auto prev = previous.find(p.pid);
      // The creation time guards against a reused pid: without it a new process would be measured
      // against the CPU time of the one that had the id before.
      if (prev != previous.end() && prev->second.creation_time == *p.creation_time) {
        const double elapsed = p.sampled_at > prev->second.sampled_at
                                   ? std::chrono::duration<double>(p.sampled_at - prev->second.sampled_at).count()
                                   : 0.0;
        // No figure is given if no time has passed, which would divide by zero, or if the CPU time
        // went backwards.
        if (elapsed > 0 && *p.cpu_time >= prev->second.cpu_time) {
          // CPU time is counted in 100-ns units, so 10,000,000 make a second. An increase of
          // 20,000,000 is 2 s; over 1 s of real time on 4 processors that gives 2 / 1 / 4 * 100 =
          // 50 percent of the whole machine.
          const double percent = static_cast<double>(*p.cpu_time - prev->second.cpu_time) / 10'000'000.0 / elapsed /
                                 static_cast<double>(processor_count) * 100.0;
          // Capped, since CPU time and clock are not read at the same instant and a fully busy
          // process can come out slightly above 100.
          entry.average_cpu_percent = static_cast<float>(std::min(percent, 100.0));
        }
      }
      // Only processes of the present sample get into next, so ended ones drop out and the map
      // does not grow without end.
      next[p.pid] = CpuSample{*p.creation_time, *p.cpu_time, p.sampled_at};
    }
    entries.push_back(std::move(entry));
  }
  return next;
}

// Binds the platform's functions to the real Windows calls. Each closure holds its own copy of
// api, while the pool is kept as a plain pointer and must outlive the platform.
ProcessMonitorPlatform make_process_monitor_platform(ProcessApi api,
                                                     std::shared_ptr<platform::EventTracing> event_tracing,
                                                     runtime::BlockingPool& blocking) {
  ProcessMonitorPlatform p;
  p.blocking = &blocking;
  p.inventory_producer = [api] { return enumerate_process_identities(api); };
  p.notification_source = etw_notification_source(std::move(event_tracing), blocking);
  p.identity = [api](std::uint32_t pid) { return query_process_identity(api, pid); };
  p.masks = [api](std::uint32_t pid) { return masks_of(api, pid); };
  // Captures the clock that p has at this moment. Replacing p.clock in the returned platform later
  // does not change the clock the sampler uses.
  p.sampler = [api, clock = p.clock] { return enumerate_process_observations(api, *clock); };
  p.processor_count = [api] { return api.cpu_sets().active_processor_count(); };
  return p;
}

// Owns the lifetimes around the actor. The order at the end matters: the actor goes first, then
// the worker is cancelled and joined, then the receivers and inputs are released, and the ticker
// is stopped last.
asio::awaitable<std::expected<void, ProcessMonitorError>> run_process_monitor(ProcessMonitorInputs inputs,
                                                                              ProcessMonitorPlatform platform) {
  auto executor = co_await asio::this_coro::executor;
  // With room for one tick, at most one waits while the actor is busy; the ticker blocks on the
  // next and no backlog of inventories builds up.
  auto [tick_tx, tick_rx] = runtime::make_channel<InventoryTick>(1);
  // Child tokens end with the service's shutdown but can also be cancelled alone, which is needed
  // when the actor stops for another reason. Both are taken before inputs is moved away below.
  runtime::CancellationToken ticker_token = inputs.shutdown.child();
  auto ticker = runtime::spawn(executor, inventory_ticker(std::move(tick_tx), ticker_token, platform.clock,
                                                          platform.durations.inventory_period));

  runtime::CancellationToken worker_token = inputs.shutdown.child();
  // Cancels the worker if this coroutine is left early, for instance by an exception out of the
  // actor, when the explicit cancel below is not reached. On the normal path the token is simply
  // cancelled twice.
  struct CancelOnExit {
    runtime::CancellationToken token;
    ~CancelOnExit() { token.cancel(); }
  } worker_guard{worker_token};
  auto [note_tx, note_rx] = runtime::make_channel<ProcessNotification>(kNotificationCapacity);
  auto worker = runtime::spawn(executor, notification_worker(platform.notification_source, std::move(note_tx),
                                                             worker_token, platform.durations.backoff));

  std::expected<void, ProcessMonitorError> result;
  {
    // Optionals allow these objects to be destroyed at a chosen point. The actor refers to all
    // three and therefore lives in an inner block that ends before any of them is reset.
    std::optional<ProcessMonitorInputs> held(std::move(inputs));
    std::optional<runtime::Receiver<ProcessNotification>> notifications(std::move(note_rx));
    std::optional<runtime::Receiver<InventoryTick>> ticks(std::move(tick_rx));
    {
      MonitorActor actor(*held, platform, *notifications, *ticks);
      result = co_await actor.run();
    }
    // Without this the join could wait forever if the actor ended by an error, as the shutdown
    // token has not been cancelled then.
    worker_token.cancel();
    auto worker_joined = co_await worker.join();
    if (!worker_joined)
      log::error(kActorLogTarget, "process_monitor: notification worker failed to join: {}",
                 worker_joined.error().text);
    notifications.reset();
    ticks.reset();
    held.reset();
  }
  ticker_token.cancel();
  // A ticker or worker that fails to join is only logged; the value returned is that of the actor.
  auto ticker_joined = co_await ticker.join();
  if (!ticker_joined)
    log::error(kActorLogTarget, "process_monitor: inventory ticker failed to join: {}", ticker_joined.error().text);
  co_return result;
}

// Starts the monitor as a task of its own and logs how it ended, since the task's handle carries
// no result.
runtime::TaskHandle<void> spawn_process_monitor(const asio::any_io_executor& executor, ProcessMonitorInputs inputs,
                                                ProcessMonitorPlatform platform) {
  // The inputs are parameters and not captures on purpose of lifetime: parameters are moved into
  // the coroutine's frame, while captures would belong to the lambda object, which is gone when
  // this function returns.
  auto body = [](ProcessMonitorInputs in, ProcessMonitorPlatform p) -> asio::awaitable<void> {
    auto result = co_await run_process_monitor(std::move(in), std::move(p));
    if (result)
      log::info("vexa_service", "process monitor exited");
    else
      log::error("vexa_service", "process monitor failed: {}", result.error().text());
  };
  return runtime::spawn(executor, body(std::move(inputs), std::move(platform)));
}

}  // namespace vexa::service::process_monitor
