#include "src/state/service_requests.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "libs/platform/win_time.h"
#include "libs/runtime/log.h"

namespace vexa::app::pipe_handler {
namespace {

using AdminReply = runtime::Sender<ipc::AdminOperationResult>;

// Each entry's sender is shared so that a request removes its own entry only, never one that a
// wrapped-around id put in its place.
struct AdminRequests {
  std::atomic<std::uint64_t> next_id{1};
  std::mutex mu;
  std::map<std::uint64_t, std::shared_ptr<AdminReply>> pending;  // guarded by mu
};

AdminRequests& admin_requests() {
  static AdminRequests requests;
  return requests;
}

struct VerificationSlot {
  std::atomic<std::uint64_t> next_id{1};
  std::mutex mu;
  std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> held;  // guarded by mu
};

VerificationSlot& verification_slot() {
  static VerificationSlot slot;
  return slot;
}

// Removes the request's entry on every way out of the request, if it is still its own. The map
// holds the only sender, so dropping the entry closes the request's channel.
class AdminEntry {
 public:
  AdminEntry(std::uint64_t id, AdminReply reply) : id_(id) {
    auto shared = std::make_shared<AdminReply>(std::move(reply));
    reply_ = shared;
    auto& requests = admin_requests();
    std::lock_guard lock(requests.mu);
    // After a wrap-around the older request's sender is dropped: its waiter sees a closed channel.
    requests.pending[id_] = std::move(shared);
  }
  ~AdminEntry() {
    std::shared_ptr<AdminReply> dropped;  // released after the lock
    auto& requests = admin_requests();
    std::lock_guard lock(requests.mu);
    auto it = requests.pending.find(id_);
    if (it == requests.pending.end() || it->second.owner_before(reply_) || reply_.owner_before(it->second)) return;
    dropped = std::move(it->second);
    requests.pending.erase(it);
  }
  AdminEntry(const AdminEntry&) = delete;
  AdminEntry& operator=(const AdminEntry&) = delete;

 private:
  std::uint64_t id_;
  std::weak_ptr<AdminReply> reply_;
};

asio::awaitable<std::expected<void, ServiceRequestFailure>> queue_and_wait(
    ipc::optimizer::WindowsCustomizeAdmin request, runtime::Sender<ipc::ClientMessage> queue,
    runtime::Receiver<ipc::AdminOperationResult> answers) {
  using Result = std::expected<void, ServiceRequestFailure>;
  request.issued_at_ms = platform::tick_count_ms();
  // A named message: g++ 12 destroys a temporary with a text inside a co_await expression twice,
  // and the machine startup request carries the item's name.
  ipc::ClientMessage message(ipc::client::Optimizer{ipc::OptimizerRequest(std::move(request))});
  auto sent = co_await queue.send(std::move(message));
  if (!sent) co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::SendFailed, std::nullopt});
  auto answer = co_await answers.recv();
  if (!answer) co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::ChannelClosed, std::nullopt});
  if (auto* refused = std::get_if<ipc::admin_result::Err>(&*answer))
    co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::Failed, std::move(refused->context)});
  co_return Result();
}

}  // namespace

std::string_view service_request_error_code(ServiceRequestError error) {
  switch (error) {
    case ServiceRequestError::Failed: return "service_failed";
    case ServiceRequestError::TimedOut: return "service_timeout";
    case ServiceRequestError::SendFailed:
    case ServiceRequestError::ChannelClosed: break;
  }
  return "service_unavailable";
}

asio::awaitable<std::expected<void, ServiceRequestFailure>> send_service_request(
    ipc::WindowsCustomizeAdminOp op, runtime::Sender<ipc::ClientMessage> queue, runtime::TimeSource& clock,
    runtime::Clock::duration wait) {
  const std::uint64_t id = admin_requests().next_id.fetch_add(1);
  auto [reply, answers] = runtime::make_channel<ipc::AdminOperationResult>(1);
  // The entry exists before anything is queued, so an answer never comes before it.
  AdminEntry entry(id, std::move(reply));
  ipc::optimizer::WindowsCustomizeAdmin request{id, 0, std::move(op)};
  auto done = co_await runtime::with_timeout(clock, wait,
                                             queue_and_wait(std::move(request), std::move(queue), std::move(answers)));
  if (!done)
    co_return std::expected<void, ServiceRequestFailure>(
        std::unexpect, ServiceRequestFailure{ServiceRequestError::TimedOut, std::nullopt});
  co_return std::move(*done);
}

void complete_admin_request(std::uint64_t request_id, ipc::AdminOperationResult result) {
  std::shared_ptr<AdminReply> reply;
  {
    auto& requests = admin_requests();
    std::lock_guard lock(requests.mu);
    if (auto it = requests.pending.find(request_id); it != requests.pending.end()) {
      reply = std::move(it->second);
      requests.pending.erase(it);
    }
  }
  if (!reply) {
    log::debug(kPipeTarget, "windows customize admin result for unknown request id {}", request_id);
    return;
  }
  // A waiter that has gone already leaves the answer unread.
  (void)reply->try_send(std::move(result));
}

void fail_pending_admin_requests() {
  std::map<std::uint64_t, std::shared_ptr<AdminReply>> dropped;
  {
    auto& requests = admin_requests();
    std::lock_guard lock(requests.mu);
    dropped.swap(requests.pending);
  }
  // Each sender goes with `dropped`, and with the last sender its waiter sees the channel closed.
}

std::size_t pending_admin_requests() {
  auto& requests = admin_requests();
  std::lock_guard lock(requests.mu);
  return requests.pending.size();
}

std::uint64_t next_verification_request_id() { return verification_slot().next_id.fetch_add(1); }

bool register_verification_request(std::uint64_t request_id, runtime::Sender<ipc::VerificationResult> reply) {
  auto& slot = verification_slot();
  std::lock_guard lock(slot.mu);
  if (slot.held) return false;
  slot.held.emplace(request_id, std::move(reply));
  return true;
}

void cancel_verification_request(std::uint64_t request_id) {
  std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> dropped;
  auto& slot = verification_slot();
  std::lock_guard lock(slot.mu);
  if (slot.held && slot.held->first == request_id) dropped = std::exchange(slot.held, std::nullopt);
}

void complete_verification_request(std::uint64_t request_id, ipc::VerificationResult result) {
  std::optional<runtime::Sender<ipc::VerificationResult>> reply;
  {
    auto& slot = verification_slot();
    std::lock_guard lock(slot.mu);
    if (slot.held && slot.held->first == request_id) {
      reply = std::move(slot.held->second);
      slot.held.reset();
    }
  }
  if (reply) (void)reply->try_send(std::move(result));
}

void fail_pending_verification_request() {
  std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> held;
  {
    auto& slot = verification_slot();
    std::lock_guard lock(slot.mu);
    held = std::exchange(slot.held, std::nullopt);
  }
  if (held)
    (void)held->second.try_send(ipc::VerificationResult(
        ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::PipeDisconnected}));
}

namespace {

asio::awaitable<void> send_hello(runtime::Sender<ipc::ClientMessage> queue) {
  auto sent = co_await queue.send(ipc::ClientMessage(ipc::client::Vpn{ipc::VpnRequest(ipc::vpn::Hello{})}));
  if (!sent) log::warn(kPipeTarget, "failed to request applied VPN state: channel closed");
}

}  // namespace

void request_applied_vpn_state(const asio::any_io_executor& executor, runtime::Sender<ipc::ClientMessage> queue) {
  (void)runtime::spawn(executor, send_hello(std::move(queue)));
}

}  // namespace vexa::app::pipe_handler
