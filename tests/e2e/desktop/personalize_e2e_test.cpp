// The personalise page's settings end to end: the real VEXA.exe as window `main`, the real
// vexa_service.exe it connects to, and the host's explorer.exe and taskkill.exe stand-ins on one
// installed root. Per-user settings are written and read back, machine-wide ones go through the
// service, and the shell log shows what Windows was told.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "libs/platform/host/host_shell_settings.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using platform::host::ShellLogEntry;

// Drives the personalise commands through a bridge client and checks each effect from outside the
// program: in the command's answer, in the registry through reg.exe, or in the shell log.
// Googletest builds a new fixture for each test, so every test installs its own root and starts
// its own program, and no setting carries over.
class PersonalizeE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside install() would only return from install(); the macro makes SetUp
    // return too, so no program is started on a half-installed root.
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-personalize-e2e"));
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  void TearDown() override {
    main_.reset();
    program_.reset();
    // The Explorer stand-ins started during the test end with it.
    root_.end_explorers();
  }

  json::Value call(const std::string& command, json::Value args = json::Value::object()) {
    auto got = main_->invoke(command, std::move(args));
    // A refusal is folded into an object, so one comparison covers both outcomes: the error
    // "service_unavailable" comes back as {"error": "service_unavailable"}.
    return got ? *got : json::Value{{"error", got.error()}};
  }
  std::vector<pid_t> explorer_pids() const { return root_.explorer_pids(); }
  // The Explorer stand-ins started so far, once `count` of them recorded their start (30 s at most):
  // the program does not wait for the one it starts.
  std::vector<pid_t> wait_for_explorers(std::size_t count) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (explorer_pids().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    // After the deadline this returns however many there are, so callers check the size
    // themselves.
    return explorer_pids();
  }
  std::vector<ShellLogEntry> shell_log() const { return platform::host::read_shell_log(root_.root()); }
  std::string reg_query(const std::string& key, const std::string& value) {
    // The value name is not quoted, so it must not contain spaces. The exit code is dropped; a
    // missing value shows up as text that is not found.
    return root_.service().run(kBin + "/reg.exe query \"" + key + "\" /v " + value).output;
  }

  // Members are destroyed in reverse order, so the root outlives the program and the client that
  // use it.
  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

// Compared as a vector, so the order of the entries counts as well as their content.
const std::vector<ShellLogEntry> kFourAreas = {{"setting_change", "Policy", ""},
                                               {"setting_change", "Shell", ""},
                                               {"setting_change", "TraySettings", ""},
                                               {"setting_change", "Windows", ""}};

TEST_F(PersonalizeE2e, StatusOfAFreshRootAndItsSections) {
  auto status = call("get_windows_customize_status");
  ASSERT_TRUE(status.is_object()) << status.dump();
  std::vector<std::string> keys;
  for (auto it = status.begin(); it != status.end(); ++it) keys.push_back(it.key());
  // The keys are compared in the order the object yields them, so moving a section fails here just
  // as dropping one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"windowsBuild", "installedPackages", "start", "taskbar", "explorer", "look",
                                            "desktop", "display", "multitasking", "lockScreen", "suggestions",
                                            "privacy", "system", "power"}));
  EXPECT_EQ(status["windowsBuild"], 22631);
  EXPECT_EQ(status["taskbar"]["searchMode"], 2);
  EXPECT_EQ(status["taskbar"]["location"], 3);
  EXPECT_EQ(status["display"]["monitors"].size(), 1u) << status["display"].dump();
  EXPECT_EQ(status["display"]["monitorsError"], nullptr);
  EXPECT_EQ(status["power"]["planReadable"], true);

  // "power" is asked for twice and before "start", yet the answer has two sections in the status's
  // own order: start, then power.
  auto sections = call("get_windows_customize_sections", {{"sections", {"power", "start", "power"}}});
  ASSERT_EQ(sections.size(), 2u) << sections.dump();
  EXPECT_EQ(sections.begin().key(), "start");
  EXPECT_EQ(std::next(sections.begin()).key(), "power");
  auto refused = main_->invoke("get_windows_customize_sections", {{"sections", {"colors"}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().dump().find("sections"), std::string::npos) << refused.error().dump();
}

TEST_F(PersonalizeE2e, UserSettingIsWrittenReadBackAndAnnounced) {
  EXPECT_EQ(call("set_windows_customize_bool", {{"key", "explorer.hiddenFiles"}, {"enabled", false}}), false);
  // Off is stored as 2 here, not as 0.
  EXPECT_NE(reg_query("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", "Hidden").find("0x2"),
            std::string::npos);
  auto want = kFourAreas;
  // This Explorer setting adds a fifth entry after the four areas; the exact comparison also
  // catches an announcement sent twice.
  want.push_back({"assoc_changed", "", ""});
  EXPECT_EQ(shell_log(), want);
  EXPECT_EQ(call("get_windows_customize_sections", {{"sections", {"explorer"}}})["explorer"]["hiddenFiles"], false);

  // Moves the taskbar away from the fresh root's location 3 by writing the registry directly,
  // which sets up the refusal below.
  ASSERT_EQ(root_.service()
                .run(kBin + "/reg.exe add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\" "
                            "/v TaskbarLocation /t REG_DWORD /d 1 /f")
                .exit_code,
            0);
  EXPECT_EQ(call("set_windows_customize_bool", {{"key", "taskbar.autoHide"}, {"enabled", true}}),
            json::Value({{"error", "taskbar_auto_hide_needs_bottom"}}));
}

TEST_F(PersonalizeE2e, BatchesRestartExplorerOnceAtMost) {
  // An empty batch is no error: it applies nothing, restarts nothing and announces nothing.
  EXPECT_EQ(call("apply_windows_customize_changes", {{"changes", json::Value::array()}}),
            json::Value::parse(R"({"applied":0,"failed":[],"explorerRestarted":false})"));
  EXPECT_TRUE(shell_log().empty());

  EXPECT_EQ(call("restart_windows_explorer"), nullptr);  // none ran: one is started
  // Waiting for the first start to be recorded fixes the count at one, so the second pid below
  // comes from the batch.
  ASSERT_EQ(wait_for_explorers(1).size(), 1u) << root_.log();
  json::Value changes = {{{"kind", "bool"}, {"key", "desktop.thisPc"}, {"enabled", true}},
                         {{"kind", "bool"}, {"key", "desktop.recycleBin"}, {"enabled", false}}};
  // Both changes are applied with a single restart reported for the whole batch.
  EXPECT_EQ(call("apply_windows_customize_changes", {{"changes", changes}}),
            json::Value::parse(R"({"applied":2,"failed":[],"explorerRestarted":true})"));
  const auto pids = wait_for_explorers(2);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_NE(pids[0], pids[1]);
}

TEST_F(PersonalizeE2e, MachineWideSettingGoesThroughTheService) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  json::Value answer;
  for (;;) {
    answer = call("set_windows_customize_bool", {{"key", "suggestions.webSearchSuggestions"}, {"enabled", false}});
    // Only "service_unavailable" is retried, while the program has yet to reach its service. Any
    // other answer, another error included, leaves the loop and is judged below.
    if (answer != json::Value({{"error", "service_unavailable"}})) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << root_.log();
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(answer, false) << root_.log();
  // The policy is worded the other way round: turning suggestions off writes 1 to the Disable
  // value, and the read-back below must turn it into false again.
  EXPECT_NE(
      reg_query("HKCU\\Software\\Policies\\Microsoft\\Windows\\Explorer", "DisableSearchBoxSuggestions").find("0x1"),
      std::string::npos);
  EXPECT_EQ(
      call("get_windows_customize_sections", {{"sections", {"suggestions"}}})["suggestions"]["webSearchSuggestions"],
      false);
}

TEST_F(PersonalizeE2e, SettingsPagesOpenFromTheAllowList) {
  EXPECT_EQ(call("open_windows_customize_settings", {{"uri", "ms-settings:taskbar"}}), nullptr);
  // One capital letter is enough for a refusal: the match is case-sensitive.
  EXPECT_EQ(call("open_windows_customize_settings", {{"uri", "ms-settings:Taskbar"}}),
            json::Value({{"error", "unknown_settings_page"}}));
  // Only the accepted page reached the shell; the refused one left no entry.
  EXPECT_EQ(shell_log(), (std::vector<ShellLogEntry>{{"open", "ms-settings:taskbar", "open"}}));
}

}  // namespace
}  // namespace vexa::e2e
