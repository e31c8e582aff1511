/*
 * Window classes, windows, messages, monitors and hotkeys of a window system are exercised on a
 * temporary root, and what it writes there is read back through free functions that take the
 * root's path. A test registers a class whose procedure usually records its messages, creates a
 * window of it and then checks both the message order and the window's row. Windows and queues
 * belong to the thread that created them: a message sent from elsewhere waits for the owner's
 * loop, and the windows go when the owner ends. Two tests therefore use a second thread, and one
 * forks a real process to kill it.
 */
#include "libs/platform/host/host_window_system.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

using testing::TempRoot;

// A class whose procedure records every message and answers WM_NCCREATE with `accept_create`.
struct Recorder {
  // Needed because the procedure runs on the thread that owns the window, which isn't always the
  // thread that reads the list.
  std::mutex mu;
  std::vector<std::uint32_t> messages;
  void add(std::uint32_t m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
  }
  // Returns a copy taken under the lock, so the caller can index it while messages still arrive.
  std::vector<std::uint32_t> seen() {
    std::lock_guard lock(mu);
    return messages;
  }
};

// The procedure refers to both arguments and copies neither. The tests declare the recorder after
// the window system, so it dies first; a window left open could then write to a dead recorder,
// which is why each window is destroyed before its test returns.
WindowProc recording_proc(WindowSystem& windows, Recorder& recorder, bool accept_create = true) {
  return [&windows, &recorder, accept_create](Hwnd w, std::uint32_t m, std::uint64_t wp,
                                              std::int64_t lp) -> std::intptr_t {
    recorder.add(m);
    // Zero as the answer to WM_NCCREATE makes create_window fail; any other value lets it go on.
    if (m == kWmNcCreate) return accept_create ? 1 : 0;
    // The default procedure must see the rest, since it validates on WM_PAINT and otherwise does
    // what the tests don't handle themselves.
    return windows.def_window_proc(w, m, wp, lp);
  };
}

// No visible style is set, so the window starts hidden; the mirror test depends on that.
CreateWindowParams popup(std::string class_name) {
  CreateWindowParams p;
  p.class_name = std::move(class_name);
  p.style = kWsPopup;
  p.width = 10;
  p.height = 20;
  return p;
}

// Empty both when the root has no row for the window and when the list can't be read.
std::optional<WindowState> row_of(const std::filesystem::path& root, Hwnd window) {
  auto rows = list_window_states(root);
  if (!rows) return std::nullopt;
  for (const auto& r : *rows)
    if (r.handle == window) return r;
  return std::nullopt;
}

TEST(HostWindowSystem, CreatedWindowIsMirroredIntoTheRootAndGoesWithDestroy) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Probe", recording_proc(*windows, recorder)));
  // A class name can be registered once per window system; the second attempt must not replace the
  // first procedure.
  EXPECT_EQ(windows->register_class("Probe", recording_proc(*windows, recorder)).error().code,
            kErrorClassAlreadyExists);
  auto window = windows->create_window(popup("Probe"));
  ASSERT_TRUE(window);
  EXPECT_TRUE(windows->is_window(*window));
  auto row = row_of(root.path(), *window);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->spec.class_name, "Probe");
  EXPECT_FALSE(row->spec.visible);

  // The result tells whether the window was visible before, not whether the call worked, so false
  // is right for a window that was hidden.
  EXPECT_FALSE(windows->show_window(*window, kSwShow));
  ASSERT_TRUE(windows->move_window(*window, 960, 540, 200, 100, false));
  row = row_of(root.path(), *window);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->spec.visible);
  // move_window takes a position and a size, the row holds edges: 960 + 200 = 1160 and 540 + 100 =
  // 640.
  EXPECT_EQ(row->spec.rect, (WindowRect{960, 540, 1160, 640}));

  ASSERT_TRUE(windows->destroy_window(*window));
  EXPECT_FALSE(windows->is_window(*window));
  EXPECT_FALSE(row_of(root.path(), *window));
  const auto seen = recorder.seen();
  EXPECT_EQ(seen.front(), kWmNcCreate);
  // Teardown order is WM_DESTROY and then WM_NCDESTROY, with nothing after it.
  EXPECT_EQ(seen[seen.size() - 2], kWmDestroy);
  EXPECT_EQ(seen.back(), kWmNcDestroy);
}

// A process that is killed closes nothing: its windows' rows still go with it, already while it
// is a zombie, and no list names them.
TEST(HostWindowSystem, TheRowsOfAKilledProcessGoWithIt) {
  TempRoot root;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A real process is needed here: rows are tied to the pid of their creator, and a thread can't
  // be killed on its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    auto windows = make_window_system(root.path(), "");
    // Stays 0 if the class or the window can't be made. The child reports only through the pipe,
    // and the parent turns a 0 into a test failure.
    Hwnd hwnd = 0;
    if (windows->register_class("Killed", [&](Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
          return windows->def_window_proc(w, m, wp, lp);
        })) {
      auto made = windows->create_window(popup("Killed"));
      if (made) hwnd = *made;
    }
    (void)!::write(fds[1], &hwnd, sizeof hwnd);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  Hwnd window = 0;
  // Blocks until the child has written its handle, so the row exists before the parent looks for
  // it.
  ASSERT_EQ(::read(fds[0], &window, sizeof window), static_cast<ssize_t>(sizeof window));
  ::close(fds[0]);
  ASSERT_NE(window, 0u);
  auto row = row_of(root.path(), window);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->spec.pid, static_cast<std::uint32_t>(child));

  // The child isn't reaped until the end of the test. After the wait for process_start_ticks to
  // return 0 it still holds its pid, so a check for whether the pid exists would wrongly keep the
  // rows.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  while (process_start_ticks(child) != 0) ::usleep(1000);
  EXPECT_FALSE(row_of(root.path(), window).has_value());
  auto listed = list_windows(root.path());
  ASSERT_TRUE(listed.has_value());
  for (const auto& w : *listed) EXPECT_NE(w.pid, static_cast<std::uint32_t>(child));
  ::waitpid(child, nullptr, 0);
}

TEST(HostWindowSystem, RefusedNcCreateLeavesNoWindow) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Refuser", recording_proc(*windows, recorder, false)));
  EXPECT_FALSE(windows->create_window(popup("Refuser")));
  EXPECT_EQ(windows->create_window(popup("Unknown")).error().code, kErrorClassDoesNotExist);
  auto rows = list_window_states(root.path());
  ASSERT_TRUE(rows);
  // Neither the refused window nor the one of an unknown class may leave a row behind.
  EXPECT_TRUE(rows->empty());
}

TEST(HostWindowSystem, PaintComesOnlyWhenNothingElseIsQueuedAndQuitEndsTheLoop) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Probe", recording_proc(*windows, recorder)));
  auto window = windows->create_window(popup("Probe"));
  ASSERT_TRUE(window);
  // Invalidated before anything is posted, yet the paint must come last: it waits until the queue
  // has nothing else, the quit included.
  ASSERT_TRUE(windows->invalidate_rect(*window, true));
  ASSERT_TRUE(windows->post_message(*window, kWmUser + 1, 7, 8));
  // A message to a thread has no window; it keeps its place behind the window message posted
  // before it.
  ASSERT_TRUE(windows->post_thread_message(windows->current_thread_id(), kWmUser + 2, 0, 0));
  windows->post_quit_message(3);

  Message m;
  ASSERT_EQ(windows->get_message(m), 1);
  EXPECT_EQ(m.message, kWmUser + 1);
  EXPECT_EQ(m.wparam, 7u);
  ASSERT_EQ(windows->get_message(m), 1);
  EXPECT_EQ(m.message, kWmUser + 2);
  // Zero is the signal to end the loop, but the message is still filled in, with the exit code 3
  // as wparam.
  EXPECT_EQ(windows->get_message(m), 0);
  EXPECT_EQ(m.message, kWmQuit);
  EXPECT_EQ(m.wparam, 3u);
  // The quit is used up by being read once, so the queue goes on and now delivers the paint.
  ASSERT_EQ(windows->get_message(m), 1);
  EXPECT_EQ(m.message, kWmPaint);
  windows->dispatch_message(m);  // the default procedure validates
  ASSERT_TRUE(windows->destroy_window(*window));
}

TEST(HostWindowSystem, SendFromAnotherThreadRunsOnTheOwnerAndCloseEndsItsLoop) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  std::promise<std::uint32_t> owner_thread;
  // Atomic because the owner thread writes it and the test thread reads it.
  std::atomic<std::uint32_t> handled_on{0};
  ASSERT_TRUE(windows->register_class("Owned",
                                      [&](Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) -> std::intptr_t {
                                        if (m == kWmUser) {
                                          handled_on = windows->current_thread_id();
                                          return 42;
                                        }
                                        // Links the end of the window to the end of the loop:
                                        // without this the owner would wait in get_message forever
                                        // and the join below would hang.
                                        if (m == kWmDestroy) windows->post_quit_message(0);
                                        return windows->def_window_proc(w, m, wp, lp);
                                      }));
  std::promise<Hwnd> created;
  std::thread owner([&] {
    owner_thread.set_value(windows->current_thread_id());
    auto window = windows->create_window(popup("Owned"));
    // Set on failure too, as 0, because the test thread waits for this promise before it does
    // anything else.
    created.set_value(window ? *window : 0);
    Message m;
    while (windows->get_message(m) > 0) windows->dispatch_message(m);
  });
  const auto owner_id = owner_thread.get_future().get();
  const Hwnd window = created.get_future().get();
  ASSERT_NE(window, 0u);
  // The send waits until the owner's loop has run the procedure, and hands back its 42.
  EXPECT_EQ(windows->send_message(window, kWmUser, 0, 0), 42);
  EXPECT_EQ(handled_on.load(), owner_id);
  // The default procedure answers WM_CLOSE by destroying the window; that sends WM_DESTROY, which
  // posts the quit, so get_message returns 0 and the thread ends.
  windows->send_message(window, kWmClose, 0, 0);
  owner.join();
  EXPECT_FALSE(windows->is_window(window));
  // A send to a window that is gone returns 0 at once and doesn't wait for a thread that no longer
  // runs.
  EXPECT_EQ(windows->send_message(window, kWmUser, 0, 0), 0);
}

TEST(HostWindowSystem, WindowsOfAnEndedThreadAreDestroyed) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Probe", recording_proc(*windows, recorder)));
  Hwnd window = 0;
  std::uint32_t tid = 0;
  // The thread ends without a message loop and without destroying its window. The join makes both
  // variables readable here and ensures that the cleanup can be checked.
  std::thread([&] {
    tid = windows->current_thread_id();
    window = windows->create_window(popup("Probe")).value_or(0);
  }).join();
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(windows->is_window(window));
  EXPECT_EQ(recorder.seen().back(), kWmNcDestroy);
  // The ended thread's id has no queue any more, so posting to it is an error.
  EXPECT_EQ(windows->post_thread_message(tid, kWmQuit, 0, 0).error().code, kErrorInvalidThreadId);
}

TEST(HostWindowSystem, MonitorsComeFromTheShellsMonitorFile) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  // Without a monitor file there is one monitor of 1920 by 1080 at the origin.
  auto one = windows->monitors();
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().monitor, (Rect{0, 0, 1920, 1080}));

  std::filesystem::create_directories(root.path() / "desktop");
  // The stream is a temporary, so the file is complete and closed at the end of this statement.
  // The window system already exists and has to read the file anew to see it.
  std::ofstream(root.path() / "desktop" / "monitors.json")
      << R"([{"name":"\\\\.\\DISPLAY1","width":1920,"height":1080},)"
         R"( {"name":"\\\\.\\DISPLAY2","x":1920,"y":-200,"width":2560,"height":1440}])";
  auto two = windows->monitors();
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  // Edges again, from position and size: 1920 + 2560 = 4480 and -200 + 1440 = 1240. A monitor may
  // start above the first one, hence the negative top.
  EXPECT_EQ((*two)[1].monitor, (Rect{1920, -200, 4480, 1240}));

  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Probe", recording_proc(*windows, recorder)));
  auto window = windows->create_window(popup("Probe"));
  ASSERT_TRUE(window);
  // At 3000, 100 the window lies wholly inside the second monitor, which spans 1920 to 4480
  // across.
  ASSERT_TRUE(windows->move_window(*window, 3000, 100, 50, 50, false));
  auto nearest = windows->nearest_monitor(*window);
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->monitor, (Rect{1920, -200, 4480, 1240}));
  EXPECT_EQ(windows->nearest_monitor(0).error().code, kErrorInvalidWindowHandle);
  ASSERT_TRUE(windows->destroy_window(*window));
}

TEST(HostWindowSystem, HotkeyPressReachesTheHolderAndAHeldCombinationIsRefused) {
  TempRoot root;
  auto windows = make_window_system(root.path());
  Recorder recorder;
  ASSERT_TRUE(windows->register_class("Keys", recording_proc(*windows, recorder)));
  auto window = windows->create_window(popup("Keys"));
  auto second = windows->create_window(popup("Keys"));
  ASSERT_TRUE(window && second);

  ASSERT_TRUE(windows->register_hotkey(*window, 5, kModAlt | kModControl | kModNoRepeat, 0x70));
  // The same keys without the no-repeat flag still count as the same combination, so the other
  // window is refused.
  EXPECT_EQ(windows->register_hotkey(*second, 6, kModAlt | kModControl, 0x70).error().code,
            kErrorHotkeyAlreadyRegistered);
  EXPECT_EQ(windows->unregister_hotkey(*window, 99).error().code, kErrorHotkeyNotRegistered);
  auto rows = list_hotkeys(root.path());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Modifiers 3 are Alt (1) and Control (2); the no-repeat flag isn't part of the row. The pid
  // tells which process holds the key.
  EXPECT_EQ(rows->front(), (HotkeyRow{3, 0x70, static_cast<std::uint32_t>(::getpid()), *window, 5}));

  ASSERT_TRUE(press_hotkey(root.path(), 3, 0x70));
  Message m;
  ASSERT_EQ(windows->get_message(m), 1);
  EXPECT_EQ(m.hwnd, *window);
  EXPECT_EQ(m.message, kWmHotkey);
  EXPECT_EQ(m.wparam, 5u);
  // The low word carries the modifiers and the high word the key: 0x70 and 3 give 0x700003.
  EXPECT_EQ(m.lparam, (0x70 << 16) | 3);

  EXPECT_EQ(press_hotkey(root.path(), 3, 0x71).error().code, kErrorHotkeyNotRegistered);
  // Destroying the holder releases its hotkeys without an unregister call, so the second window
  // can take the same combination afterwards.
  ASSERT_TRUE(windows->destroy_window(*window));
  rows = list_hotkeys(root.path());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  ASSERT_TRUE(windows->register_hotkey(*second, 6, kModAlt | kModControl, 0x70));
  ASSERT_TRUE(windows->destroy_window(*second));
}

}  // namespace
}  // namespace vexa::platform::host
