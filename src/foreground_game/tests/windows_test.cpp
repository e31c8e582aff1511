#include "src/foreground_game/windows.h"

#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/runtime/log.h"
#include "libs/runtime/runtime.h"

namespace vexa::app::foreground_game {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;
using platform::WinError;

// The window manager as the observer's thread sees it; the test is that thread, and raises
// events and fires timers by calling the callbacks as the message loop would.
class FakeWindows final : public platform::WindowManager {
 public:
  struct Window {
    std::uint32_t pid = 0;
    std::string class_name;
    WindowHandle parent = 0;
    bool visible = true;
    bool minimized = false;
  };
  struct HookEntry {
    std::uint32_t min, max;
    platform::WinEventProc proc;
  };

  // Calls in order, for the release order checks.
  std::vector<std::string> calls;
  std::map<WindowHandle, Window> windows;
  WindowHandle foreground = 0;
  std::map<platform::HookHandle, HookEntry> hooks;
  platform::SubclassProc subclass = nullptr;
  std::map<std::uintptr_t, std::uint32_t> timers;  // timer id -> elapse
  std::vector<std::uint32_t> timer_elapses;        // every SetTimer, in order
  bool session_registered = false;
  platform::WinResult<platform::SessionInfoEx> session =
      platform::SessionInfoEx{platform::kWtsInfoExBytes, 1, 1, platform::kWtsActive, platform::kWtsSessionStateUnlock};
  bool input = true;
  std::uint64_t ticks = 100'000;
  std::int64_t qpc = 5'000'000'000;
  // The call that fails next ("hook1", "hook2", "hook3", "window", "subclass", "register") and with what.
  std::string failing;
  std::uint32_t failing_error = 0;
  WindowHandle message_window = 0;

  WindowHandle add(std::uint32_t pid, std::string class_name, WindowHandle parent = 0, bool visible = true) {
    const WindowHandle h = next_handle_++;
    windows[h] = Window{pid, std::move(class_name), parent, visible, false};
    return h;
  }
  void raise(std::uint32_t event, WindowHandle window, std::uint32_t time) {
    auto copy = hooks;
    for (const auto& [handle, hook] : copy)
      if (hook.min <= event && event <= hook.max) hook.proc(handle, event, window, 0, 0, 0, time);
  }
  void message(std::uint32_t msg, std::uint64_t wparam) {
    ASSERT_NE(subclass, nullptr);
    subclass(message_window, msg, wparam, 0, 0, 0);
  }
  void fire_timer() {
    ASSERT_TRUE(timers.contains(kRetryTimerId));
    message(platform::kWmTimer, kRetryTimerId);
  }

  std::uint32_t current_thread_id() override { return 77; }
  std::uint64_t tick_count64() override { return ticks; }
  std::int64_t performance_counter() override { return qpc; }
  std::int64_t performance_frequency() override { return 10'000'000; }
  void attach_message_loop(platform::MessageLoopPost) override {}
  void detach_message_loop() override {}
  WindowHandle foreground_window() override { return foreground; }
  platform::WinResult<platform::WindowThreadProcess> window_thread_process_id(WindowHandle w) override {
    auto it = windows.find(w);
    if (it == windows.end()) return std::unexpected(WinError{1400});
    return platform::WindowThreadProcess{it->second.pid, it->second.pid};
  }
  platform::WinResult<std::string> class_name(WindowHandle w) override {
    auto it = windows.find(w);
    if (it == windows.end()) return std::unexpected(WinError{1400});
    return it->second.class_name;
  }
  platform::WinResult<WindowHandle> parent_window(WindowHandle w) override { return windows.at(w).parent; }
  WindowHandle find_child_window(WindowHandle parent, WindowHandle after, std::string_view class_name) override {
    for (auto it = windows.upper_bound(after); it != windows.end(); ++it)
      if (it->second.parent == parent && it->second.class_name == class_name) return it->first;
    return 0;
  }
  bool is_window_visible(WindowHandle w) override { return windows.contains(w) && windows.at(w).visible; }
  bool is_iconic(WindowHandle w) override { return windows.contains(w) && windows.at(w).minimized; }
  platform::WinResult<platform::WindowRect> window_rect(WindowHandle) override { return platform::WindowRect{}; }
  platform::KeyboardLayout keyboard_layout(std::uint32_t) override { return 0x04090409; }
  std::uint32_t map_virtual_key_ex(std::uint32_t, std::uint32_t, platform::KeyboardLayout) override { return 0; }
  platform::WinResult<WindowHandle> create_message_window(std::string_view class_name,
                                                          std::string_view title) override {
    if (auto failed = fail("window")) return std::unexpected(*failed);
    calls.push_back(fmt::format("create {} '{}'", class_name, title));
    message_window = add(0, std::string(class_name), 0, false);
    return message_window;
  }
  platform::WinResult<void> destroy_window(WindowHandle w) override {
    calls.push_back("destroy");
    if (subclass) subclass(w, platform::kWmNcDestroyMessage, 0, 0, 0, 0);
    windows.erase(w);
    timers.clear();
    return {};
  }
  platform::WinResult<void> set_window_subclass(WindowHandle, platform::SubclassProc proc, std::uintptr_t,
                                                std::uintptr_t) override {
    if (auto failed = fail("subclass")) return std::unexpected(*failed);
    subclass = proc;
    return {};
  }
  bool remove_window_subclass(WindowHandle, platform::SubclassProc, std::uintptr_t) override {
    calls.push_back("remove subclass");
    subclass = nullptr;
    return true;
  }
  std::intptr_t def_subclass_proc(WindowHandle, std::uint32_t, std::uint64_t, std::int64_t) override { return 0; }
  platform::WinResult<void> set_timer(WindowHandle, std::uintptr_t id, std::uint32_t elapse) override {
    timers[id] = elapse;
    timer_elapses.push_back(elapse);
    return {};
  }
  platform::WinResult<void> kill_timer(WindowHandle, std::uintptr_t id) override {
    if (timers.erase(id) == 0) return std::unexpected(WinError{87});
    return {};
  }
  platform::WinResult<platform::HookHandle> set_win_event_hook(std::uint32_t min, std::uint32_t max,
                                                               platform::WinEventProc proc) override {
    const auto handle = next_hook_++;
    if (auto failed = fail(fmt::format("hook{}", handle))) return std::unexpected(*failed);
    calls.push_back(fmt::format("hook {}", handle));
    hooks[handle] = HookEntry{min, max, proc};
    return handle;
  }
  platform::WinResult<void> unhook_win_event(platform::HookHandle h) override {
    calls.push_back(fmt::format("unhook {}", h));
    hooks.erase(h);
    return {};
  }
  platform::WinResult<void> register_session_notification(WindowHandle) override {
    if (auto failed = fail("register")) return std::unexpected(*failed);
    session_registered = true;
    return {};
  }
  platform::WinResult<void> unregister_session_notification(WindowHandle) override {
    calls.push_back("unregister");
    session_registered = false;
    return {};
  }
  platform::WinResult<platform::SessionInfoEx> query_session_info_ex() override { return session; }
  platform::WinResult<platform::DesktopHandle> thread_desktop(std::uint32_t thread) override {
    if (thread != 77) return std::unexpected(WinError{87});
    return 9;
  }
  platform::WinResult<std::uint32_t> desktop_receives_input(platform::DesktopHandle) override {
    return input ? 1u : 0u;
  }

  // Failures injected for the next set-ups, one per set-up ("register" with 1702, say).
  std::vector<std::pair<std::string, std::uint32_t>> failures_ahead;

 private:
  std::optional<WinError> fail(const std::string& call) {
    if (failing.empty() && !failures_ahead.empty()) {
      std::tie(failing, failing_error) = failures_ahead.front();
      failures_ahead.erase(failures_ahead.begin());
    }
    if (failing != call) return std::nullopt;
    failing.clear();
    return WinError{failing_error};
  }
  WindowHandle next_handle_ = 0x100;
  platform::HookHandle next_hook_ = 1;
};

class ForegroundObserverTest : public ::testing::Test {
 protected:
  void TearDown() override { drop_foreground_hook(take_foreground_observer()); }

  std::uint32_t install() { return create_foreground_message_window(state_, ObserverEnvironment{windows_}); }
  std::uint32_t pid() const { return state_->view().pid; }
  std::uint64_t qpc() const { return state_->view().qpc; }
  // The counter value of an event `ms_ago` milliseconds before now.
  std::uint64_t qpc_ms_ago(std::uint32_t ms_ago) const {
    return static_cast<std::uint64_t>(windows_->qpc) - std::uint64_t{ms_ago} * 10'000;
  }
  std::uint32_t time_ms_ago(std::uint32_t ms_ago) const { return static_cast<std::uint32_t>(windows_->ticks) - ms_ago; }

  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  std::shared_ptr<frame_monitor::ForegroundGameState> state_ = std::make_shared<frame_monitor::ForegroundGameState>();
};

TEST_F(ForegroundObserverTest, SetUpHooksThreeRangesMakesAMessageWindowAndPublishesTheCurrentForeground) {
  windows_->foreground = windows_->add(600, "Game");
  ASSERT_EQ(install(), 0u);
  EXPECT_TRUE(foreground_observer_installed());
  ASSERT_EQ(windows_->hooks.size(), 3u);
  EXPECT_EQ(windows_->hooks.at(1).min, platform::kEventSystemForeground);
  EXPECT_EQ(windows_->hooks.at(2).min, platform::kEventSystemMinimizeStart);
  EXPECT_EQ(windows_->hooks.at(2).max, platform::kEventSystemMinimizeEnd);
  EXPECT_EQ(windows_->hooks.at(3).min, platform::kEventSystemDesktopSwitch);
  EXPECT_EQ(windows_->calls[3], "create STATIC ''");
  EXPECT_TRUE(windows_->session_registered);
  EXPECT_EQ(pid(), 600u);
  EXPECT_EQ(qpc(), static_cast<std::uint64_t>(windows_->qpc));
}

TEST_F(ForegroundObserverTest, AFailedStepReleasesWhatWasMadeNewestFirstAndReturnsItsHresult) {
  struct Case {
    std::string_view failing;
    std::uint32_t error;
    std::uint32_t code;
    std::vector<std::string> released;
  };
  const Case cases[] = {
      {"hook1", 5, 0x80070005, {}},
      {"hook3", 1702, kRetryableSetupFailure, {"unhook 2", "unhook 1"}},
      {"window", 0, kSetupFailedWithoutError, {"unhook 3", "unhook 2", "unhook 1"}},
      {"subclass", 8, 0x80070008, {"unregister", "destroy", "unhook 3", "unhook 2", "unhook 1"}},
      {"register",
       0x80004001,
       0x80004001,
       {"unregister", "destroy", "remove subclass", "unhook 3", "unhook 2", "unhook 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    windows_ = std::make_shared<FakeWindows>();
    windows_->failing = std::string(c.failing);
    windows_->failing_error = c.error;
    EXPECT_EQ(install(), c.code);
    std::vector<std::string> released;
    for (const auto& call : windows_->calls)
      if (!call.starts_with("hook") && !call.starts_with("create")) released.push_back(call);
    EXPECT_EQ(released, c.released);
    EXPECT_TRUE(windows_->hooks.empty());
    EXPECT_FALSE(foreground_observer_installed());
  }
  EXPECT_EQ(state_.use_count(), 1);  // no reference kept by a failed set-up
}

TEST_F(ForegroundObserverTest, ForegroundMinimiseAndDesktopChangesPublishTheirProcessAtTheEventTime) {
  const auto game = windows_->add(600, "Game");
  const auto other = windows_->add(700, "Other");
  ASSERT_EQ(install(), 0u);
  EXPECT_EQ(pid(), 0u);  // nothing in front

  windows_->qpc += 10'000'000;
  windows_->ticks += 1000;
  windows_->foreground = game;
  windows_->raise(platform::kEventSystemForeground, game, time_ms_ago(40));
  EXPECT_EQ(pid(), 600u);
  EXPECT_EQ(qpc(), qpc_ms_ago(40));  // the change's own time, not the delivery's

  windows_->qpc += 10'000'000;
  windows_->ticks += 1000;
  windows_->raise(platform::kEventSystemMinimizeStart, other, time_ms_ago(5));  // not the one in front
  EXPECT_EQ(pid(), 600u);
  windows_->windows[game].minimized = true;
  windows_->raise(platform::kEventSystemMinimizeStart, game, time_ms_ago(5));
  EXPECT_EQ(pid(), 0u);
  EXPECT_EQ(qpc(), qpc_ms_ago(5));
  windows_->windows[game].minimized = false;
  windows_->raise(platform::kEventSystemMinimizeEnd, game, time_ms_ago(1));
  EXPECT_EQ(pid(), 600u);

  windows_->input = false;  // a secure desktop
  windows_->raise(platform::kEventSystemDesktopSwitch, 0, time_ms_ago(0));
  EXPECT_EQ(pid(), 0u);
  windows_->input = true;
  windows_->raise(platform::kEventSystemDesktopSwitch, 0, time_ms_ago(0));
  EXPECT_EQ(pid(), 600u);
}

TEST_F(ForegroundObserverTest, SessionChangesSetTheSessionFromTheirCodeOrAskForIt) {
  windows_->foreground = windows_->add(600, "Game");
  ASSERT_EQ(install(), 0u);
  struct Step {
    std::uint32_t code;
    bool query_unlocked;  // what the session query answers for codes that ask
    std::uint32_t pid;
  };
  const Step steps[] = {
      {platform::kWtsSessionLock, true, 0},       {platform::kWtsSessionUnlock, false, 600},
      {platform::kWtsConsoleDisconnect, true, 0}, {platform::kWtsConsoleConnect, true, 600},
      {platform::kWtsRemoteDisconnect, true, 0},  {platform::kWtsSessionLogon, false, 0},
      {platform::kWtsRemoteConnect, true, 600},   {platform::kWtsSessionLogoff, true, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.code);
    windows_->session->session_flags =
        s.query_unlocked ? platform::kWtsSessionStateUnlock : platform::kWtsSessionStateLock;
    windows_->message(platform::kWmWtsSessionChange, s.code);
    EXPECT_EQ(pid(), s.pid);
  }
}

TEST_F(ForegroundObserverTest, SessionQueryAnswersUnknownForABadBufferOrFlag) {
  struct Case {
    std::string_view name;
    platform::WinResult<platform::SessionInfoEx> info;
    SessionUnlocked want;
  };
  using platform::SessionInfoEx;
  const Case cases[] = {
      {"failed", std::unexpected(WinError{1702}), SessionUnlocked::Unknown},
      {"short", SessionInfoEx{231, 1, 1, platform::kWtsActive, 1}, SessionUnlocked::Unknown},
      {"level 2", SessionInfoEx{232, 2, 1, platform::kWtsActive, 1}, SessionUnlocked::Unknown},
      {"disconnected", SessionInfoEx{232, 1, 1, platform::kWtsDisconnected, 1}, SessionUnlocked::No},
      {"locked", SessionInfoEx{232, 1, 1, platform::kWtsActive, 0}, SessionUnlocked::No},
      {"unlocked", SessionInfoEx{232, 1, 1, platform::kWtsActive, 1}, SessionUnlocked::Yes},
      {"unknown flag", SessionInfoEx{232, 1, 1, platform::kWtsActive, -1}, SessionUnlocked::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows_->session = c.info;
    EXPECT_EQ(query_session_unlocked(*windows_), c.want);
  }
  EXPECT_FALSE(thread_desktop_receives_input(*windows_, 78));  // no desktop for that thread
}

TEST_F(ForegroundObserverTest, AStoreFrameIsRetriedUntilItsOneContentWindowOfAnotherProcessAppears) {
  const auto frame = windows_->add(10, "ApplicationFrameWindow");
  windows_->foreground = frame;
  ASSERT_EQ(install(), 0u);
  EXPECT_EQ(pid(), 0u);
  EXPECT_EQ(windows_->timers.at(kRetryTimerId), 125u);

  windows_->add(10, "Windows.UI.Core.CoreWindow", frame);  // the frame host's own: not the game
  windows_->fire_timer();
  EXPECT_EQ(pid(), 0u);
  EXPECT_EQ(windows_->timers.at(kRetryTimerId), 250u);

  windows_->windows.clear();
  windows_->windows[frame] = FakeWindows::Window{10, "ApplicationFrameWindow"};
  windows_->add(20, "Windows.UI.Core.CoreWindow", frame, false);  // hidden ones do not count
  windows_->add(20, "Windows.UI.Core.CoreWindow", frame);
  windows_->fire_timer();
  EXPECT_EQ(pid(), 20u);
  EXPECT_FALSE(windows_->timers.contains(kRetryTimerId));
}

TEST_F(ForegroundObserverTest, AStoreFrameWithTwoContentWindowsStaysZeroThroughFiveRetries) {
  const auto frame = windows_->add(10, "ApplicationFrameWindow");
  windows_->add(20, "Windows.UI.Core.CoreWindow", frame);
  windows_->add(21, "Windows.UI.Core.CoreWindow", frame);
  windows_->foreground = frame;
  ASSERT_EQ(install(), 0u);
  for (int i = 0; i < 5; ++i) windows_->fire_timer();
  EXPECT_EQ(pid(), 0u);
  EXPECT_EQ(windows_->timer_elapses, (std::vector<std::uint32_t>{125, 250, 500, 1000, 2000}));
  EXPECT_FALSE(windows_->timers.contains(kRetryTimerId));  // no sixth retry
}

TEST_F(ForegroundObserverTest, AFrameThatLeftTheFrontBeforeItsTimerDropsTheTimerAndPublishesNothing) {
  const auto frame = windows_->add(10, "ApplicationFrameWindow");
  const auto game = windows_->add(600, "Game");
  windows_->foreground = frame;
  ASSERT_EQ(install(), 0u);
  windows_->add(20, "Windows.UI.Core.CoreWindow", frame);
  windows_->foreground = game;  // changed without its event yet
  const auto before = qpc();
  windows_->fire_timer();
  EXPECT_FALSE(windows_->timers.contains(kRetryTimerId));
  EXPECT_EQ(pid(), 0u);
  EXPECT_EQ(qpc(), before);
}

TEST_F(ForegroundObserverTest, ReleasedObserverUnhooksInOrderAndHearsNothingMore) {
  const auto game = windows_->add(600, "Game");
  ASSERT_EQ(install(), 0u);
  windows_->calls.clear();
  drop_foreground_hook(take_foreground_observer());
  EXPECT_EQ(windows_->calls,
            (std::vector<std::string>{"unhook 1", "unhook 2", "unhook 3", "unregister", "destroy", "remove subclass"}));
  EXPECT_EQ(state_.use_count(), 1);
  on_foreground_win_event(1, platform::kEventSystemForeground, game, 0, 0, 0, time_ms_ago(0));
  EXPECT_EQ(pid(), 0u);
}

TEST(WinEventTimeStamp, ConvertsTheTickDifferenceAndClampsAtZero) {
  struct Case {
    std::string_view name;
    std::uint64_t now;
    std::uint32_t ticks, event;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"same ms", 1'000'000, 500, 500, 1'000'000},
      {"40 ms earlier", 1'000'000, 540, 500, 600'000},
      {"across the 32-bit wrap", 1'000'000, 10, 0xFFFFFFF6u, 800'000},
      {"later than the tick count", 1'000'000, 500, 501, 0},
      {"longer ago than the counter", 100, 540, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win_event_time_stamp(c.now, 10'000'000, c.ticks, c.event), c.want);
  }
}

// The retry task on a manual clock; the test thread is the UI thread and runs what the task posts.
class ForegroundRetryTest : public ForegroundObserverTest {
 protected:
  void SetUp() override {
    log_file_ = std::filesystem::temp_directory_path() / ("vexa-foreground-" + std::to_string(std::random_device{}()));
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Info, {}, false, {}});
  }
  void TearDown() override {
    token_.cancel();
    if (task_) wait_until([&] { return task_->is_finished(); });
    log::shutdown();
    std::filesystem::remove(log_file_);
    ForegroundObserverTest::TearDown();
  }
  void start(std::uint32_t first_error, bool refuse = false) {
    ForegroundObserverRetry retry;
    retry.run_on_ui = [this, refuse](std::function<void()> job) -> std::expected<void, std::string> {
      if (refuse) return std::unexpected(std::string("the UI event loop is gone"));
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      return {};
    };
    retry.token = token_;
    retry.state = state_;
    retry.env = ObserverEnvironment{windows_};
    retry.first_error = first_error;
    retry.clock = clock_;
    task_.emplace(runtime_.spawn(foreground_observer_retry_task(std::move(retry))));
  }
  template <class Pred>
  static void wait_until(Pred done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::yield();
    }
  }
  // Waits until the task waits on the clock, moves the clock by `by` and runs the set-up it posts.
  void advance_and_run(std::chrono::milliseconds by) {
    wait_until([&] {
      auto next = clock_->next_wake();
      return next && *next > clock_->now();
    });
    clock_->advance(by);
    wait_until([&] {
      std::lock_guard lock(mu_);
      return !jobs_.empty();
    });
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      job = std::move(jobs_.front());
      jobs_.clear();
    }
    job();
  }
  std::string log_text() {
    log::flush_sync();
    std::ifstream in(log_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path log_file_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{"retry-test", 1, {}}};
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  runtime::CancellationToken token_;
  std::mutex mu_;
  std::vector<std::function<void()>> jobs_;
  std::optional<runtime::TaskHandle<void>> task_;
};

TEST_F(ForegroundRetryTest, BindingNotReadyIsRetriedWithGrowingWaitsUntilTheSetUpSucceedsQuietly) {
  windows_->foreground = windows_->add(600, "Game");
  windows_->failures_ahead = {{"register", 1702}, {"register", 1702}, {"register", 1702}};
  ASSERT_EQ(install(), kRetryableSetupFailure);
  start(kRetryableSetupFailure);
  const auto started = clock_->now();
  advance_and_run(250ms);
  advance_and_run(500ms);
  EXPECT_FALSE(foreground_observer_installed());
  advance_and_run(1000ms);
  wait_until([&] { return task_->is_finished(); });
  EXPECT_TRUE(foreground_observer_installed());
  EXPECT_EQ(clock_->now() - started, 1750ms);
  EXPECT_EQ(pid(), 600u);
  EXPECT_EQ(log_text().find("WARN"), std::string::npos) << log_text();
}

TEST_F(ForegroundRetryTest, AnotherErrorIsLoggedOnceAndNotRetried) {
  start(0x80070005);
  wait_until([&] { return task_->is_finished(); });
  const auto text = log_text();
  EXPECT_NE(text.find("WARN [VEXA::foreground_game::windows] Unable to observe the foreground process: "
                      "Access is denied. (0x80070005)"),
            std::string::npos)
      << text;
  std::lock_guard lock(mu_);
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(ForegroundRetryTest, ARetryThatFailsOtherwiseIsLoggedAndARefusedScheduleIsToo) {
  windows_->failures_ahead = {{"window", 5}};
  start(kRetryableSetupFailure);
  advance_and_run(250ms);
  wait_until([&] { return task_->is_finished(); });
  EXPECT_NE(log_text().find("Unable to observe the foreground process: Access is denied."), std::string::npos);

  task_.reset();
  start(kRetryableSetupFailure, true);
  wait_until([&] { return clock_->next_wake().has_value(); });
  clock_->advance(250ms);
  wait_until([&] { return task_->is_finished(); });
  EXPECT_NE(log_text().find("Unable to schedule foreground observer setup: the UI event loop is gone"),
            std::string::npos);
}

TEST_F(ForegroundRetryTest, CancellationEndsTheWaitAndASetUpPostedAfterItDoesNothing) {
  start(kRetryableSetupFailure);
  wait_until([&] { return clock_->next_wake().has_value(); });
  clock_->advance(250ms);
  wait_until([&] {
    std::lock_guard lock(mu_);
    return !jobs_.empty();
  });
  token_.cancel();
  jobs_.front()();
  wait_until([&] { return task_->is_finished(); });
  EXPECT_FALSE(foreground_observer_installed());
  EXPECT_TRUE(windows_->hooks.empty());
  EXPECT_EQ(log_text().find("WARN"), std::string::npos);
}

}  // namespace
}  // namespace vexa::app::foreground_game
