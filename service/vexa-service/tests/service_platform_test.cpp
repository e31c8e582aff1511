/*
 * Exercises ServicePlatform against a FakeDispatcher that records the reported statuses and holds
 * on to the registered control handler. Registration has to succeed first: before it, a report
 * returns NotRegistered and nothing reaches the dispatcher. After it, the tests compare the
 * recorded statuses and call the handler directly to see what it does to the shutdown token and
 * the sleeping watch.
 */
#include "service/vexa-service/src/platform/windows/service_platform.h"

#include <gtest/gtest.h>

#include "service/vexa-service/tests/fake_dispatcher.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;
using vexa::platform::ServiceStatus;

// Members are initialised in declaration order, so the dispatcher has to stand before the platform
// built from it. Both ends of the watch are kept: the sender goes to the handler and the receiver
// shows what it sent.
struct Fixture {
  std::shared_ptr<testing::FakeDispatcher> dispatcher = std::make_shared<testing::FakeDispatcher>();
  ServicePlatform platform{dispatcher, nullptr, nullptr};
  runtime::CancellationToken shutdown;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> sleeping = runtime::make_watch(false);
};

TEST(ServicePlatform, ReportsBeforeRegistrationSendNothing) {
  Fixture f;
  EXPECT_EQ(f.platform.set_running().error().kind, ServiceStatusError::Kind::NotRegistered);
  EXPECT_EQ(f.platform.set_stop_pending(1, 5s).error().debug_text(), "NotRegistered");
  EXPECT_TRUE(f.dispatcher->statuses().empty());
}

TEST(ServicePlatform, ReportsCarryTheStatesControlsCheckpointsAndHints) {
  Fixture f;
  ASSERT_TRUE(f.platform.register_control_handler(f.shutdown, f.sleeping.first));
  EXPECT_EQ(f.dispatcher->registered_name, "VEXAService");
  ASSERT_TRUE(f.platform.set_running());
  ASSERT_TRUE(f.platform.set_stop_pending(3, 5s));
  ASSERT_TRUE(f.platform.set_stop_pending(4, 1999900us));  // rounded down to whole milliseconds
  ASSERT_TRUE(f.platform.set_stopped());
  // Rows are in call order. The two stop-pending rows differ in their last two fields, the
  // checkpoint and the hint in milliseconds: 5 s gives 5000.
  const std::vector<ServiceStatus> want = {
      {0x10, 4, 0x145, 0, 0, 0, 0},
      {0x10, 3, 0x1, 0, 0, 3, 5000},
      {0x10, 3, 0x1, 0, 0, 4, 1999},
      {0x10, 1, 0, 0, 0, 0, 0},
  };
  EXPECT_EQ(f.dispatcher->statuses(), want);
}

TEST(ServicePlatform, RegisteredHandlerReachesTheTokenAndTheSleepingFlag) {
  Fixture f;
  ASSERT_TRUE(f.platform.register_control_handler(f.shutdown, f.sleeping.first));
  EXPECT_EQ(f.dispatcher->handler(13, 4, {}), 0u);
  EXPECT_TRUE(f.sleeping.second.get());
  // The first control must set the flag without cancelling; the token changes on the second.
  EXPECT_FALSE(f.shutdown.is_cancelled());
  EXPECT_EQ(f.dispatcher->handler(1, 0, {}), 0u);
  EXPECT_TRUE(f.shutdown.is_cancelled());
}

TEST(ServicePlatform, FailedRegistrationAndFailedReportsReturnTheWindowsError) {
  Fixture f;
  f.dispatcher->refuse_registration = 1060;
  auto registered = f.platform.register_control_handler(f.shutdown, f.sleeping.first);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), (ServiceStatusError{ServiceStatusError::Kind::Service, {1060}}));
  EXPECT_EQ(f.platform.set_running().error().kind, ServiceStatusError::Kind::NotRegistered);

  // A refused registration can be repeated on the same platform object.
  f.dispatcher->refuse_registration.reset();
  f.dispatcher->fail_report_number = 1;
  ASSERT_TRUE(f.platform.register_control_handler(f.shutdown, f.sleeping.first));
  EXPECT_EQ(f.platform.set_running().error(), (ServiceStatusError{ServiceStatusError::Kind::Service, {6}}));
  EXPECT_TRUE(f.platform.set_running());  // the handle is kept; later reports are tried again
}

TEST(ServicePlatformDeathTest, WaitHintBeyond32BitMillisecondsStopsTheProcess) {
  Fixture f;
  ASSERT_TRUE(f.platform.register_control_handler(f.shutdown, f.sleeping.first));
  // 1 << 32 is 4294967296, one more than 32 bits can hold.
  EXPECT_DEATH((void)f.platform.set_stop_pending(1, std::chrono::milliseconds(1ll << 32)), "Too long wait_hint");
}

}  // namespace
}  // namespace vexa::service::platform_windows
