/*
 * Tests the two ways a pipe connection hands an item to an actor's bounded channel:
 * `forward_to_actor`, which waits for room, and `forward_polling`. `Forwarder` runs either one to
 * its end on a small runtime with a service token and a connection token. Most tests use a channel
 * of capacity 1 and run both forms through the same situation, then check the error, the time
 * taken and what is left in the channel. The last test covers the point where the forms differ, a
 * deadline already past.
 */
#include "service/vexa-service/src/platform/windows/connection_forward.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"
#include "service/vexa-service/tests/pipe_test_client.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using runtime::Clock;
using testing::block_on;

enum class Form : std::uint8_t { Waiting, Polling };

// Holds what one forward needs: a runtime and the two tokens. `service` must be declared before
// `connection`, because members are initialised in that order and `connection` is made from it.
struct Forwarder {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "forward-test", .worker_threads = 2}};
  runtime::CancellationToken service;
  runtime::CancellationToken connection = service.child();

  ForwardResult forward(Form form, const runtime::Sender<int>& to, int value, Clock::time_point deadline) {
    // The coroutine takes everything as parameters and captures nothing, since captures would live
    // in the lambda object and not in the coroutine's frame. The references stay valid because
    // `block_on` returns only when the coroutine has finished.
    auto work = [](Form f, const runtime::Sender<int>& destination, int item, Clock::time_point until,
                   const runtime::CancellationToken& s,
                   const runtime::CancellationToken& c) -> asio::awaitable<ForwardResult> {
      if (f == Form::Waiting) co_return co_await forward_to_actor(destination, std::move(item), until, s, c);
      co_return co_await forward_polling(destination, std::move(item), until, s, c);
    };
    return block_on(rt.executor(), work(form, to, value, deadline, service, connection));
  }
};

// The state set up before the forward starts, and the error it must give. Several conditions may
// hold at once, which is how the order of precedence is tested.
struct Case {
  std::string_view name;
  bool cancel_service;
  bool cancel_connection;
  bool fill;  // the destination holds its one item already
  bool receiver_gone;
  ForwardError want;
};
// The tokens come before everything else, the service's before the connection's; a closed
// receiver is reported without waiting for the deadline.
const Case kFailures[] = {
    {"both_tokens_cancelled", true, true, false, false, ForwardError::ServiceShutdown},
    {"service_cancelled_with_room", true, false, false, false, ForwardError::ServiceShutdown},
    {"connection_cancelled_with_room", false, true, false, false, ForwardError::ConnectionCancelled},
    {"connection_cancelled_receiver_gone", false, true, false, true, ForwardError::ConnectionCancelled},
    {"receiver_gone", false, false, false, true, ForwardError::ReceiverClosed},
    {"full_until_the_deadline", false, false, true, false, ForwardError::ForwardTimedOut},
};

TEST(ForwardToActor, FailuresFollowTheirPrecedenceAndDeliverNothing) {
  for (const Form form : {Form::Waiting, Form::Polling}) {
    for (const auto& c : kFailures) {
      SCOPED_TRACE(std::string(c.name) + (form == Form::Waiting ? " waiting" : " polling"));
      Forwarder f;
      auto [tx, rx] = runtime::make_channel<int>(1);
      // Kept in an optional so that the receiver can be destroyed while the sender lives on;
      // `reset()` is what closes the channel.
      std::optional<runtime::Receiver<int>> receiver(std::move(rx));
      if (c.fill) {
        ASSERT_TRUE(tx.try_send(1));
      }
      if (c.receiver_gone) receiver.reset();
      if (c.cancel_connection) f.connection.cancel();
      if (c.cancel_service) f.service.cancel();

      // Only the time-out waits for its deadline; the others must not come near theirs.
      const bool times_out = c.want == ForwardError::ForwardTimedOut;
      // The time-out case really waits, so its deadline is short. The other cases get 5 s and must
      // finish within 4 s, which leaves slow machines room but still catches a forward that sat
      // out its deadline.
      const auto deadline = times_out ? 40ms : 5s;
      const auto started = Clock::now();
      auto got = f.forward(form, tx, 7, started + deadline);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.want);
      if (times_out) {
        EXPECT_GE(Clock::now() - started, deadline);
      } else {
        EXPECT_LT(Clock::now() - started, 4s) << "the forward waited for its deadline";
      }
      if (receiver) {
        // A filled channel must still hold just its first item, 1, and an empty one nothing: the 7
        // was not delivered.
        ASSERT_EQ(receiver->size(), c.fill ? 1u : 0u);
        if (c.fill) {
          EXPECT_EQ(receiver->try_recv().value(), 1);
        }
      }
    }
  }
}

TEST(ForwardToActor, ErrorTextsAreTheConnectionsLogWords) {
  EXPECT_EQ(forward_error_text(ForwardError::ServiceShutdown), "service shutdown");
  EXPECT_EQ(forward_error_text(ForwardError::ConnectionCancelled), "connection cancelled");
  EXPECT_EQ(forward_error_text(ForwardError::ForwardTimedOut), "forward timed out");
  EXPECT_EQ(forward_error_text(ForwardError::ReceiverClosed), "receiver closed");
  EXPECT_EQ(PipeServerDurations{}.forward_deadline, 250ms);
}

// The channel is full when the forward starts, and the other thread takes the item out after 30
// ms. The forward must notice this and deliver well before its 5 s deadline.
TEST(ForwardToActor, RoomFreedDuringTheWaitIsTaken) {
  for (const Form form : {Form::Waiting, Form::Polling}) {
    SCOPED_TRACE(form == Form::Waiting ? "waiting" : "polling");
    Forwarder f;
    auto [tx, rx] = runtime::make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    const auto started = Clock::now();
    std::thread actor([&rx] {
      std::this_thread::sleep_for(30ms);
      (void)rx.try_recv();
    });
    auto got = f.forward(form, tx, 7, started + 5s);
    // The thread uses `rx` by reference, so it is joined before this thread reads from the same
    // receiver.
    actor.join();
    EXPECT_TRUE(got.has_value());
    EXPECT_GE(Clock::now() - started, 30ms);
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_EQ(rx.try_recv().value(), 7);
  }
}

// The channel stays full throughout, so the cancellation after about 20 ms is the only thing that
// can end the wait before the 5 s deadline.
TEST(ForwardToActor, CancellationDuringTheWaitEndsItAtOnce) {
  for (const Form form : {Form::Waiting, Form::Polling}) {
    SCOPED_TRACE(form == Form::Waiting ? "waiting" : "polling");
    Forwarder f;
    auto [tx, rx] = runtime::make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::thread closer([&f] {
      std::this_thread::sleep_for(20ms);
      f.connection.cancel();
    });
    const auto started = Clock::now();
    auto got = f.forward(form, tx, 7, started + 5s);
    closer.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), ForwardError::ConnectionCancelled);
    EXPECT_LT(Clock::now() - started, 4s);
    // The one item left is the 1 that filled the channel; the cancelled 7 was not queued behind
    // it.
    EXPECT_EQ(rx.size(), 1u);
  }
}

// With room in the channel, the waiting form delivers even though the deadline has passed, while
// the polling form gives up without sending. Callers that swap one form for the other have to
// allow for this.
TEST(ForwardToActor, PastDeadlineWaitingFormStillDeliversPollingFormTimesOut) {
  Forwarder f;
  auto [tx, rx] = runtime::make_channel<int>(1);
  const auto past = Clock::now() - 1ms;
  EXPECT_TRUE(f.forward(Form::Waiting, tx, 7, past).has_value());
  // Taking the 7 out also empties the channel again, so the polling form's time-out below cannot
  // come from a lack of room.
  EXPECT_EQ(rx.try_recv().value(), 7);

  auto polled = f.forward(Form::Polling, tx, 8, past);
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error(), ForwardError::ForwardTimedOut);
  EXPECT_EQ(rx.size(), 0u);
}

}  // namespace
}  // namespace vexa::service::platform_windows
