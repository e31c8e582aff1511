#pragma once
// Requests whose caller waits for the service's answer, and the state that routes each answer back
// (`ServiceRequests`):
//  - machine-wide Windows-customisation operations (`send_service_request`): any number at once,
//    each with an id from its own counter (1, 2, ... for the object's life, never reset by a
//    reconnect), held in one map from id to reply channel from just before the request is queued
//    until it is answered (ServerMessage 25), given up or the connection ends;
//  - the drift-check scheduler's verification scan: at most one at a time, in one slot, with ids
//    from a second counter (ServerMessage 24);
//  - the applied VPN state: a `Hello` queued by a detached task, answered as a VPN response (no
//    state, so a free function).
// The desktop program makes one `ServiceRequests` at start-up, beside the service request queue,
// and it lives as long as the program, so its ids are the program's. The areas that wait for an
// answer get it with the queue's sender and send through it; the pipe client gets it with the
// queue's receiving end and completes and fails the requests. Every member function is
// thread-safe. A request's wait refers to the object: its holders share it, so it outlives them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/optimizer_events.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"

namespace vexa::app::pipe_handler {

// The log target of the pipe client and of the requests that wait for the service.
inline constexpr std::string_view kPipeTarget = "VEXA::pipe_handler::windows";

inline constexpr std::chrono::seconds kServiceRequestWait{10};

enum class ServiceRequestError : std::uint8_t {
  SendFailed,     // the outgoing queue is closed (the pipe client has ended)
  Failed,         // the service answered with a failure context
  ChannelClosed,  // no answer will come: the connection ended
  TimedOut,
};
struct ServiceRequestFailure {
  ServiceRequestError error = ServiceRequestError::SendFailed;
  std::optional<ipc::OptimizerFailureContext> context;  // with Failed
};
// The front-end's code of a failure: "service_unavailable", "service_failed" or "service_timeout".
[[nodiscard]] std::string_view service_request_error_code(ServiceRequestError error);

class ServiceRequests {
 public:
  ServiceRequests() = default;
  ServiceRequests(const ServiceRequests&) = delete;
  ServiceRequests& operator=(const ServiceRequests&) = delete;

  // Queues `WindowsCustomizeAdmin` {fresh id, the tick count now, op} and waits for its answer; the
  // send and the wait together take at most `wait` of `clock`. The caller checks that the service
  // is connected first.
  [[nodiscard]] asio::awaitable<std::expected<void, ServiceRequestFailure>> send_service_request(
      ipc::WindowsCustomizeAdminOp op, runtime::Sender<ipc::ClientMessage> queue,
      runtime::TimeSource& clock = *runtime::steady_clock(), runtime::Clock::duration wait = kServiceRequestWait);
  // Hands an answer to its waiting request; an answer nobody waits for is logged and dropped.
  void complete_admin_request(std::uint64_t request_id, ipc::AdminOperationResult result);
  // A connection's end: every waiting request sees its channel closed.
  void fail_pending_admin_requests();
  [[nodiscard]] std::size_t pending_admin_requests();

  // The id of the next verification scan.
  [[nodiscard]] std::uint64_t next_verification_request_id();
  // Claims the slot for `request_id`; false (and the slot unchanged) when another scan holds it.
  [[nodiscard]] bool register_verification_request(std::uint64_t request_id,
                                                   runtime::Sender<ipc::VerificationResult> reply);
  // Empties the slot when it holds `request_id`.
  void cancel_verification_request(std::uint64_t request_id);
  // Hands the answer to the scan holding the slot with this id; any other answer is dropped.
  void complete_verification_request(std::uint64_t request_id, ipc::VerificationResult result);
  // A connection's end: the waiting scan, if any, gets `PipeDisconnected`.
  void fail_pending_verification_request();

 private:
  using AdminReply = runtime::Sender<ipc::AdminOperationResult>;
  class AdminEntry;

  // Each entry's sender is shared so that a request removes its own entry only, never one that a
  // wrapped-around id put in its place.
  struct AdminRequests {
    std::atomic<std::uint64_t> next_id{1};
    std::mutex mu;
    std::map<std::uint64_t, std::shared_ptr<AdminReply>> pending;  // guarded by mu
  };
  struct VerificationSlot {
    std::atomic<std::uint64_t> next_id{1};
    std::mutex mu;
    std::optional<std::pair<std::uint64_t, runtime::Sender<ipc::VerificationResult>>> held;  // guarded by mu
  };

  AdminRequests admin_;
  VerificationSlot verification_;
};

// Queues `Hello` for the VPN host from a task of its own (waiting for room in the queue never holds
// up the caller); a closed queue is logged.
void request_applied_vpn_state(const asio::any_io_executor& executor, runtime::Sender<ipc::ClientMessage> queue);

}  // namespace vexa::app::pipe_handler
