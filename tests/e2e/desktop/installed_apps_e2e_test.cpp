// The installed apps catalogue end to end: the real VEXA.exe connected to the real service (whose
// games registry starts the first rescan) on a root with Steam and a Red Dead Redemption 2 in its
// library on C: and an Epic copy on D:, as window `main`.
#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/registry.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
// The log runs on across restarts of the program on one root, so a start is recognised by this
// line's count going up, not by the line being there.
constexpr auto kSetupDone = "[VEXA::setup] setup: done";
// The Windows form of the file that SetUp makes under drives/C. The catalogue reports paths in
// this form, so the tests compare against it and not against the host path.
constexpr auto kSteamRdr2 = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Red Dead Redemption 2\\RDR2.exe";
constexpr auto kEpicRdr2 = "D:\\Epic Games\\RedDeadRedemption2\\RDR2.exe";

// Writes a file at a host path, making its folders first and replacing old content. The default
// bytes are the two letters that open a Windows executable, enough for a stand-alone .exe entry in
// these tests.
void make_file(const fs::path& path, std::string_view bytes = "MZ") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Compares the full path exactly, case included. An entry without "full_path" reads as an empty
// string and so matches no real path.
bool lists_path(const json::Value& apps, std::string_view path) {
  for (const auto& app : apps)
    if (app.value("full_path", "") == path) return true;
  return false;
}

// SetUp builds the disk and registry but starts nothing: a test calls start() once its own files
// and dialog answers are in place, and may call it again on the same root to see what was kept on
// disk.
class InstalledAppsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only leaves that helper; this wrapper makes SetUp stop too,
    // before files are written into a root that was not installed.
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-installed-apps-e2e"));
    const fs::path c = root_.root() / "drives" / "C";
    const fs::path d = root_.root() / "drives" / "D";
    make_file(c / "Program Files (x86)" / "Steam" / "steamapps" / "common" / "Red Dead Redemption 2" / "RDR2.exe");
    // The library list names the Steam folder itself as library "0", which is what ties the
    // RDR2.exe under steamapps\common to Steam. The raw string keeps the doubled backslashes in
    // the file, as the format escapes them.
    make_file(c / "Program Files (x86)" / "Steam" / "steamapps" / "libraryfolders.vdf",
              R"("libraryfolders" { "0" { "path" "C:\\Program Files (x86)\\Steam" } })");
    make_file(d / "Epic Games" / "RedDeadRedemption2" / "RDR2.exe");
    auto platform = platform::host::make_platform(root_.root());
    // The key goes straight into the root's registry before any program runs. SteamPath has to
    // name the same folder as the files above, or Steam's library would not be found through it.
    auto key = platform.registry->create_key(platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser),
                                             "SOFTWARE\\Valve\\Steam", platform::reg::kKeyAllAccess);
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(
        platform.registry
            ->set_value(key->key, "SteamPath", platform::RegistryValue::string("C:\\Program Files (x86)\\Steam"))
            .has_value());
    // Every provider ends ok or empty: the four uninstall roots, C:\Pearlabyss and a program in
    // the roaming folder.
    for (auto hive : {platform::PredefinedKey::LocalMachine, platform::PredefinedKey::CurrentUser})
      for (std::string_view path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"})
        ASSERT_TRUE(
            platform.registry->create_key(platform::RegistryKey::predefined(hive), path, platform::reg::kKeyAllAccess)
                .has_value());
    // Left empty on purpose of the cache test, which later adds a subfolder here to make the
    // stored catalogue out of date.
    fs::create_directories(c / "Pearlabyss");
    // The third entry of the catalogue, beside the two game copies. Two levels above the maker
    // folder lies the folder that also holds Roaming.
    make_file(root_.maker_folder().parent_path().parent_path() / "Roaming" / "Notes" / "notes.exe");
    // An Epic manifest naming the D: copy.
    make_file(c / "ProgramData" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests" / "rdr2.item",
              R"({"DisplayName":"Red Dead Redemption 2","InstallLocation":"D:\\Epic Games\\RedDeadRedemption2",)"
              R"("LaunchExecutable":"RDR2.exe","bIsApplication":true})");
  }

  // Starts the program and waits until the service's registry started the first rescan and it ended.
  std::unique_ptr<DesktopProcess> start() {
    // Taken before the process exists. Counted afterwards, the new line might already be included
    // and the wait below would run to its deadline.
    const auto before = root_.count_in_log(kSetupDone);
    auto program = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{});
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (root_.count_in_log(kSetupDone) == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    // A function that returns a value cannot use the ASSERT macros, so a missed deadline is
    // recorded here and the caller still gets the process.
    EXPECT_GT(root_.count_in_log(kSetupDone), before) << root_.log();
    return program;
  }
  // Waits for at least `count` lines in the whole log, earlier starts included. The last look
  // after the loop also accepts a line that came just at the deadline.
  bool wait_for_count(const std::string& text, std::size_t count, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (root_.count_in_log(text) < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    return root_.count_in_log(text) >= count;
  }

  DesktopRoot root_;
};

TEST_F(InstalledAppsE2e, AScanListsTheGamesAndTheNextStartAnswersFromTheDiskCache) {
  {
    // The inner block ends the first run before the restart. `main` is declared after `program`
    // and is therefore released first, the order the later resets spell out.
    auto program = start();
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    // The registry from the service starts one rescan of its own.
    ASSERT_TRUE(wait_for_count("catalog_change: scan diagnostics cache_state=", 1)) << root_.log();
    auto diagnostics = main->invoke("get_installed_apps_scan_diagnostics", json::Value::object());
    ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().dump();
    std::vector<std::string> keys;
    // Keys are gathered in iteration order, so the comparison pins their order as well as their
    // names. The expected order is not alphabetical.
    for (auto it = diagnostics->begin(); it != diagnostics->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"providers", "total_duration_ms", "cache_state", "cache_fingerprint",
                                              "last_successful_scan_unix", "used_stale_last_known_good",
                                              "refused_to_pin_empty", "merge_duplicates_dropped"}));
    EXPECT_EQ((*diagnostics)["providers"].size(), 13u) << diagnostics->dump();
    // Nothing has been stored on this root yet, so the first start cannot answer from a cache.
    EXPECT_EQ((*diagnostics)["cache_state"], "fresh_scan") << diagnostics->dump();

    auto apps = main->invoke("get_installed_apps", json::Value::object());
    ASSERT_TRUE(apps.has_value()) << apps.error().dump();
    EXPECT_TRUE(lists_path(*apps, kSteamRdr2)) << apps->dump();
    EXPECT_TRUE(root_.wait_for_log("Parallel enumeration completed: "));

    auto games = main->invoke("get_installed_games", json::Value::object());
    ASSERT_TRUE(games.has_value()) << games.error().dump();
    std::vector<std::string> labels;
    for (const auto& game : *games) {
      labels.push_back(game.value("display_name", ""));
      EXPECT_EQ(game.value("name", ""), "Red Dead Redemption 2");
    }
    // Both copies share one name and differ in the store suffix. Comparing the whole list also
    // fixes Steam before Epic and keeps notes.exe out of the games.
    EXPECT_EQ(labels, (std::vector<std::string>{"Red Dead Redemption 2 (Steam)", "Red Dead Redemption 2 (Epic)"}))
        << games->dump();

    // A limit of zero is a valid request that gives an empty list, not an error or null.
    auto none = main->invoke("get_default_apps", json::Value{{"limit", 0}});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, json::Value::array());
    // The path is spelled "Steam", so finding it with capitals needs a search that ignores case.
    auto by_path = main->invoke("search_installed_apps", json::Value{{"query", "STEAM"}});
    ASSERT_TRUE(by_path.has_value()) << by_path.error().dump();
    EXPECT_TRUE(lists_path(*by_path, kSteamRdr2)) << by_path->dump();

    // The root gives every provider a whole answer (see SetUp), so the scan is authoritative and
    // its catalogue is stored for the next start.
    for (const auto& p : (*diagnostics)["providers"])
      ASSERT_TRUE(p["status"] == "ok" || p["status"] == "empty") << p.dump() << "\n" << root_.log();
    // The program must not end before the catalogue is written, or the next start would have
    // nothing to load.
    EXPECT_TRUE(root_.wait_for_log("Saved ")) << root_.log();
  }
  // After a restart the registry's rescan finds the stored catalogue valid (the fingerprint holds
  // the registry, so it is compared once the registry is there).
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // The three are the Steam copy, the Epic copy and notes.exe.
  EXPECT_TRUE(wait_for_count("Loaded 3 apps from disk cache in ", 1)) << root_.log();
  // The log still holds the first run's line, so a count of one means that the second start
  // enumerated nothing.
  EXPECT_EQ(root_.count_in_log("Parallel enumeration completed: "), 1u);
  auto apps = main->invoke("get_installed_apps", json::Value::object());
  ASSERT_TRUE(apps.has_value()) << apps.error().dump();
  EXPECT_TRUE(lists_path(*apps, kSteamRdr2));
  auto stats = main->invoke("get_installed_apps_cache_stats", json::Value::object());
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ((*stats)["is_disk_cache_valid"], true) << stats->dump();
  // 24 hours: 24 * 60 * 60 = 86400 seconds.
  EXPECT_EQ((*stats)["cache_ttl_secs"], 86400);
  EXPECT_EQ((*stats)["disk_cache_count"], 3);

  main.reset();
  program.reset();

  // A new folder under C:\Pearlabyss makes the next start scan again.
  fs::create_directories(root_.root() / "drives" / "C" / "Pearlabyss" / "BlackDesert");
  program = start();
  main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(root_.wait_for_log("Disk cache invalidated: monitored directories have changed", 60s)) << root_.log();

  // A program deleted from its folder (the folder kept) is gone after a refresh.
  const fs::path notes = root_.maker_folder().parent_path().parent_path() / "Roaming" / "Notes" / "notes.exe";
  fs::remove(notes);
  auto refreshed = main->invoke("refresh_installed_apps_cache", json::Value::object());
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().dump();
  // Of the three entries notes.exe is gone, which leaves the two game copies; the empty
  // BlackDesert folder adds none.
  EXPECT_EQ(refreshed->size(), 2u) << refreshed->dump();
  for (const auto& app : *refreshed) EXPECT_NE(app.value("name", ""), "notes") << refreshed->dump();
}

// Five dialog answers are queued before the start and five calls use them up in order: one
// accepted file, three refusals and a cancelled dialog.
TEST_F(InstalledAppsE2e, TheExecutablePickerChecksTheChosenFile) {
  const fs::path c = root_.root() / "drives" / "C";
  // The capital extension checks that .EXE is accepted like .exe and is still cut from the name,
  // giving "App".
  make_file(c / "Tools" / "App.EXE");
  make_file(c / "Games" / "readme.txt", "text");
  make_file(root_.root() / "drives" / "D" / "x" / "Vexa_Service.exe");
  for (std::string_view answer : {R"(["C:\\Tools\\App.EXE"])", R"(["\\\\server\\share\\x.exe"])",
                                  R"(["C:\\Games\\readme.txt"])", R"(["D:\\x\\Vexa_Service.exe"])", "null"})
    platform::host::queue_dialog_answer(root_.root(), answer);
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);

  auto picked = main->invoke("select_exe_file", json::Value::object());
  ASSERT_TRUE(picked.has_value()) << picked.error().dump();
  EXPECT_EQ(picked->value("name", ""), "App");
  EXPECT_EQ(picked->value("full_path", ""), "C:\\Tools\\App.EXE");
  EXPECT_EQ((*picked)["active"], true);
  EXPECT_TRUE(picked->value("icon", "").starts_with("data:image/png;base64,")) << picked->dump();
  EXPECT_EQ(picked->value("category", ""), "user_installed");
  std::vector<std::string> keys;
  for (auto it = picked->begin(); it != picked->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "full_path", "active", "icon", "category"}));

  // These stand in the order of the queued answers two to four: the network path, the text file
  // and the service's own program. The last refusal is the file's name in lower case without its
  // extension. Changing one list means changing the other.
  for (std::string_view refusal : {"split_tunnel_local_drive_required",
                                   "Invalid file type. Please select an executable (.exe) file.", "vexa_service"}) {
    auto refused = main->invoke("select_exe_file", json::Value::object());
    ASSERT_FALSE(refused.has_value()) << refused->dump();
    EXPECT_EQ(refused.error(), json::Value(refusal));
  }
  // The queued "null" is a dialog closed without a choice. That is a success with a null value, so
  // the window can tell it from a refusal.
  auto cancelled = main->invoke("select_exe_file", json::Value::object());
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().dump();
  EXPECT_TRUE(cancelled->is_null());
  // The first dialog is the one inspected; its title and file filter are looked for as parts of
  // the recorded text.
  const auto shown = platform::host::shown_dialogs(root_.root());
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.front().find("Select Application"), std::string::npos) << shown.front();
  EXPECT_NE(shown.front().find("Executable Files"), std::string::npos) << shown.front();
}

}  // namespace
}  // namespace vexa::e2e
