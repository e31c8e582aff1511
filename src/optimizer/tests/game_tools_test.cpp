// The game tools: the affinity batch file (its exact text, the mask the recommended profile picks
// for a CPU, the launcher by install kind, refused and escaped folders) and the game folders
// found in the installed-apps catalogue.

#include "src/optimizer/game_tools.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "src/app/own_data.h"

namespace vexa::app::optimizer {
namespace {

using core_director::CpuFacts;

const CpuFacts kAmd8c{"amd ryzen 7 5800x 8-core processor", 8, 16};
const OwnData kOwn{{platform::WinPath("C:\\Users\\me\\AppData\\Local\\VexaDigital")}, {}};

std::string batch(std::string_view path, std::optional<CpuFacts> cpu = kAmd8c) {
  auto text = affinity_batch_text("bdo", path, cpu, {});
  return text ? *text : std::string(text.error());
}

TEST(AffinityBatchText, IsEightCrLfLinesThatElevateChangeFolderAndStartPinned) {
  EXPECT_EQ(batch("D:\\Games\\Black Desert"),
            "chcp 65001 >nul || exit /b 1\r\n"
            "net session >nul 2>&1\r\n"
            "if %errorlevel% neq 0 (\r\n"
            "    powershell -Command \"Start-Process -FilePath '%~f0' -Verb RunAs\"\r\n"
            "    exit /b\r\n"
            ")\r\n"
            "cd /d \"D:\\Games\\Black Desert\" || exit /b 1\r\n"
            "Start \"\" /affinity 0x5550 \"BlackDesertLauncher.exe\"\r\n");
}

TEST(AffinityBatchText, MaskComesFromTheFirstMatchingRuleOfTheBuiltInProfile) {
  struct Case {
    CpuFacts cpu;
    const char* expected;  // the mask text, or the error
  };
  const Case cases[] = {
      {kAmd8c, "5550"},
      {{"amd ryzen 5 5600x 6-core processor", 6, 12}, "555"},
      {{"amd ryzen 9 5950x 16-core processor", 16, 32}, "555"},
      {{"12th gen intel(r) core(tm) i7-12700k", 8, 16}, "aaa0"},
      {{"intel(r) core(tm) i5-10400", 6, 12}, "Failed to get affinity."},
  };
  for (const auto& c : cases) {
    const std::string text = batch("C:\\BDO", c.cpu);
    const auto at = text.find("/affinity 0x");
    const std::string got = at == std::string::npos ? text : text.substr(at + 12, text.find(' ', at + 12) - at - 12);
    EXPECT_EQ(got, c.expected) << c.cpu.name;
  }
  EXPECT_EQ(batch("C:\\BDO", std::nullopt), "Failed to get affinity.");
}

TEST(AffinityBatchText, LauncherFollowsTheInstallKindAndSteamAddsItsSwitch) {
  struct Case {
    const char* path;
    const char* last_line;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Black Desert",
       "Start \"\" /affinity 0x5550 \"BlackDesertLauncher.exe\" -Steam\r\n"},
      {"C:\\STEAM\\Pearl-Abyss-Launcher\\BlackDesert",
       "Start \"\" /affinity 0x5550 \"Launcher\\BlackDesert.exe\" -Steam\r\n"},
      {"C:\\4game\\Black Desert", "Start \"\" /affinity 0x5550 \"BlackDesertGame.exe\"\r\n"},
  };
  for (const auto& c : cases) {
    const std::string text = batch(c.path);
    EXPECT_TRUE(text.ends_with(c.last_line)) << c.path << "\n" << text;
  }
}

TEST(AffinityBatchText, FolderIsWrittenLiterallyOrRefused) {
  EXPECT_NE(batch("C:\\Games\\100% & more").find("cd /d \"C:\\Games\\100%% & more\" || exit /b 1\r\n"),
            std::string::npos);
  for (const char* bad :
       {"C:\\Games\\x\" & calc & \"", "C:\\a<b", "C:\\a>b", "C:\\a|b", "C:\\a?", "C:\\a*", "C:\\a\r\nStart evil", ""})
    EXPECT_EQ(batch(bad), "Invalid game path.") << bad;
  EXPECT_EQ(std::string(affinity_batch_text("BDO", "C:\\BDO", kAmd8c, {}).error()), "Unknown game.");
  EXPECT_EQ(std::string(affinity_batch_text("bdo ", "C:\\BDO", kAmd8c, {}).error()), "Unknown game.");
}

TEST(BuildAffinityBatchFile, WritesTheFileAndWritesNothingForARefusedFolder) {
  platform::host::testing::TempRoot root;
  auto files = platform::host::make_file_system(root.path());
  ASSERT_TRUE(files->create_directories(platform::WinPath("C:\\Users\\me\\Desktop")).has_value());
  const platform::WinPath out("C:\\Users\\me\\Desktop\\bdo.bat");
  ASSERT_TRUE(build_affinity_batch_file(*files, "bdo", "C:\\BDO", out.text(), kAmd8c, {}, kOwn).has_value());
  auto written = files->read_file(out);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(std::string(written->begin(), written->end()), batch("C:\\BDO"));

  const platform::WinPath refused("C:\\Users\\me\\Desktop\\evil.bat");
  EXPECT_EQ(build_affinity_batch_file(*files, "bdo", "C:\\x\"y", refused.text(), kAmd8c, {}, kOwn).error(),
            "Invalid game path.");
  EXPECT_FALSE(files->exists(refused));
  EXPECT_EQ(
      build_affinity_batch_file(*files, "bdo", "C:\\BDO", "C:\\No\\Such\\Folder\\x.bat", kAmd8c, {}, kOwn).error(),
      "Failed to create file.");
  // A folder, and the program's own data, are answered as such rather than as a failed create.
  EXPECT_EQ(build_affinity_batch_file(*files, "bdo", "C:\\BDO", "C:\\Users\\me\\Desktop", kAmd8c, {}, kOwn).error(),
            "the destination is a folder, not a file (C:\\Users\\me\\Desktop)");
  EXPECT_EQ(build_affinity_batch_file(*files, "bdo", "C:\\BDO", "C:\\Users\\me\\AppData\\Local\\VexaDigital\\vexa.db",
                                      kAmd8c, {}, kOwn)
                .error(),
            "refusing to write into the program's own data (C:\\Users\\me\\AppData\\Local\\VexaDigital\\vexa.db)");
}

TEST(GameFolders, TakesTheGrandparentOfMatchingAppsOnceAndSkipsShallowPaths) {
  const std::vector<InstalledAppEntry> apps = {
      {"Black Desert", "D:\\Pearl Abyss\\BlackDesert\\bin64\\BlackDesert64.exe"},
      {"BLACK DESERT Launcher", "D:\\Pearl Abyss\\BlackDesert\\bin64\\BlackDesertLauncher.exe"},
      {"Black Desert (Steam)", "E:\\Steam\\common\\BlackDesert\\BlackDesert64.exe"},
      {"Black Desert root", "C:\\BlackDesert.exe"},
      {"Black Desert bare", "BlackDesert.exe"},
      {"Desert Racer", "D:\\Games\\Racer\\bin\\racer.exe"},
  };
  EXPECT_EQ(game_folders(apps), (std::vector<std::string>{"D:\\Pearl Abyss\\BlackDesert", "E:\\Steam\\common"}));
  EXPECT_TRUE(game_folders(std::span(apps).subspan(3, 2)).empty());
}

}  // namespace
}  // namespace vexa::app::optimizer
