// A window's native message observer, its registered messages and the autofill switch on the
// headless back-end.
#include <future>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/shell/tests/shell_fixture.h"

namespace vexa::shell::testing {
namespace {

class WindowObserverTest : public ShellFixture {
 protected:
  // Runs `job` on the UI thread and waits for it.
  template <class F>
  auto on_ui(F job) {
    // The promise takes its type from what the job returns, so a job must return a value.
    // Capturing locals by reference works because get() blocks until the job has finished.
    std::promise<decltype(job())> done;
    auto future = done.get_future();
    EXPECT_TRUE(shell_->run_on_ui([&] { done.set_value(job()); }).has_value());
    return future.get();
  }
  // Everything the observer saw, after the UI queue has drained.
  std::vector<std::uint32_t> seen() {
    // The copy is made on the UI thread, so the test compares a snapshot rather than the live
    // list.
    return on_ui([this] { return *messages_; });
  }
  // Shared because the observer keeps its own reference. This member is destroyed before the
  // ShellFixture base, and the list still exists for an observer that lasts longer.
  std::shared_ptr<std::vector<std::uint32_t>> messages_ = std::make_shared<std::vector<std::uint32_t>>();
};

TEST_F(WindowObserverTest, SeesSizeShowAndPositionChangesPostedMessagesAndTheEnd) {
  ASSERT_TRUE(shell_->create_window_from_context("main").has_value());
  auto installed = on_ui([&] {
    return shell_->install_window_observer("main", [m = messages_](std::uint32_t msg) { m->push_back(msg); });
  });
  ASSERT_TRUE(installed.has_value());
  // A window takes one observer; a second is refused, and the first goes on receiving, as the next
  // steps show.
  EXPECT_FALSE(on_ui([&] { return shell_->install_window_observer("main", [](std::uint32_t) {}).has_value(); }));

  ASSERT_TRUE(shell_->show("main"));
  EXPECT_EQ(seen(), (std::vector<std::uint32_t>{kWmShowWindow, kWmWindowPosChanged}));
  messages_->clear();
  ASSERT_TRUE(shell_->update_window("main", [](WindowRecord& r) { r.minimized = true; }));
  ASSERT_TRUE(shell_->update_window("main", [](WindowRecord& r) { r.x = 40; }));
  // Minimizing reports a size change followed by a position change, and moving x adds just a
  // position change, which makes three messages.
  EXPECT_EQ(seen(), (std::vector<std::uint32_t>{kWmSize, kWmWindowPosChanged, kWmWindowPosChanged}));
  messages_->clear();

  auto notice = shell_->register_window_message("VEXA.Notice");
  ASSERT_TRUE(notice.has_value());
  EXPECT_GE(*notice, kFirstRegisteredMessage);
  // Names are matched without regard to case, so both spellings yield the same number, while a
  // different name yields a different one.
  EXPECT_EQ(shell_->register_window_message("vexa.notice").value(), *notice);
  EXPECT_NE(shell_->register_window_message("VEXA.Other").value(), *notice);
  // Posted messages come on a later turn of the loop, not while the poster runs.
  EXPECT_TRUE(on_ui([&] {
    // The list is inspected inside the job that posts, while the UI thread is still busy with it,
    // so a delivery made directly by the post would show up here.
    const bool posted = shell_->post_window_message("main", *notice).has_value();
    return posted && messages_->empty();
  }));
  // Each seen() is a round trip through the UI thread and gives the loop a chance to deliver. The
  // bound of 1000 turns makes a lost message fail the next expectation instead of hanging the
  // test.
  for (int turn = 0; turn < 1000 && seen().empty(); ++turn) {}
  EXPECT_EQ(seen(), (std::vector<std::uint32_t>{*notice}));
  messages_->clear();

  ASSERT_TRUE(shell_->destroy("main"));
  EXPECT_EQ(seen(), (std::vector<std::uint32_t>{kWmNcDestroy}));
  // Gone with its window: a new window of the label has no observer.
  ASSERT_TRUE(shell_->create_window_from_context("main").has_value());
  // Posting needs an observer: the label and the window exist again, yet the post is refused.
  EXPECT_FALSE(on_ui([&] { return shell_->post_window_message("main", *notice).has_value(); }));
}

TEST_F(WindowObserverTest, InjectedFaultsRefuseRegisteringInstallingPostingAndAutofill) {
  ASSERT_TRUE(shell_->create_window_from_context("main").has_value());
  const platform::host::FaultTable faults(root_);
  ASSERT_TRUE(faults.set("window", "register_message", 5, 1));
  auto refused = shell_->register_window_message("VEXA.Notice");
  ASSERT_FALSE(refused.has_value());
  // The injected code 5 comes back as the system's message text with the number appended.
  EXPECT_EQ(refused.error().text, "Access is denied. (os error 5)");
  ASSERT_TRUE(faults.set("window", "subclass", 8, 1));
  EXPECT_FALSE(on_ui([&] { return shell_->install_window_observer("main", [](std::uint32_t) {}).has_value(); }));
  // The same call now succeeds because the last argument of set() limited the fault to one use.
  // The observer is also needed below, since a post without one would fail regardless of the
  // fault.
  ASSERT_TRUE(on_ui([&] { return shell_->install_window_observer("main", [](std::uint32_t) {}).has_value(); }));
  ASSERT_TRUE(faults.set("window", "post_message", 1816, 1));
  EXPECT_FALSE(on_ui([&] { return shell_->post_window_message("main", kFirstRegisteredMessage).has_value(); }));

  ASSERT_TRUE(faults.set("window", "autofill", 5, 1));
  EXPECT_FALSE(shell_->disable_general_autofill("main").has_value());
  // A refused switch must leave the stored record unchanged; the retry returns true and only then
  // does the record show autofill off.
  EXPECT_TRUE(read_window_record(root_, "main")->general_autofill);
  EXPECT_EQ(shell_->disable_general_autofill("main").value(), true);
  EXPECT_FALSE(read_window_record(root_, "main")->general_autofill);
}

}  // namespace
}  // namespace vexa::shell::testing
