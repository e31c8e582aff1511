#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/context/app_context.h"
#include "src/personalize/pip/click_through.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/pip/tests/pip_fixture.h"
#include "src/state/shared_state.h"

namespace vexa::app::personalize {
namespace {

using testing::kClickThrough;
using testing::kTopmost;

class PipClickThrough : public testing::PipFixture {
 protected:
  std::string style_line(std::uint64_t hwnd, std::int64_t style, std::uint32_t pid = 100) {
    return fmt::format("style {} {} {}", static_cast<std::int64_t>(hwnd), pid, style);
  }
};

TEST_F(PipClickThrough, EnablingChangesTheWholeTreeAndTellsTheWatchdogTheOldStyles) {
  const auto parent = add({});
  const auto child = add({.title = "video", .ex_style = platform::kWsExLayered, .parent = parent});
  auto enabled = enable_click_through_for_window(pip_, parent);
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(*enabled, (PipClickThroughStatus{true, "[PiP] chrome \u2014 Picture in picture 480x270"}));
  EXPECT_EQ(changes(parent).ex_style, kTopmost | kClickThrough);
  EXPECT_EQ(changes(child).ex_style, kClickThrough);
  // Alpha 255 only for the window that was not layered before.
  EXPECT_EQ(changes(parent).alpha, 255);
  EXPECT_EQ(changes(child).alpha, -1);
  EXPECT_EQ(changes(parent).frame_changes, 1);
  ASSERT_EQ(lines_->by_launch.size(), 1u);
  EXPECT_EQ(lines_->by_launch[0],
            (std::vector<std::string>{style_line(parent, kTopmost), style_line(child, platform::kWsExLayered)}));
  EXPECT_EQ(current_click_through_status(pip_), *enabled);
  EXPECT_EQ(pip_.state->data.lock()->remembered, parent);

  release_pip_click_through(pip_);
  EXPECT_EQ(changes(parent).ex_style, kTopmost);
  EXPECT_EQ(changes(child).ex_style, platform::kWsExLayered);
  EXPECT_EQ(lines_->by_launch[0].back(), "release");
  EXPECT_EQ(current_click_through_status(pip_), PipClickThroughStatus{});
}

TEST_F(PipClickThrough, AChildThatKeepsItsStyleGetsAnEmptyRegionUntilRelease) {
  const auto parent = add({});
  const auto child = add({.title = "video", .ex_style = 0, .parent = parent, .style_locked = true});
  ASSERT_TRUE(enable_click_through_for_window(pip_, parent).has_value());
  EXPECT_TRUE(changes(child).empty_region);
  EXPECT_EQ(lines_->by_launch[0].back(), fmt::format("region {} 100", child));
  release_pip_click_through(pip_);
  EXPECT_FALSE(changes(child).empty_region);
}

TEST_F(PipClickThrough, ATargetThatKeepsItsStyleIsRefusedAndEverythingIsRestored) {
  const auto parent = add({.style_locked = true});
  const auto child = add({.title = "video", .ex_style = 0, .parent = parent});
  EXPECT_EQ(enable_click_through_for_window(pip_, parent).error(), PipError::AccessDenied);
  EXPECT_EQ(changes(child).ex_style, 0);
  EXPECT_FALSE(changes(parent).empty_region);
  EXPECT_EQ(lines_->by_launch[0].back(), "release");
  EXPECT_FALSE(current_click_through_status(pip_)->enabled);
}

TEST_F(PipClickThrough, RefusedWindows) {
  EXPECT_EQ(enable_click_through_for_window(pip_, 0).error(), PipError::WindowClosed);
  EXPECT_EQ(enable_click_through_for_window(pip_, 12345).error(), PipError::WindowClosed);
  const auto plain = add({.ex_style = 0});
  EXPECT_EQ(enable_click_through_for_window(pip_, plain).error(), PipError::NotAPopup);
  EXPECT_TRUE(lines_->by_launch.empty());
}

TEST_F(PipClickThrough, EnablingTheSameWindowAgainSavesOnlyNewChildren) {
  const auto parent = add({});
  ASSERT_TRUE(enable_click_through_for_window(pip_, parent).has_value());
  const auto late = add({.title = "late", .ex_style = 0, .parent = parent});
  auto again = enable_click_through_for_window(pip_, parent);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->enabled);
  ASSERT_EQ(lines_->by_launch.size(), 1u);
  EXPECT_EQ(lines_->by_launch[0], (std::vector<std::string>{style_line(parent, kTopmost), style_line(late, 0)}));
  EXPECT_EQ(changes(late).ex_style, kClickThrough);
}

TEST_F(PipClickThrough, EnablingASecondWindowRestoresTheFirst) {
  const auto first = add({});
  const auto second = add({.title = "PiP", .pid = 400});
  ASSERT_TRUE(enable_click_through_for_window(pip_, first).has_value());
  ASSERT_TRUE(enable_click_through_for_window(pip_, second).has_value());
  EXPECT_EQ(changes(first).ex_style, kTopmost);
  EXPECT_EQ(changes(second).ex_style, kTopmost | kClickThrough);
  ASSERT_EQ(lines_->by_launch.size(), 2u);
  EXPECT_EQ(lines_->by_launch[0].back(), "release");
  EXPECT_EQ(lines_->by_launch[1], (std::vector<std::string>{style_line(second, kTopmost, 400)}));
}

TEST_F(PipClickThrough, WithoutAWatchdogOrAfterAFailedWriteClickThroughGoesOn) {
  const auto w = add({});
  lines_->fail_launch = true;
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  EXPECT_TRUE(lines_->by_launch.empty());
  release_pip_click_through(pip_);
  lines_->fail_launch = false;
  lines_->fail_writes = true;
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  EXPECT_FALSE(pip_.state->data.lock()->watchdog_input);
  EXPECT_EQ(changes(w).ex_style, kTopmost | kClickThrough);
}

TEST_F(PipClickThrough, ARestoreLeavesAHandleNowOwnedByAnotherProcessAlone) {
  const auto w = add({});
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  ASSERT_TRUE(platform::host::close_window(root_.path(), w).has_value());
  platform::host::WindowRowExtras extras;
  extras.handle = w;
  extras.ex_style = kClickThrough;
  ASSERT_TRUE(platform::host::add_window(root_.path(), {0, 400, "", "other", 100, 100, "D1"}, extras).has_value());
  release_pip_click_through(pip_);
  EXPECT_EQ(changes(w).ex_style, kClickThrough);
}

TEST_F(PipClickThrough, TheToggleReleasesWhateverItIsGivenAndOtherwiseChoosesAWindow) {
  const auto big = add({.width = 800, .height = 450});
  const auto small = add({.width = 320, .height = 180});
  // No text, nothing remembered: the first listed, the smallest.
  auto on = apply_pip_click_through_toggle(pip_, std::nullopt);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(pip_.state->data.lock()->click_through_window, small);
  // On: released, whatever text is given.
  EXPECT_EQ(apply_pip_click_through_toggle(pip_, std::string_view("12a")), PipClickThroughStatus{});
  EXPECT_EQ(changes(small).ex_style, kTopmost);
  // "0" skips the remembered window (small) and picks from the list again: small.
  pip_.state->data.lock()->remembered = big;
  ASSERT_TRUE(apply_pip_click_through_toggle(pip_, std::string_view("0")).has_value());
  EXPECT_EQ(pip_.state->data.lock()->click_through_window, small);
  ASSERT_TRUE(apply_pip_click_through_toggle(pip_, std::nullopt).has_value());
  // A remembered window that has closed is forgotten.
  pip_.state->data.lock()->remembered = 99999;
  ASSERT_TRUE(apply_pip_click_through_toggle(pip_, std::nullopt).has_value());
  EXPECT_EQ(pip_.state->data.lock()->click_through_window, small);
  ASSERT_TRUE(apply_pip_click_through_toggle(pip_, std::nullopt).has_value());
  // The remembered window (set by the enable) is used while it is likely.
  pip_.state->data.lock()->remembered = big;
  ASSERT_TRUE(apply_pip_click_through_toggle(pip_, std::nullopt).has_value());
  EXPECT_EQ(pip_.state->data.lock()->click_through_window, big);
}

TEST_F(PipClickThrough, TheToggleRefusesBadTextsAndAnEmptyDesktop) {
  for (std::string_view text : {"", "+", "-1", "12a", "18446744073709551616"})
    EXPECT_EQ(apply_pip_click_through_toggle(pip_, text).error().error, PipError::UnknownWindow) << text;
  EXPECT_EQ(apply_pip_click_through_toggle(pip_, std::nullopt).error().error, PipError::WindowNotSelected);
  EXPECT_EQ(apply_pip_click_through_toggle(pip_, std::string_view("+123")).error().error, PipError::WindowClosed);
}

TEST_F(PipClickThrough, TheWatchEndsClickThroughOfAClosedWindowAndReachesNewChildren) {
  const auto w = add({});
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  const auto late = add({.title = "late", .ex_style = 0, .parent = w});
  pip_click_through_watch_pass(pip_);
  EXPECT_EQ(changes(late).ex_style, kClickThrough);
  EXPECT_EQ(lines_->by_launch[0].back(), style_line(late, 0));

  ASSERT_TRUE(platform::host::close_window(root_.path(), w).has_value());
  EXPECT_FALSE(current_click_through_status(pip_)->enabled);
  pip_click_through_watch_pass(pip_);
  EXPECT_FALSE(pip_.state->data.lock()->click_through_active);
  EXPECT_EQ(lines_->by_launch[0].back(), "release");
}

TEST_F(PipClickThrough, TheResetReleasesAndForgetsTheRememberedSize) {
  const auto w = add({});
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  {
    auto data = pip_.state->data.lock();
    data->remembered_width = 640;
    data->remembered_height = 360;
    data->baseline_taken = true;
  }
  reset_pip_tracking(pip_);
  auto data = pip_.state->data.lock();
  EXPECT_FALSE(data->click_through_active);
  EXPECT_FALSE(data->baseline_taken);
  EXPECT_EQ(data->remembered_width, 0);
  EXPECT_EQ(data->remembered, w);
}

TEST_F(PipClickThrough, TheShellsEndReleasesClickThroughWithoutEmittingThroughTheGoingShell) {
  auto created =
      shell::Shell::create(generate_context({}), shell::make_headless_backend({root_.path() / "shell", false}));
  ASSERT_TRUE(created.has_value());
  // The services outlive the shell, as the program's do; the shell is shutting down.
  const std::shared_ptr<PipServices> pip(&pip_, [](PipServices*) {});
  auto token = std::make_shared<AppCancellationToken>();
  (**created).manage(token);
  prepare_pip_command(**created, pip);
  const auto w = add({});
  ASSERT_TRUE(enable_click_through_for_window(pip_, w).has_value());
  token->token.cancel();
  const auto log_file = root_.path() / "desktop.log";
  log::init(log::Config{log_file, log::OpenMode::Truncate, log::Level::Debug, {}, false, {}});
  created->reset();
  log::shutdown();
  EXPECT_EQ(pip_.app.load(), nullptr);
  EXPECT_FALSE(pip_.state->data.lock()->click_through_active);
  EXPECT_EQ(lines_->by_launch[0].back(), "release");
  // The release reached nothing through the going shell (not even its shutdown state).
  std::ifstream in(log_file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("pip_click_through_changed"), std::string::npos) << text;
}

}  // namespace
}  // namespace vexa::app::personalize
