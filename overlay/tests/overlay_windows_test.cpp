// Overlay windows on their own threads: the controller's placement, the visibility operations and
// the re-creation of a window by enable, with the real host window system under a temporary root,
// once without a display and once on a private X server.
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "libs/platform/forwarding_window_system.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "overlay/overlay_controller.h"
#include "overlay/overlay_visibility.h"
#include "overlay/overlay_windows.h"

namespace vexa::overlay_program {
namespace {

using namespace std::chrono_literals;

// Runs a coroutine on the runtime and blocks the calling test thread until its result is there.
// The promise lives on this stack frame, which is kept alive by waiting on the future before
// returning.
template <typename T>
T run(runtime::Runtime& rt, asio::awaitable<T> body) {
  std::promise<T> done;
  auto future = done.get_future();
  // The body and the promise are passed as parameters because a coroutine keeps its parameters in
  // its own frame, while captures would go with the temporary lambda.
  auto task = rt.spawn([](asio::awaitable<T> b, std::promise<T>* d) -> asio::awaitable<void> {
    d->set_value(co_await std::move(b));
  }(std::move(body), &done));
  return future.get();
}

// Sizes the window procedure was told of (WM_SIZE after each move).
struct SizeLog {
  std::mutex mu;
  std::condition_variable cv;
  // Running total since the fixture was made; it is never reset, so a test waits for 1 and then
  // for 2.
  std::size_t moves = 0;
  void add() {
    std::lock_guard lock(mu);
    ++moves;
    cv.notify_all();
  }
  // Returns at once if the total has already been reached, so a move that happens before the wait
  // is not missed.
  void wait_for(std::size_t count) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return moves >= count; });
  }
};

class OverlayWindows : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string display = platform::host::testing::start_display_if(GetParam(), xvfb_);
    if (GetParam()) {
      ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }
    windows_ = platform::host::make_window_system(root_.path(), display);
    // The class has to exist before probe_creator's windows can be made. The procedure uses the
    // fixture through this, from the window's thread, so tests that start such a thread join it
    // before they end.
    ASSERT_TRUE(windows_->register_class(
        "Probe", [this](platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) -> std::intptr_t {
          if (m == platform::kWmSize) sizes_.add();
          return windows_->def_window_proc(w, m, wp, lp);
        }));
  }

  // The creator holds its own reference to the window system and can therefore be called on
  // another thread. The window starts at 1 by 1, so a later size of 200 by 100 can only come from
  // a placement.
  WindowCreator probe_creator() {
    return [windows = windows_]() -> platform::WinResult<platform::Hwnd> {
      platform::CreateWindowParams p;
      p.class_name = "Probe";
      p.width = 1;
      p.height = 1;
      return windows->create_window(p);
    };
  }

  std::optional<platform::host::testing::Xvfb> xvfb_;
  platform::host::testing::TempRoot root_;
  std::shared_ptr<platform::WindowSystem> windows_;
  SizeLog sizes_;
  // Declared last and so destroyed first, while the window system and the size log that its tasks
  // may reach still exist.
  runtime::Runtime rt_{runtime::RuntimeOptions{.name = "overlay-windows-test", .worker_threads = 2}};
};

TEST_P(OverlayWindows, ControllerPlacesTheReportedContentByItsFractions) {
  auto overlay = std::make_shared<OverlayVisibility>(true, 0.5f, 0.5f, 0, 1, 1);
  auto started = run(rt_, spawn_overlay_window_thread(windows_, probe_creator(), {"closed", "timed out"}, {}));
  ASSERT_TRUE(started);
  overlay->window.store(started->window);
  // Only the thread is moved out of the result; its window handle is still read from there below.
  register_overlay_window_thread(*overlay, started->thread_id, std::move(started->thread));
  overlay->visible.store(true);

  auto [dimension_tx, dimension_rx] = runtime::make_channel<Dimensions>(kDimensionChannelCapacity);
  auto controller = rt_.spawn(run_overlay_controller(windows_, overlay, std::move(dimension_rx), ControllerTiming{}));
  ASSERT_TRUE(dimension_tx.try_send(Dimensions{200, 100}));
  // The controller works on the runtime's threads, so the rectangle is read only after the window
  // has been told its size. Half of 1920 by 1080 gives 960, 540, and adding 200 by 100 gives 1160,
  // 640.
  sizes_.wait_for(1);
  EXPECT_EQ(windows_->window_rect(started->window).value(), (platform::Rect{960, 540, 1160, 640}));

  overlay->x.store(1.0f);
  overlay->y.store(1.0f);
  // The fractions are stored before the notification, so the controller wakes to the new values.
  // It reuses the last reported size: 1920 - 200 = 1720 and 1080 - 100 = 980.
  overlay->reposition.notify_one();
  sizes_.wait_for(2);
  EXPECT_EQ(windows_->window_rect(started->window).value(), (platform::Rect{1720, 980, 1920, 1080}));

  // The window goes: the controller ends by itself.
  ASSERT_TRUE(windows_->post_thread_message(overlay->thread_id.load(), platform::kWmQuit, 0, 0));
  // Joining first makes sure that the window's thread has ended before the controller is woken to
  // look at it; the notification then gets it out of its wait so that the join below can return.
  for (auto& thread : take_overlay_window_threads(*overlay)) EXPECT_TRUE(thread.join());
  overlay->reposition.notify_one();
  EXPECT_TRUE(run(rt_, controller.join()));
}

TEST_P(OverlayWindows, ShowHideAndDisableFollowTheFlags) {
  // Starts disabled, with a window already in place, so a refused show is due to the flag and not
  // to a lack of a window.
  auto overlay = std::make_shared<OverlayVisibility>(false, 0.0f, 0.0f, 0, 1, 1);
  auto started = run(rt_, spawn_overlay_window_thread(windows_, probe_creator(), {"closed", "timed out"}, {}));
  ASSERT_TRUE(started);
  const auto window = started->window;
  overlay->window.store(window);
  register_overlay_window_thread(*overlay, started->thread_id, std::move(started->thread));

  show_overlay(*windows_, *overlay);  // disabled: refused
  EXPECT_FALSE(overlay->visible.load());
  EXPECT_FALSE(windows_->is_window_visible(window));

  // Sets the flag directly rather than through enable_overlay, which keeps this test to the show,
  // hide and disable operations on the one existing window.
  overlay->enabled.store(true);
  show_overlay(*windows_, *overlay);
  EXPECT_TRUE(overlay->visible.load());
  EXPECT_TRUE(windows_->is_window_visible(window));

  hide_overlay(*windows_, *overlay);
  EXPECT_FALSE(windows_->is_window_visible(window));
  // Shown again so that disable has a visible window to hide and a visible flag to clear.
  show_overlay(*windows_, *overlay);
  disable_overlay(*windows_, *overlay);
  EXPECT_FALSE(overlay->enabled.load());
  EXPECT_FALSE(overlay->visible.load());
  EXPECT_FALSE(windows_->is_window_visible(window));
  EXPECT_TRUE(windows_->is_window(window));  // the window and its thread stay

  ASSERT_TRUE(windows_->post_thread_message(overlay->thread_id.load(), platform::kWmQuit, 0, 0));
  for (auto& thread : take_overlay_window_threads(*overlay)) EXPECT_TRUE(thread.join());
}

TEST_P(OverlayWindows, EnableRecreatesAGoneWindowHiddenAndKeepsItsThread) {
  auto overlay = std::make_shared<OverlayVisibility>(false, 0.0f, 0.0f, 0, 1, 1);
  auto [dimension_tx, dimension_rx] = runtime::make_channel<Dimensions>(kDimensionChannelCapacity);
  // Each call builds a new state with its own copy of the sender, so the same creator can serve
  // both the first enable and the re-creation.
  WindowCreator external = [windows = windows_, tx = dimension_tx] {
    return create_external_overlay_window(*windows, std::make_shared<ExternalOverlayState>(tx));
  };
  auto enabled = run(rt_, enable_overlay(windows_, overlay, external, {}));
  ASSERT_TRUE(enabled) << enabled.error();
  const auto window = overlay->window.load();
  EXPECT_TRUE(windows_->is_window(window));
  EXPECT_FALSE(windows_->is_window_visible(window));
  // Kept to tell the second window's thread from this one.
  const auto first_thread = overlay->thread_id.load();
  EXPECT_NE(first_thread, 0u);
  // Already enabled: success at once, nothing new.
  EXPECT_TRUE(run(rt_, enable_overlay(windows_, overlay, external, {})));
  EXPECT_EQ(overlay->window.load(), window);

  // The window goes other than by the teardown (closed on its own thread): its thread ends with it.
  ASSERT_TRUE(windows_->post_message(window, platform::kWmClose, 0, 0));
  // Taking the threads empties the overlay's list, so the last loop of the test joins only the
  // second window's thread. Exactly one entry also shows that the repeated enable started no other
  // thread.
  auto gone = take_overlay_window_threads(*overlay);
  ASSERT_EQ(gone.size(), 1u);
  // The join runs on a helper so that the wait for it has a limit and a thread stuck in its loop
  // is reported with a message.
  auto ended = std::async(std::launch::async, [&gone] { return gone.front().join(); });
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready) << "the window's thread stayed in its message loop";
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(windows_->is_window(window));

  // Enable again: a new window, hidden, on a thread of its own.
  disable_overlay(*windows_, *overlay);
  // The disable before this clears the enabled flag; an enable of an overlay still marked enabled
  // succeeds without making anything, as checked above.
  enabled = run(rt_, enable_overlay(windows_, overlay, external, {}));
  ASSERT_TRUE(enabled) << enabled.error();
  const auto again = overlay->window.load();
  EXPECT_TRUE(windows_->is_window(again));
  EXPECT_FALSE(windows_->is_window_visible(again));
  EXPECT_NE(overlay->thread_id.load(), first_thread);

  ASSERT_TRUE(windows_->post_thread_message(overlay->thread_id.load(), platform::kWmQuit, 0, 0));
  for (auto& thread : take_overlay_window_threads(*overlay)) EXPECT_TRUE(thread.join());
}

// A window system on which no window can be placed.
class RefusingPlacement final : public platform::ForwardingWindowSystem {
 public:
  using ForwardingWindowSystem::ForwardingWindowSystem;
  // Everything else is forwarded to the real window system, so creation succeeds and the failure
  // comes at the placement step. The code is a marker that the test expects to get back unchanged.
  platform::WinResult<void> set_window_pos(platform::Hwnd, platform::Hwnd, std::int32_t, std::int32_t, std::int32_t,
                                           std::int32_t, std::uint32_t) override {
    return std::unexpected(platform::WinError{1400});
  }
};

TEST_P(OverlayWindows, AWindowThatCannotBeMadeTopmostIsDestroyedAndItsErrorReturned) {
  auto refusing = std::make_shared<RefusingPlacement>(windows_);
  // The sender is moved into the state, leaving no copy in the test. The receiver can then report
  // Closed only once the state itself has been released, which is how the last check sees that
  // nothing still holds it.
  auto [dimension_tx, dimension_rx] = runtime::make_channel<Dimensions>(kDimensionChannelCapacity);
  auto made =
      create_external_overlay_window(*refusing, std::make_shared<ExternalOverlayState>(std::move(dimension_tx)));
  ASSERT_FALSE(made.has_value()) << "handed out window " << *made;
  EXPECT_EQ(made.error().code, 1400u);
  // The window went with its reference of the state, the state's sender with it.
  EXPECT_EQ(dimension_rx.try_recv().error(), runtime::TryRecvError::Closed);
}

TEST_P(OverlayWindows, AWindowThatCannotBeCreatedClosesTheHandOff) {
  auto overlay = std::make_shared<OverlayVisibility>(false, 0.0f, 0.0f, 0, 1, 1);
  // Fails before there is any window. The caller of enable does not get this code but the text for
  // a hand-off channel closed without a handle, and the overlay's window stays 0.
  WindowCreator failing = [] { return platform::WinResult<platform::Hwnd>(std::unexpected(platform::WinError{1411})); };
  auto enabled = run(rt_, enable_overlay(windows_, overlay, failing, {}));
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "overlay window handle channel closed");
  EXPECT_EQ(overlay->window.load(), 0u);
}

// Bool() gives false and then true, so each test runs headless and on X11, with the name taken
// from the parameter.
INSTANTIATE_TEST_SUITE_P(HeadlessAndX11, OverlayWindows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "X11" : "Headless"; });

}  // namespace
}  // namespace vexa::overlay_program
