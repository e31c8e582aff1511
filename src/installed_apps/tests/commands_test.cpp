// What the installed-apps commands choose from the catalogue: default apps, search, the
// installed-games projection, the picker's drive rule and the catalogue order.
#include "src/installed_apps/commands.h"

#include <gtest/gtest.h>

namespace vexa::app::installed_apps {
namespace {

using contract::SplitTunnelApp;

// Builds a catalogue entry. A category or install date that is left out stays unset, which is a
// case of its own in the search and order tests.
SplitTunnelApp app(std::string name, std::string path, std::optional<std::string> category = std::nullopt,
                   std::optional<std::uint64_t> installed = std::nullopt) {
  SplitTunnelApp a;
  a.name = std::move(name);
  a.full_path = std::move(path);
  a.category = std::move(category);
  a.install_date = installed;
  return a;
}

// Lists what a user would see: the display name if there is one, otherwise the name.
std::vector<std::string> names(const std::vector<SplitTunnelApp>& apps) {
  std::vector<std::string> out;
  for (const auto& a : apps) out.push_back(a.display_name.value_or(a.name));
  return out;
}

TEST(DefaultApps, GamesThenRecentThenUserProgramsThenTheRest) {
  // The current time is passed in, so what counts as recent does not depend on the real clock.
  const std::uint64_t now = 10'000'000;
  const std::vector<SplitTunnelApp> list = {
      app("Sys", "C:\\Sys.exe", "system"),
      app("User", "C:\\User.exe", "user_installed"),
      app("Recent", "C:\\Recent.exe", "system", now - 3600),
      app("Game", "C:\\Game.exe", "game", now - 60),
      app("Game again", "c:\\game.exe", "game"),
  };
  // "Game" is also recently installed but is listed once, in the first group it fits. "Game again"
  // has the same path in another case and is dropped.
  EXPECT_EQ(names(choose_default_apps(list, 40, now)), (std::vector<std::string>{"Game", "Recent", "User", "Sys"}));
  EXPECT_EQ(names(choose_default_apps(list, 2, now)), (std::vector<std::string>{"Game", "Recent"}));
  EXPECT_TRUE(choose_default_apps(list, 0, now).empty());
}

TEST(SearchApps, MatchesTheNameElseThePathAndFiltersByCategory) {
  const std::vector<SplitTunnelApp> list = {app("Launcher", "C:\\Program Files\\steam\\steam.exe", "user_installed"),
                                            app("Other", "C:\\Other.exe"), app("Steam Game", "C:\\G\\g.exe", "game")};
  // The query is trimmed and its case ignored. "Launcher" matches through its path alone, "Steam
  // Game" through its name.
  EXPECT_EQ(names(search_apps(list, "  STEAM ", 50, {})), (std::vector<std::string>{"Launcher", "Steam Game"}));
  EXPECT_EQ(names(search_apps(list, "STEAM", 50, {"game"})), (std::vector<std::string>{"Steam Game"}));
  // A blank query matches everything, including the entry without a category; a category filter,
  // as in the next check, drops that entry.
  EXPECT_EQ(search_apps(list, "   ", 50, {}).size(), 3u);
  EXPECT_EQ(names(search_apps(list, "", 50, {"user_installed"})), (std::vector<std::string>{"Launcher"}));
  EXPECT_TRUE(search_apps(list, "steam", 0, {}).empty());
}

TEST(LocalDrivePath, AcceptsDrivePathsOnly) {
  struct Case {
    std::string_view path;
    bool local;
  };
  const Case kCases[] = {
      {"C:\\Games\\x.exe", true},
      {"C:/Games/x.exe", true},
      {"\\\\?\\D:\\Tools\\a.exe", true},
      {"\\\\server\\share\\x.exe", false},
      {"\\\\?\\UNC\\s\\x.exe", false},
      {"\\\\?\\C:/Games/x.exe", false},
      {"C:\\", false},
      {"C:\\Games\\", false},
      {"1:\\x.exe", false},
      {"C:x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_local_drive_path(c.path), c.local);
  }
}

// Builds a games registry that maps each key to its title, with a null creation time.
json::Value registry_of(std::initializer_list<std::pair<std::string, std::string>> games) {
  json::Value out = json::Value::object();
  for (const auto& [key, title] : games) out[key] = {{"title", title}, {"creation_time", nullptr}};
  return out;
}

// The executable's name picks the game, not the entry's own name: "er" becomes ELDEN RING through
// eldenring.exe. Both rdr2 copies are labelled by launcher. The eldenring copies have none, so the
// first keeps the bare title and the second gets its drive.
TEST(InstalledGames, SeparateInstallationsAreLabelledByLauncherOrDrive) {
  const auto registry = registry_of({{"rdr2", "Red Dead Redemption 2"}, {"eldenring", "ELDEN RING"}});
  const std::vector<SplitTunnelApp> catalogue = {
      app("rdr2", "C:\\Steam\\steamapps\\common\\Red Dead Redemption 2\\RDR2.exe", "game"),
      app("Tool", "C:\\Tools\\tool.exe"),
      app("rdr2", "D:\\Epic Games\\RDR2\\RDR2.exe", "game"),
      app("er", "C:\\Games\\ELDEN RING\\Game\\eldenring.exe", "game"),
      app("er", "D:\\Games\\ELDEN RING\\Game\\eldenring.exe", "game"),
  };
  auto games = project_installed_games(catalogue, registry);
  EXPECT_EQ(names(games), (std::vector<std::string>{"Red Dead Redemption 2 (Steam)", "Red Dead Redemption 2 (Epic)",
                                                    "ELDEN RING", "ELDEN RING (D:)"}));
  // The name becomes the bare title; the launcher label goes into display_name alone.
  EXPECT_EQ(games[0].name, "Red Dead Redemption 2");
  EXPECT_FALSE(games[2].display_name.has_value());
}

TEST(InstalledGames, ScannerDuplicatesCollapseToTheShallowestPath) {
  const auto registry = registry_of({{"rdr2", "Red Dead Redemption 2"}, {"hl2", "Half-Life 2"}});
  auto dx = app("rdr2", "C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe");
  // An old display name must not survive the projection; it is cleared when no label is needed.
  dx.display_name = "old";
  // The deeper copy comes first on purpose, so the shallower one has to win by depth and not by
  // position.
  const std::vector<SplitTunnelApp> catalogue = {
      app("deep", "C:\\Steam\\steamapps\\common\\RDR2\\x\\RDR2.exe"), dx,
      app("generic", "C:\\Games\\Other\\hl2.exe"),  // a generic name outside its game's folder
  };
  auto games = project_installed_games(catalogue, registry);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].full_path, "C:\\Steam\\steamapps\\common\\RDR2\\RDR2.exe");
  EXPECT_FALSE(games[0].display_name.has_value());
  EXPECT_TRUE(project_installed_games(catalogue, json::Value::object()).empty());
}

TEST(CatalogOrder, GamesThenUserProgramsThenTheRestByLowerCaseName) {
  std::vector<SplitTunnelApp> list = {
      app("b", "1", "system"),          app("Zed", "2", "game"), app("a", "3", "User_installed"),
      app("Ab", "4", "user_installed"), app("A", "5"),           app("B", "6", "system")};
  // "User_installed" with a capital U is not the user category, so "3" sorts with the rest and "4"
  // stands alone after the game. In the rest, "a" and "A" compare equal and keep their input
  // order, 3 before 5, as do "b" and "B", 1 before 6.
  sort_in_catalog_order(list);
  std::vector<std::string> paths;
  for (const auto& a : list) paths.push_back(a.full_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"2", "4", "3", "5", "1", "6"}));
}

}  // namespace
}  // namespace vexa::app::installed_apps
