#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

class TopLevelWindowsTest : public ::testing::Test {
 protected:
  std::uint64_t add(std::string title, WindowRowExtras extras = {}, std::uint32_t pid = 4242) {
    auto added = add_window(root_.path(), {0, pid, "player.exe", std::move(title), 480, 270, "D1"}, extras);
    EXPECT_TRUE(added.has_value());
    return added ? added->handle : 0;
  }

  testing::TempRoot root_;
  std::shared_ptr<TopLevelWindows> windows_ = make_top_level_windows(root_.path());
};

TEST_F(TopLevelWindowsTest, EnumerationIsInZOrderAndChildrenFollowTheirParents) {
  const auto bottom = add("bottom");
  const auto top = add("top");
  const auto child = add("child", {.parent = top});
  const auto grandchild = add("grandchild", {.parent = child});
  EXPECT_EQ(windows_->enum_windows(), (std::vector<std::uint64_t>{top, bottom}));
  EXPECT_EQ(windows_->enum_child_windows(top), (std::vector<std::uint64_t>{child, grandchild}));

  ASSERT_TRUE(windows_->set_window_pos(bottom, kHwndTopmost, 0, 0, 0, 0, kSwpNoMove | kSwpNoSize).has_value());
  EXPECT_EQ(windows_->enum_windows(), (std::vector<std::uint64_t>{bottom, top}));
  EXPECT_EQ(windows_->window_long(bottom, kGwlExStyle), std::int64_t{kWsExTopmost});
  EXPECT_EQ(windows_->window_process_id(child), 4242u);
}

TEST_F(TopLevelWindowsTest, StylesLayeringRegionsAndFrameChangesAreKeptPerWindow) {
  const auto w = add("Picture in picture", {.style = kWsMaximize, .ex_style = kWsExTopmost});
  EXPECT_EQ(windows_->window_long(w, kGwlStyle), std::int64_t{kWsMaximize | kWsVisible});
  // Layered attributes need a layered window.
  EXPECT_EQ(windows_->set_layered_window_attributes(w, 0, 255, kLwaAlpha).error().code, 87u);
  EXPECT_EQ(windows_->set_window_long(w, kGwlExStyle, kWsExTopmost | kWsExLayered | kWsExTransparent),
            std::int64_t{kWsExTopmost});
  ASSERT_TRUE(windows_->set_layered_window_attributes(w, 0, 255, kLwaAlpha).has_value());
  ASSERT_TRUE(windows_->set_window_region(w, WindowRegion::Empty, true).has_value());
  const auto flags = kSwpNoSize | kSwpNoMove | kSwpNoZOrder | kSwpNoActivate | kSwpFrameChanged;
  ASSERT_TRUE(windows_->set_window_pos(w, 0, 0, 0, 0, 0, flags).has_value());
  ASSERT_TRUE(windows_->set_window_pos(w, 0, 0, 0, 0, 0, flags).has_value());

  auto changes = window_changes(root_.path(), w);
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(changes->ex_style, std::int64_t{kWsExTopmost | kWsExLayered | kWsExTransparent});
  EXPECT_EQ(changes->alpha, 255);
  EXPECT_TRUE(changes->empty_region);
  EXPECT_EQ(changes->frame_changes, 2);
  EXPECT_EQ(windows_->window_rect(w), (Rect{0, 0, 480, 270}));

  ASSERT_TRUE(windows_->set_window_region(w, WindowRegion::None, true).has_value());
  EXPECT_FALSE(window_changes(root_.path(), w)->empty_region);
}

TEST_F(TopLevelWindowsTest, AStyleThatDoesNotStickIsAcceptedButKept) {
  const auto w = add("stubborn", {.ex_style = kWsExTopmost, .style_locked = true});
  EXPECT_EQ(windows_->set_window_long(w, kGwlExStyle, kWsExTopmost | kWsExLayered), std::int64_t{kWsExTopmost});
  EXPECT_EQ(windows_->window_long(w, kGwlExStyle), std::int64_t{kWsExTopmost});
}

TEST_F(TopLevelWindowsTest, HandlesWithTheTopBitSetNameTheirWindows) {
  const std::uint64_t high = 0x8000'0000'0000'1234ULL;
  ASSERT_EQ(add("high", {.handle = high}), high);
  EXPECT_TRUE(windows_->is_window(high));
  EXPECT_EQ(windows_->window_text(high), std::string("high"));
  ASSERT_TRUE(windows_->set_window_long(high, kGwlExStyle, -1).has_value());
  EXPECT_EQ(windows_->window_long(high, kGwlExStyle), std::int64_t{-1});
}

TEST_F(TopLevelWindowsTest, WindowsOfAnEndedOwnerNoLongerExist) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto start = process_start_ticks(child);
  const auto w = add("owned", {.owner_start = start}, static_cast<std::uint32_t>(child));
  const auto inner = add("inner", {.parent = w, .owner_start = start}, static_cast<std::uint32_t>(child));
  const auto other = add("other");
  EXPECT_TRUE(windows_->is_window(w));
  EXPECT_EQ(windows_->enum_child_windows(w), std::vector<std::uint64_t>{inner});

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(windows_->is_window(w));
  EXPECT_FALSE(windows_->is_window(inner));
  EXPECT_EQ(windows_->window_process_id(w), 0u);
  EXPECT_EQ(windows_->set_window_long(w, kGwlExStyle, 0).error().code, kInvalidWindowHandle);
  EXPECT_EQ(windows_->enum_windows(), std::vector<std::uint64_t>{other});
}

// Windows of a display carry the X server's ids, which the server hands to a later window once
// the first is gone: a killed owner's rows leave the table (already while it is a zombie), the id
// then goes to the next window, and an id a live row holds is never given twice.
TEST_F(TopLevelWindowsTest, AnEndedOwnersRowsLeaveTheTableAndOnlyThenIsTheirIdTakenAgain) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  constexpr std::uint64_t kServerId = 0x00400001;
  const auto start = process_start_ticks(child);
  const auto owned = add("overlay", {.handle = kServerId, .owner_start = start}, static_cast<std::uint32_t>(child));
  ASSERT_EQ(owned, kServerId);
  auto twice = add_window(root_.path(), {0, 4343, "other.exe", "same id", 10, 10, "D1"},
                          {.handle = kServerId, .owner_start = process_start_ticks(::getpid())});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().code, kInvalidWindowHandle);

  const auto pid_listed = [&](pid_t pid) {
    auto rows = list_windows(root_.path());
    EXPECT_TRUE(rows.has_value());
    return rows && std::any_of(rows->begin(), rows->end(),
                               [&](const TopLevelWindow& w) { return w.pid == static_cast<std::uint32_t>(pid); });
  };
  EXPECT_TRUE(pid_listed(child));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // A zombie until its parent reaps it; ended all the same.
  while (process_start_ticks(child) != 0) ::usleep(1000);
  EXPECT_FALSE(pid_listed(child));
  ::waitpid(child, nullptr, 0);

  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto again = add("new overlay", {.handle = kServerId, .owner_start = process_start_ticks(::getpid())}, self);
  EXPECT_EQ(again, kServerId);
  EXPECT_EQ(windows_->window_text(kServerId), "new overlay");
  EXPECT_EQ(windows_->window_process_id(kServerId), self);

  // A row an older root kept without its owner's start time gives way to the server's new window.
  constexpr std::uint64_t kLeftId = 0x00600001;
  ASSERT_EQ(add("left behind", {.handle = kLeftId}, 4242), kLeftId);
  EXPECT_EQ(add("made now", {.handle = kLeftId, .owner_start = process_start_ticks(::getpid())}, self), kLeftId);
  EXPECT_EQ(windows_->window_text(kLeftId), "made now");
}

// A root whose X window rows were kept without their owner's start time (nobody closed the
// windows of a killed program) loses them once; rows with handles of the table's own stay.
TEST_F(TopLevelWindowsTest, AnOlderRootsLeftOverXWindowRowsGoOnce) {
  const auto own = add("picture in picture");
  ASSERT_EQ(add("left by a killed overlay", {.handle = 0x00400002}), 0x00400002u);
  {
    auto db = open_window_database(root_.path());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("PRAGMA user_version = 2").has_value());
  }
  auto rows = list_windows(root_.path());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().handle, own);
  // Once: a row added afterwards stays until its window goes.
  ASSERT_EQ(add("kept", {.handle = 0x00400003}), 0x00400003u);
  EXPECT_EQ(list_windows(root_.path())->size(), 2u);
}

TEST_F(TopLevelWindowsTest, AClosedWindowsHandleNamesNoLaterWindow) {
  const auto first = add("first");
  const auto closed = add("closed");
  const auto child = add("child", {.parent = closed});
  ASSERT_TRUE(close_window(root_.path(), closed).has_value());
  // The newest handles went with the closed window and its child; the next window still gets a
  // handle of its own, and the closed one stays unknown.
  const auto next = add("next");
  EXPECT_GT(next, child);
  EXPECT_FALSE(windows_->is_window(closed));
  EXPECT_EQ(windows_->window_text(next), "next");
  EXPECT_EQ(windows_->enum_windows(), (std::vector<std::uint64_t>{next, first}));
}

TEST_F(TopLevelWindowsTest, APosedEnumerationErrorFailsEnumWindows) {
  (void)add("any");
  std::ofstream(root_.path() / "windows.enum_error") << 1450;
  EXPECT_EQ(windows_->enum_windows().error().code, 1450u);
}

// A window of the headless shell (its record under its native handle) is moved by another
// program, keeping the shell's size; a resize or a change of its style stays refused.
TEST_F(TopLevelWindowsTest, AShellWindowMovesButKeepsTheShellsSize) {
  std::filesystem::create_directories(root_.path() / "desktop" / "windows");
  constexpr std::uint64_t kShell = 0x1000007;
  std::ofstream(root_.path() / "desktop" / "windows" / "graphs.json")
      << R"({"label":"graphs","title":"Graphs","x":10,"y":20,"width":500,"height":1000,"nativeHandle":16777223})";
  ASSERT_TRUE(windows_->is_window(kShell));
  EXPECT_EQ(windows_->window_rect(kShell).value(), (Rect{0, 0, 500, 1000}));

  struct Case {
    const char* what;
    std::int32_t x, y, width, height;
    std::uint32_t flags;
    std::uint32_t error;  // 0: done
    Rect after;
  };
  const Case cases[] = {
      {"a move keeping the size", 1920, -200, 0, 0, kSwpNoSize | kSwpNoActivate, 0, {1920, -200, 2420, 800}},
      {"a move giving the same size", 40, 50, 500, 1000, kSwpNoZOrder, 0, {40, 50, 540, 1050}},
      {"another size", 0, 0, 640, 360, kSwpNoMove, 5, {40, 50, 540, 1050}},
      {"a move with another size", 7, 7, 640, 360, 0, 5, {40, 50, 540, 1050}},
      {"neither move nor size", 99, 99, 0, 0, kSwpNoSize | kSwpNoMove, 0, {40, 50, 540, 1050}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto done = windows_->set_window_pos(kShell, 0, c.x, c.y, c.width, c.height, c.flags);
    EXPECT_EQ(done ? 0u : done.error().code, c.error);
    EXPECT_EQ(windows_->window_rect(kShell).value(), c.after);
    // Another program's view of the same table.
    EXPECT_EQ(make_top_level_windows(root_.path())->window_rect(kShell).value(), c.after);
  }
  EXPECT_EQ(windows_->set_window_long(kShell, kGwlExStyle, 0).error().code, 5u);
  EXPECT_EQ(windows_->set_window_pos(0x1000008, 0, 1, 1, 0, 0, kSwpNoSize).error().code, kInvalidWindowHandle);
}

}  // namespace
}  // namespace vexa::platform::host
