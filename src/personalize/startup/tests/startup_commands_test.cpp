#include "src/personalize/startup/startup_commands.h"
#include "src/personalize/startup/startup_switching.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/optimizer/windows_customize.h"
#include "libs/platform/file_system.h"
#include "libs/platform/host/accounts.h"
#include "libs/platform/host/token_table.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/channel.h"
#include "src/app/process_flags.h"
#include "src/options/tests/app_shell_support.h"
#include "src/personalize/tests/router_call.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize::startup {
namespace {

using namespace std::chrono_literals;

class StartupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = testing::make_app_shell(root_.path(), "startup-test", 2);
    ASSERT_TRUE(shell_);
    auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(8);
    service_rx_.emplace(std::move(rx));
    shell_->manage(std::make_shared<ServiceRequestSender>(ServiceRequestSender{std::move(tx), requests_}));
    PersonalizeDurations d;
    d.service_wait = 5s;
    shell_->manage(std::make_shared<PersonalizeDurations>(d));
  }
  void TearDown() override {
    service_connected_flag().store(false);
    shell_.reset();
  }

  RouterAnswer call(std::string_view command, json::Value args = json::Value::object()) {
    return call_router(*shell_, command, std::move(args));
  }
  RouterAnswer set_enabled(std::string_view id, bool enabled) {
    json::Value args = json::Value::object();
    args["id"] = std::string(id);
    args["enabled"] = enabled;
    return call("set_startup_item_enabled", std::move(args));
  }
  platform::Platform& platform() { return services(*shell_).platform; }
  void set(Hive hive, std::string_view key, std::string_view name, const platform::RegistryValue& value) {
    auto created = platform().registry->create_key(hive_key(hive), key, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(platform().registry->set_value(created->key, name, value).has_value());
  }
  std::optional<std::vector<std::uint8_t>> approval(StartupSource source, std::string_view name) {
    auto key = platform().registry->open_key(hive_key(source_hive(source)), approval_key_path(source),
                                             platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto value = platform().registry->query_value(*key, name);
    if (!value) return std::nullopt;
    return value->bytes;
  }
  // Answers the next request as the service does (or with a refusal), from the runtime.
  void serve_one(bool refuse = false) {
    (void)services(*shell_).runtime->spawn([](runtime::Receiver<ipc::ClientMessage> rx, platform::Platform p,
                                              std::shared_ptr<pipe_handler::ServiceRequests> requests,
                                              bool refuse) -> asio::awaitable<void> {
      auto msg = co_await rx.recv();
      if (!msg) co_return;
      auto& request = std::get<ipc::optimizer::WindowsCustomizeAdmin>(std::get<ipc::client::Optimizer>(*msg).request);
      ipc::AdminOperationResult result(ipc::admin_result::Ok{});
      if (refuse) {
        result =
            ipc::AdminOperationResult(ipc::admin_result::Err{{.technical_details = "administrator rights required"}});
      } else {
        optimizer::CustomizeTools tools{p.registry.get(), p.files.get(), p.known_folders.get()};
        if (auto done = optimizer::apply_windows_customize_admin_op(tools, "S-1-5-21-1", request.op); !done)
          result = ipc::AdminOperationResult(ipc::admin_result::Err{{.technical_details = done.error()}});
      }
      requests->complete_admin_request(request.request_id, std::move(result));
    }(*service_rx_, platform(), requests_, refuse));
  }

  TempFolder root_{"vexa-startup-cmd"};
  std::unique_ptr<shell::Shell> shell_;
  std::optional<runtime::Receiver<ipc::ClientMessage>> service_rx_;
  std::shared_ptr<pipe_handler::ServiceRequests> requests_ = std::make_shared<pipe_handler::ServiceRequests>();
};

std::uint64_t filetime_of(const std::vector<std::uint8_t>& b) {
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t |= std::uint64_t{b[4 + i]} << (8 * i);
  return t;
}

TEST(StartupApprovalBytes, CarryTheStateAndTheMomentOfDisabling) {
  EXPECT_EQ(approval_bytes(true, 123), (std::array<std::uint8_t, 12>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(approval_bytes(false, 0x0202030405060708ull),
            (std::array<std::uint8_t, 12>{3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 2}));
  const auto before_1970 = approval_bytes(false, 5);
  EXPECT_EQ(filetime_of(std::vector<std::uint8_t>(before_1970.begin(), before_1970.end())), 116444736000000000ull);
}

TEST_F(StartupCommands, ListingAnswersTheStatusWithTheServiceState) {
  set(Hive::CurrentUser, kUserRunKey, "Foo", platform::RegistryValue::string("C:\\foo.exe"));
  service_connected_flag().store(true);
  auto answer = call("list_startup_items");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto v = json::Value::parse(answer.json);
  EXPECT_EQ(v["serviceConnected"], true);
  ASSERT_EQ(v["items"].size(), 1u);
  EXPECT_EQ(v["items"][0]["id"], "user-run:Foo");
  EXPECT_TRUE(v["items"][0]["publisher"].is_null());
  service_connected_flag().store(false);
  EXPECT_EQ(json::Value::parse(call("list_startup_items").json)["serviceConnected"], false);
}

// Machine items are switched by the service only for an administrator: the listing says whether
// this user is one, so the page can show them as not switchable.
TEST_F(StartupCommands, ListingSaysWhetherMachineItemsCanBeSwitched) {
  namespace attr = platform::group_attr;
  constexpr std::uint32_t kOn = attr::kMandatory | attr::kEnabledByDefault | attr::kEnabled;
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> administrators;  // the group's attributes; none: not a member
    bool want;
  };
  const Case kCases[] = {
      {"enabled_member", kOn | attr::kOwner, true},
      {"deny_only_member", attr::kUseForDenyOnly, false},
      {"not_a_member", std::nullopt, false},
  };
  const platform::host::TokenTable tokens(root_.path());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::host::TokenRecord record;
    record.groups = std::vector<platform::TokenGroup>{{std::string(platform::host::kUsersSid), kOn}};
    if (c.administrators)
      record.groups->push_back({std::string(platform::host::kAdministratorsSid), *c.administrators});
    tokens.set_uid(::getuid(), record);
    auto answer = call("list_startup_items");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(json::Value::parse(answer.json)["canWriteMachineItems"], c.want);
  }
}

TEST_F(StartupCommands, UserItemsAreSwitchedThroughTheirApprovalValue) {
  set(Hive::CurrentUser, kUserRunKey, "Foo", platform::RegistryValue::string("C:\\foo.exe"));
  const auto before = platform::system_time_as_filetime();
  auto off = set_enabled("user-run:Foo", false);
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(off.json, "null");
  auto bytes = approval(StartupSource::UserRun, "Foo");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 12u);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 4)), (std::vector<std::uint8_t>{3, 0, 0, 0}));
  EXPECT_GE(filetime_of(*bytes), before);
  EXPECT_LE(filetime_of(*bytes), platform::system_time_as_filetime());

  ASSERT_TRUE(set_enabled("user-run:Foo", true).ok);
  EXPECT_EQ(approval(StartupSource::UserRun, "Foo"), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto folder = platform().known_folders->get_unverified(platform::KnownFolder::Startup);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(platform().files->create_directories(*folder).has_value());
  ASSERT_TRUE(platform().files->write_file(folder->join("App.lnk"), std::vector<std::uint8_t>{1}).has_value());
  ASSERT_TRUE(set_enabled("user-folder:App.lnk", false).ok);
  EXPECT_EQ(approval(StartupSource::UserFolder, "App.lnk")->at(0), 3);
}

TEST_F(StartupCommands, UnknownIdsAndVanishedItemsWriteNothing) {
  set(Hive::CurrentUser, kUserRunKey, "Number", platform::RegistryValue::dword(1));
  auto folder = platform().known_folders->get_unverified(platform::KnownFolder::Startup);
  ASSERT_TRUE(platform().files->create_directories(folder->join("Sub")).has_value());
  ASSERT_TRUE(platform().files->write_file(folder->join("desktop.ini"), std::vector<std::uint8_t>{1}).has_value());
  for (std::string_view id : {"user-run:", "User-run:Foo", "user-run:Missing", "user-run:Number",
                              "user-folder:Desktop.ini", "user-folder:Sub", "user-folder:..\\x.lnk",
                              "user-folder:gone.lnk", "packaged:Fam", "packaged:Nobody!Task", "other:Foo"}) {
    SCOPED_TRACE(id);
    auto answer = set_enabled(id, false);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("unknown_startup_item")");
  }
  EXPECT_FALSE(
      platform().registry->open_key(hive_key(Hive::CurrentUser), kStartupApprovedKey, platform::reg::kKeyRead));
}

TEST_F(StartupCommands, BadArgumentsAreRefusedByTheShell) {
  json::Value args = json::Value::object();
  args["id"] = "user-run:Foo";
  auto answer = call("set_startup_item_enabled", args);
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.json.find("enabled"), std::string::npos) << answer.json;
}

TEST_F(StartupCommands, MachineItemsNeedTheServiceAndAnExistingEntry) {
  auto unavailable = set_enabled("machine-run:Missing", true);
  EXPECT_EQ(unavailable.json, R"("service_unavailable")");
  set(Hive::LocalMachine, kMachineRunKey, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  EXPECT_EQ(set_enabled("machine-run:Tool", false).json, R"("service_unavailable")");
  EXPECT_FALSE(service_rx_->try_recv().has_value());

  service_connected_flag().store(true);
  EXPECT_EQ(set_enabled("machine-run:Missing", false).json, R"("unknown_startup_item")");
  EXPECT_FALSE(service_rx_->try_recv().has_value());
}

TEST_F(StartupCommands, MachineItemsAreWrittenByTheServiceAndReadBack) {
  service_connected_flag().store(true);
  set(Hive::LocalMachine, kMachineRun32Key, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  serve_one();
  auto answer = set_enabled("machine-run32:Tool", false);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(approval(StartupSource::MachineRun32, "Tool")->at(0), 3);

  serve_one(/*refuse=*/true);
  EXPECT_EQ(set_enabled("machine-run32:Tool", true).json, R"("service_failed")");
  EXPECT_EQ(approval(StartupSource::MachineRun32, "Tool")->at(0), 3);
}

TEST_F(StartupCommands, AMachineValueThatDoesNotFollowIsAPolicy) {
  service_connected_flag().store(true);
  set(Hive::LocalMachine, kMachineRunKey, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  // A service that answers success but whose write a policy undid: the value stays disabled.
  set(Hive::LocalMachine, approval_key_path(StartupSource::MachineRun), "Tool",
      platform::RegistryValue::binary(std::vector<std::uint8_t>{3}));
  (void)services(*shell_).runtime->spawn(
      [](runtime::Receiver<ipc::ClientMessage> rx,
         std::shared_ptr<pipe_handler::ServiceRequests> requests) -> asio::awaitable<void> {
        auto msg = co_await rx.recv();
        if (!msg) co_return;
        auto& request = std::get<ipc::optimizer::WindowsCustomizeAdmin>(std::get<ipc::client::Optimizer>(*msg).request);
        EXPECT_EQ(request.op, ipc::WindowsCustomizeAdminOp(ipc::admin_op::MachineStartupItem{
                                  ipc::MachineStartupSource::MachineRun, "Tool", true}));
        requests->complete_admin_request(request.request_id, ipc::AdminOperationResult(ipc::admin_result::Ok{}));
      }(*service_rx_, requests_));
  EXPECT_EQ(set_enabled("machine-run:Tool", true).json, R"("policy_still_applies")");
}

}  // namespace
}  // namespace vexa::app::personalize::startup
