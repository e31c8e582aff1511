/*
 * Changes are made to a temporary root through free functions that take its path, the way another
 * process would make them, and what a window manager opened on that root reports back is checked.
 * Its callbacks append to one global list, and they get there through a queue that the test thread
 * pumps, so a test makes its changes first, then pumps until the expected total has arrived and
 * then reads the list by index. Hooks and subclasses have to be in place before the change they
 * are to hear. Plain queries such as the foreground window need no pumping.
 */
#include "libs/platform/host/host_window_manager.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/keyboard_layouts.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

// What the callbacks saw, in order; the callbacks are plain functions as on Windows.
struct Seen {
  char kind;           // 'E' WinEvent, 'M' window message
  std::uint32_t code;  // event or message
  std::uint64_t window;
  std::uint64_t wparam;
  std::uint32_t time;
  // Compares all five fields, so an expected message has to carry the 0 that record_message stores
  // as its time.
  friend bool operator==(const Seen&, const Seen&) = default;
};
// Global because plain function callbacks can't capture a test's state. It has no lock: callbacks
// are expected on the test thread, where pump_until runs the posted work and reads the size.
std::vector<Seen> g_seen;

// Keeps the event time, which the foreground test compares with the tick count; wparam has no
// meaning for an event and is stored as 0.
void record_event(HookHandle, std::uint32_t event, WindowHandle window, std::int32_t, std::int32_t, std::uint32_t,
                  std::uint32_t time) {
  g_seen.push_back(Seen{'E', event, window, 0, time});
}
// Handles every message itself and answers 0; nothing is passed on to another procedure.
std::intptr_t record_message(WindowHandle window, std::uint32_t message, std::uint64_t wparam, std::int64_t,
                             std::uintptr_t, std::uintptr_t) {
  g_seen.push_back(Seen{'M', message, window, wparam, 0});
  return 0;
}

// The test thread's message loop: posted work waits here until the test pumps it.
class Loop {
 public:
  // The returned function holds a plain pointer to this loop, so it must not be called once the
  // loop is gone; the fixture detaches the manager in TearDown for that reason. It takes the lock,
  // so any thread may post.
  MessageLoopPost poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(work));
      cv_.notify_all();
    };
  }
  // Runs posted work until `count` callbacks were seen in all (generous limit: a loaded machine).
  bool pump_until(std::size_t count, std::chrono::milliseconds limit = 20s) {
    // One deadline for the whole call: the limit is not renewed with each job.
    const auto until = std::chrono::steady_clock::now() + limit;
    // The count is a total since SetUp, not a number of new callbacks: pump_until(5) after
    // pump_until(3) waits for two more, and a total already reached returns true without running
    // anything.
    while (g_seen.size() < count) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        // False comes back only when the deadline has passed and the queue is empty; a job that is
        // already waiting is still taken after the deadline.
        if (!cv_.wait_until(lock, until, [&] { return !jobs_.empty(); })) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs after the lock is released, because a job that posts more work would otherwise block
      // on the mutex its own thread holds.
      job();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

class HostWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list outlives each fixture, and the tests count from zero.
    g_seen.clear();
    manager_ = make_window_manager(root_.path());
    manager_->attach_message_loop(loop_.poster());
  }
  void TearDown() override { manager_->detach_message_loop(); }

  // Members are destroyed in reverse order: the fixture's hold on the manager goes first, then the
  // loop it posts to, then the root it works on.
  testing::TempRoot root_;
  Loop loop_;
  std::shared_ptr<WindowManager> manager_;
};

TEST_F(HostWindowManagerTest, ChangesOfAnotherProcessReachTheHooksAndTheSessionWindowAsWindowsRaisesThem) {
  // A hook takes a first and a last event. The foreground and desktop hooks cover one event each,
  // the minimize hook covers the range from start to end, so one hook reports both.
  ASSERT_TRUE(manager_->set_win_event_hook(kEventSystemForeground, kEventSystemForeground, record_event));
  ASSERT_TRUE(manager_->set_win_event_hook(kEventSystemMinimizeStart, kEventSystemMinimizeEnd, record_event));
  ASSERT_TRUE(manager_->set_win_event_hook(kEventSystemDesktopSwitch, kEventSystemDesktopSwitch, record_event));
  auto own = manager_->create_message_window("STATIC", "");
  ASSERT_TRUE(own);
  // Session changes arrive as window messages, not as WinEvents, so the window needs a subclass
  // that records them as well as the registration below.
  ASSERT_TRUE(manager_->set_window_subclass(*own, record_message, 0, 0));
  ASSERT_TRUE(manager_->register_session_notification(*own));

  auto game = create_window(root_.path(), WindowSpec{.pid = 4242, .process_name = "game.exe", .class_name = "Game"});
  ASSERT_TRUE(game);
  // The two tick readings bracket the change, so the event's time must lie between them. They are
  // cut to 32 bits because that is the width of an event's time.
  const auto before = static_cast<std::uint32_t>(manager_->tick_count64());
  ASSERT_TRUE(set_foreground_window(root_.path(), *game));
  const auto after = static_cast<std::uint32_t>(manager_->tick_count64());
  ASSERT_TRUE(set_foreground_window(root_.path(), *game));  // already in front: no event
  ASSERT_TRUE(minimize_window(root_.path(), *game));
  ASSERT_TRUE(restore_window(root_.path(), *game));
  // Three callbacks from four calls: foreground, minimize start and minimize end. An event for the
  // repeated foreground call would push the minimize events out of their places.
  ASSERT_TRUE(loop_.pump_until(3));
  EXPECT_EQ(g_seen[0].code, kEventSystemForeground);
  EXPECT_EQ(g_seen[0].window, *game);
  EXPECT_GE(g_seen[0].time, before);
  EXPECT_LE(g_seen[0].time, after);
  EXPECT_EQ(g_seen[1].code, kEventSystemMinimizeStart);
  EXPECT_EQ(g_seen[2].code, kEventSystemMinimizeEnd);
  EXPECT_EQ(manager_->foreground_window(), *game);
  EXPECT_EQ(manager_->window_thread_process_id(*game)->pid, 4242u);
  EXPECT_FALSE(manager_->is_iconic(*game));

  const auto desktop = manager_->thread_desktop(manager_->current_thread_id());
  ASSERT_TRUE(desktop);
  EXPECT_EQ(manager_->desktop_receives_input(*desktop), 1u);
  ASSERT_TRUE(lock_session(root_.path()));
  // Locking adds two callbacks to the three before: the session message at index 3, then the
  // desktop switch at index 4.
  ASSERT_TRUE(loop_.pump_until(5));
  EXPECT_EQ(g_seen[3], (Seen{'M', kWmWtsSessionChange, *own, kWtsSessionLock, 0}));
  EXPECT_EQ(g_seen[4].code, kEventSystemDesktopSwitch);
  EXPECT_EQ(manager_->desktop_receives_input(*desktop), 0u);
  EXPECT_EQ(manager_->query_session_info_ex()->session_flags, kWtsSessionStateLock);

  ASSERT_TRUE(unlock_session(root_.path()));
  ASSERT_TRUE(enter_secure_desktop(root_.path()));
  // Three more make eight. Unlocking brings the desktop switch before the session message, the
  // reverse of locking, and entering the secure desktop brings another switch.
  ASSERT_TRUE(loop_.pump_until(8));
  EXPECT_EQ(g_seen[5].code, kEventSystemDesktopSwitch);
  EXPECT_EQ(g_seen[6], (Seen{'M', kWmWtsSessionChange, *own, kWtsSessionUnlock, 0}));
  EXPECT_EQ(g_seen[7].code, kEventSystemDesktopSwitch);
  // The session is unlocked again, but input now goes to the secure desktop, so the thread's own
  // desktop still gets none.
  EXPECT_EQ(manager_->desktop_receives_input(*desktop), 0u);
  ASSERT_TRUE(leave_secure_desktop(root_.path()));
  ASSERT_TRUE(disconnect_session(root_.path()));
  // The last two calls bring the total to ten; the disconnect message is the one at index 9.
  ASSERT_TRUE(loop_.pump_until(10));
  EXPECT_EQ(g_seen[9], (Seen{'M', kWmWtsSessionChange, *own, kWtsConsoleDisconnect, 0}));
  const auto info = manager_->query_session_info_ex();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bytes, kWtsInfoExBytes);
  EXPECT_EQ(info->level, 1u);
  EXPECT_EQ(info->session_state, kWtsDisconnected);
}

TEST_F(HostWindowManagerTest, UnhookedAndDestroyedLeaveTheTableAndHearNothingMore) {
  auto hook = manager_->set_win_event_hook(kEventSystemForeground, kEventSystemForeground, record_event);
  ASSERT_TRUE(hook);
  auto own = manager_->create_message_window("STATIC", "");
  ASSERT_TRUE(own);
  ASSERT_TRUE(manager_->set_window_subclass(*own, record_message, 0, 0));
  EXPECT_EQ(list_hooks(root_.path())->size(), 1u);

  ASSERT_TRUE(manager_->unhook_win_event(*hook));
  // A handle is good for one unhook; the second call reports an invalid hook instead of succeeding
  // quietly.
  EXPECT_EQ(manager_->unhook_win_event(*hook).error(), WinError{kInvalidHookHandle});
  EXPECT_TRUE(list_hooks(root_.path())->empty());
  ASSERT_TRUE(manager_->destroy_window(*own));
  // Checked without pumping: the message is delivered inside destroy_window and not through the
  // loop.
  ASSERT_EQ(g_seen.size(), 1u);  // WM_NCDESTROY, at once
  EXPECT_EQ(g_seen[0].code, kWmNcDestroyMessage);
  EXPECT_EQ(manager_->class_name(*own).error(), WinError{kInvalidWindowHandle});
  EXPECT_TRUE(list_window_states(root_.path())->empty());

  // A later change reaches only the hook made afterwards, which proves the event was raised.
  auto game = create_window(root_.path(), WindowSpec{.pid = 4242, .class_name = "Game"});
  ASSERT_TRUE(manager_->set_win_event_hook(kEventSystemForeground, kEventSystemForeground, record_event));
  ASSERT_TRUE(set_foreground_window(root_.path(), *game));
  // The total of two is the WM_NCDESTROY from above plus one event from the new hook; a hook that
  // had survived would add a record of its own.
  ASSERT_TRUE(loop_.pump_until(2));
  EXPECT_EQ(g_seen[1].window, *game);
  EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(HostWindowManagerTest, ATimerRepeatsOnTheLoopUntilKilled) {
  auto own = manager_->create_message_window("STATIC", "");
  ASSERT_TRUE(own);
  ASSERT_TRUE(manager_->set_window_subclass(*own, record_message, 0, 0));
  // Timer id 1 with a period of 10 ms; the id comes back as wparam in each WM_TIMER.
  ASSERT_TRUE(manager_->set_timer(*own, 1, 10));
  ASSERT_TRUE(loop_.pump_until(2));
  EXPECT_EQ(g_seen[0], (Seen{'M', kWmTimer, *own, 1, 0}));
  EXPECT_EQ(g_seen[1], (Seen{'M', kWmTimer, *own, 1, 0}));
  ASSERT_TRUE(manager_->kill_timer(*own, 1));
  // The first call removed the timer, so there is nothing left to kill and the result is false.
  EXPECT_FALSE(manager_->kill_timer(*own, 1));
}

TEST_F(HostWindowManagerTest, StoreFrameChildrenAreFoundInOrderAndHiddenOnesCount) {
  auto frame = create_window(root_.path(), WindowSpec{.pid = 10, .class_name = "ApplicationFrameWindow"});
  ASSERT_TRUE(frame);
  auto first = create_window(
      root_.path(),
      WindowSpec{.pid = 20, .class_name = "Windows.UI.Core.CoreWindow", .parent = *frame, .visible = false});
  // A child of another class between the two matches, which the search has to step over.
  auto other = create_window(root_.path(), WindowSpec{.pid = 20, .class_name = "Other", .parent = *frame});
  auto second =
      create_window(root_.path(), WindowSpec{.pid = 20, .class_name = "Windows.UI.Core.CoreWindow", .parent = *frame});
  ASSERT_TRUE(first && other && second);
  // The second argument is the child to search after: 0 starts at the beginning, a match continues
  // behind itself, and the last match yields 0. Children come in the order they were created.
  EXPECT_EQ(manager_->find_child_window(*frame, 0, "Windows.UI.Core.CoreWindow"), *first);
  EXPECT_EQ(manager_->find_child_window(*frame, *first, "Windows.UI.Core.CoreWindow"), *second);
  EXPECT_EQ(manager_->find_child_window(*frame, *second, "Windows.UI.Core.CoreWindow"), 0u);
  EXPECT_FALSE(manager_->is_window_visible(*first));
  EXPECT_TRUE(manager_->is_window_visible(*second));
  EXPECT_EQ(manager_->parent_window(*second), *frame);
  // No window 77 exists, so the creation is refused instead of leaving a child without a parent.
  EXPECT_EQ(create_window(root_.path(), WindowSpec{.pid = 1, .parent = 77}).error(), WinError{kInvalidWindowHandle});

  ASSERT_TRUE(set_foreground_window(root_.path(), *frame));
  ASSERT_TRUE(close_window(root_.path(), *frame));  // the children go with it, nothing stays in front
  EXPECT_EQ(manager_->foreground_window(), 0u);
  EXPECT_EQ(manager_->class_name(*second).error(), WinError{kInvalidWindowHandle});
}

// This process's descriptors open on `file` (a connection to a database keeps its file open).
std::set<std::string> descriptors_on(const std::filesystem::path& file) {
  std::set<std::string> out;
  // The links in /proc/self/fd hold resolved paths, so a root reached through a symbolic link
  // would match nothing without this. The call throws if the file doesn't exist yet.
  const auto wanted = std::filesystem::canonical(file);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor that is closed after it was listed gives an error and an empty path, which
    // matches nothing, instead of an exception.
    if (std::filesystem::read_symlink(fd.path(), ec) == wanted) out.insert(fd.path().filename().string());
  }
  return out;
}

// The overlay resolves its hotkeys against the foreground window's layout twice a second: those
// reads go through one connection the manager keeps, and still see every change another process
// makes between them.
TEST_F(HostWindowManagerTest, ForegroundAndLayoutReadsKeepOneConnectionAndSeeEveryChange) {
  auto game = create_window(root_.path(), WindowSpec{.pid = 4242, .thread_id = 4243, .process_name = "game.exe"});
  auto tool = create_window(root_.path(), WindowSpec{.pid = 4244, .thread_id = 4245, .process_name = "tool.exe"});
  ASSERT_TRUE(game && tool);
  ASSERT_TRUE(set_window_keyboard_layout(root_.path(), *game, kGermanLayoutId));
  // Chains three reads: the window in front, its owning thread, that thread's layout. With no
  // owner it asks for thread 0.
  const auto layout_in_front = [&] {
    const auto owner = manager_->window_thread_process_id(manager_->foreground_window());
    return manager_->keyboard_layout(owner ? owner->thread_id : 0);
  };
  // This first read also makes the manager open its connection, which the descriptor check below
  // relies on.
  EXPECT_EQ(manager_->foreground_window(), 0u);
  const auto database = root_.path() / "windows.db";
  const auto held = descriptors_on(database);
  ASSERT_EQ(held.size(), 1u) << "no connection kept after a read";
  struct Step {
    const char* what;
    WindowHandle front;
    std::string_view layout;
  };
  const Step steps[] = {
      {"the game in front", *game, kGermanLayoutId},
      {"the tool in front", *tool, kUsLayoutId},
      {"the game again", *game, kGermanLayoutId},
  };
  // Thirty foreground changes in all, each made from outside between two reads. The tool never
  // gets a layout of its own and is expected to report the US one.
  for (int round = 0; round < 10; ++round) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      ASSERT_TRUE(set_foreground_window(root_.path(), step.front));
      EXPECT_EQ(manager_->foreground_window(), step.front);
      EXPECT_EQ(layout_in_front(), *layout_from_id(step.layout));
      // (SQLite may keep the descriptor of the test handle's closed connection for reuse.)
      EXPECT_TRUE(descriptors_on(database).contains(*held.begin()));
    }
  }
  // The game is still in front after the last step, so here only the layout changes and a layout
  // remembered per window would show up as stale.
  ASSERT_TRUE(set_window_keyboard_layout(root_.path(), *game, kUsLayoutId));
  EXPECT_EQ(layout_in_front(), *layout_from_id(kUsLayoutId));
}

TEST_F(HostWindowManagerTest, InjectedRegistrationFailuresAreUsedUpInTurn) {
  auto own = manager_->create_message_window("STATIC", "");
  ASSERT_TRUE(own);
  // Two failures with code 1702 are queued: the first two registrations use them up and the third
  // goes through.
  ASSERT_TRUE(fail_session_notifications(root_.path(), 2, 1702));
  EXPECT_EQ(manager_->register_session_notification(*own).error(), WinError{1702});
  EXPECT_EQ(manager_->register_session_notification(*own).error(), WinError{1702});
  EXPECT_TRUE(manager_->register_session_notification(*own));
  EXPECT_TRUE(manager_->unregister_session_notification(*own));
  EXPECT_EQ(manager_->register_session_notification(0x7777).error(), WinError{kInvalidWindowHandle});
}

}  // namespace
}  // namespace vexa::platform::host
