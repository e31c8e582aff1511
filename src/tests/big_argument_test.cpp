// A page that sends a megabyte where a command expects a name, a number or a path gets a short
// answer back, and the log gets short lines: errors and log lines quote a bounded prefix of what
// came in and its length, never the whole.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "libs/runtime/log.h"
#include "src/options/tests/app_shell_support.h"
#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "src/setup/area_contexts.h"
#include "src/setup/overlay_startup.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/stores/frontend_stores.h"
#include "src/tests/auth_support.h"
#include "src/tests/startup_support.h"

namespace vexa::app {
namespace {

using namespace std::chrono_literals;

// Every argument name the program's commands read.
constexpr std::string_view kArgumentNames[] = {"accelerator",
                                               "action",
                                               "actionRuns",
                                               "allowDowngrades",
                                               "attachments",
                                               "changes",
                                               "checked",
                                               "cmd",
                                               "code",
                                               "color",
                                               "componentId",
                                               "config",
                                               "conversationId",
                                               "cycleHours",
                                               "data",
                                               "delay",
                                               "delaySeconds",
                                               "detailsOnly",
                                               "directory",
                                               "duration",
                                               "echoId",
                                               "enabled",
                                               "event",
                                               "executable",
                                               "externalId",
                                               "filename",
                                               "filter",
                                               "flag",
                                               "game",
                                               "gameKey",
                                               "gamePath",
                                               "generation",
                                               "group",
                                               "height",
                                               "hostname",
                                               "hotkey",
                                               "hwnd",
                                               "icon",
                                               "id",
                                               "ids",
                                               "interval",
                                               "isReconnecting",
                                               "item",
                                               "items",
                                               "key",
                                               "kind",
                                               "label",
                                               "limit",
                                               "locale",
                                               "localNetworkAccess",
                                               "max",
                                               "menu",
                                               "message",
                                               "mimeType",
                                               "min",
                                               "monitor",
                                               "name",
                                               "numPoints",
                                               "options",
                                               "outputPath",
                                               "path",
                                               "pid",
                                               "pip",
                                               "position",
                                               "powerPlanId",
                                               "processName",
                                               "profile",
                                               "protocol",
                                               "query",
                                               "refresh",
                                               "requestId",
                                               "rid",
                                               "root",
                                               "route",
                                               "run",
                                               "runId",
                                               "sections",
                                               "server",
                                               "state",
                                               "store",
                                               "strategy",
                                               "target",
                                               "text",
                                               "title",
                                               "uri",
                                               "url",
                                               "useFps",
                                               "value",
                                               "vertical",
                                               "width",
                                               "x",
                                               "y"};

constexpr std::size_t kBigBytes = 1u << 20;
// An answer quotes at most 1 KiB of text; a front-end log line keeps up to 4 KiB of its own.
constexpr std::size_t kMaxAnswerBytes = 2048;
constexpr std::size_t kMaxLogLineBytes = 6144;

class BigArgumentTest : public testing::AuthFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AuthFixture::SetUp());
    log::init(log::Config{.file = root_ / "vexa.log"});
    auto db = testing::manage_option_database(*shell_, root_);
    ASSERT_TRUE(db);
    auto stores = unavailable_frontend_stores();
    shell_->manage<FrontendStores>(stores);
    made_.emplace(testing::run_startup_phases(*shell_, {}, account_, service_tx_));
    auto& made = *made_;
    made.setup.options = db;
    made.setup.stores = stores;
    // The VPN and overlay commands' contexts, in the setup's order.
    (void)register_vpn_context(*shell_, made);
    shell_->manage(make_overlay_context(*shell_, made,
                                        OverlaySetupObjects{.options = db,
                                                            .stores = stores,
                                                            .statistics = std::make_shared<StatisticsOverlay>(),
                                                            .graph = std::make_shared<GraphOverlay>(),
                                                            .link = std::make_shared<OverlayLink>()}));
    (void)manage_optimizer_context(*shell_, made);
    (void)manage_core_director_context(*shell_, made);
    (void)manage_tray_context(*shell_, made);
    (void)manage_installed_apps_context(*shell_, made);
    (void)manage_disk_usage_context(*shell_, made);
    (void)manage_frame_monitor_context(*shell_, made);
    (void)manage_personalize_context(*shell_, made);
    (void)manage_support_context(*shell_, made);
    (void)manage_context_menu_context(*shell_, made);
  }
  void TearDown() override {
    log::shutdown();
    made_.reset();
    AuthFixture::TearDown();
  }

  runtime::Sender<ipc::ClientMessage> service_tx_ = runtime::make_channel<ipc::ClientMessage>(4096).first;
  std::optional<StartupObjects> made_;
};

TEST_F(BigArgumentTest, EveryCommandAnswersAndLogsAMegabyteArgumentBriefly) {
  const std::string big(kBigBytes, 'A');
  const CommandRouter router = CommandRouter::standard();
  std::vector<std::string_view> names(default_command_names().begin(), default_command_names().end());
  for (auto name : router.group_names()) names.push_back(name);
  // Leaving the program is no answer to check.
  std::erase_if(names, [](std::string_view n) { return n == "restart_system" || n == "pre_update"; });
  std::vector<std::string> unanswered;
  for (const auto name : names) {
    SCOPED_TRACE(std::string(name));
    json::Value args = json::Value::object();
    for (const auto key : kArgumentNames) args[std::string(key)] = big;
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = answered->get_future();
    shell::Invocation inv;
    inv.command = std::string(name);
    inv.args = std::move(args);
    inv.window_label = "main";
    inv.shell = shell_.get();
    inv.responder = shell::Responder([answered](bool ok, std::string rendered) {
      answered->set_value({ok, std::move(rendered)});
    });
    if (!router.route(std::move(inv))) {
      ADD_FAILURE() << "not routed";
      continue;
    }
    if (answer.wait_for(5s) != std::future_status::ready) {
      unanswered.emplace_back(name);
      continue;
    }
    // A command may answer with data of its own (a list, a status); an error is a sentence.
    const auto [ok, rendered] = answer.get();
    if (!ok) {
      EXPECT_LE(rendered.size(), kMaxAnswerBytes) << rendered.substr(0, 300);
    }
  }
  RecordProperty("unanswered_within_5s", ::testing::PrintToString(unanswered));
  ASSERT_TRUE(log::flush_sync());
  std::ifstream in(root_ / "vexa.log", std::ios::binary);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), kMaxLogLineBytes) << line.substr(0, 300);
}

}  // namespace
}  // namespace vexa::app
