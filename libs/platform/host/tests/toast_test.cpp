/*
 * Checks toasts from both ends: a notifier shows them for an application, and a ToastCenter opened
 * on the same root lists, dismisses or activates them as the user would. The two share nothing in
 * the tests but the root path. Events come back through RecordingHandler on another thread, so
 * tests wait for them with a time limit. The object that show() returns must stay held for as long
 * as events are expected.
 */
#include "libs/platform/host/toast.h"
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kXml =
    R"(<toast activationType="protocol" launch="vexa://x"><visual><binding template="ToastGeneric"><text>T</text></binding></visual></toast>)";

// One callback as the handler saw it. The reason is filled in only for a dismissal and the
// arguments only for an activation, so `dismissed` has to be read first.
struct Event {
  bool dismissed = false;
  std::optional<ToastDismissalReason> reason;
  std::string arguments;
  std::thread::id thread;
};

class RecordingHandler final : public ToastEventHandler {
 public:
  void on_dismissed(std::optional<ToastDismissalReason> reason) override {
    push(Event{true, reason, {}, std::this_thread::get_id()});
  }
  void on_activated(std::string_view arguments) override {
    push(Event{false, std::nullopt, std::string(arguments), std::this_thread::get_id()});
  }
  // Returns a copy of the oldest event and leaves it in the list, so a second call gives the same
  // event again. The predicate also covers an event that came before the wait began. An empty
  // result means the limit passed with no event.
  std::optional<Event> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, limit, [&] { return !events_.empty(); })) return std::nullopt;
    return events_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  // Runs on the delivering thread while the test may be inside wait(), hence the lock around the
  // list.
  void push(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Two calls with the default tag give the same app, tag and group, which is what makes the second
// toast replace the first.
ToastRequest request(std::string tag = "update-available") {
  return ToastRequest{"com.example.app", std::string(kXml), std::move(tag), "group-a"};
}

TEST(HostToast, ShownToastIsListedWithItsIdentityTagGroupAndDocument) {
  TempFolder root;
  auto notifier = make_toast_notifier(root.path(), 1ms);
  auto shown = notifier->show(request(), std::make_shared<RecordingHandler>());
  ASSERT_TRUE(shown.has_value()) << shown.error().code;

  // A second, independent object reads the toast back, so it must have been stored under the root.
  auto toasts = ToastCenter(root.path()).list();
  ASSERT_TRUE(toasts.has_value());
  ASSERT_EQ(toasts->size(), 1u);
  const auto& t = toasts->front();
  EXPECT_EQ(t.app_id, "com.example.app");
  EXPECT_EQ(t.tag, "update-available");
  EXPECT_EQ(t.group, "group-a");
  EXPECT_EQ(t.xml, kXml);
  EXPECT_EQ(t.pid, ::getpid());
  EXPECT_EQ(t.state, ToastState::Shown);
  EXPECT_FALSE(t.delivered);
}

TEST(HostToast, DismissalReachesTheHandlerOnAnotherThreadWithItsReason) {
  const std::optional<ToastDismissalReason> reasons[] = {ToastDismissalReason::UserCanceled,
                                                         ToastDismissalReason::ApplicationHidden,
                                                         ToastDismissalReason::TimedOut, std::nullopt};
  for (const auto& reason : reasons) {
    SCOPED_TRACE(reason ? static_cast<int>(*reason) : -1);
    // A new root for each reason keeps the list at one toast, so front() is the one just shown.
    TempFolder root;
    auto handler = std::make_shared<RecordingHandler>();
    // The notifier is not kept, so the event has to arrive with only `shown` held.
    auto shown = make_toast_notifier(root.path(), 1ms)->show(request(), handler);
    ASSERT_TRUE(shown.has_value());
    ToastCenter center(root.path());
    const auto id = center.list()->front().id;
    ASSERT_EQ(center.dismiss(id, reason), true);

    auto event = handler->wait(5s);
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->dismissed);
    EXPECT_EQ(event->reason, reason);
    EXPECT_NE(event->thread, std::this_thread::get_id());
    // Read right after the handler recorded the event, so the mark must be stored no later than
    // the callback.
    EXPECT_TRUE(center.list()->front().delivered);
    // A dismissed toast takes no further event.
    EXPECT_EQ(center.dismiss(id, reason), false);
  }
}

TEST(HostToast, ActivationReachesTheHandlerWithItsArguments) {
  TempFolder root;
  auto handler = std::make_shared<RecordingHandler>();
  auto shown = make_toast_notifier(root.path(), 1ms)->show(request(), handler);
  ASSERT_TRUE(shown.has_value());
  ToastCenter center(root.path());
  ASSERT_EQ(center.activate(center.list()->front().id, "action=open"), true);
  auto event = handler->wait(5s);
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(event->dismissed);
  EXPECT_EQ(event->arguments, "action=open");
  EXPECT_EQ(center.list()->front().state, ToastState::Activated);
}

TEST(HostToast, ReleasedToastDeliversNoLaterEvent) {
  TempFolder root;
  auto handler = std::make_shared<RecordingHandler>();
  auto shown = make_toast_notifier(root.path(), 1ms)->show(request(), handler);
  ASSERT_TRUE(shown.has_value());
  // Drops the toast object but not its record: the toast is still listed below and can still be
  // dismissed.
  shown->reset();
  ToastCenter center(root.path());
  ASSERT_EQ(center.dismiss(center.list()->front().id, ToastDismissalReason::UserCanceled), true);
  // Absence can only be shown by waiting. 50 ms is far longer than the 1 ms given to the notifier.
  EXPECT_FALSE(handler->wait(50ms).has_value());
  EXPECT_FALSE(center.list()->front().delivered);
}

TEST(HostToast, RefusedIdentityAndBadDocumentFailWithTheirHresults) {
  TempFolder root;
  ToastCenter center(root.path());
  ASSERT_TRUE(center.refuse_app("com.example.app").has_value());
  auto notifier = make_toast_notifier(root.path(), 1ms);

  auto refused = notifier->show(request(), std::make_shared<RecordingHandler>());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, toast_hresult::kElementNotFound);

  auto bad = request();
  // The refusal above is for one app id. Another id lets this request get as far as the document
  // check, so the error is the document's own.
  bad.app_id = "com.example.other";
  bad.xml = "not a toast";
  auto invalid = notifier->show(bad, std::make_shared<RecordingHandler>());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code, toast_hresult::kInvalidArg);
  EXPECT_TRUE(center.list()->empty());
}

TEST(HostToast, SameTagAndGroupReplacesTheToastOnScreen) {
  TempFolder root;
  auto notifier = make_toast_notifier(root.path(), 1ms);
  auto first = notifier->show(request(), std::make_shared<RecordingHandler>());
  auto other_tag = notifier->show(request("other"), std::make_shared<RecordingHandler>());
  auto second = notifier->show(request(), std::make_shared<RecordingHandler>());
  // All three results stay held to the end, so the first toast changes state through replacement
  // and not through release.
  ASSERT_TRUE(first && other_tag && second);
  auto toasts = ToastCenter(root.path()).list();
  ASSERT_EQ(toasts->size(), 3u);
  // The replaced toast keeps its place in the list, which is in the order of showing. The one with
  // the other tag is untouched.
  EXPECT_EQ((*toasts)[0].state, ToastState::Replaced);
  EXPECT_EQ((*toasts)[1].state, ToastState::Shown);
  EXPECT_EQ((*toasts)[2].state, ToastState::Shown);
}

}  // namespace
}  // namespace vexa::platform::host
