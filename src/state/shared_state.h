#pragma once
// The shared state objects of the desktop program, one type each, registered with the shell at
// start. The start-up hands them on as values (src/setup/startup_objects.h); the shell keeps them
// for the commands that take one at their entry and the few run-time paths that read one. Nothing
// is removed, and one object comes later: picture-in-picture's clean-up guard, which the first
// command that stores the shell's handle registers (src/personalize/pip/pip_tracking.cpp).
//
// This is the low layer: the objects several areas share and the items of their channels
// (src/state/channel_items.h), and no area's header. An object only one area uses is declared in
// that area; the setup registers them all (src/setup/registration.cpp).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/game_reports.h"
#include "common/ipc/live_boost_state.h"
#include "libs/json/value.h"
#include "libs/overlaylib/overlay_message.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/watch.h"
#include "libs/system/cpu_info.h"
#include "libs/system/inventory.h"
#include "src/contract/core_director_records.h"
#include "src/contract/cpu_profiles.h"
#include "src/contract/disk_usage_records.h"
#include "src/state/attachment_store.h"
#include "src/state/channel_items.h"
#include "src/state/core_director_messages.h"
#include "src/state/vpn_ping_state.h"

namespace vexa::app {

namespace pipe_handler {
class ServiceRequests;  // src/state/service_requests.h
}  // namespace pipe_handler

// Channels that are unbounded by design.
inline constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
inline constexpr std::size_t kServiceRequestCapacity = 128;
inline constexpr std::size_t kOverlayMessageCapacity = 64;
inline constexpr std::size_t kCoreDirectorCapacity = 128;

// A watched boolean that carries no data: `true` marks a change, the watcher re-reads.
using ChangeSignal = runtime::WatchSender<bool>;
using ChangeWatcher = runtime::WatchReceiver<bool>;

// The program's one cancellation token; every start-up task holds a clone.
struct AppCancellationToken {
  runtime::CancellationToken token;
};

// Sending end of the service request queue (the pipe client is the only consumer), with the
// program's requests that wait for the service's answer, which the pipe client completes.
struct ServiceRequestSender {
  runtime::Sender<ipc::ClientMessage> sender;
  std::shared_ptr<pipe_handler::ServiceRequests> requests;
};

// --- Objects of `register_managed_state` -------------------------------------------------------

// Core director inbox: the service's game-process observations, mask errors and mask results.
using core_director::CoreDirectorMessage;
struct CoreDirectorSender {
  runtime::Sender<CoreDirectorMessage> sender;
};
struct CoreDirectorConfigChanged {
  ChangeSignal signal;
};
struct CoreDirectorConfigGeneration {
  std::atomic<std::uint64_t> value{0};
};
struct ServiceConnectionState {
  std::uint64_t generation = 0;
  bool connected = false;
};
struct ServiceConnectionWatch {
  runtime::WatchSender<ServiceConnectionState> sender;
};
struct ServiceControlChangeSender {
  ChangeSignal signal;
};
struct BackgroundIsolationChangeSender {
  ChangeSignal signal;
};
struct LiveBoostProcessKeysChangeSender {
  ChangeSignal signal;
};
// The last live-boost reports of the service, kept across connections (the isolation masks are
// emptied when a connection ends). A holder that fails inside leaves the report poisoned: later
// reports are not stored (their events still go out) and the state commands answer an error.
struct ServiceControlUpdatePayload {
  PoisonMutex<ipc::ServiceControlUpdatePayload> report;
};
struct BackgroundIsolationUpdatePayload {
  PoisonMutex<ipc::BackgroundIsolationUpdatePayload> report;
};
// The game entries of the last `core_director_update`, in game-key order. Held only while the
// list is replaced or copied.
struct CoreDirectorUpdatePayload {
  std::mutex mu;
  std::vector<contract::GameBoostStatus> games;
};
// The recommended-profile catalogue in force (src/core_director/recommended_profiles.h); empty
// until the setup installs the built-in one. A holder that panicked leaves it poisoned, and
// lookups then find nothing.
struct RecommendedProfileStore {
  PoisonMutex<contract::RecommendedProfileCatalog> catalog;
};

// --- Objects of `desktop_main` -------------------------------------------------------------------

using support::AttachmentStore;  // support-chat attachments by id
// The running games of the service's last games message: key -> {"title", "creation_time"}.
struct ActiveGameState {
  std::mutex mu;
  json::Value games = json::Value::object();
};
// The service's games registry: process key -> {"title", "creation_time"}.
struct AvailableGamesState {
  std::mutex mu;
  json::Value games = json::Value::object();
};
// `RecordingsMap` is the frame monitor's (src/frame_monitor/recordings.h).
struct ProgramList {  // the latest program list from the service
  std::mutex mu;
  std::vector<std::string> programs;
};
// Held across every read-modify-write of the store "optimizer_reports"; never across a wait (its
// holders only read and write the store), so a plain mutex serves.
struct OptimizerReportStoreLock {
  std::mutex mu;
  // The drift-check schedule's change counter: writers bump it just before they save a changed
  // schedule (under `mu`); a drift check drops a result obtained against an older value.
  std::atomic<std::uint64_t> schedule_revision{0};
};
// What the scheduler commands tell the drift-check scheduler (one byte).
enum class OptimizerSchedulerCommand : std::uint8_t { Enabled = 0, RunNow = 1, Disabled = 2 };
struct OptimizerSchedulerSender {
  runtime::Sender<OptimizerSchedulerCommand> sender;
};
// The one disk-usage scan: `progress` is present exactly while a scan is claimed (its latest
// sample); `cancel_requested` is set by the cancel command and cleared only by the next claim.
// The mutex is held only to copy, set or clear the record.
struct DiskUsageState {
  std::mutex progress_mu;
  std::optional<contract::DiskUsageProgress> progress;
  std::atomic<bool> cancel_requested{false};
  // The scan thread (it emits through the shell): replaced by the next scan, joined at exit.
  void keep_scan(std::thread thread) { finish(exchange_scan(std::move(thread))); }
  void join_scan() { finish(exchange_scan(std::thread())); }
  ~DiskUsageState() { finish(exchange_scan(std::thread())); }

 private:
  std::thread exchange_scan(std::thread next) {
    std::lock_guard lock(thread_mu_);
    return std::exchange(scan_thread_, std::move(next));
  }
  // Joined, unless this is the scan thread itself letting the state go.
  static void finish(std::thread ending) {
    if (!ending.joinable()) return;
    if (ending.get_id() == std::this_thread::get_id())
      ending.detach();
    else
      ending.join();
  }
  std::mutex thread_mu_;
  std::thread scan_thread_;
};
// The VPN area's objects (`VpnStateSlot`, `VpnPollingCoordinator`, `ServerListCache`,
// `VpnServerListLoadState`) are in its headers; the ping run's sign-out epoch is shared with the
// sign-out (src/state/vpn_ping_state.h).
using vpn::VpnPingRunState;
struct OverlayMessageSender {
  runtime::Sender<OverlayMessage> sender;
};
using HotkeyTable = HotkeyMap;
struct HotkeyTableSender {
  runtime::WatchSender<HotkeyTable> sender;
};
// Item list changes (`AddItem`, `DeleteItem`, `ReorderItems`) on their way to the overlay message
// queue; unbounded, so a producer holding the mutation lock never waits.
struct OverlaySidecarNotificationOutbox {
  runtime::Sender<OverlayMessage> sender;
};
// Items to show again without a value after the game they follow changed (`AssociationReset`).
struct OverlayAssociationResetOutbox {
  runtime::Sender<AssociationReset> sender;
};
// Held across each read-modify-write of the graph overlay's `associatedGames` store entry.
struct GraphOverlayAssociationStore {
  std::mutex mu;
};
// Held across every change of the statistics overlay's item list or game bindings (a blocking
// section: its holders run on the blocking pool).
struct OverlayItemsMutationLock {
  std::mutex mu;
};
struct LiveBoostRefreshSender {
  ChangeSignal signal;
};
struct VpnTrayFocused {
  std::atomic<bool> focused{false};
};
struct PipTrayFocused {
  std::atomic<bool> focused{false};
};
struct TrayLock {
  std::mutex mu;
};
// The stored main tray menu (`MainTrayMenuState`) is the tray's (src/tray/main_tray.h). Lock
// order: TrayLock, then it.
struct MainTrayRefreshSender {
  ChangeSignal signal;
};
// The last merged system record (none until the service's first system message); kept across
// reconnections until the next one replaces it. Readers take the pointer under the lock and read
// the record after releasing it: a stored record is never changed.
// `shown` is the record as the main window was last told it (its JSON form) and `change` the number
// of the last change sent since: the window is told only what changed, numbered, and a page that
// reads the record (`get_system_state`) learns the number it stands at.
struct LastSystemSnapshot {
  std::mutex mu;
  std::shared_ptr<const system::System> system;
  std::optional<json::Value> shown;
  std::uint64_t change = 0;
};
// `ForegroundGameState` is the frame monitor's (src/frame_monitor/foreground.h).
// The service's CPU information (none until its first CpuInfo message); readers copy under the lock.
struct CpuInfoSlot {
  std::mutex mu;
  std::optional<system::CpuInfo> cpu;
};
// The process snapshots the front-end asked the service for: the latest list (absent until one
// arrived) and the requests waiting for the next one.
struct ProcessSnapshotState {
  std::mutex mu;
  std::optional<std::vector<ipc::ProcessSnapshotEntry>> processes;
  // Woken (and dropped) by the next snapshot; a request that gives up takes its own out.
  std::vector<std::pair<std::uint64_t, runtime::Notify>> waiters;
  std::uint64_t last_waiter = 0;
  // Registers a waiting request; the number takes it out again.
  std::uint64_t add_waiter(runtime::Notify notify) {
    std::lock_guard lock(mu);
    waiters.emplace_back(++last_waiter, std::move(notify));
    return last_waiter;
  }
  void remove_waiter(std::uint64_t id) {
    std::lock_guard lock(mu);
    std::erase_if(waiters, [id](const auto& w) { return w.first == id; });
  }
  // Stores a received list and wakes every waiting request.
  void deliver(std::vector<ipc::ProcessSnapshotEntry> list) {
    std::vector<std::pair<std::uint64_t, runtime::Notify>> woken;
    {
      std::lock_guard lock(mu);
      processes = std::move(list);
      woken.swap(waiters);
    }
    for (auto& n : woken) n.second.notify_one();
  }
};
// `clear_process_isolation` requests sent to the service and not answered yet, by request id; the
// pipe client completes one when the service's clear result for that id arrives.
struct IsolationClearRequests {
  struct Pending {
    runtime::Notify answered;
    std::optional<ipc::BackgroundIsolationClearResult> result;  // guarded by mu
  };
  std::mutex mu;
  std::uint64_t last_request_id = 0;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_by_request_id;
  // A new request id with its slot.
  std::pair<std::uint64_t, std::shared_ptr<Pending>> add() {
    std::lock_guard lock(mu);
    const auto id = ++last_request_id;
    auto slot = std::make_shared<Pending>();
    pending_by_request_id.emplace(id, slot);
    return {id, slot};
  }
  void forget(std::uint64_t request_id) {
    std::lock_guard lock(mu);
    pending_by_request_id.erase(request_id);
  }
  // Completes the request of the result's id; false when none waits for it.
  bool complete(const ipc::BackgroundIsolationClearResult& result) {
    std::shared_ptr<Pending> slot;
    {
      std::lock_guard lock(mu);
      auto it = pending_by_request_id.find(result.request_id);
      if (it == pending_by_request_id.end()) return false;
      slot = it->second;
      slot->result = result;
      pending_by_request_id.erase(it);
    }
    slot->answered.notify_one();
    return true;
  }
};
// Woken by the front-end event "navigation_loaded"; a wake-all that keeps no permit.
struct NavigationLoaded {
  std::mutex mu;
  std::uint64_t occurrences = 0;
  std::vector<runtime::Notify> waiters;
  // Wakes every task waiting at this moment.
  void notify_waiters() {
    std::vector<runtime::Notify> woken;
    {
      std::lock_guard lock(mu);
      ++occurrences;
      woken.swap(waiters);
    }
    for (auto& n : woken) n.notify_one();
  }
  // A notification that the next occurrence wakes.
  runtime::Notify register_waiter() {
    std::lock_guard lock(mu);
    return waiters.emplace_back();
  }
};

// --- Objects of the setup -----------------------------------------------------------------------

// Machine-wide context-menu actions waiting for the service's answer (ServerMessage 26): a
// request counter (the first id is 1) and one reply slot per waiting request. A request
// registers its slot before it queues anything and removes it on every way out; the pipe
// client completes slots from its own task, and fails them all when a connection ends. The lock
// is held only to register, complete or remove one slot.
struct PendingActionResults {
  // The service's outcome: nothing on success, else its error text unchanged.
  using Outcome = std::optional<std::string>;

  std::atomic<std::uint64_t> counter{0};

  [[nodiscard]] std::uint64_t next_request_id() { return counter.fetch_add(1) + 1; }
  [[nodiscard]] runtime::Receiver<Outcome> register_slot(std::uint64_t request_id) {
    auto [reply, answer] = runtime::make_channel<Outcome>(1);
    std::lock_guard lock(mu_);
    slots_by_request_id_.insert_or_assign(request_id, std::move(reply));
    return std::move(answer);
  }
  // False for an id without a slot (the answer is dropped).
  bool complete(std::uint64_t request_id, Outcome outcome) {
    std::optional<runtime::Sender<Outcome>> reply;
    {
      std::lock_guard lock(mu_);
      auto it = slots_by_request_id_.find(request_id);
      if (it == slots_by_request_id_.end()) return false;
      reply.emplace(std::move(it->second));
      slots_by_request_id_.erase(it);
    }
    (void)reply->try_send(std::move(outcome));
    return true;
  }
  void remove(std::uint64_t request_id) {
    std::optional<runtime::Sender<Outcome>> dropped;  // released after the lock
    std::lock_guard lock(mu_);
    if (auto it = slots_by_request_id_.find(request_id); it != slots_by_request_id_.end()) {
      dropped.emplace(std::move(it->second));
      slots_by_request_id_.erase(it);
    }
  }
  // A connection's end: every waiting request sees its slot closed without a value.
  void fail_all() {
    std::map<std::uint64_t, runtime::Sender<Outcome>> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(slots_by_request_id_);
  }
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(mu_);
    return slots_by_request_id_.size();
  }

 private:
  std::mutex mu_;
  std::map<std::uint64_t, runtime::Sender<Outcome>> slots_by_request_id_;  // guarded by mu_
};

}  // namespace vexa::app
