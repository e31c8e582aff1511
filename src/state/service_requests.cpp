/*
 * Matches the service's answers with the callers waiting for them. A customisation request puts a
 * reply sender in a map under a new id, queues its message and waits on the receiving end; the
 * pipe client's completion call finds the sender by id and passes the result through it. The
 * verification scan works the same way with a single slot instead of a map. Replies are taken out
 * of the shared state under its mutex and used after it is released, and no lock is held across a
 * wait.
 */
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

asio::awaitable<std::expected<void, ServiceRequestFailure>> queue_and_wait(
    ipc::optimizer::WindowsCustomizeAdmin request, runtime::Sender<ipc::ClientMessage> queue,
    runtime::Receiver<ipc::AdminOperationResult> answers) {
  using Result = std::expected<void, ServiceRequestFailure>;
  // Stamped here, over the 0 set by `send_service_request`, just before the message is handed to
  // the queue; time spent waiting for room in the queue comes after the stamp.
  request.issued_at_ms = platform::tick_count_ms();
  // A named message: g++ 12 destroys a temporary with a text inside a co_await expression twice,
  // and the machine startup request carries the item's name.
  ipc::ClientMessage message(ipc::client::Optimizer{ipc::OptimizerRequest(std::move(request))});
  auto sent = co_await queue.send(std::move(message));
  if (!sent) co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::SendFailed, std::nullopt});
  auto answer = co_await answers.recv();
  // No value means the sender was destroyed unanswered, as when `fail_pending_admin_requests`
  // empties the map.
  if (!answer) co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::ChannelClosed, std::nullopt});
  if (auto* refused = std::get_if<ipc::admin_result::Err>(&*answer))
    co_return Result(std::unexpect, ServiceRequestFailure{ServiceRequestError::Failed, std::move(refused->context)});
  co_return Result();
}

}  // namespace

// Removes the request's entry on every way out of the request, if it is still its own. The map
// holds the only sender, so dropping the entry closes the request's channel.
class ServiceRequests::AdminEntry {
 public:
  // The entry keeps only a weak pointer: a strong one would hold the sender alive after the map
  // dropped it, and the waiter would not see its channel close.
  AdminEntry(AdminRequests& requests, std::uint64_t id, AdminReply reply) : requests_(requests), id_(id) {
    auto shared = std::make_shared<AdminReply>(std::move(reply));
    reply_ = shared;
    std::lock_guard lock(requests_.mu);
    // After a wrap-around the older request's sender is dropped: its waiter sees a closed channel.
    requests_.pending[id_] = std::move(shared);
  }
  ~AdminEntry() {
    std::shared_ptr<AdminReply> dropped;  // released after the lock
    std::lock_guard lock(requests_.mu);
    auto it = requests_.pending.find(id_);
    // Neither pointer ordering before the other means both share one control block, which holds
    // even once the weak pointer has expired. A missing entry was already completed or failed; one
    // with another block belongs to a later request under the same id.
    if (it == requests_.pending.end() || it->second.owner_before(reply_) || reply_.owner_before(it->second)) return;
    dropped = std::move(it->second);
    requests_.pending.erase(it);
  }
  AdminEntry(const AdminEntry&) = delete;
  AdminEntry& operator=(const AdminEntry&) = delete;

 private:
  AdminRequests& requests_;
  std::uint64_t id_;
  std::weak_ptr<AdminReply> reply_;
};

// A closed queue and a closed reply channel share one code, since in both cases no answer was
// received.
std::string_view service_request_error_code(ServiceRequestError error) {
  switch (error) {
    case ServiceRequestError::Failed: return "service_failed";
    case ServiceRequestError::TimedOut: return "service_timeout";
    case ServiceRequestError::SendFailed:
    case ServiceRequestError::ChannelClosed: break;
  }
  return "service_unavailable";
}

asio::awaitable<std::expected<void, ServiceRequestFailure>> ServiceRequests::send_service_request(
    ipc::WindowsCustomizeAdminOp op, runtime::Sender<ipc::ClientMessage> queue, runtime::TimeSource& clock,
    runtime::Clock::duration wait) {
  const std::uint64_t id = admin_.next_id.fetch_add(1);
  // One place is enough: the entry is removed on completion, so at most one answer is sent, and
  // `try_send` finds room without waiting.
  auto [reply, answers] = runtime::make_channel<ipc::AdminOperationResult>(1);
  // The entry exists before anything is queued, so an answer never comes before it.
  AdminEntry entry(admin_, id, std::move(reply));
  ipc::optimizer::WindowsCustomizeAdmin request{id, 0, std::move(op)};
  // The limit covers queueing and answering together: with the default 10 s, a send that waits 4 s
  // for room leaves 6 s for the answer. After a timeout `entry` leaves the map, so a late answer
  // is logged as unknown.
  auto done = co_await runtime::with_timeout(clock, wait,
                                             queue_and_wait(std::move(request), std::move(queue), std::move(answers)));
  if (!done)
    co_return std::expected<void, ServiceRequestFailure>(
        std::unexpect, ServiceRequestFailure{ServiceRequestError::TimedOut, std::nullopt});
  co_return std::move(*done);
}

void ServiceRequests::complete_admin_request(std::uint64_t request_id, ipc::AdminOperationResult result) {
  std::shared_ptr<AdminReply> reply;
  {
    std::lock_guard lock(admin_.mu);
    if (auto it = admin_.pending.find(request_id); it != admin_.pending.end()) {
      // Moved out and erased under the lock, so a second answer with the same id finds nothing.
      reply = std::move(it->second);
      admin_.pending.erase(it);
    }
  }
  if (!reply) {
    log::debug(kPipeTarget, "windows customize admin result for unknown request id {}", request_id);
    return;
  }
  // A waiter that has gone already leaves the answer unread.
  (void)reply->try_send(std::move(result));
}

void ServiceRequests::fail_pending_admin_requests() {
  // The swap keeps the lock short and lets the senders be destroyed after it is released. Requests
  // registered after the swap are not affected.
  std::map<std::uint64_t, std::shared_ptr<AdminReply>> dropped;
  {
    std::lock_guard lock(admin_.mu);
    dropped.swap(admin_.pending);
  }
  // Each sender goes with `dropped`, and with the last sender its waiter sees the channel closed.
}

std::size_t ServiceRequests::pending_admin_requests() {
  std::lock_guard lock(admin_.mu);
  return admin_.pending.size();
}

std::uint64_t ServiceRequests::next_verification_request_id() { return verification_.next_id.fetch_add(1); }

bool ServiceRequests::register_verification_request(std::uint64_t request_id,
                                                    runtime::Sender<ipc::VerificationResult> reply) {
  std::lock_guard lock(verification_.mu);
  // The holder keeps the slot until it is completed, cancelled or failed, even against a second
  // call with its own id.
  if (verification_.held) return false;
  verification_.held.emplace(request_id, std::move(reply));
  return true;
}

void ServiceRequests::cancel_verification_request(std::uint64_t request_id) {
  // Declared before the lock, so it is destroyed after it and the sender is released with the
  // mutex free.
  std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> dropped;
  std::lock_guard lock(verification_.mu);
  if (verification_.held && verification_.held->first == request_id)
    dropped = std::exchange(verification_.held, std::nullopt);
}

void ServiceRequests::complete_verification_request(std::uint64_t request_id, ipc::VerificationResult result) {
  std::optional<runtime::Sender<ipc::VerificationResult>> reply;
  {
    std::lock_guard lock(verification_.mu);
    // The id check keeps a late answer from reaching the wrong scan: if scan 5 was cancelled and
    // scan 6 holds the slot, an answer for 5 leaves 6 waiting.
    if (verification_.held && verification_.held->first == request_id) {
      reply = std::move(verification_.held->second);
      verification_.held.reset();
    }
  }
  if (reply) (void)reply->try_send(std::move(result));
}

// Unlike the customisation requests, which only see their channel close, the scan is sent an
// explicit error value. Emptying the slot first lets a new scan claim it at once.
void ServiceRequests::fail_pending_verification_request() {
  std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> held;
  {
    std::lock_guard lock(verification_.mu);
    held = std::exchange(verification_.held, std::nullopt);
  }
  if (held)
    (void)held->second.try_send(ipc::VerificationResult(
        ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::PipeDisconnected}));
}

namespace {

// Takes the sender by value, so the coroutine owns it after `request_applied_vpn_state` has
// returned.
asio::awaitable<void> send_hello(runtime::Sender<ipc::ClientMessage> queue) {
  auto sent = co_await queue.send(ipc::ClientMessage(ipc::client::Vpn{ipc::VpnRequest(ipc::vpn::Hello{})}));
  if (!sent) log::warn(kPipeTarget, "failed to request applied VPN state: channel closed");
}

}  // namespace

void request_applied_vpn_state(const asio::any_io_executor& executor, runtime::Sender<ipc::ClientMessage> queue) {
  (void)runtime::spawn(executor, send_hello(std::move(queue)));
}

}  // namespace vexa::app::pipe_handler
