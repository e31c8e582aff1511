/*
 * Checks how events made by the host implementation behave in a wait: which index comes back,
 * which signal is used up and which lists are refused. The fixture keeps a temporary root and the
 * Events object built on its path, and the tests get their events from it through make(). Apart
 * from one endless wait, the waits pass a timeout of 0, so they merely poll and the results don't
 * depend on timing.
 */
#include "libs/platform/host/host_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

class HostEventsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Event> make() {
    auto e = events_->create_auto_reset_event();
    EXPECT_TRUE(e.has_value());
    return e ? *e : nullptr;
  }

  testing::TempRoot root_;
  // Takes root_'s path, so it has to stay declared after root_.
  std::shared_ptr<Events> events_ = make_host_events(root_.path());
};

TEST_F(HostEventsTest, AWaitReportsTheFirstSetEventInListOrderAndResetsOnlyIt) {
  auto exit = make();
  auto address = make();
  auto interface = make();
  const std::vector list{exit, address, interface};
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kTimeout);

  ASSERT_TRUE(interface->set());
  ASSERT_TRUE(address->set());
  // Indexes 1 and 2 are both set. The lower one wins and alone is reset, so the next wait still
  // finds 2.
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kObject0 + 1);
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kObject0 + 2);
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kTimeout);

  ASSERT_TRUE(exit->set());
  ASSERT_TRUE(exit->set());  // setting a set event keeps one signal
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kObject0);
  EXPECT_EQ(events_->wait_for_multiple_objects(list, 0), wait::kTimeout);
}

TEST_F(HostEventsTest, ResetClearsASignalBeforeAnyWaitSeesIt) {
  auto e = make();
  ASSERT_TRUE(e->set());
  ASSERT_TRUE(e->reset());
  ASSERT_TRUE(e->reset());
  EXPECT_EQ(events_->wait_for_multiple_objects(std::vector{e}, 0), wait::kTimeout);
}

TEST_F(HostEventsTest, AnEndlessWaitWakesWhenAnotherThreadSetsTheEvent) {
  auto e = make();
  std::thread setter([&] { ASSERT_TRUE(e->set()); });
  // The setter may run before or during the wait; a signal stays until a wait takes it, so both
  // orders return index 1.
  EXPECT_EQ(events_->wait_for_multiple_objects(std::vector{make(), e}, wait::kInfinite), wait::kObject0 + 1);
  setter.join();
}

TEST_F(HostEventsTest, BadListsFailAndCreationHonoursItsFault) {
  EXPECT_EQ(events_->wait_for_multiple_objects({}, 0), wait::kFailed);
  EXPECT_EQ(events_->wait_for_multiple_objects(std::vector<std::shared_ptr<Event>>{nullptr}, 0), wait::kFailed);
  EXPECT_EQ(events_->wait_for_multiple_objects(std::vector<std::shared_ptr<Event>>(65, make()), 0), wait::kFailed);

  std::filesystem::create_directories(root_.path() / "faults");
  // Error code 8, used once: the second creation succeeds.
  std::ofstream(root_.path() / "faults" / "event.create") << "8 1";
  auto failed = events_->create_auto_reset_event();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 8u);
  EXPECT_TRUE(events_->create_auto_reset_event().has_value());
}

}  // namespace
}  // namespace vexa::platform::host
