/*
 * Runs the display commands through the router against a display table kept in a temporary folder,
 * then compares the answers with the table, the recorded display calls and the log. A change
 * applies at once and waits under an id until it is kept, reverted or timed out, so most tests
 * follow that sequence, and ids count up within a test. Time comes from a manual clock that the
 * tests advance. Injected faults make chosen calls fail, which steers the commands into their
 * fallbacks.
 */
#include "src/personalize/display.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_display_config.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "src/options/tests/app_shell_support.h"
#include "src/personalize/tests/router_call.h"
#include "src/personalize/windows_commands.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize {
namespace {

using namespace std::chrono_literals;
using platform::DisplayDeviceMode;
using platform::host::DisplayCall;

using Answer = RouterAnswer;

// Two displays as the page sees them: 1920x1080 at 60 Hz, offering 1920x1080 at 90 and 60 Hz and
// 1280x720 at 60 Hz.
nlohmann::json two_displays() {
  // The ids used by the tests are built from these fields: adapterLuid {0, 1} with target 10 is
  // addressed as "0:1:10", and the second display as "0:1:11".
  auto display = [](int number, int target) {
    return nlohmann::json{{"name", fmt::format("\\\\.\\DISPLAY{}", number)},
                          {"adapterLuid", {0, 1}},
                          {"targetId", target},
                          {"width", 1920},
                          {"height", 1080},
                          {"refresh", 60},
                          {"hdrSupported", true},
                          {"modes", {{1920, 1080, 90}, {1920, 1080, 60}, {1280, 720, 60}}}};
  };
  return nlohmann::json::array({display(1, 10), display(2, 11)});
}
// The same with the second display at 1280x720.
nlohmann::json displays_of_two_sizes() {
  // Unequal sizes make a swap visible in the table. Both displays still offer both sizes, so the
  // swap can be carried out.
  auto table = two_displays();
  table[1]["width"] = 1280;
  table[1]["height"] = 720;
  return table;
}

// Every test gets its own folder, table, clock and shell, so ids start again at 1.
class DisplayCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging starts before the shell is built, at a level that lets through the WARN and ERROR
    // lines the tests count.
    log::init(log::Config{log_file_, log::OpenMode::Truncate, log::Level::Info, {}, false, {}});
    shell_ = testing::make_app_shell(root_.path(), "display-test", 2);
    ASSERT_TRUE(shell_);
    PersonalizeDurations d;
    // The commands receive a pointer to the fixture's clock, which must therefore outlive the
    // shell.
    d.clock = &clock_;
    shell_->manage(std::make_shared<PersonalizeDurations>(d));
    shell_->manage(std::make_shared<DisplayChanges>());
    ASSERT_TRUE(platform::host::set_display_table(root_.path(), two_displays()));
  }
  void TearDown() override {
    // The shell goes first, while logging still runs and the clock it points to still exists.
    shell_.reset();
    log::shutdown();
  }

  Answer call(std::string_view command, json::Value args = json::Value::object()) {
    return call_router(*shell_, command, std::move(args));
  }
  // Returns the bare JSON text, so an error code appears with its quotes.
  std::string resolution(std::string_view id, int width, int height, int refresh) {
    return call("set_windows_customize_resolution",
                {{"id", id}, {"width", width}, {"height", height}, {"refresh", refresh}})
        .json;
  }
  std::string keep(std::uint64_t id) { return call("keep_windows_customize_display_change", {{"id", id}}).json; }
  std::string revert(std::uint64_t id) { return call("revert_windows_customize_display_change", {{"id", id}}).json; }

  // Reads the table afresh on each call, so it also shows what background work has done. The index
  // is the position in the table, not the display's number.
  DisplayDeviceMode current(std::size_t index) {
    return platform::host::read_display_table(root_.path())[index].current;
  }
  DisplayDeviceMode persisted(std::size_t index) {
    return platform::host::read_display_table(root_.path())[index].persisted;
  }
  std::vector<DisplayCall> calls() { return platform::host::read_display_calls(root_.path()); }
  platform::host::FaultTable faults() { return platform::host::FaultTable(root_.path()); }
  std::string log_text() {
    // Lines may still be queued, so they are flushed before the file is read.
    log::flush_sync();
    std::ifstream in(log_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t count_in_log(std::string_view text) {
    const auto all = log_text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (20 s at most) until `done` holds: for the effect of work the test cannot join.
  template <class F>
  bool wait_until(F done) {
    // Measures real time, not the manual clock. The condition is tested once more after the loop,
    // so success right at the deadline still counts.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return done();
  }
  // Waits (20 s at most) until the code under test waits on the clock again.
  void wait_for_timer() {
    // The promise is shared because the wait below can time out and leave the coroutine running
    // after this function has returned.
    auto registered = std::make_shared<std::promise<void>>();
    auto future = registered->get_future();
    (void)services(*shell_).runtime->spawn([](runtime::ManualClock& c, auto done) -> asio::awaitable<void> {
      // Advancing the clock before the code has registered its wait would start that wait from the
      // later time, and the timer would not fire when the test expects it. The lambda takes
      // parameters instead of captures, since a coroutine's frame holds its parameters but not the
      // captures of a temporary lambda.
      co_await c.until_waiting(1);
      done->set_value();
    }(clock_, registered));
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  }

  // Declaration order matters: log_file_ is built from root_, and shell_ comes last so that it is
  // destroyed before the clock.
  TempFolder root_{"vexa-display-cmd"};
  std::filesystem::path log_file_ = root_.path() / "test.log";
  runtime::ManualClock clock_;
  std::unique_ptr<shell::Shell> shell_;
};

const DisplayDeviceMode k1080p60{1920, 1080, 60};
const DisplayDeviceMode k720p60{1280, 720, 60};

// Follows one change that is kept and a second that is reverted.
TEST_F(DisplayCommandsTest, ChangeAppliesAtOnceAndWaitsToBeKept) {
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  EXPECT_EQ(current(0), k720p60);
  // The screen has changed, but the stored mode stays until the change is kept.
  EXPECT_EQ(persisted(0), k1080p60);
  auto monitors = shell_->monitors();
  ASSERT_TRUE(monitors.has_value());
  EXPECT_EQ((std::pair{monitors->front().width, monitors->front().height}), (std::pair{1280u, 720u}));
  // One waiting change blocks the next, even for another display. The refused request uses up no
  // id: the next accepted change below gets 2.
  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), R"("display_change_pending")");
  EXPECT_EQ(current(1), k1080p60);

  EXPECT_EQ(keep(1), "null");
  EXPECT_EQ(persisted(0), k720p60);
  // Once settled, an id can no longer be kept, while reverting it answers null and leaves the kept
  // mode in place.
  EXPECT_EQ(keep(1), R"("display_change_expired")");
  EXPECT_EQ(revert(1), "null");
  EXPECT_EQ(current(0), k720p60);

  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), R"({"id":2,"revertAfterMs":15000})");
  EXPECT_EQ(keep(1), R"("display_change_expired")");  // an earlier id while another change waits
  EXPECT_EQ(revert(2), "null");
  EXPECT_EQ(current(1), k1080p60);
  EXPECT_EQ(persisted(1), k1080p60);
  EXPECT_EQ(keep(2), R"("display_change_expired")");
}

TEST_F(DisplayCommandsTest, ALockLeftPoisonedIsTakenOverWithTheChangeAsFound) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  // The exception destroys the guard during unwinding, and that is what marks the state as
  // poisoned.
  try {
    auto held = lock_display_changes(*shell_->state<DisplayChanges>());
    throw std::runtime_error("panic while holding the display-change lock");
  } catch (const std::runtime_error&) {}
  ASSERT_TRUE(shell_->state<DisplayChanges>()->state.is_poisoned());
  // The change made before the exception is still known: it blocks a new one and can be reverted.
  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), R"("display_change_pending")");
  EXPECT_EQ(revert(1), "null");
  EXPECT_EQ(current(0), k1080p60);
}

TEST_F(DisplayCommandsTest, ChangesAreStagedInOneCallAndKeptByTheDatabase) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  ASSERT_EQ(keep(1), "null");
  const auto log = calls();
  ASSERT_EQ(log.size(), 2u);
  // One call applies the change and one keeps it, with no per-display calls. The flags differ in a
  // single bit: 0x17A0 - 0x15A0 = 0x200.
  EXPECT_EQ(log[0], (DisplayCall{"SetDisplayConfig", "", 0x15A0, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(log[1], (DisplayCall{"SetDisplayConfig", "", 0x17A0, std::nullopt, std::nullopt, 0}));
}

TEST_F(DisplayCommandsTest, RequestsThatCannotBeMetAnswerTheirCode) {
  struct Case {
    std::string_view name;
    json::Value args;
    std::string_view want;
  };
  // Each case is wrong in one respect, so the code in the answer can be traced to that part.
  const Case cases[] = {
      {"size not offered",
       {{"id", "0:1:10"}, {"width", 1920}, {"height", 1200}, {"refresh", 60}},
       R"("unsupported_resolution")"},
      {"id of two numbers", {{"id", "0:1"}, {"width", 1280}, {"height", 720}, {"refresh", 60}}, R"("unknown_display")"},
      {"no such target", {{"id", "0:1:12"}, {"width", 1280}, {"height", 720}, {"refresh", 60}}, R"("unknown_display")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("set_windows_customize_resolution", c.args).json, c.want);
  }
  EXPECT_EQ(call("set_windows_customize_hdr", {{"id", "display-1"}, {"enabled", true}}).json, R"("unknown_display")");
  // Missing arguments fail the call itself instead of producing one of the codes.
  EXPECT_FALSE(call("set_windows_customize_resolution", {{"id", "0:1:10"}, {"width", 1280}}).ok);
  // All the refusals come before any display call, and the id 1 below shows that they used up no
  // id and left nothing waiting.
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
}

TEST_F(DisplayCommandsTest, ADisplayBelowTheSmallestModeIsUnknown) {
  auto table = two_displays();
  // The id and the requested mode are ones that succeed in other tests, so the refusal stems from
  // the display's current size of 640x480.
  table[0]["width"] = 640;
  table[0]["height"] = 480;
  ASSERT_TRUE(platform::host::set_display_table(root_.path(), table));
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"("unknown_display")");
}

TEST(DisplayModeChoice, ExactElseNearestRefreshAtTheSameSize) {
  // The order of this list is part of the test. A wanted 75 Hz lies 15 away from both 90 and 60,
  // and 90 wins because it stands earlier. For 70 the distances are 20 and 10, giving 60; for 130,
  // 144 is 14 away and 90 is 40 away.
  const std::vector<DisplayMode> modes = {{1920, 1080, 144}, {1920, 1080, 90}, {1920, 1080, 60}, {1280, 720, 60}};
  struct Case {
    std::string_view name;
    DisplayMode wanted;
    std::optional<std::int32_t> refresh;
  };
  const Case cases[] = {
      {"exact", {1920, 1080, 60}, 60},
      {"tie keeps the earlier mode", {1920, 1080, 75}, 90},
      {"nearest below", {1920, 1080, 70}, 60},
      {"nearest above", {1920, 1080, 130}, 144},
      {"other size", {1920, 1200, 60}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pick_display_mode(modes, c.wanted);
    // Must be fatal: a mismatch would let the lines below dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.refresh.has_value());
    if (got) {
      EXPECT_EQ(got->refresh, *c.refresh);
    }
  }
}

TEST_F(DisplayCommandsTest, ARefreshBetweenTwoOfferedPicksTheEarlierMode) {
  // The tie from the mode table, sent through the command: 75 Hz is accepted and 90 Hz is applied.
  EXPECT_EQ(resolution("0:1:10", 1920, 1080, 75), R"({"id":1,"revertAfterMs":15000})");
  EXPECT_EQ(current(0), (DisplayDeviceMode{1920, 1080, 90}));
}

TEST_F(DisplayCommandsTest, SwapNeedsTwoDisplaysAndExchangesTheLowestNumbered) {
  // With a single display the swap is refused, and it uses up no id, as the 1 further down shows.
  ASSERT_TRUE(platform::host::set_display_table(root_.path(), nlohmann::json::array({two_displays()[0]})));
  EXPECT_EQ(call("swap_windows_customize_resolutions").json, R"("two_displays_required")");

  const nlohmann::json modes = {{2560, 1440, 60}, {1920, 1080, 60}, {1280, 720, 60}};
  auto display = [&](int number, int target, int width, int height) {
    return nlohmann::json{{"name", fmt::format("\\\\.\\DISPLAY{}", number)},
                          {"targetId", target},
                          {"width", width},
                          {"height", height},
                          {"modes", modes}};
  };
  // DISPLAY2 is listed before DISPLAY1 so that choosing by number and choosing by position can be
  // told apart. The third display must keep its mode.
  ASSERT_TRUE(platform::host::set_display_table(
      root_.path(), {display(2, 20, 2560, 1440), display(1, 21, 1920, 1080), display(3, 22, 1280, 720)}));
  EXPECT_EQ(call("swap_windows_customize_resolutions").json, R"({"id":1,"revertAfterMs":15000})");
  EXPECT_EQ(current(0), (DisplayDeviceMode{1920, 1080, 60}));
  EXPECT_EQ(current(1), (DisplayDeviceMode{2560, 1440, 60}));
  EXPECT_EQ(current(2), k720p60);
  EXPECT_EQ(keep(1), "null");
  EXPECT_EQ(persisted(0), (DisplayDeviceMode{1920, 1080, 60}));
  EXPECT_EQ(persisted(1), (DisplayDeviceMode{2560, 1440, 60}));
}

TEST_F(DisplayCommandsTest, SwapWithoutACommonModeChangesNothing) {
  auto table = two_displays();
  table[1]["width"] = 2560;
  table[1]["height"] = 1440;
  // Neither display offers the other's current size, and this is found before any display call is
  // made.
  table[1]["modes"] = {{2560, 1440, 60}};
  ASSERT_TRUE(platform::host::set_display_table(root_.path(), table));
  EXPECT_EQ(call("swap_windows_customize_resolutions").json, R"("no_shared_resolution")");
  EXPECT_TRUE(calls().empty());
}

TEST_F(DisplayCommandsTest, ARefusedStagingFallsBackToEachDisplay) {
  // Set without a count, the fault stays in force, so the keep further down meets it too.
  ASSERT_TRUE(faults().set("display", "set_config", 31));
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  EXPECT_EQ(current(0), k720p60);
  const auto log = calls();
  // The refused call is recorded as well, which makes the per-display call the second entry.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], (DisplayCall{"ChangeDisplaySettingsExW", "\\\\.\\DISPLAY1", 0, k720p60, std::nullopt, 0}));
  // Keeping one display falls back to storing and applying its mode in one call.
  EXPECT_EQ(keep(1), "null");
  EXPECT_EQ(persisted(0), k720p60);
  EXPECT_EQ(calls().back(),
            (DisplayCall{"ChangeDisplaySettingsExW", "\\\\.\\DISPLAY1", 0x40000001, k720p60, std::nullopt, 0}));
}

TEST_F(DisplayCommandsTest, BothWaysRefusedLeaveTheScreenAsItWas) {
  ASSERT_TRUE(faults().set("display", "set_config", 31));
  // 0xFFFFFFFF is -1 as a signed status. The count of 1 limits the fault to one call.
  ASSERT_TRUE(faults().set("display", "change_settings", 0xFFFFFFFF, 1));
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"("display_change_rejected")");
  EXPECT_EQ(current(0), k1080p60);
  // Nothing waits: the next change goes ahead.
  faults().clear_all("display");
  // The id is 2: a change that fails while being applied has used up its number, unlike a request
  // refused beforehand.
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":2,"revertAfterMs":15000})");
}

TEST_F(DisplayCommandsTest, AKeepThatCannotBeStoredWritesThePersistedModesBackAndReverts) {
  ASSERT_TRUE(platform::host::set_display_table(root_.path(), displays_of_two_sizes()));
  // With SetDisplayConfig refused throughout, keeping two displays takes several steps: store each
  // mode, then apply the stored modes together.
  ASSERT_TRUE(faults().set("display", "set_config", 31));
  ASSERT_EQ(call("swap_windows_customize_resolutions").json, R"({"id":1,"revertAfterMs":15000})");
  ASSERT_EQ(current(0), k720p60);
  ASSERT_EQ(current(1), k1080p60);
  // Both modes are stored, then applying the stored modes fails.
  ASSERT_TRUE(faults().set("display", "change_settings", 0xFFFFFFFF, 1, {}, 2));
  EXPECT_EQ(keep(1), R"("display_change_rejected")");
  EXPECT_EQ(persisted(0), k1080p60);
  EXPECT_EQ(persisted(1), k720p60);
  EXPECT_EQ(current(0), k1080p60);
  EXPECT_EQ(current(1), k720p60);
  EXPECT_EQ(count_in_log("Windows customization failed (display_change_rejected): Could not apply the staged "
                         "display modes (status -1)."),
            1u);
  // Picks out the storing calls by their flags. The first two store the new modes; the last two
  // write the earlier ones back in reverse order, DISPLAY2 before DISPLAY1.
  std::vector<std::string> rollback;
  for (const auto& c : calls())
    if (c.flags == 0x10000001) rollback.push_back(c.target + " " + std::to_string(c.mode->width));
  EXPECT_EQ(rollback, (std::vector<std::string>{"\\\\.\\DISPLAY1 1280", "\\\\.\\DISPLAY2 1920", "\\\\.\\DISPLAY2 1280",
                                                "\\\\.\\DISPLAY1 1920"}));
  // The failed keep has also ended the change, so there is nothing left to keep.
  EXPECT_EQ(keep(1), R"("display_change_expired")");
}

TEST_F(DisplayCommandsTest, AStoredModeThatCannotBeWrittenBackIsLogged) {
  ASSERT_TRUE(platform::host::set_display_table(root_.path(), displays_of_two_sizes()));
  ASSERT_TRUE(faults().set("display", "set_config", 31));
  ASSERT_EQ(call("swap_windows_customize_resolutions").json, R"({"id":1,"revertAfterMs":15000})");
  // The second display's mode cannot be stored, nor the first one's written back.
  ASSERT_TRUE(faults().set("display", "change_settings", 0xFFFFFFFE, 1, "DISPLAY2"));
  ASSERT_TRUE(faults().set("display", "change_settings", 0xFFFFFFFF, 1, "DISPLAY1", 1));
  EXPECT_EQ(keep(1), R"("display_change_rejected")");
  EXPECT_EQ(count_in_log("Could not save the display mode for \\\\.\\DISPLAY2 (status -2)."), 1u);
  EXPECT_EQ(count_in_log("failed to restore the persisted display mode for \\\\.\\DISPLAY1: Could not save the "
                         "display mode for \\\\.\\DISPLAY1 (status -1)."),
            1u);
  // The screen goes back even though the write-back failed.
  EXPECT_EQ(current(0), k1080p60);
  EXPECT_EQ(current(1), k720p60);
  EXPECT_EQ(persisted(0), k720p60);  // the write-back that failed
  // This mode equals the starting one, because its store was refused and nothing had to be undone.
  EXPECT_EQ(persisted(1), k720p60);
}

TEST_F(DisplayCommandsTest, HdrFallsBackToTheAdvancedColourSwitch) {
  // Fails one call, so the first switch is refused and the second one does the work.
  ASSERT_TRUE(faults().set("display", "set_hdr", 87, 1));
  EXPECT_EQ(call("set_windows_customize_hdr", {{"id", "0:1:10"}, {"enabled", true}}).json, "null");
  EXPECT_TRUE(platform::host::read_display_table(root_.path())[0].hdr_enabled);
  // With both switches refused the command reports it, and HDR stays as the earlier call left it.
  ASSERT_TRUE(faults().set("display", "set_hdr", 87, 1));
  ASSERT_TRUE(faults().set("display", "set_advanced_color", 87, 1));
  EXPECT_EQ(call("set_windows_customize_hdr", {{"id", "0:1:10"}, {"enabled", false}}).json,
            R"("display_change_rejected")");
  EXPECT_TRUE(platform::host::read_display_table(root_.path())[0].hdr_enabled);
  // Neither switch touches the waiting change.
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
}

TEST_F(DisplayCommandsTest, AnUnreadableConfigurationIsLoggedWithItsCall) {
  ASSERT_TRUE(faults().set("display", "query_config", 87));
  // The caller receives just the code; the failing call and its error number appear in the log
  // line.
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), R"("displays_unreadable")");
  EXPECT_EQ(count_in_log("WARN [VEXA::personalize::error] Windows customization failed (displays_unreadable): "
                         "QueryDisplayConfig failed with 87"),
            1u);
}

TEST_F(DisplayCommandsTest, AnUnkeptChangeIsRevertedAfterItsWait) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  // The wait must be registered before the clock moves. Then 14 s leave the change in place, and
  // one more second completes the 15000 ms that were announced.
  wait_for_timer();
  clock_.advance(14s);
  EXPECT_EQ(current(0), k720p60);
  wait_for_timer();
  clock_.advance(1s);
  // The revert runs on the runtime, not in this thread, so its effect has to be polled for.
  ASSERT_TRUE(wait_until([&] { return current(0) == k1080p60; }));
  EXPECT_EQ(keep(1), R"("display_change_expired")");
  EXPECT_EQ(persisted(0), k1080p60);
}

TEST_F(DisplayCommandsTest, AFailingRevertIsTriedThreeTimesASecondApart) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), R"({"id":1,"revertAfterMs":15000})");
  wait_for_timer();
  // The faults are set after the change has been applied; set earlier, they would have made the
  // change itself fail.
  ASSERT_TRUE(faults().set("display", "set_config", 31));
  ASSERT_TRUE(faults().set("display", "change_settings", 0xFFFFFFFF));
  constexpr std::string_view kLine =
      "ERROR [VEXA::personalize::display_confirm] Could not revert display change 1: "
      "display_change_rejected";
  clock_.advance(15s);
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    // A newly registered wait shows that the attempt is over and its line written, so the count
    // can be checked exactly.
    wait_for_timer();
    EXPECT_EQ(count_in_log(kLine), attempt);
    EXPECT_EQ(clock_.next_wake(), clock_.now() + 1s);
    clock_.advance(1s);
  }
  // No timer follows the third attempt, so this polls the log instead; the empty clock then shows
  // that no fourth attempt is planned.
  EXPECT_TRUE(wait_until([&] { return count_in_log(kLine) == 3; }));
  EXPECT_EQ(clock_.waiting(), 0u);
  // The change is left unapplied; the next change undoes it first.
  faults().clear_all("display");
  EXPECT_EQ(current(0), k720p60);
  // The new change is for the other display, yet the first display returns to 1920x1080, because
  // the change left over is undone first.
  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), R"({"id":2,"revertAfterMs":15000})");
  EXPECT_EQ(current(0), k1080p60);
}

}  // namespace
}  // namespace vexa::app::personalize
