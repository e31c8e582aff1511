// app_scan_tool.exe run as its own process on a fixture host root.
#include <stdio.h>

#include <array>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::PredefinedKey;

// Each test lays out files and registry values under root(), then starts the tool as a separate
// process. The two sides share nothing but that host root, the command line, the two output
// streams and the exit status, so the fixture must be complete before run() is called.
class AppScanTool : public testing::ScanFixture {
 protected:
  // Runs the tool with `args`; its standard output, and standard error in `err`.
  std::string run(const std::string& args, std::string& err, int& status) {
    // popen gives one pipe, which carries standard output, so standard error goes through a file
    // inside the fixture root.
    const auto err_file = root() / "tool.err";
    // The assignment in front of the program sets VEXA_HOST_ROOT for this one command. Paths stand
    // in single quotes so that spaces do not split them. args goes in bare so that it can hold
    // several words, which is why callers quote a games file path themselves.
    const std::string command = "VEXA_HOST_ROOT='" + root().string() + "' '" + std::string(VEXA_BIN_DIR) +
                                "/app_scan_tool.exe' " + args + " 2>'" + err_file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    // fread returns the number of bytes read and 0 at the end, so a short last block is appended
    // at its true length and zero bytes in the output are kept.
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    // pclose waits for the process to end, so the error file is complete when it is read below.
    // The value is a wait status, not a plain exit code: 0 means a normal exit with code 0, and
    // the tests compare with nothing else.
    status = ::pclose(pipe);
    std::ifstream in(err_file);
    // assign replaces what an earlier run left in err, so one string can serve several runs in a
    // test.
    err.assign(std::istreambuf_iterator<char>(in), {});
    return out;
  }
};

TEST_F(AppScanTool, PrintsTheStartMenuShortcutsAndDiagnostics) {
  // An empty .lnk cannot be read as a shortcut. It is counted as malformed and turns the status to
  // partial, but the tool still exits with 0.
  make_file("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Broken.lnk", "");
  std::string err;
  int status = -1;
  const std::string out = run("start_menu", err, status);
  EXPECT_EQ(status, 0) << err;
  // The whole of standard output must be one JSON document, since parse throws on anything around
  // it. The human-readable summary is therefore expected in err.
  const auto json = nlohmann::json::parse(out);
  EXPECT_EQ(json["provider"], "start_menu");
  EXPECT_TRUE(json["candidates"].empty());
  EXPECT_EQ(json["diagnostics"]["status"], "partial");
  // Rejections are a list of pairs of reason and count, so this also proves that no other reason
  // was counted.
  EXPECT_EQ(json["diagnostics"]["records_rejected"], nlohmann::json::parse(R"([["malformed",1]])"));
  EXPECT_NE(err.find("Start Menu scan: status=Partial 0 shortcuts accepted in "), std::string::npos) << err;
}

TEST_F(AppScanTool, GogGameUnderBothHivesIsOneCandidateWithItsCatalogKeys) {
  make_file("C:\\GOG Games\\Witcher\\witcher.exe");
  // The WOW6432Node key goes to the machine hive and the plain one to the user hive. Both describe
  // the same executable, which gives one accepted candidate and one duplicate.
  for (const std::string_view key : {"SOFTWARE\\WOW6432Node\\GOG.com\\Games\\1", "SOFTWARE\\GOG.com\\Games\\1"}) {
    const auto hive =
        key.find("WOW6432Node") != std::string_view::npos ? PredefinedKey::LocalMachine : PredefinedKey::CurrentUser;
    set_string(hive, key, "path", "C:\\GOG Games\\Witcher");
    set_string(hive, key, "exe", "witcher.exe");
  }
  const auto games = root() / "games.txt";
  // The games file holds one process name per line. The temporary stream closes at the end of this
  // statement, so the text is on disk before the tool starts.
  std::ofstream(games) << "witcher.exe\n";
  std::string err;
  int status = -1;
  const auto json = nlohmann::json::parse(run("gog '" + games.string() + "'", err, status));
  EXPECT_EQ(status, 0) << err;
  // ASSERT stops the test here when the count is wrong, so the index below is not used on an empty
  // list.
  ASSERT_EQ(json["candidates"].size(), 1u);
  EXPECT_EQ(json["candidates"][0]["app"]["full_path"], "C:\\GOG Games\\Witcher\\witcher.exe");
  EXPECT_EQ(json["diagnostics"]["records_rejected"], nlohmann::json::parse(R"([["duplicate",1]])"));
  EXPECT_EQ(json["catalog_keys"].size(), 4u);  // two hive keys, two entry keys
  EXPECT_NE(err.find("GOG scan: status=Ok 1 executables accepted in "), std::string::npos) << err;
}

TEST_F(AppScanTool, SiblingWalksAroundTheOtherProvidersFinds) {
  // The uninstall entry's folder holds a launcher; the game beside it is the sibling's find.
  make_file("C:\\Games\\Foo\\launcher.exe");
  make_file("C:\\Games\\Foo\\bin\\foo.exe");
  // The uninstall entry points at the folder that holds launcher.exe, a name absent from the games
  // file. The listed foo.exe lies one folder deeper and must be the single find.
  set_string(PredefinedKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Foo",
             "InstallLocation", "C:\\Games\\Foo");
  const auto games = root() / "games.txt";
  std::ofstream(games) << "foo.exe\n";
  std::string err;
  int status = -1;
  const auto json = nlohmann::json::parse(run("sibling '" + games.string() + "'", err, status));
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(json["provider"], "sibling");
  ASSERT_EQ(json["candidates"].size(), 1u);
  // Sibling candidates carry their path directly, whereas the GOG and Xbox ones carry an app
  // object with full_path.
  EXPECT_EQ(json["candidates"][0]["path"], "C:\\Games\\Foo\\bin\\foo.exe");
  EXPECT_EQ(json["diagnostics"]["status"], "ok");
  EXPECT_TRUE(json["catalog_keys"].empty());
  EXPECT_NE(err.find("Sibling scan: status=Ok 1 executables accepted in "), std::string::npos) << err;
}

TEST_F(AppScanTool, XboxListsTheGamesOfTheMarkersFolder) {
  // The length is given because the literal contains zero bytes; without it the string would end
  // after RGBX.
  std::string marker("RGBX\0\0\0\0", 8);
  // Each ASCII letter is followed by a zero byte, which makes it UTF-16 little-endian. The nine
  // letters of XboxGames become 18 bytes, and with the 8-byte head and the 2-byte terminator the
  // marker is 28 bytes long.
  for (const char c : std::string_view("XboxGames")) marker += std::string{c, '\0'};
  marker.append(2, '\0');
  make_file("C:\\.GamingRoot", marker);
  make_file("C:\\XboxGames\\Halo\\Content\\Halo.exe");
  const auto games = root() / "games.txt";
  // The list says halo.exe while the file on disk is Halo.exe, so names must match without regard
  // to case.
  std::ofstream(games) << "halo.exe\n";
  std::string err;
  int status = -1;
  const auto json = nlohmann::json::parse(run("xbox_games '" + games.string() + "'", err, status));
  EXPECT_EQ(status, 0) << err;
  ASSERT_EQ(json["candidates"].size(), 1u);
  EXPECT_EQ(json["candidates"][0]["app"]["full_path"], "C:\\XboxGames\\Halo\\Content\\Halo.exe");
  EXPECT_EQ(json["candidates"][0]["app"]["name"], "Halo");
  EXPECT_EQ(json["diagnostics"]["status"], "ok");
  // Just the end of the key is checked: the folder in lower case with forward slashes. The text
  // before it is left open.
  bool marker_key = false;
  for (const auto& key : json["catalog_keys"])
    if (key.get<std::string>().ends_with(":c:/xboxgames")) marker_key = true;
  EXPECT_TRUE(marker_key) << json["catalog_keys"];
}

TEST_F(AppScanTool, RefusesUnknownProvidersAndExplainsItself) {
  std::string err;
  int status = -1;
  (void)run("nonsense", err, status);
  // The refusal is checked before the next run, which overwrites both err and status.
  EXPECT_NE(status, 0);
  EXPECT_NE(err.find("unknown provider: nonsense"), std::string::npos);
  // Help is expected on standard output with status 0, unlike the refusal, which goes to standard
  // error.
  EXPECT_NE(run("--help", err, status).find("usage: app_scan_tool.exe NAME [GAMES-FILE]"), std::string::npos);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vexa::app::installed_apps
