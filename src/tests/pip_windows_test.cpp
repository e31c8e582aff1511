#include "src/pip/pip_windows.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_windows.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

// The host's window table in a temporary root, with an inspector that describes the table's
// windows from the facility and calls every window a likely picture-in-picture one unless told.
class PipWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pip_.windows = platform::host::make_top_level_windows(root_.path());
    pip_.inspect = [this](std::uint64_t hwnd) -> std::optional<PipWindowCandidate> {
      auto w = pip_.windows->describe(hwnd);
      if (!w) return std::nullopt;
      return PipWindowCandidate{w->handle, w->title, w->process_name, w->display, w->pid, w->width, w->height, likely_};
    };
    auto added =
        platform::host::add_window(root_.path(), {0, 4242, "player.exe", "Picture in picture", 480, 270, "D1"});
    ASSERT_TRUE(added.has_value());
    hwnd_ = std::to_string(added->handle);
  }

  TempFolder root_{"vexa-pip"};
  PipServices pip_;
  bool likely_ = true;
  std::string hwnd_;
};

TEST_F(PipWindowsTest, HandleTextsThatNameNoWindowGiveTheirCodes) {
  struct Case {
    std::string_view hwnd;
    PipError want;
  };
  const Case cases[] = {
      {"", PipError::UnknownWindow},
      {"+", PipError::UnknownWindow},
      {"-", PipError::UnknownWindow},
      {"-5", PipError::UnknownWindow},
      {"12a", PipError::UnknownWindow},
      {"18446744073709551616", PipError::UnknownWindow},
      {"0", PipError::WindowClosed},
      {"+0", PipError::WindowClosed},
      {"18446744073709551615", PipError::WindowClosed},
      {"99", PipError::WindowClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hwnd);
    EXPECT_EQ(resize_pip_window(pip_, c.hwnd, 200, 200).error(), c.want);
    EXPECT_EQ(remember_pip_window(pip_, nullptr, c.hwnd).error(), c.want);
  }
  EXPECT_EQ(pip_error_code(PipError::UnknownWindow), "pip_unknown_window");
  EXPECT_EQ(pip_error_code(PipError::WindowClosed), "pip_window_closed");
}

TEST_F(PipWindowsTest, ResizesAreClampedAndReachTheHostWindow) {
  struct Case {
    std::int32_t width, height, want_width, want_height;
  };
  const Case cases[] = {{100, 50, 160, 90}, {4000, 3000, 1920, 1080}, {640, 360, 640, 360}, {-5, 2000, 160, 1080}};
  for (const auto& c : cases) {
    auto resized = resize_pip_window(pip_, "+" + hwnd_, c.width, c.height);
    ASSERT_TRUE(resized.has_value());
    EXPECT_EQ(resized->width, c.want_width);
    EXPECT_EQ(resized->height, c.want_height);
    auto host = pip_.windows->describe(resized->hwnd);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(std::pair(host->width, host->height), std::pair(c.want_width, c.want_height));
  }
  EXPECT_EQ(pip_.state->data.lock()->last_size, (std::pair<std::int32_t, std::int32_t>{160, 1080}));
}

TEST_F(PipWindowsTest, RefusalsLeaveTheWindowAsItWas) {
  likely_ = false;
  EXPECT_EQ(resize_pip_window(pip_, hwnd_, 800, 450).error(), PipError::NotAPopup);
  likely_ = true;
  ASSERT_TRUE(platform::host::refuse_resize(root_.path(), std::stoull(hwnd_), 5).has_value());
  EXPECT_EQ(resize_pip_window(pip_, hwnd_, 800, 450).error(), PipError::ResizeFailed);
  EXPECT_EQ(pip_.windows->describe(std::stoull(hwnd_))->width, 480);
  // The inspector of a program without the picture-in-picture area describes no window.
  pip_.inspect = no_pip_window_inspector();
  EXPECT_EQ(resize_pip_window(pip_, hwnd_, 800, 450).error(), PipError::WindowClosed);
  ASSERT_TRUE(platform::host::close_window(root_.path(), std::stoull(hwnd_)).has_value());
  EXPECT_EQ(remember_pip_window(pip_, nullptr, hwnd_).error(), PipError::WindowClosed);
}

TEST_F(PipWindowsTest, RememberedWindowIsKept) {
  ASSERT_TRUE(remember_pip_window(pip_, nullptr, hwnd_).has_value());
  EXPECT_EQ(pip_.state->data.lock()->remembered, std::stoull(hwnd_));
}

}  // namespace
}  // namespace vexa::app
