/*
 * Drives the Windows customization commands through their router, against a host platform rooted
 * in a temporary folder. Each test sends a command with JSON arguments and checks the answer text,
 * then the traces it left: registry values, the shell log, or a message on the service channel.
 * The fixture holds the receiving end of that channel, so a test can play the service or stay
 * silent. Whether a service counts as connected is a process-wide flag, which tests raise
 * themselves and TearDown lowers again.
 */
#include "src/personalize/windows_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "common/ipc/client_message.h"
#include "libs/platform/host/host_shell_settings.h"
#include "libs/platform/processes.h"
#include "libs/runtime/channel.h"
#include "src/app/process_flags.h"
#include "src/options/tests/app_shell_support.h"
#include "src/personalize/customize_error.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/notifications.h"
#include "src/personalize/pip/pip_tracking.h"
#include "src/personalize/tests/router_call.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize {
namespace {

using namespace std::chrono_literals;
using platform::host::ShellLogEntry;
constexpr std::string_view kAdvancedKeyForTest = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

using Answer = RouterAnswer;

// Owns a shell with the states the commands look up: the service sender, the durations and the
// restart schedule. The request table is shared with the sender, so a test can complete a request
// that a command is waiting for.
class WindowsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = testing::make_app_shell(root_.path(), "personalize-test", 2);
    ASSERT_TRUE(shell_);
    // The sending half goes to the shell and the receiving half stays here, which lets a test see
    // whether a command sent anything.
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(8);
    service_rx_.emplace(std::move(rx));
    shell_->manage(std::make_shared<ServiceRequestSender>(ServiceRequestSender{std::move(tx), requests_}));
    PersonalizeDurations d;
    // With no delay and no settling time, a test that restarts Explorer does not wait for real
    // pauses. The service wait stays above zero because one test has to run into it.
    d.explorer_restart_delay = 0ms;
    d.explorer_settle = 0ms;
    d.service_wait = 200ms;
    shell_->manage(std::make_shared<PersonalizeDurations>(d));
    shell_->manage(std::make_shared<ExplorerRestartSchedule>());
  }
  void TearDown() override {
    // The flag outlives the fixture, so leaving it raised would make the next test believe a
    // service is connected.
    service_connected_flag().store(false);
    shell_.reset();
  }

  Answer call(std::string_view command, json::Value args = json::Value::object()) {
    return call_router(*shell_, command, std::move(args));
  }
  platform::Platform& platform() { return services(*shell_).platform; }
  // Gives an empty optional when no number can be read, so comparing with 2u also checks that the
  // value exists.
  std::optional<std::uint32_t> hkcu_dword(std::string_view key, std::string_view name) {
    return read_registry_value_logged(*platform().registry, Hive::CurrentUser, key, name);
  }
  std::vector<ShellLogEntry> shell_log() { return platform::host::read_shell_log(root_.path()); }

  TempFolder root_{"vexa-personalize-cmd"};
  std::unique_ptr<shell::Shell> shell_;
  std::optional<runtime::Receiver<ipc::ClientMessage>> service_rx_;
  std::shared_ptr<pipe_handler::ServiceRequests> requests_ = std::make_shared<pipe_handler::ServiceRequests>();
};

// The broadcasts expected after a successful write, in log order. The log is compared whole, so an
// extra, repeated or reordered entry fails too.
const std::vector<ShellLogEntry> kFourAreas = {{"setting_change", "Policy", ""},
                                               {"setting_change", "Shell", ""},
                                               {"setting_change", "TraySettings", ""},
                                               {"setting_change", "Windows", ""}};

TEST_F(WindowsCommandsTest, StatusHasEveryGroupInOrder) {
  auto status = call("get_windows_customize_status");
  ASSERT_TRUE(status.ok) << status.json;
  auto v = json::Value::parse(status.json);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a list, so the order in the answer is part of the contract and not
  // just the set of names.
  EXPECT_EQ(keys, (std::vector<std::string>{"windowsBuild", "installedPackages", "start", "taskbar", "explorer", "look",
                                            "desktop", "display", "multitasking", "lockScreen", "suggestions",
                                            "privacy", "system", "power"}));
  EXPECT_EQ(v["taskbar"]["searchMode"], 2);
  EXPECT_EQ(v["taskbar"]["location"], 3);
}

// Opening the personalise page starts picture-in-picture tracking: the status call stores the
// application handle, registers the clean-up guard and starts the two threads, all once.
TEST_F(WindowsCommandsTest, StatusStartsPictureInPictureTrackingOnce) {
  // The services are put into the shell before the first status call, because that call is what
  // starts tracking. A process name that is never found and 5 ms intervals keep the threads
  // independent of real windows and quick to end.
  auto pip = std::make_shared<PipServices>();
  pip->windows = platform().top_level_windows;
  pip->process_name = [](std::uint32_t) { return std::optional<std::string>(); };
  pip->durations = PipDurations{5ms, 5ms};
  shell_->manage(pip);

  ASSERT_TRUE(call("get_windows_customize_status").ok);
  EXPECT_EQ(pip->app.load(), shell_.get());
  EXPECT_NE(shell_->try_state<PipCleanupGuard>(), nullptr);
  ASSERT_TRUE(pip->tracking_thread.joinable());
  ASSERT_TRUE(pip->watch_thread.joinable());
  // The thread id and the guard's address are kept to compare after the second call: a restarted
  // thread or a replaced guard would show up as a different value.
  const auto tracking = pip->tracking_thread.get_id();
  const PipCleanupGuard* guard = shell_->try_state<PipCleanupGuard>().get();

  ASSERT_TRUE(call("get_windows_customize_status").ok);
  EXPECT_EQ(pip->tracking_thread.get_id(), tracking) << "started once";
  EXPECT_EQ(shell_->try_state<PipCleanupGuard>().get(), guard) << "registered once";

  // The shell's end resets tracking and leaves nothing to emit through; the threads end with
  // the services.
  shell_.reset();
  // The local shared pointer keeps the services alive after the shell has gone, so their state can
  // still be inspected here.
  EXPECT_EQ(pip->app.load(), nullptr);
  EXPECT_FALSE(pip->state->data.lock()->baseline_taken);
}

TEST_F(WindowsCommandsTest, SectionsAnswerEachRequestedGroupOnceInFixedOrder) {
  // "power" is asked for first and twice, yet the answer has two members with "start" leading:
  // duplicates collapse and the request's order does not matter.
  auto answer = call("get_windows_customize_sections", {{"sections", {"power", "start", "power"}}});
  ASSERT_TRUE(answer.ok) << answer.json;
  auto v = json::Value::parse(answer.json);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.begin().key(), "start");
  EXPECT_EQ(std::next(v.begin()).key(), "power");
  // An empty list is a valid request and gives an empty object, while an unknown name or a missing
  // argument is refused.
  EXPECT_EQ(call("get_windows_customize_sections", {{"sections", json::Value::array()}}).json, "{}");
  EXPECT_FALSE(call("get_windows_customize_sections", {{"sections", {"colors"}}}).ok);
  EXPECT_FALSE(call("get_windows_customize_sections").ok);
}

TEST_F(WindowsCommandsTest, UserSettingIsWrittenThenBroadcast) {
  auto answer = call("set_windows_customize_bool", {{"key", "explorer.hiddenFiles"}, {"enabled", false}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The answer tells whether Explorer has to restart, not the value that was set, so false here
  // does not echo the argument.
  EXPECT_EQ(answer.json, "false");
  // Hidden files off is stored as 2, not as 0.
  EXPECT_EQ(hkcu_dword(kAdvancedKeyForTest, "Hidden"), 2u);
  auto want = kFourAreas;
  // This setting needs one more notification than the common four, and it comes after them.
  want.push_back({"assoc_changed", "", ""});
  EXPECT_EQ(shell_log(), want);
}

TEST_F(WindowsCommandsTest, FailuresAnswerTheirCodeAndNotifyNothing) {
  ASSERT_TRUE(platform().registry->create_key(hive_key(Hive::CurrentUser), kAdvancedKeyForTest, 0xF003F).has_value());
  {
    auto key = platform().registry->create_key(hive_key(Hive::CurrentUser), kAdvancedKeyForTest, 0xF003F);
    // A taskbar location of 1 is what makes the auto-hide request below fail; the default location
    // is 3.
    ASSERT_TRUE(
        platform().registry->set_value(key->key, "TaskbarLocation", platform::RegistryValue::dword(1)).has_value());
  }
  auto answer = call("set_windows_customize_bool", {{"key", "taskbar.autoHide"}, {"enabled", true}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("taskbar_auto_hide_needs_bottom")");
  // The write failed, so the notification step was never reached.
  EXPECT_TRUE(shell_log().empty());
  // The number 1 is not accepted as a boolean, so this call is refused while its arguments are
  // decoded.
  EXPECT_FALSE(call("set_windows_customize_bool", {{"key", "taskbar.chat"}, {"enabled", 1}}).ok);
}

TEST_F(WindowsCommandsTest, EmptyBatchAppliesNothingAndBroadcastsNothing) {
  auto answer = call("apply_windows_customize_changes", {{"changes", json::Value::array()}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"applied":0,"failed":[],"explorerRestarted":false})");
  EXPECT_TRUE(shell_log().empty());
  // Null is not an empty list. The two calls after it show that the kind is matched by exact case
  // and that a choice value must be a whole number.
  EXPECT_FALSE(call("apply_windows_customize_changes", {{"changes", nullptr}}).ok);
  EXPECT_FALSE(call("apply_windows_customize_changes",
                    {{"changes", {{{"kind", "Bool"}, {"key", "taskbar.chat"}, {"enabled", true}}}}})
                   .ok);
  EXPECT_FALSE(call("apply_windows_customize_changes",
                    {{"changes", {{{"kind", "choice"}, {"key", "taskbar.searchMode"}, {"value", 2.5}}}}})
                   .ok);
}

TEST_F(WindowsCommandsTest, BatchRecordsFailuresAndBroadcastsEachAreaOnce) {
  // Two changes work and two fail, mixed together, to show that a failure does not stop those
  // after it. The last one fails because no powerPlanId is sent along.
  json::Value changes = {{{"kind", "bool"}, {"key", "taskbar.chat"}, {"enabled", false}},
                         {{"kind", "bool"}, {"key", "nope"}, {"enabled", true}},
                         {{"kind", "choice"}, {"key", "taskbar.searchMode"}, {"value", 1}},
                         {{"kind", "choice"}, {"key", "power.sleepBattery"}, {"value", 60}}};
  auto answer = call("apply_windows_customize_changes", {{"changes", changes}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"({"applied":2,"failed":[{"key":"nope","error":"unknown_setting"},{"key":"power.sleepBattery","error":"power_plan_changed"}],"explorerRestarted":false})");
  // Two settings were written, but the four areas appear once: the batch gathers its notifications
  // and sends them together at the end.
  EXPECT_EQ(shell_log(), kFourAreas);
}

TEST_F(WindowsCommandsTest, PolicySettingGoesThroughTheService) {
  // No service: nothing is sent.
  auto unavailable =
      call("set_windows_customize_bool", {{"key", "suggestions.webSearchSuggestions"}, {"enabled", false}});
  EXPECT_EQ(unavailable.json, R"("service_unavailable")");
  // Checks that the refusal came before sending, so no request is left in the channel for a
  // service that connects later.
  EXPECT_FALSE(service_rx_->try_recv().has_value());

  service_connected_flag().store(true);
  // The service answers and writes the policy, as the real one does.
  auto service = services(*shell_).runtime->spawn(
      [](runtime::Receiver<ipc::ClientMessage> rx, platform::Platform p,
         std::shared_ptr<pipe_handler::ServiceRequests> requests) -> asio::awaitable<void> {
        // Everything this coroutine uses arrives as a parameter, which lives in the coroutine's
        // frame. Captures would live in the temporary lambda object and be gone by the time the
        // coroutine resumes.
        auto msg = co_await rx.recv();
        if (!msg) co_return;
        const auto& request =
            std::get<ipc::optimizer::WindowsCustomizeAdmin>(std::get<ipc::client::Optimizer>(*msg).request);
        EXPECT_EQ(request.op, ipc::WindowsCustomizeAdminOp(ipc::admin_op::WebSearchSuggestions{false}));
        // The policy value is written before the request is completed, so it is already in place
        // when the waiting command resumes.
        auto key = p.registry->create_key(hive_key(Hive::LocalMachine),
                                          "SOFTWARE\\Policies\\Microsoft\\Windows\\Explorer", 0xF003F);
        (void)p.registry->set_value(key->key, "DisableSearchBoxSuggestions", platform::RegistryValue::dword(1));
        // The request id ties this answer to the command waiting in the shared request table.
        requests->complete_admin_request(request.request_id, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
      }(*service_rx_, platform(), requests_));
  auto answer = call("set_windows_customize_bool", {{"key", "suggestions.webSearchSuggestions"}, {"enabled", false}});
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "false");
}

TEST_F(WindowsCommandsTest, AServiceThatNeverAnswersTimesOut) {
  service_connected_flag().store(true);
  // Nobody reads the channel, so the command gives up after the fixture's 200 ms.
  auto answer = call("set_windows_customize_bool", {{"key", "system.blockAutoRestart"}, {"enabled", true}});
  EXPECT_EQ(answer.json, R"("service_timeout")");
  // The request did go out, which sets a timeout apart from the unavailable service above.
  EXPECT_TRUE(service_rx_->try_recv().has_value());
}

TEST_F(WindowsCommandsTest, HidingTheOnlyAllowedHomeSendsNothing) {
  service_connected_flag().store(true);
  {
    auto key = platform().registry->create_key(
        hive_key(Hive::CurrentUser), "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", 0xF003F);
    // With a "showonly:" list that names just Home, hiding Home would leave no page to show.
    ASSERT_TRUE(
        platform()
            .registry->set_value(key->key, "SettingsPageVisibility", platform::RegistryValue::string("showonly:Home"))
            .has_value());
  }
  auto answer = call("set_windows_customize_bool", {{"key", "suggestions.settingsHome"}, {"enabled", false}});
  EXPECT_EQ(answer.json, R"("settings_home_only_page")");
  // The flag is raised, so the empty channel shows that the refusal comes from the visibility
  // check and not from a missing service.
  EXPECT_FALSE(service_rx_->try_recv().has_value());
}

TEST_F(WindowsCommandsTest, SettingsPagesOpenOnlyFromTheAllowList) {
  EXPECT_EQ(call("open_windows_customize_settings", {{"uri", "ms-settings:taskbar"}}).json, "null");
  // The list is matched by exact case, so a capital T is enough to be refused.
  EXPECT_EQ(call("open_windows_customize_settings", {{"uri", "ms-settings:Taskbar"}}).json,
            R"("unknown_settings_page")");
  EXPECT_EQ(call("open_windows_customize_settings", {{"uri", "ms-settings:recovery"}}).json,
            R"("unknown_settings_page")");
  // One entry for three calls: the refused pages never reached the shell.
  EXPECT_EQ(shell_log(), (std::vector<ShellLogEntry>{{"open", "ms-settings:taskbar", "open"}}));
}

TEST_F(WindowsCommandsTest, TheServicesRestartForAnotherSessionDoesNothing) {
  auto own = platform().processes->session_id(platform().processes->current_process_id());
  ASSERT_TRUE(own.has_value());
  std::promise<void> joined;
  // The context and the promise go in by reference, so the test must not leave before the
  // coroutine is done; the wait on the future below sees to that.
  auto waiter = services(*shell_).runtime->spawn(
      [](const PersonalizeContext& c, std::uint32_t session, std::promise<void>& p) -> asio::awaitable<void> {
        co_await restart_explorer_for_service(c, session);
        p.set_value();
      }(*manage_test_context(*shell_), *own + 1, joined));
  // The long limit only stops a hang. The future becomes ready once the restart call has returned,
  // so the file check cannot run too early.
  ASSERT_EQ(joined.get_future().wait_for(20s), std::future_status::ready);
  // The missing log file is the evidence that no restart was carried out for the other session.
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "shell" / "explorer.log"));
}

TEST_F(WindowsCommandsTest, NamesOutsideTheGroupAreNotItsOwn) {
  shell::Invocation other;
  other.command = "Get_windows_customize_status";
  // The capital G makes the name unknown. False tells the caller that this group did not take the
  // command.
  EXPECT_FALSE(customize_command_router(std::move(other)));
}

}  // namespace
}  // namespace vexa::app::personalize
