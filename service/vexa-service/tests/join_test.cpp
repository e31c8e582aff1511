/*
 * Runs join_service_tasks against real tasks on a small runtime and checks the stop progress it
 * reports through a fake dispatcher. The fixture builds a full set of task handles, already
 * finished unless a test swaps in one that hangs, and drives the join to its end on the calling
 * thread. The optimizer's handle is passed separately by reference, so a test can still join it
 * afterwards. Checkpoints read back from the dispatcher show how far the sequence got.
 */
#include "service/vexa-service/src/main/join.h"

#include <gtest/gtest.h>

#include "libs/runtime/local_set.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/tests/fake_dispatcher.h"
#include "service/vexa-service/tests/process_mask_fakes.h"

namespace vexa::service {
namespace {

using namespace std::chrono_literals;

template <typename T>
runtime::TaskHandle<T> finished(runtime::Runtime& rt, T value) {
  // The value travels as a coroutine parameter, not a lambda capture: parameters are moved into
  // the coroutine's frame, while the temporary lambda is destroyed before the task need have run.
  auto h = rt.spawn([](T v) -> asio::awaitable<T> { co_return v; }(std::move(value)));
  while (!h.is_finished()) std::this_thread::yield();
  return h;
}
runtime::TaskHandle<void> finished(runtime::Runtime& rt) {
  auto h = rt.spawn([]() -> asio::awaitable<void> { co_return; }());
  while (!h.is_finished()) std::this_thread::yield();
  return h;
}
runtime::TaskHandle<void> never_ending(runtime::Runtime& rt, runtime::CancellationToken release) {
  return rt.spawn([](runtime::CancellationToken t) -> asio::awaitable<void> { co_await t.cancelled(); }(release));
}

struct Fixture {
  runtime::Runtime rt{runtime::RuntimeOptions{"join-test", 2}};
  std::shared_ptr<testing::FakeDispatcher> dispatcher = std::make_shared<testing::FakeDispatcher>();
  platform_windows::ServicePlatform platform{dispatcher, nullptr, nullptr};
  runtime::CancellationToken hold;  // keeps the "never ending" tasks alive until the test ends

  Fixture() {
    runtime::CancellationToken token;
    auto [sleeping_tx, sleeping_rx] = runtime::make_watch(false);
    (void)platform.register_control_handler(token, sleeping_tx);
  }
  // Runs before the members are destroyed, so tasks waiting on hold can end while the runtime,
  // declared first and destroyed last, still exists.
  ~Fixture() { hold.cancel(); }

  ServiceTaskHandles all_finished(runtime::TaskHandle<void> background_control = {}) {
    auto loopback = runtime::make_channel<OutboundFrame>(1);
    runtime::CancellationToken done;
    // Cancelled before the coordinator starts, so it is told to stop at once and counts as a task
    // that ends by itself.
    done.cancel();
    return ServiceTaskHandles{
        finished(rt),
        finished(rt, ActorResult{}),
        finished(rt, ActorResult(std::unexpected(std::string("adapter gone")))),
        finished(rt, ActorResult{}),
        finished(rt),
        finished(rt),
        background_control.valid() ? std::move(background_control) : finished(rt),
        finished(rt),
        start_process_mask_coordinator(
            rt, loopback.first, done,
            process_masks::CoordinatorPlatform{std::make_shared<process_masks::testing::FakeOpener>(),
                                               std::make_shared<process_masks::testing::FakeIdentity>(),
                                               std::make_shared<process_masks::testing::FakeCpu>()},
            std::make_shared<runtime::ManualClock>())};
  }

  platform_windows::StatusResult join(ServiceTaskHandles tasks, runtime::TaskHandle<ActorResult>& optimizer,
                                      JoinDurations durations) {
    runtime::LocalSet local;
    auto result = local.block_on(join_service_tasks(std::move(tasks), optimizer, platform, durations));
    return result.value();
  }
  std::vector<std::uint32_t> checkpoints() {
    std::vector<std::uint32_t> out;
    for (const auto& s : dispatcher->statuses()) out.push_back(s.check_point);
    return out;
  }
};

TEST(JoinServiceTasks, FinishedTasksAreJoinedWithCheckpointsOneToNine) {
  Fixture f;
  auto optimizer = finished(f.rt, ActorResult{});
  // One of the joined handles carries the error "adapter gone", yet the join succeeds: a task's
  // own failure does not end the sequence.
  EXPECT_TRUE(f.join(f.all_finished(), optimizer, {}));
  EXPECT_EQ(f.checkpoints(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (const auto& s : f.dispatcher->statuses()) {
    EXPECT_EQ(s.current_state, 3u);
    EXPECT_EQ(s.wait_hint_ms, 5000u);
  }
}

TEST(JoinServiceTasks, TasksPastTheirGraceAreReleasedAndTheOptimizerAborted) {
  Fixture f;
  auto optimizer = f.rt.spawn([](runtime::CancellationToken t) -> asio::awaitable<ActorResult> {
    co_await t.cancelled();
    co_return ActorResult{};
  }(f.hold));
  const auto started = std::chrono::steady_clock::now();
  // The background task and the optimizer both wait on hold, which is not cancelled until the
  // fixture goes, so only the join can get past them. The 2 s bound below is shorter than the 5 s
  // duration, so that one cannot have been waited out.
  EXPECT_TRUE(f.join(f.all_finished(never_ending(f.rt, f.hold)), optimizer, JoinDurations{20ms, 5s}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(f.checkpoints().back(), 9u);
  // The optimizer host was asked to stop: it ends as cancelled.
  auto result = runtime::LocalSet().block_on(optimizer.join());
  ASSERT_TRUE(result);
  // Ending through hold would have returned a value, so its absence shows that the task was
  // aborted.
  EXPECT_FALSE(result->has_value());
}

TEST(JoinServiceTasks, AFailedReportEndsTheSequenceWithItsError) {
  Fixture f;
  f.dispatcher->fail_report_number = 3;
  auto optimizer = finished(f.rt, ActorResult{});
  auto result = f.join(f.all_finished(), optimizer, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug_text().substr(0, 8), "Service(");
  // The third report fails and is not recorded, and no later one follows it.
  EXPECT_EQ(f.checkpoints(), (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace vexa::service
