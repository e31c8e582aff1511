// The personalise page's startup items end to end: the real VEXA.exe as window `main`, the real
// vexa_service.exe it connects to, on one installed root holding Run values, Startup-folder files,
// executables with version resources and a package with startup tasks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "libs/platform/file_system.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_time.h"
#include "src/installed_apps/tests/shell_link_writer.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/support/icon_files.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;
using platform::PredefinedKey;
using platform::WinPath;

constexpr std::string_view kUserRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kMachineRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kApproved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved";
constexpr std::string_view kTaskState =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\SystemAppData\\"
    "Contoso.Chat_abc\\";

constexpr std::string_view kManifest = R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap5="http://schemas.microsoft.com/appx/manifest/uap/windows10/5">
  <Applications><Application Id="App" Executable="Chat.exe"><Extensions>
    <uap5:Extension Category="windows.startupTask">
      <uap5:StartupTask TaskId="ChatStartup" Enabled="false" DisplayName="Chat"/>
      <uap5:StartupTask TaskId="Locked" Enabled="true" DisplayName="Locked chat"/>
    </uap5:Extension>
  </Extensions></Application></Applications>
</Package>)";

class StartupItemsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-startup-e2e"));
    std::filesystem::create_directories(root_.root() / "drives" / "D");
    host_ = platform::host::make_platform(root_.root());
  }
  void TearDown() override {
    main_.reset();
    program_.reset();
  }
  void start(std::string_view token = {}) {
    if (!token.empty()) {
      ASSERT_EQ(root_.service()
                    .run(kBin + "/vexa_host.exe token " + std::to_string(::getuid()) + " " + std::string(token))
                    .exit_code,
                0);
    }
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  json::Value call(const std::string& command, json::Value args = json::Value::object()) {
    auto got = main_->invoke(command, std::move(args));
    return got ? *got : json::Value{{"error", got.error()}};
  }
  json::Value set_enabled(std::string_view id, bool enabled) {
    return call("set_startup_item_enabled", {{"id", std::string(id)}, {"enabled", enabled}});
  }
  // The listing once the program is connected to the service it starts (60 s at most).
  json::Value list_when_connected() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    json::Value listed = call("list_startup_items");
    while (listed["serviceConnected"] != true && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      listed = call("list_startup_items");
    }
    return listed;
  }
  static const json::Value* item(const json::Value& listed, std::string_view id) {
    for (const auto& i : listed["items"])
      if (i["id"] == std::string(id)) return &i;
    return nullptr;
  }

  void set(PredefinedKey root, std::string_view key, std::string_view name, const platform::RegistryValue& value) {
    auto created =
        host_.registry->create_key(platform::RegistryKey::predefined(root), key, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(created.has_value()) << key;
    ASSERT_TRUE(host_.registry->set_value(created->key, name, value).has_value()) << name;
  }
  std::optional<platform::RegistryValue> get(PredefinedKey root, std::string_view key, std::string_view name) {
    auto opened = host_.registry->open_key(platform::RegistryKey::predefined(root), key, platform::reg::kKeyRead);
    if (!opened) return std::nullopt;
    auto value = host_.registry->query_value(*opened, name);
    return value ? std::optional<platform::RegistryValue>(*value) : std::nullopt;
  }
  void write(const WinPath& path, const std::vector<std::uint8_t>& bytes) {
    auto native = host_.files->native_path(path);
    ASSERT_TRUE(native.has_value()) << path.text();
    std::filesystem::create_directories(native->parent_path());
    std::ofstream out(*native, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void executable(const WinPath& path, std::u16string description, std::u16string company) {
    vexa::testing::Resource version{std::uint16_t{16}, std::uint16_t{1}, 0x0409,
                                    vexa::testing::version_block({{u"FileDescription", std::move(description)},
                                                                  {u"CompanyName", std::move(company)}})};
    write(path, vexa::testing::pe_file({version}));
  }
  WinPath folder(platform::KnownFolder which) { return *host_.known_folders->get_unverified(which); }

  DesktopRoot root_;
  platform::Platform host_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

TEST_F(StartupItemsE2e, EverySourceIsListedAndTheUsersItemsAreSwitched) {
  executable(WinPath("C:\\Program Files\\App\\app.exe"), u"App Suite - https://app.example", u"App Corp");
  executable(WinPath("D:\\Games\\Foo\\foo.exe"), u"Foo Launcher", u"Someone Else");
  set(PredefinedKey::CurrentUser, kUserRun, "Foo",
      platform::RegistryValue::string("C:\\Program Files\\App\\app.exe /min"));
  set(PredefinedKey::CurrentUser, kUserRun, "Game", platform::RegistryValue::string("\"D:\\Games\\Foo\\foo.exe\""));
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo";
  set(PredefinedKey::LocalMachine, uninstall, "InstallLocation", platform::RegistryValue::string("D:\\Games\\Foo"));
  set(PredefinedKey::LocalMachine, uninstall, "Publisher", platform::RegistryValue::string("Foo Games"));
  const WinPath common = folder(platform::KnownFolder::CommonStartup);
  write(common.join("Foo.lnk"),
        app::installed_apps::testing::write_shell_link({.base_unicode = "C:\\Program Files\\App\\app.exe"}));
  write(common.join("DESKTOP.INI"), {'x'});
  write(common.join("Sub").join("inner.lnk"), {'x'});
  platform::host::HostPackage chat;
  chat.full_name = "Contoso.Chat_1.0.0.0_x64__abc";
  chat.family_name = "Contoso.Chat_abc";
  chat.display_name = "Contoso Chat";
  chat.publisher_display_name = "Contoso";
  chat.installed_location = "C:\\Packages\\Chat";
  write(WinPath("C:\\Packages\\Chat\\AppxManifest.xml"), std::vector<std::uint8_t>(kManifest.begin(), kManifest.end()));
  ASSERT_TRUE(platform::host::add_package(root_.root(), chat));
  set(PredefinedKey::CurrentUser, std::string(kTaskState) + "Locked", "State", platform::RegistryValue::dword(3));
  ASSERT_NO_FATAL_FAILURE(start());

  const auto listed = list_when_connected();
  ASSERT_EQ(listed["serviceConnected"], true) << root_.log();
  EXPECT_EQ(listed["diagnostics"], json::Value::array());
  ASSERT_EQ(listed["items"].size(), 5u) << listed.dump();
  const auto* foo = item(listed, "user-run:Foo");
  ASSERT_NE(foo, nullptr);
  EXPECT_EQ((*foo)["scope"], "currentUser");
  EXPECT_EQ((*foo)["kind"], "registry");
  EXPECT_EQ((*foo)["target"], "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ((*foo)["targetExists"], true);
  EXPECT_EQ((*foo)["name"], "App Suite");
  EXPECT_EQ((*foo)["publisher"], "App Corp");
  const auto* game = item(listed, "user-run:Game");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ((*game)["name"], "Foo Launcher");
  EXPECT_EQ((*game)["publisher"], "Foo Games");
  const auto* link = item(listed, "common-folder:Foo.lnk");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ((*link)["scope"], "allUsers");
  EXPECT_EQ((*link)["kind"], "startupFolder");
  EXPECT_EQ((*link)["command"], "\"C:\\Program Files\\App\\app.exe\"");
  const auto* locked = item(listed, "packaged:Contoso.Chat_abc!Locked");
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ((*locked)["enabled"], false);
  EXPECT_EQ((*locked)["policyLocked"], true);
  EXPECT_EQ((*locked)["command"], nullptr);

  const auto before = platform::system_time_as_filetime();
  EXPECT_EQ(set_enabled("user-run:Foo", false), nullptr);
  auto off = get(PredefinedKey::CurrentUser, std::string(kApproved) + "\\Run", "Foo");
  ASSERT_TRUE(off.has_value());
  ASSERT_EQ(off->bytes.size(), 12u);
  EXPECT_EQ(off->type, platform::reg::kBinary);
  EXPECT_EQ((std::vector<std::uint8_t>(off->bytes.begin(), off->bytes.begin() + 4)),
            (std::vector<std::uint8_t>{3, 0, 0, 0}));
  std::uint64_t stamp = 0;
  for (int i = 0; i < 8; ++i) stamp |= std::uint64_t{off->bytes[4 + i]} << (8 * i);
  EXPECT_GE(stamp, before);
  EXPECT_EQ(item(call("list_startup_items"), "user-run:Foo")->at("enabled"), false);
  EXPECT_EQ(set_enabled("user-run:Foo", true), nullptr);
  EXPECT_EQ(get(PredefinedKey::CurrentUser, std::string(kApproved) + "\\Run", "Foo")->bytes,
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (std::string_view id : {"user-run:", "User-run:Foo"})
    EXPECT_EQ(set_enabled(id, true), json::Value({{"error", "unknown_startup_item"}})) << id;

  EXPECT_EQ(set_enabled("packaged:Contoso.Chat_abc!ChatStartup", true), nullptr);
  EXPECT_EQ(get(PredefinedKey::CurrentUser, std::string(kTaskState) + "ChatStartup", "State"),
            platform::RegistryValue::dword(2));
  EXPECT_EQ(get(PredefinedKey::CurrentUser, std::string(kTaskState) + "ChatStartup", "UserEnabledStartupOnce"),
            platform::RegistryValue::dword(1));
  EXPECT_EQ(set_enabled("packaged:Contoso.Chat_abc!Locked", true), json::Value({{"error", "policy_still_applies"}}));
  EXPECT_EQ(get(PredefinedKey::CurrentUser, std::string(kTaskState) + "Locked", "State"),
            platform::RegistryValue::dword(3));
}

TEST_F(StartupItemsE2e, ADeniedMachineRunKeyIsOneDiagnosticAndTheOtherSourcesAreListed) {
  set(PredefinedKey::CurrentUser, kUserRun, "Mine", platform::RegistryValue::string("C:\\mine.exe"));
  set(PredefinedKey::LocalMachine, kMachineRun, "Theirs", platform::RegistryValue::string("C:\\theirs.exe"));
  auto store = platform::host::HostRegistry::open(root_.root());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE((*store)
                  ->inject_fault({.operation = "OpenKey",
                                  .key_path = "HKEY_LOCAL_MACHINE\\" + std::string(kMachineRun),
                                  .detail = "*",
                                  .error = 5})
                  .has_value());
  ASSERT_NO_FATAL_FAILURE(start());
  const auto listed = call("list_startup_items");
  EXPECT_EQ(listed["diagnostics"], json::Value::parse(R"([{"source":"machine-run","error":"access_denied"}])"))
      << listed.dump();
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["id"], "user-run:Mine");
  EXPECT_TRUE(root_.wait_for_log("Startup source machine-run incomplete: "));
  EXPECT_EQ(root_.count_in_log("Startup source machine-run incomplete: "), 1u) << root_.log();
}

TEST_F(StartupItemsE2e, AnAdministratorsMachineItemIsWrittenByTheService) {
  set(PredefinedKey::LocalMachine, kMachineRun, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  ASSERT_NO_FATAL_FAILURE(start("admin enabled"));
  const auto listed = list_when_connected();
  ASSERT_EQ(listed["serviceConnected"], true) << root_.log();
  EXPECT_EQ(listed["canWriteMachineItems"], true);
  EXPECT_EQ(set_enabled("machine-run:Tool", false), nullptr) << root_.log();
  auto value = get(PredefinedKey::LocalMachine, std::string(kApproved) + "\\Run", "Tool");
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->bytes.size(), 12u);
  EXPECT_EQ(value->bytes[0], 3);
  EXPECT_EQ(set_enabled("machine-run:Missing", false), json::Value({{"error", "unknown_startup_item"}}));
}

TEST_F(StartupItemsE2e, ANonAdministratorsMachineSwitchIsRefusedAndWritesNothing) {
  set(PredefinedKey::LocalMachine, kMachineRun, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  ASSERT_NO_FATAL_FAILURE(start("admin deny-only"));
  const auto listed = list_when_connected();
  ASSERT_EQ(listed["serviceConnected"], true) << root_.log();
  EXPECT_EQ(listed["canWriteMachineItems"], false);
  EXPECT_EQ(set_enabled("machine-run:Tool", false), json::Value({{"error", "service_failed"}}));
  EXPECT_FALSE(get(PredefinedKey::LocalMachine, std::string(kApproved) + "\\Run", "Tool").has_value());
}

TEST_F(StartupItemsE2e, WithoutTheServiceMachineItemsAreUnavailable) {
  set(PredefinedKey::LocalMachine, kMachineRun, "Tool", platform::RegistryValue::string("C:\\tool.exe"));
  // The service pipe cannot be reached for the whole run.
  ASSERT_TRUE(platform::host::FaultTable(root_.root()).set("pipe", "open", 2, std::nullopt));
  ASSERT_NO_FATAL_FAILURE(start());
  const auto listed = call("list_startup_items");
  EXPECT_EQ(listed["serviceConnected"], false);
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["scope"], "allUsers");
  EXPECT_EQ(set_enabled("machine-run:Tool", false), json::Value({{"error", "service_unavailable"}}));
  EXPECT_EQ(set_enabled("machine-run:Missing", false), json::Value({{"error", "service_unavailable"}}));
  EXPECT_FALSE(get(PredefinedKey::LocalMachine, std::string(kApproved) + "\\Run", "Tool").has_value());
}

}  // namespace
}  // namespace vexa::e2e
