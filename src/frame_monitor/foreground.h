#pragma once
// `ForegroundGameState`: the one road of every frame-monitor request to the service, and of the
// foreground process while recordings listen. One instance for the program's life (shared
// state); every operation takes its one lock for its whole length and never waits under it
// (the connection's channel is unbounded, so a send never blocks).
//
// Holders: the foreground observer publishes (UI thread), the recording commands send requests
// (command tasks), the service pipe client attaches each activated connection, reports the
// service's recording messages and drains the connection's channel (its task).
//
// The channel carries three kinds of item. Foreground changes are bounded by the in-flight count:
// 128 changes not yet taken by the pipe client, then one overflow marker and silence until the
// client takes the marker and sends the latest foreground as a snapshot. So the observer can never
// queue without bound, and the service always ends up with the latest foreground.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/ipc/client_message.h"
#include "common/ipc/frame_monitor_request.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/channel.h"

namespace vexa::app::frame_monitor {

inline constexpr std::uint64_t kMaxForegroundChangesInFlight = 128;

// A tracked recording's change that the service has not confirmed yet.
struct PendingDeleted {
  friend bool operator==(const PendingDeleted&, const PendingDeleted&) = default;
};
struct PendingTitle {
  std::string title;
  friend bool operator==(const PendingTitle&, const PendingTitle&) = default;
};
using PendingChange = std::variant<std::monostate, PendingDeleted, PendingTitle>;

// A recording the desktop loaded or started: told to every new service connection again.
struct TrackedRecording {
  platform::WinPath folder;
  PendingChange pending;
  bool details_only = false;  // load it for its details only when it is announced again
};

struct ForegroundChange {
  std::uint64_t qpc = 0;
  std::uint32_t pid = 0;
};
struct ForegroundOverflow {};
using ForegroundOutbound = std::variant<ipc::ClientMessage, ForegroundChange, ForegroundOverflow>;

class ForegroundGameState;

// What the pipe client holds for one activated connection: its end of the channel. Releasing
// it (destruction) detaches the connection when it is still the current one.
class ForegroundConnectionHandle {
 public:
  ForegroundConnectionHandle(std::shared_ptr<ForegroundGameState> state, std::uint64_t connection_id,
                             runtime::Receiver<ForegroundOutbound> receiver);
  ForegroundConnectionHandle(ForegroundConnectionHandle&&) noexcept = default;
  ForegroundConnectionHandle& operator=(ForegroundConnectionHandle&&) noexcept = default;
  ~ForegroundConnectionHandle();

  [[nodiscard]] const runtime::Receiver<ForegroundOutbound>& receiver() const { return *receiver_; }
  [[nodiscard]] std::uint64_t connection_id() const { return connection_id_; }
  // Turns one taken item into the message to write, or nothing when the item belongs to a
  // connection that is no longer current (dropped).
  [[nodiscard]] std::optional<ipc::ClientMessage> take(ForegroundOutbound item) const;

 private:
  std::shared_ptr<ForegroundGameState> state_;
  std::uint64_t connection_id_ = 0;
  std::optional<runtime::Receiver<ForegroundOutbound>> receiver_;
};

class ForegroundGameState : public std::enable_shared_from_this<ForegroundGameState> {
 public:
  // The observer: `pid` came to the foreground at `qpc`. A repeated pid sends nothing.
  void publish_foreground(std::uint32_t pid, std::uint64_t qpc);
  // Queues `request` for the service; true when it was NOT sent ("service not connected").
  // Without a connection only `Load` counts as sent: it is kept and replayed at the next attach.
  [[nodiscard]] bool send_frame_monitor_request(ipc::FrameMonitorRequest request);
  // A connection passed its handshake: replays a `Load` of every tracked recording on its new
  // channel and makes it the current connection.
  [[nodiscard]] ForegroundConnectionHandle attach_foreground_connection();
  // The service announced a recording (stopped: it carries a stop time).
  void note_recording_activity(const std::string& id, bool stopped, const std::optional<platform::WinPath>& folder);
  // A complete recording of the service's batch: one that ended stops listening; a finished one
  // settles a pending new title it carries (the empty text when it has none). A pending delete
  // stays, and the entry stays tracked, so a reconnection still reloads it.
  void settle_reported_recording(const std::string& id, const ipc::Recording& recording);
  void forget_recording(const std::string& id);
  void unsubscribe_recording(const std::string& id);

  // Read-only views for tests and diagnostics.
  struct View {
    std::uint32_t pid = 0;
    std::uint64_t qpc = 0;
    bool connected = false;
    bool overflowed = false;
    std::uint64_t in_flight = 0;
    std::set<std::string> subscriptions;
    std::map<std::string, TrackedRecording> tracked;
  };
  [[nodiscard]] View view() const;

 private:
  friend class ForegroundConnectionHandle;
  struct Connection {
    std::uint64_t id = 0;
    runtime::Sender<ForegroundOutbound> sender;
    std::set<std::string> subscriptions;
    std::uint64_t in_flight = 0;
    bool overflowed = false;
  };
  // Both true when they failed; the lock is held.
  bool record_seen_key(Connection& connection, const std::string& id);
  static bool push_frame_monitor_request(Connection& connection, ipc::FrameMonitorRequest request);
  void detach(std::uint64_t connection_id);
  std::optional<ipc::ClientMessage> take(std::uint64_t connection_id, ForegroundOutbound item);

  mutable std::mutex mu_;
  std::map<std::string, TrackedRecording> tracked_by_id_;
  std::uint64_t qpc_ = 0;  // 0: nothing published yet
  std::uint32_t pid_ = 0;
  std::optional<Connection> connection_;
  std::uint64_t last_connection_id_ = 0;
};

}  // namespace vexa::app::frame_monitor

namespace vexa::app {
using frame_monitor::ForegroundGameState;  // a shared state object of the program
}  // namespace vexa::app
