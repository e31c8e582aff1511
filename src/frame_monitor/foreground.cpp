#include "src/frame_monitor/foreground.h"

#include <algorithm>

#include "src/frame_monitor/recordings.h"

namespace vexa::app::frame_monitor {
namespace {

namespace fm = ipc::frame_monitor;

// The same folder written with either separator, or with another letter case in its drive,
// compares equal; components compare exactly.
bool same_folder(const platform::WinPath& a, const platform::WinPath& b) {
  if (!platform::iequals(a.prefix(), b.prefix()) || a.has_root() != b.has_root()) return false;
  auto ca = a.components();
  auto cb = b.components();
  return std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
}

ipc::ClientMessage frame_monitor_message(ipc::FrameMonitorRequest request) {
  return ipc::ClientMessage(ipc::client::FrameMonitor{std::move(request)});
}

}  // namespace

// ---- handle ------------------------------------------------------------------------------------

ForegroundConnectionHandle::ForegroundConnectionHandle(std::shared_ptr<ForegroundGameState> state,
                                                       std::uint64_t connection_id,
                                                       runtime::Receiver<ForegroundOutbound> receiver)
    : state_(std::move(state)), connection_id_(connection_id), receiver_(std::move(receiver)) {}

ForegroundConnectionHandle::~ForegroundConnectionHandle() {
  if (state_) state_->detach(connection_id_);
}

std::optional<ipc::ClientMessage> ForegroundConnectionHandle::take(ForegroundOutbound item) const {
  return state_->take(connection_id_, std::move(item));
}

// ---- state -------------------------------------------------------------------------------------

void ForegroundGameState::publish_foreground(std::uint32_t pid, std::uint64_t qpc) {
  std::lock_guard lock(mu_);
  if (qpc_ != 0 && pid == pid_) return;
  qpc_ = std::max(qpc_, qpc);
  pid_ = pid;
  if (!connection_ || connection_->subscriptions.empty() || connection_->overflowed) return;
  if (connection_->in_flight != kMaxForegroundChangesInFlight) {
    if (connection_->sender.try_send(ForegroundOutbound(ForegroundChange{qpc_, pid_}))) ++connection_->in_flight;
  } else if (connection_->sender.try_send(ForegroundOutbound(ForegroundOverflow{}))) {
    connection_->overflowed = true;
  }
}

bool ForegroundGameState::record_seen_key(Connection& connection, const std::string& id) {
  if (qpc_ != 0 && connection.subscriptions.empty() && !connection.overflowed) {
    auto pushed =
        connection.sender.try_send(ForegroundOutbound(frame_monitor_message(fm::ForegroundChanged{pid_, qpc_})));
    if (!pushed) return true;
  }
  connection.subscriptions.insert(id);
  return false;
}

bool ForegroundGameState::push_frame_monitor_request(Connection& connection, ipc::FrameMonitorRequest request) {
  return !connection.sender.try_send(ForegroundOutbound(frame_monitor_message(std::move(request))));
}

bool ForegroundGameState::send_frame_monitor_request(ipc::FrameMonitorRequest request) {
  std::lock_guard lock(mu_);
  struct Bookkeeping {
    std::string id;
    std::string folder;
    std::optional<PendingChange> pending;  // nullopt: unchanged
    bool details_only_mask = false;
  };
  std::optional<Bookkeeping> book;
  const bool connected = connection_.has_value();
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, fm::Load>) {
          book = Bookkeeping{r.id, r.folder, std::nullopt, r.details_only};
        } else if constexpr (std::is_same_v<T, fm::Start>) {
          if (connected) book = Bookkeeping{r.id, r.folder, std::nullopt, false};
        } else if constexpr (std::is_same_v<T, fm::Delete>) {
          if (connected) book = Bookkeeping{r.id, r.folder, PendingChange(PendingDeleted{}), true};
        } else if constexpr (std::is_same_v<T, fm::Rename>) {
          if (connected) book = Bookkeeping{r.id, r.folder, PendingChange(PendingTitle{r.title}), true};
        }
      },
      static_cast<const ipc::FrameMonitorRequest::variant&>(request));

  if (book) {
    platform::WinPath folder(book->folder);
    auto it = tracked_by_id_.find(book->id);
    if (it != tracked_by_id_.end() && same_folder(it->second.folder, folder)) {
      it->second.details_only = it->second.details_only && book->details_only_mask;
      if (book->pending) it->second.pending = std::move(*book->pending);
    } else {
      tracked_by_id_.insert_or_assign(
          book->id,
          TrackedRecording{std::move(folder), book->pending.value_or(PendingChange{}), book->details_only_mask});
    }
  }

  const bool is_load = std::holds_alternative<fm::Load>(request);
  if (!connection_) return !is_load;
  if (const auto* start = std::get_if<fm::Start>(&request)) {
    if (record_seen_key(*connection_, start->id)) return true;
  }
  return push_frame_monitor_request(*connection_, std::move(request));
}

ForegroundConnectionHandle ForegroundGameState::attach_foreground_connection() {
  auto [sender, receiver] = runtime::make_channel<ForegroundOutbound>(static_cast<std::size_t>(-1));
  std::lock_guard lock(mu_);
  Connection connection{++last_connection_id_, std::move(sender), {}, 0, false};
  for (auto& [id, tracked] : tracked_by_id_) {
    if (!std::holds_alternative<std::monostate>(tracked.pending)) {
      tracked.pending = std::monostate{};
      tracked.details_only = false;
    }
    // This call holds the receiver, so the push cannot fail.
    (void)push_frame_monitor_request(connection, fm::Load{id, tracked.folder.text(), tracked.details_only});
  }
  const std::uint64_t id = connection.id;
  connection_ = std::move(connection);
  return ForegroundConnectionHandle(shared_from_this(), id, std::move(receiver));
}

void ForegroundGameState::detach(std::uint64_t connection_id) {
  std::lock_guard lock(mu_);
  if (connection_ && connection_->id == connection_id) connection_.reset();
}

std::optional<ipc::ClientMessage> ForegroundGameState::take(std::uint64_t connection_id, ForegroundOutbound item) {
  if (auto* message = std::get_if<ipc::ClientMessage>(&item)) return std::move(*message);
  std::lock_guard lock(mu_);
  if (!connection_ || connection_->id != connection_id) return std::nullopt;
  if (std::holds_alternative<ForegroundOverflow>(item)) {
    connection_->overflowed = false;
    return frame_monitor_message(fm::ForegroundSnapshot{pid_, qpc_});
  }
  const auto& change = std::get<ForegroundChange>(item);
  if (connection_->in_flight > 0) --connection_->in_flight;
  return frame_monitor_message(fm::ForegroundChanged{change.pid, change.qpc});
}

void ForegroundGameState::note_recording_activity(const std::string& id, bool stopped,
                                                  const std::optional<platform::WinPath>& folder) {
  std::lock_guard lock(mu_);
  if (auto it = tracked_by_id_.find(id); it != tracked_by_id_.end()) {
    it->second.details_only = false;
  } else if (folder) {
    tracked_by_id_.emplace(id, TrackedRecording{*folder, {}, false});
  }
  if (!connection_) return;
  if (stopped) {
    connection_->subscriptions.erase(id);
  } else {
    (void)record_seen_key(*connection_, id);
  }
}

void ForegroundGameState::settle_reported_recording(const std::string& id, const ipc::Recording& recording) {
  std::lock_guard lock(mu_);
  if ((recording.stopped || recording.finished) && connection_) connection_->subscriptions.erase(id);
  if (!recording.finished) return;
  auto it = tracked_by_id_.find(id);
  if (it == tracked_by_id_.end()) return;
  if (const auto* awaited = std::get_if<PendingTitle>(&it->second.pending)) {
    if (read_extra_floats_text(recording.summary_floats).value_or(std::string()) != awaited->title) return;
    it->second.pending = std::monostate{};
  }
}

void ForegroundGameState::forget_recording(const std::string& id) {
  std::lock_guard lock(mu_);
  tracked_by_id_.erase(id);
}

void ForegroundGameState::unsubscribe_recording(const std::string& id) {
  std::lock_guard lock(mu_);
  if (connection_) connection_->subscriptions.erase(id);
}

ForegroundGameState::View ForegroundGameState::view() const {
  std::lock_guard lock(mu_);
  View v{pid_, qpc_, connection_.has_value(), false, 0, {}, tracked_by_id_};
  if (connection_) {
    v.overflowed = connection_->overflowed;
    v.in_flight = connection_->in_flight;
    v.subscriptions = connection_->subscriptions;
  }
  return v;
}

}  // namespace vexa::app::frame_monitor
