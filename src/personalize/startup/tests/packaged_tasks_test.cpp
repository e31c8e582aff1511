#include "src/personalize/startup/packaged_tasks.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_indirect_strings.h"
#include "libs/platform/images.h"
#include "src/personalize/startup/startup_listing.h"
#include "src/personalize/startup/tests/startup_fixture.h"

namespace vexa::app::personalize::startup {
namespace {

using platform::WinPath;

constexpr std::string_view kManifest = R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap5="http://schemas.microsoft.com/appx/manifest/uap/windows10/5">
  <Properties><DisplayName>Chat</DisplayName><Logo>Assets\Logo.png</Logo></Properties>
  <Applications>
    <Application Id="App" Executable="Chat.exe">
      <Extensions>
        <uap5:Extension Category="windows.startupTask">
          <uap5:StartupTask TaskId=" ChatStartup " Enabled=" TRUE " DisplayName="ms-resource:StartupName"/>
        </uap5:Extension>
        <uap5:Extension Category="windows.startupTask" Executable="Helper\helper.exe">
          <uap5:StartupTask TaskId="Helper" Enabled="yes"/>
          <uap5:StartupTask TaskId="ChatStartup" Enabled="false"/>
          <uap5:StartupTask TaskId="   "/>
        </uap5:Extension>
      </Extensions>
    </Application>
  </Applications>
  <uap5:StartupTask TaskId="Loose" Enabled="1"/>
</Package>)";

TEST(PackagedStartupTasks, ParsesEachTaskIdOnceWithItsExecutableAndDefault) {
  auto tasks = parse_startup_tasks(kManifest);
  ASSERT_TRUE(tasks.has_value()) << tasks.error().text;
  EXPECT_EQ(*tasks, (std::vector<StartupTaskEntry>{
                        {"ChatStartup", "ms-resource:StartupName", "Chat.exe", true},
                        {"Helper", std::nullopt, "Helper\\helper.exe", false},
                        {"Loose", std::nullopt, std::nullopt, false},
                    }));
}

TEST(PackagedStartupTasks, RefusesMalformedManifestsAndDocumentTypes) {
  EXPECT_FALSE(parse_startup_tasks("<Package><StartupTask TaskId='a'></Package>").has_value());
  EXPECT_FALSE(parse_startup_tasks(R"(<?xml version="1.0"?><!DOCTYPE p [<!ENTITY x "y">]><Package/>)").has_value());
}

TEST(PackagedStartupTasks, UnixSecondsAreClampedToTheirRange) {
  EXPECT_EQ(unix_seconds_of(platform::kUnixEpochAsFileTime - 1), 0u);
  EXPECT_EQ(unix_seconds_of(platform::kUnixEpochAsFileTime + 15'000'000ull), 1u);
  EXPECT_EQ(unix_seconds_of(platform::kUnixEpochAsFileTime + 10'000'000ull * 0x1'0000'0000ull), 0xFFFFFFFFu);
}

class PackagedStartup : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    install("Contoso.Chat_1.0.0.0_x64__abc", "Contoso.Chat_abc", "C:\\Packages\\Chat", kManifest);
  }
  void install(std::string full, std::string family, std::string folder, std::string_view manifest,
               bool framework = false) {
    platform::host::HostPackage package;
    package.full_name = std::move(full);
    package.family_name = std::move(family);
    package.display_name = " Contoso Chat ";
    package.publisher_display_name = " Contoso ";
    package.installed_location = folder;
    package.framework = framework;
    if (!manifest.empty()) write_text(WinPath(folder).join("AppxManifest.xml"), manifest);
    ASSERT_TRUE(platform::host::add_package(root_.path(), package));
  }
  std::string key(std::string_view task) { return packaged_state_key("Contoso.Chat_abc", task); }
  void set_state(std::string_view task, std::uint32_t state) {
    set(Hive::CurrentUser, key(task), "State", platform::RegistryValue::dword(state));
  }
  std::optional<std::uint32_t> dword(std::string_view task, std::string_view name) {
    auto v = get(Hive::CurrentUser, key(task), name);
    if (!v) return std::nullopt;
    auto n = platform::registry_value_as_dword(*v);
    return n ? std::optional<std::uint32_t>(*n) : std::nullopt;
  }
};

TEST_F(PackagedStartup, StateReadsTheStoredNumberOrTheManifestDefault) {
  EXPECT_EQ(read_packaged_startup_state(registry(), key("ChatStartup"), true), 2u);
  EXPECT_EQ(read_packaged_startup_state(registry(), key("ChatStartup"), false), 0u);
  set_state("ChatStartup", 7);
  EXPECT_EQ(read_packaged_startup_state(registry(), key("ChatStartup"), true), 0u);
  set(Hive::CurrentUser, key("ChatStartup"), "State",
      platform::RegistryValue::binary(std::vector<std::uint8_t>{0, 0, 0, 4}, platform::reg::kDwordBigEndian));
  EXPECT_EQ(read_packaged_startup_state(registry(), key("ChatStartup"), false), 4u);
  set(Hive::CurrentUser, key("ChatStartup"), "State", platform::RegistryValue::string("2"));
  auto wrong = read_packaged_startup_state(registry(), key("ChatStartup"), true);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(customize_error_code(CustomizeError(wrong.error())), "failed");
}

TEST_F(PackagedStartup, SwitchingWritesStateAndItsCompanionValue) {
  const platform::FileTime now = platform::kUnixEpochAsFileTime + 1'700'000'000ull * 10'000'000ull;
  ASSERT_TRUE(set_packaged_startup_task_enabled(p_, "Contoso.Chat_abc", "ChatStartup", true, now).has_value());
  EXPECT_EQ(dword("ChatStartup", "State"), 2u);
  EXPECT_EQ(dword("ChatStartup", "UserEnabledStartupOnce"), 1u);
  ASSERT_TRUE(set_packaged_startup_task_enabled(p_, "Contoso.Chat_abc", "ChatStartup", false, now).has_value());
  EXPECT_EQ(dword("ChatStartup", "State"), 1u);
  EXPECT_EQ(dword("ChatStartup", "LastDisabledTime"), 1'700'000'000u);
  EXPECT_EQ(dword("ChatStartup", "UserEnabledStartupOnce"), 1u);
}

TEST_F(PackagedStartup, PolicyStatesAndUnknownTasksAreRefusedWithoutWriting) {
  set_state("ChatStartup", 3);
  auto locked = set_packaged_startup_task_enabled(p_, "Contoso.Chat_abc", "ChatStartup", true, 0);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(customize_error_code(locked.error()), "policy_still_applies");
  EXPECT_EQ(dword("ChatStartup", "State"), 3u);
  EXPECT_EQ(dword("ChatStartup", "UserEnabledStartupOnce"), std::nullopt);
  for (auto [family, task] : {std::pair{"Contoso.Chat_abc", "chatstartup"}, std::pair{"Nobody_x", "ChatStartup"}}) {
    auto unknown = set_packaged_startup_task_enabled(p_, family, task, true, 0);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(customize_error_code(unknown.error()), "unknown_startup_item");
  }
}

TEST_F(PackagedStartup, ListedTasksCarryNamesStatesAndTargets) {
  ASSERT_TRUE(platform::host::write_indirect_strings(
      root_.path(),
      {{"@{Contoso.Chat_1.0.0.0_x64__abc?ms-resource://Contoso.Chat/Resources/StartupName}", " Chat at sign-in "}}));
  set_state("Helper", 3);
  set_state("Loose", 4);
  install("Contoso.Runtime_1_x64__abc", "Contoso.Runtime_abc", "C:\\Packages\\Runtime", "", true);
  install("Broken_1_x64__abc", "Broken_abc", "C:\\Packages\\Broken", "");
  // The manifest's logo exists only as a scaled variant.
  auto png = p_.images->encode_png(platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)});
  ASSERT_TRUE(png.has_value());
  write(WinPath("C:\\Packages\\Chat\\Assets\\Logo.scale-100.png"), *png);

  contract::StartupItemsStatus status;
  collect_packaged_startup_items(p_, status);
  EXPECT_EQ(status.diagnostics, (std::vector<contract::StartupDiagnostic>{{"packaged", "not_found"}}));
  ASSERT_EQ(status.items.size(), 3u);
  const auto& chat = status.items[0];
  EXPECT_EQ(chat.id, "packaged:Contoso.Chat_abc!ChatStartup");
  EXPECT_EQ(chat.name, "Chat at sign-in");
  EXPECT_EQ(chat.publisher, "Contoso");
  EXPECT_EQ(chat.location, "Contoso.Chat_1.0.0.0_x64__abc");
  EXPECT_EQ(chat.target, "C:\\Packages\\Chat\\Chat.exe");
  EXPECT_EQ(chat.command, std::nullopt);
  EXPECT_TRUE(chat.enabled);
  EXPECT_FALSE(chat.policy_locked);
  EXPECT_TRUE(chat.target_exists);
  ASSERT_TRUE(chat.icon.has_value());
  EXPECT_TRUE(chat.icon->starts_with("data:image/png;base64,"));
  const auto& helper = status.items[1];
  EXPECT_EQ(helper.name, "Contoso Chat");
  EXPECT_FALSE(helper.enabled);
  EXPECT_TRUE(helper.policy_locked);
  const auto& loose = status.items[2];
  EXPECT_EQ(loose.target, std::nullopt);
  EXPECT_TRUE(loose.enabled);
  EXPECT_TRUE(loose.policy_locked);
}

TEST_F(PackagedStartup, AnUnresolvedResourceNameShowsThePackageName) {
  contract::StartupItemsStatus status;
  collect_packaged_startup_items(p_, status);
  ASSERT_FALSE(status.items.empty());
  EXPECT_EQ(status.items[0].name, "Contoso Chat");
}

}  // namespace
}  // namespace vexa::app::personalize::startup
