// The optimizer host's own work bodies on this machine's simulated Windows: the client's
// temporary files, the client's game mode, and the event log channels they clear.
#include "service/vexa-service/src/optimizer_host/workers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libs/platform/event_log.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_event_log.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/wmi.h"
#include "libs/platform/registry.h"

namespace vexa::service::optimizer_host {
namespace {

namespace fs = std::filesystem;
namespace host = platform::host;

class OptimizerHostWork : public ::testing::Test {
 protected:
  fs::path drive(std::string_view relative) const { return root_.path() / "drives" / "C" / relative; }
  static void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }

  host::testing::TempRoot root_;
  platform::Platform platform_ = host::make_platform(root_.path());
};

TEST_F(OptimizerHostWork, TempFolderPathJoinsWithOneBackslash) {
  EXPECT_EQ(temp_folder_of("C:\\Users\\u\\AppData\\Local").text(), "C:\\Users\\u\\AppData\\Local\\Temp");
  EXPECT_EQ(temp_folder_of("C:\\Users\\u\\AppData\\Local\\").text(), "C:\\Users\\u\\AppData\\Local\\Temp");
  EXPECT_EQ(temp_folder_of("").text(), "Temp");
}

TEST_F(OptimizerHostWork, TempEntriesGoDepthFirstAndLinksAreRemovedWithoutFollowingThem) {
  touch(drive("Temp/a.txt"));
  touch(drive("Temp/sub/deeper/b.txt"));
  touch(drive("Keep/precious.txt"));
  fs::create_directory_symlink(drive("Keep"), drive("Temp/link"));
  fs::permissions(drive("Temp/a.txt"), fs::perms::owner_read);  // read-only files go too

  const platform::WinPath temp("C:\\Temp");
  auto entries = platform_.files->list_directory(temp);
  ASSERT_TRUE(entries.has_value());
  for (const auto& entry : *entries) EXPECT_TRUE(delete_temp_entry(*platform_.files, temp.join(entry.name)));

  EXPECT_TRUE(fs::is_empty(drive("Temp")));
  EXPECT_TRUE(fs::exists(drive("Keep/precious.txt")));
}

TEST_F(OptimizerHostWork, GameModeSwitchesAreSetToZeroBelowTheUsersHive) {
  constexpr std::string_view kSid = "S-1-5-21-1-2-3-1001";
  ASSERT_TRUE(disable_game_mode_task(*platform_.registry, kSid).has_value());
  const auto users = platform::RegistryKey::predefined(platform::PredefinedKey::Users);
  auto key = platform_.registry->open_key(users, std::string(kSid) + "\\Software\\Microsoft\\GameBar",
                                          platform::reg::kKeyRead);
  ASSERT_TRUE(key.has_value());
  for (std::string_view name : {"AutoGameModeEnabled", "AllowAutoGameMode"}) {
    auto value = platform_.registry->query_value(*key, name);
    ASSERT_TRUE(value.has_value()) << name;
    EXPECT_EQ(platform::registry_value_as_dword(*value), std::uint32_t{0});
  }
}

TEST_F(OptimizerHostWork, ClearingAChannelEmptiesOnlyItsEventsAndFaultsAreInjectable) {
  host::HostWmi wmi(root_.path());
  host::WmiClassData events{.name = "Win32_NTLogEvent",
                            .properties = {{"Logfile", *host::cim_type_from_name("string")},
                                           {"EventCode", *host::cim_type_from_name("uint16")}},
                            .instances = {{{"Logfile", "Application"}, {"EventCode", 1}},
                                          {{"Logfile", "System"}, {"EventCode", 2}},
                                          {{"Logfile", "Setup"}, {"EventCode", 3}}},
                            .methods = {},
                            .key = {}};
  ASSERT_TRUE(wmi.set_class(host::kCimv2Namespace, events));

  ASSERT_TRUE(platform_.event_log->clear_log("application"));
  ASSERT_TRUE(host::FaultTable(root_.path()).set("eventlog", "clear", 5, std::nullopt, "system"));
  EXPECT_EQ(platform_.event_log->clear_log("System").error().code, 5u);
  EXPECT_EQ(platform_.event_log->clear_log("NoSuchChannel").error().code, platform::kEvtChannelNotFound);

  auto left = wmi.read_class(host::kCimv2Namespace, "Win32_NTLogEvent").value().value();
  ASSERT_EQ(left.instances.size(), 2u);
  EXPECT_EQ(left.instances[0]["Logfile"], "System");
  EXPECT_EQ(host::cleared_channels(root_.path()), (std::vector<std::string>{"Application"}));
}

}  // namespace
}  // namespace vexa::service::optimizer_host
