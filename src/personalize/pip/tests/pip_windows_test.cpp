#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/tests/pip_fixture.h"

namespace vexa::app::personalize {
namespace {

class PipWindowsTest : public testing::PipFixture {
 protected:
  void SetUp() override { hwnd_ = std::to_string(add({})); }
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
    EXPECT_EQ(resize_pip_window(pip_, c.hwnd, 200, 200).error().error, c.want);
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
  auto data = pip_.state->data.lock();
  EXPECT_EQ(std::pair(data->remembered_width, data->remembered_height), std::pair(160, 1080));
}

TEST_F(PipWindowsTest, RefusalsLeaveTheWindowAsItWas) {
  const auto plain = std::to_string(add({.ex_style = 0}));
  EXPECT_EQ(resize_pip_window(pip_, plain, 800, 450).error().error, PipError::NotAPopup);
  ASSERT_TRUE(platform::host::refuse_resize(root_.path(), std::stoull(hwnd_), 5).has_value());
  auto refused = resize_pip_window(pip_, hwnd_, 800, 450);
  EXPECT_EQ(refused.error().error, PipError::ResizeFailed);
  EXPECT_EQ(refused.error().system->code, 5u);
  EXPECT_EQ(pip_.windows->describe(std::stoull(hwnd_))->width, 480);
  // A window no inspection describes (no owner name).
  const auto nameless = std::to_string(add({.pid = 999}));
  EXPECT_EQ(resize_pip_window(pip_, nameless, 800, 450).error().error, PipError::WindowClosed);
  ASSERT_TRUE(platform::host::close_window(root_.path(), std::stoull(hwnd_)).has_value());
  EXPECT_EQ(remember_pip_window(pip_, nullptr, hwnd_).error(), PipError::WindowClosed);
}

TEST_F(PipWindowsTest, RememberedWindowIsKept) {
  ASSERT_TRUE(remember_pip_window(pip_, nullptr, hwnd_).has_value());
  EXPECT_EQ(pip_.state->data.lock()->remembered, std::stoull(hwnd_));
}

TEST_F(PipWindowsTest, AResizedClickThroughWindowKeepsClickThroughOnNewChildren) {
  const auto hwnd = std::stoull(hwnd_);
  ASSERT_TRUE(enable_click_through_for_window(pip_, hwnd).has_value());
  const auto late = add({.title = "late", .ex_style = 0, .parent = hwnd});
  ASSERT_TRUE(resize_pip_window(pip_, hwnd_, 640, 360).has_value());
  EXPECT_EQ(changes(late).ex_style, testing::kClickThrough);
}

}  // namespace
}  // namespace vexa::app::personalize
