// Display changes of the personalise page end to end: the real VEXA.exe as window `main` on an
// installed root whose display table vexa_host.exe sets, fails and prints from outside, as a
// browser test does. The shell's monitor list reads the same table.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Displays 1 and 2 ("0:1:10", "0:1:11"), 1920x1080 at 60 Hz, offering 1920x1080 at 90 and 60 Hz and
// 1280x720 at 60 Hz.
constexpr std::string_view kTwoDisplays = R"([
  {"name":"\\\\.\\DISPLAY1","adapterLuid":[0,1],"targetId":10,"width":1920,"height":1080,"refresh":60,
   "hdrSupported":true,"modes":[[1920,1080,90],[1920,1080,60],[1280,720,60]]},
  {"name":"\\\\.\\DISPLAY2","adapterLuid":[0,1],"targetId":11,"width":1920,"height":1080,"refresh":60,
   "hdrSupported":true,"modes":[[1920,1080,90],[1920,1080,60],[1280,720,60]]}])";

// SetUp fills the display table and then starts the program. Tests ask for changes through call()
// and read the outcome with vexa_host.exe, so the result is checked outside the program. `current`
// is what the screen shows, `persisted` what is saved.
class PersonalizeDisplayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-display-e2e"));
    ASSERT_NO_FATAL_FAILURE(set_displays(kTwoDisplays));
    // Runs once the root exists and before the program does, so a derived fixture can leave files
    // for the program to find at its start.
    before_start();
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  void TearDown() override {
    main_.reset();
    program_.reset();
  }
  virtual void before_start() {}

  // Folds an answer and a refusal into one value, so that a test can compare either with ==. A
  // command that succeeds without a result gives null, and a refusal gives {"error": code}.
  json::Value call(const std::string& command, json::Value args = json::Value::object()) {
    auto got = main_->invoke(command, std::move(args));
    return got ? *got : json::Value{{"error", got.error()}};
  }
  // The id is the adapter's two numbers and the target: adapterLuid [0,1] with targetId 10 is
  // "0:1:10".
  json::Value resolution(std::string_view id, int width, int height, int refresh) {
    return call("set_windows_customize_resolution",
                {{"id", id}, {"width", width}, {"height", height}, {"refresh", refresh}});
  }
  // The answer to an accepted change. The time in it stays 15000 even in the timer fixture below,
  // where the real wait is 500 ms.
  static json::Value ticket(std::uint64_t id) { return json::Value{{"id", id}, {"revertAfterMs", 15000}}; }
  static json::Value error(std::string_view code) { return json::Value{{"error", code}}; }

  // A failed command is recorded without ending the test, since the output has to be returned.
  std::string host(const std::string& args) {
    auto run = root_.service().run(kBin + "/vexa_host.exe " + args);
    EXPECT_EQ(run.exit_code, 0) << args << ": " << run.output;
    return run.output;
  }
  // Replaces the whole table and also works while the program runs, as the swap test does.
  void set_displays(std::string_view table) {
    const auto file = root_.root() / "displays.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // vexa_host.exe reads it.
    std::ofstream(file) << table;
    host("displays set " + file.string());
  }
  // "\\.\DISPLAY1 0:1:10 current=1920x1080@60 persisted=1920x1080@60 hdr=off" per display.
  std::vector<std::string> shown() {
    // Lines come in the order of the table, not of the display numbers.
    std::vector<std::string> lines;
    std::istringstream in(host("displays show"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string display(std::size_t index) {
    auto lines = shown();
    // A missing display gives a text that no expectation matches, so the test fails with a
    // readable message instead of reading past the end.
    return index < lines.size() ? lines[index] : std::string("<none>");
  }

  // Declared first and so destroyed after the process and the client that use it.
  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(PersonalizeDisplayE2e, AChangeIsAppliedKeptOrRevertedByItsId) {
  // Applying changes `current` and leaves `persisted` at 1920x1080 until the change is kept.
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), ticket(1));
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1280x720@60 persisted=1920x1080@60 hdr=off");
  auto monitors = call("plugin:window|available_monitors");
  ASSERT_TRUE(monitors.is_array()) << monitors.dump();
  EXPECT_EQ(monitors[0]["size"], (json::Value{{"width", 1280}, {"height", 720}})) << monitors.dump();
  // One change waits at a time, even for another display. The refusal uses up no id: the next
  // accepted change is number 2.
  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), error("display_change_pending"));

  EXPECT_EQ(call("keep_windows_customize_display_change", {{"id", 1}}), nullptr);
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1280x720@60 persisted=1280x720@60 hdr=off");
  EXPECT_EQ(resolution("0:1:11", 1280, 720, 60), ticket(2));
  EXPECT_EQ(call("revert_windows_customize_display_change", {{"id", 2}}), nullptr);
  EXPECT_EQ(display(1), "\\\\.\\DISPLAY2 0:1:11 current=1920x1080@60 persisted=1920x1080@60 hdr=off");
  // Change 2 was settled by the revert, so it can no longer be kept.
  EXPECT_EQ(call("keep_windows_customize_display_change", {{"id", 2}}), error("display_change_expired"));

  // 75 Hz is not offered. It lies 15 from both 60 and 90, and the display ends at 90.
  EXPECT_EQ(resolution("0:1:11", 1920, 1080, 75), ticket(3));
  EXPECT_EQ(display(1), "\\\\.\\DISPLAY2 0:1:11 current=1920x1080@90 persisted=1920x1080@60 hdr=off");
  EXPECT_EQ(call("revert_windows_customize_display_change", {{"id", 3}}), nullptr);
  // The refresh rate may be adjusted but the size may not: no mode has 1920x1200. The id "0:1"
  // lacks its target and names no display.
  EXPECT_EQ(resolution("0:1:10", 1920, 1200, 60), error("unsupported_resolution"));
  EXPECT_EQ(resolution("0:1", 1280, 720, 60), error("unknown_display"));
}

TEST_F(PersonalizeDisplayE2e, SwapNeedsTwoDisplaysAndTakesTheLowestNumbers) {
  set_displays(R"([{"name":"\\\\.\\DISPLAY1","targetId":10,"width":1920,"height":1080}])");
  EXPECT_EQ(call("swap_windows_customize_resolutions"), error("two_displays_required"));
  // DISPLAY2 stands first in the table and DISPLAY3 is a third candidate. Both swapped displays
  // offer the other's size. Left-out fields take defaults, such as adapter 0:1 and 60 Hz.
  set_displays(R"([
    {"name":"\\\\.\\DISPLAY2","targetId":20,"width":2560,"height":1440,"modes":[[2560,1440,60],[1920,1080,60]]},
    {"name":"\\\\.\\DISPLAY1","targetId":21,"width":1920,"height":1080,"modes":[[2560,1440,60],[1920,1080,60]]},
    {"name":"\\\\.\\DISPLAY3","targetId":22,"width":1920,"height":1080,"modes":[[2560,1440,60],[1920,1080,60]]}])");
  // One ticket covers both displays: 2 goes to 1920x1080, 1 goes to 2560x1440, and 3 keeps its
  // mode.
  EXPECT_EQ(call("swap_windows_customize_resolutions"), ticket(1));
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"\\\\.\\DISPLAY2 0:1:20 current=1920x1080@60 persisted=2560x1440@60 hdr=off",
                                      "\\\\.\\DISPLAY1 0:1:21 current=2560x1440@60 persisted=1920x1080@60 hdr=off",
                                      "\\\\.\\DISPLAY3 0:1:22 current=1920x1080@60 persisted=1920x1080@60 hdr=off"}));
}

TEST_F(PersonalizeDisplayE2e, RefusedChangesFallBackOrLeaveTheScreenAlone) {
  // With SetDisplayConfig failing, the change still goes through by ChangeDisplaySettingsExW, as
  // the log check below shows. Flags of zero there mean a change that is not saved, which agrees
  // with the old persisted mode.
  host("displays fail set_config 31");
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), ticket(1));
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1280x720@60 persisted=1920x1080@60 hdr=off");
  EXPECT_NE(host("displays log").find("ChangeDisplaySettingsExW \\\\.\\DISPLAY1 1280x720@60 flags=0x0 result=0"),
            std::string::npos);
  EXPECT_EQ(call("revert_windows_customize_display_change", {{"id", 1}}), nullptr);
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1920x1080@60 persisted=1920x1080@60 hdr=off");

  // Now the fallback fails too, so the request is refused and the screen keeps its mode.
  host("displays fail change_settings -1 1");
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), error("display_change_rejected"));
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1920x1080@60 persisted=1920x1080@60 hdr=off");

  // The earlier faults are lifted so that what follows depends on its own fault alone.
  host("displays clear-faults");
  host("displays fail set_hdr 87 1");
  // The injected fault does not reach the caller and HDR ends up on. The answer is null and not a
  // ticket, so there is nothing to confirm.
  EXPECT_EQ(call("set_windows_customize_hdr", {{"id", "0:1:11"}, {"enabled", true}}), nullptr);
  EXPECT_EQ(display(1), "\\\\.\\DISPLAY2 0:1:11 current=1920x1080@60 persisted=1920x1080@60 hdr=on");

  // The caller gets just the code; the failing function and its number go to the log.
  host("displays fail query_config 87");
  EXPECT_EQ(resolution("0:1:10", 1280, 720, 60), error("displays_unreadable"));
  EXPECT_TRUE(root_.wait_for_log(
      "WARN [VEXA::personalize::error] Windows customization failed (displays_unreadable): QueryDisplayConfig failed "
      "with 87"))
      << root_.log();
}

TEST_F(PersonalizeDisplayE2e, AChangeLeftWaitingIsUndoneAtExit) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), ticket(1));
  ASSERT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1280x720@60 persisted=1920x1080@60 hdr=off");
  main_.reset();
  // A second process with this argument makes the running one exit. Both are waited for before the
  // table is read.
  DesktopProcess shutdown(root_.root(), {"--shutdown"});
  EXPECT_EQ(shutdown.wait(), 0);
  EXPECT_TRUE(program_->wait().has_value()) << root_.log();
  // The table outlives the program, so a change not undone by then would still show here.
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1920x1080@60 persisted=1920x1080@60 hdr=off");
}

// The same with the confirmation wait shortened to 500 ms and the retry to 200 ms.
class PersonalizeDisplayTimerE2e : public PersonalizeDisplayE2e {
 protected:
  // Written before the program starts, so the short times hold from its first change.
  void before_start() override {
    std::ofstream(root_.root() / "durations.json")
        << R"({"personalize.display_revert_after": 500, "personalize.display_revert_retry": 200})";
  }
  // The log's times (milliseconds) of the lines holding `text`, once `count` of them are there
  // (30 s at most).
  std::vector<std::int64_t> wait_for_lines(const std::string& text, std::size_t count) {
    // Gives up after the deadline and returns the lines it has, so the caller must check how many
    // came.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (root_.count_in_log(text) < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    std::vector<std::int64_t> times;
    std::istringstream in(root_.log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) == std::string::npos) continue;
      // The time stands after the line's first character as seconds, a dot and three digits. In
      // "[12.345" the dot is at 3: "12" * 1000 + "345" = 12345.
      const auto dot = line.find('.');
      times.push_back(std::stoll(line.substr(1, dot - 1)) * 1000 + std::stoll(line.substr(dot + 1, 3)));
    }
    return times;
  }
};

TEST_F(PersonalizeDisplayTimerE2e, AnUnkeptChangeIsRevertedAndAFailingRevertIsTriedThreeTimes) {
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), ticket(1));
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Two successful calls in a row are the change and its revert, made with no request from the
  // window.
  while (host("displays log").find("SetDisplayConfig flags=0x15a0 result=0\nSetDisplayConfig flags=0x15a0 result=0") ==
             std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1920x1080@60 persisted=1920x1080@60 hdr=off");
  EXPECT_EQ(call("keep_windows_customize_display_change", {{"id", 1}}), error("display_change_expired"));

  // The next change applies; every way back fails.
  host("displays fail set_config 31 '*' 1");
  // With this the fallback fails as well, so no attempt to revert change 2 can succeed.
  host("displays fail change_settings -1");
  ASSERT_EQ(resolution("0:1:10", 1280, 720, 60), ticket(2));
  const auto times = wait_for_lines(
      "ERROR [VEXA::personalize::display_confirm] Could not revert display change 2: "
      "display_change_rejected",
      3);
  ASSERT_EQ(times.size(), 3u) << root_.log();
  // The retry wait is 200 ms; 10 ms less is accepted, as the log's times are whole milliseconds.
  EXPECT_GE(times[1] - times[0], 190);
  EXPECT_GE(times[2] - times[1], 190);
  // After the third failure the unsaved mode is still on the screen, and the persisted one is
  // unchanged.
  EXPECT_EQ(display(0), "\\\\.\\DISPLAY1 0:1:10 current=1280x720@60 persisted=1920x1080@60 hdr=off");
}

}  // namespace
}  // namespace vexa::e2e
