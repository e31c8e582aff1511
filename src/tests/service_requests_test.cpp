/*
 * Tests the registry that matches the service's answers to the requests waiting for them. Admin
 * requests are tracked by id, many at a time, and each ends with an answer, a timeout, a closed
 * connection or a failed send. Verification scans share a single slot and get their answer through
 * a channel. The tests play the service themselves: they take the queued message, read its id and
 * complete it by hand, on a manual clock so that no real waiting is needed.
 */
#include "src/state/service_requests.h"

#include <gtest/gtest.h>

#include "libs/platform/win_time.h"
#include "libs/runtime/local_set.h"

namespace vexa::app::pipe_handler {
namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<void, ServiceRequestFailure>;

ipc::WindowsCustomizeAdminOp some_op() { return ipc::WindowsCustomizeAdminOp{}; }

// The request the outgoing queue carries, or nullopt for any other message.
std::optional<ipc::optimizer::WindowsCustomizeAdmin> admin_request_of(const ipc::ClientMessage& message) {
  // The request sits two variants deep, first the optimizer message and then its kind, and either
  // level may hold something else.
  const auto* optimizer = std::get_if<ipc::client::Optimizer>(&message);
  if (optimizer == nullptr) return std::nullopt;
  const auto* admin = std::get_if<ipc::optimizer::WindowsCustomizeAdmin>(&optimizer->request);
  if (admin == nullptr) return std::nullopt;
  return *admin;
}

// Requests run as tasks of one thread; the test body is a coroutine on the same thread, so every
// step it takes happens while the requests wait.
class ServiceRequestsTest : public ::testing::Test {
 protected:
  // `body` is taken by value and stays alive until `block_on` returns. This matters because a
  // coroutine lambda keeps its captures in the lambda object, not in the coroutine's frame. Bodies
  // use EXPECT only, as the ASSERT macros contain a plain `return`, which a coroutine does not
  // allow.
  template <typename F>
  void run(F body) {
    auto done = set_.block_on(body());
    ASSERT_TRUE(done.has_value());
  }
  runtime::TaskHandle<Outcome> start(runtime::Sender<ipc::ClientMessage> queue) {
    return start_on(requests_, std::move(queue));
  }
  // The request becomes a task of its own and makes no progress until the test body suspends, for
  // instance at a `recv` or a `join`.
  runtime::TaskHandle<Outcome> start_on(ServiceRequests& requests, runtime::Sender<ipc::ClientMessage> queue) {
    return set_.spawn(requests.send_service_request(some_op(), std::move(queue), clock_, kServiceRequestWait));
  }
  // A task that did not finish normally is recorded as a test failure here. The default
  // `Outcome()` returned then is a success value, so the check above it is what reports the
  // problem.
  static Outcome outcome(runtime::TaskResult<Outcome> joined) {
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : Outcome();
  }

  // Declared before the task set, so that they outlive a request still waiting when a test stops.
  ServiceRequests requests_;
  ServiceRequests other_requests_;
  runtime::LocalSet set_;
  runtime::ManualClock clock_;
};

TEST_F(ServiceRequestsTest, AnAnswerReachesItsRequestByIdAndFailuresCarryTheServicesContext) {
  run([this]() -> asio::awaitable<void> {
    auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(8);
    auto first = start(queue);
    auto second = start(queue);
    // Both tasks queue in the order they were started, so `a` belongs to `first` and `b` to
    // `second`.
    auto a = admin_request_of(*co_await outgoing.recv());
    auto b = admin_request_of(*co_await outgoing.recv());
    EXPECT_TRUE(a && b);
    EXPECT_EQ(b->request_id, a->request_id + 1) << "ids are taken one after another";
    // Together the two bounds place the stamp within the last five seconds: not later than now,
    // and now less than 5000 ms after it.
    EXPECT_LE(a->issued_at_ms, platform::tick_count_ms());
    EXPECT_GT(a->issued_at_ms + 5000, platform::tick_count_ms()) << "the tick count when it was queued";
    EXPECT_EQ(requests_.pending_admin_requests(), 2u);

    const ipc::OptimizerFailureContext context{"windows_customize", ipc::OptimizerErrorSeverity::Transient,
                                               "ERROR_SYSTEM_BUSY", "expired"};
    // Answered in reverse order on purpose: matching by arrival instead of by id would give the
    // error to `first`.
    requests_.complete_admin_request(b->request_id, ipc::AdminOperationResult(ipc::admin_result::Err{context}));
    requests_.complete_admin_request(a->request_id, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
    const Outcome got_a = outcome(co_await first.join());
    const Outcome got_b = outcome(co_await second.join());
    EXPECT_TRUE(got_a.has_value());
    EXPECT_FALSE(got_b.has_value());
    // `error()` may only be read when there is no value, and the EXPECT above does not stop the
    // test.
    if (!got_b) {
      EXPECT_EQ(got_b.error().error, ServiceRequestError::Failed);
      EXPECT_EQ(got_b.error().context, context);
    }
    EXPECT_EQ(requests_.pending_admin_requests(), 0u);
    // A late or unknown answer changes nothing.
    requests_.complete_admin_request(a->request_id, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
    EXPECT_EQ(requests_.pending_admin_requests(), 0u);
  });
}

TEST_F(ServiceRequestsTest, EveryOtherWayOutIsReportedAndLeavesNoEntry) {
  run([this]() -> asio::awaitable<void> {
    // The connection ends: the waiting request sees its channel closed.
    {
      auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(8);
      auto request = start(queue);
      (void)co_await outgoing.recv();
      // The message was received first, so the request is already registered and waiting for its
      // answer when the connection ends.
      requests_.fail_pending_admin_requests();
      const Outcome got = outcome(co_await request.join());
      EXPECT_EQ(got.error().error, ServiceRequestError::ChannelClosed);
    }
    // No answer within ten seconds.
    {
      auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(8);
      auto request = start(queue);
      auto sent = admin_request_of(*co_await outgoing.recv());
      // The clock may move only once the request waits on it. Advancing earlier would put the
      // deadline a full wait after the new time, and the join would never return.
      co_await clock_.until_waiting();
      clock_.advance(kServiceRequestWait);
      const Outcome got = outcome(co_await request.join());
      EXPECT_EQ(got.error().error, ServiceRequestError::TimedOut);
      EXPECT_EQ(requests_.pending_admin_requests(), 0u);
      // An answer after the timeout finds no entry and must be harmless.
      requests_.complete_admin_request(sent->request_id, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
    }
    // Waiting for room in a full queue counts against the same deadline.
    {
      auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(1);
      // Fills the only place, so the request gets stuck while sending and not while waiting for an
      // answer.
      EXPECT_TRUE(queue.try_send(ipc::ClientMessage(ipc::client::RequestProcessSnapshot{})));
      auto request = start(queue);
      co_await clock_.until_waiting();
      clock_.advance(kServiceRequestWait);
      const Outcome got = outcome(co_await request.join());
      EXPECT_EQ(got.error().error, ServiceRequestError::TimedOut);
      // The one message left is the snapshot request put in beforehand.
      EXPECT_EQ(outgoing.size(), 1u) << "nothing was queued";
    }
    // The pipe client has ended: nothing can be queued.
    {
      auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(8);
      // Closing the receiving end makes the send fail at once, so the clock is not advanced here.
      outgoing.close();
      const Outcome got = outcome(co_await start(queue).join());
      EXPECT_EQ(got.error().error, ServiceRequestError::SendFailed);
    }
    EXPECT_EQ(requests_.pending_admin_requests(), 0u);
  });
}

TEST_F(ServiceRequestsTest, TwoRegistriesCountFromOneAndKeepTheirRequestsApart) {
  run([this]() -> asio::awaitable<void> {
    auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(8);
    auto mine = start(queue);
    // Both registries send through the same queue, so two messages with id 1 travel on it. Only
    // the registry that is called to complete an id tells them apart.
    auto theirs = start_on(other_requests_, queue);
    auto a = admin_request_of(*co_await outgoing.recv());
    auto b = admin_request_of(*co_await outgoing.recv());
    EXPECT_TRUE(a && b);
    EXPECT_EQ(a->request_id, 1u);
    EXPECT_EQ(b->request_id, 1u) << "each registry has its own counter";

    other_requests_.fail_pending_admin_requests();
    EXPECT_EQ(outcome(co_await theirs.join()).error().error, ServiceRequestError::ChannelClosed);
    EXPECT_EQ(requests_.pending_admin_requests(), 1u) << "the other registry's end leaves this one's request";
    // Id 1 was also used by the other registry, whose request has already failed; this answer must
    // still reach `mine`.
    requests_.complete_admin_request(1, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
    EXPECT_TRUE(outcome(co_await mine.join()).has_value());

    auto [reply, answers] = runtime::make_channel<ipc::VerificationResult>(1);
    auto [other_reply, other_answers] = runtime::make_channel<ipc::VerificationResult>(1);
    EXPECT_EQ(requests_.next_verification_request_id(), 1u);
    EXPECT_EQ(other_requests_.next_verification_request_id(), 1u);
    EXPECT_TRUE(requests_.register_verification_request(1, reply));
    EXPECT_TRUE(other_requests_.register_verification_request(1, other_reply)) << "each registry has its own slot";
    other_requests_.complete_verification_request(1, ipc::VerificationResult(ipc::verification_result::Ok{}));
    EXPECT_TRUE(other_answers.try_recv().has_value());
    EXPECT_FALSE(answers.try_recv().has_value()) << "an answer reaches its own registry's scan only";
  });
}

// Four failures map to three codes: a failed send and a closed channel both mean to the front end
// that the service cannot be reached.
TEST(ServiceRequestErrors, EachFailureHasTheFrontEndsCode) {
  EXPECT_EQ(service_request_error_code(ServiceRequestError::SendFailed), "service_unavailable");
  EXPECT_EQ(service_request_error_code(ServiceRequestError::ChannelClosed), "service_unavailable");
  EXPECT_EQ(service_request_error_code(ServiceRequestError::Failed), "service_failed");
  EXPECT_EQ(service_request_error_code(ServiceRequestError::TimedOut), "service_timeout");
}

// Needs no coroutine, as registering, answering and cancelling all take effect within the call and
// `try_recv` does not wait.
TEST_F(ServiceRequestsTest, OneVerificationScanHoldsTheSlotUntilAnsweredCancelledOrDisconnected) {
  auto [reply, answers] = runtime::make_channel<ipc::VerificationResult>(1);
  const std::uint64_t id = requests_.next_verification_request_id();
  // Each call uses up an id, even if no scan is registered with it.
  EXPECT_EQ(requests_.next_verification_request_id(), id + 1);
  ASSERT_TRUE(requests_.register_verification_request(id, reply));
  auto [other, other_answers] = runtime::make_channel<ipc::VerificationResult>(1);
  EXPECT_FALSE(requests_.register_verification_request(id + 1, other)) << "one scan at a time";

  const ipc::VerificationResult ok(ipc::verification_result::Ok{});
  requests_.complete_verification_request(id + 1, ok);
  requests_.cancel_verification_request(id + 1);
  EXPECT_FALSE(answers.try_recv()) << "another id is neither answered nor cancelled";
  requests_.complete_verification_request(id, ok);
  // Also empties the one-place channel, so `reply` has room when it is registered again below.
  EXPECT_EQ(answers.try_recv(), ok);

  ASSERT_TRUE(requests_.register_verification_request(id + 1, other)) << "the answer emptied the slot";
  requests_.cancel_verification_request(id + 1);
  ASSERT_TRUE(requests_.register_verification_request(id + 2, reply)) << "the cancel emptied the slot";
  // Unlike a cancel, the end of the connection sends the waiting scan an error.
  requests_.fail_pending_verification_request();
  EXPECT_EQ(answers.try_recv(), ipc::VerificationResult(ipc::verification_result::Err{
                                    ipc::OptimizerVerificationTransportError::PipeDisconnected}));
  EXPECT_TRUE(requests_.register_verification_request(id + 3, reply)) << "the connection's end emptied the slot";
}

TEST(AppliedVpnState, HelloIsQueuedByATaskOfItsOwn) {
  runtime::LocalSet set;
  auto [queue, outgoing] = runtime::make_channel<ipc::ClientMessage>(1);
  // With the single place taken, a hello sent directly would have to wait for room.
  EXPECT_TRUE(queue.try_send(ipc::ClientMessage(ipc::client::RequestProcessSnapshot{})));
  auto done = set.block_on([&]() -> asio::awaitable<void> {
    request_applied_vpn_state(set.executor(), queue);  // returns at once although the queue is full
    (void)co_await outgoing.recv();
    auto hello = co_await outgoing.recv();
    EXPECT_TRUE(hello && std::holds_alternative<ipc::client::Vpn>(*hello));
  }());
  EXPECT_TRUE(done.has_value());
}

}  // namespace
}  // namespace vexa::app::pipe_handler
