/*
 * Checks how Xbox games are found through installed packages, through .GamingRoot markers on the
 * fixed drives, and through the legacy XboxGames folder as a fallback. The parser tests work on
 * XML or marker bytes alone. The XboxScan tests register packages, faults and files under the
 * fixture's root, take a ScannerContext from context() and run the scan, or one of its steps, over
 * it. Candidates, rejections, errors and the order of examined roots then show which source was
 * used.
 */
#include "src/installed_apps/scanners/xbox.h"

#include <gtest/gtest.h>

#include "libs/platform/host/host_images.h"
#include "libs/platform/host/host_packages.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;
using testing::app_of;
using testing::context_with_games;
using testing::rejected;

// Contains zero bytes, so it must be passed on with its sizeof and not as a C string.
constexpr unsigned char kRedPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x84, 0x19, 0x60, 0x0C, 0x00, 0x47, 0xCA, 0x07,
    0xF9, 0x67, 0x59, 0x6E, 0xB7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// "RGBX", four bytes, then `path` as UTF-16LE code units and `nuls` NUL units.
std::string marker(std::u16string_view path, int nuls = 1, std::string_view magic = "RGBX") {
  std::string out(magic);
  // The length is needed: read as a C string, the literal would end at its first zero byte, after
  // \x01.
  out.append("\x01\x00\x00\x00", 4);
  for (const char16_t u : path) {
    // Low byte first by shifting, so the result does not depend on the byte order of the machine.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  // One NUL is a whole UTF-16 unit, two bytes, so `nuls` never makes the byte count odd.
  for (int i = 0; i < nuls; ++i) out.append(2, '\0');
  return out;
}

// Texts go into the XML unescaped, so they must hold no `&`, `<` or double quote. An empty
// executable list gives a manifest without any Application, which is_game_package does not take
// for a game.
std::string appx(std::string_view display_name, std::initializer_list<std::string_view> executables) {
  std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10" xmlns:uap="uap">)";
  xml += "<Properties><DisplayName>" + std::string(display_name) + "</DisplayName></Properties><Applications>";
  for (const auto exe : executables) xml += R"(<uap:Application Id="App" Executable=")" + std::string(exe) + "\"/>";
  return xml + "</Applications></Package>";
}

TEST(AppxManifest, ReadsTitleAndExecutablesByLocalName) {
  // The prefix x is never declared, yet x:Application and x:Executable must be read, as names are
  // matched without their prefix. The title is trimmed and comes from the first Properties, an
  // Application without Executable is passed over, and Game.exe stays in the list twice.
  const auto info = parse_appx_manifest(
      "<Package><Properties><DisplayName>  Halo\n</DisplayName></Properties><Properties><DisplayName>Second"
      "</DisplayName></Properties><Applications><Application Executable=\"Game.exe\"/>"
      "<x:Application x:Executable=\"Launcher\\Run.exe\"/><Application Id=\"NoExe\"/>"
      "<Application Executable=\"Game.exe\"/></Applications></Package>");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->display_name, "Halo");
  EXPECT_EQ(info->executables, (std::vector<std::string>{"Game.exe", "Launcher\\Run.exe", "Game.exe"}));
  // A DisplayName outside Properties is not a title.
  EXPECT_EQ(parse_appx_manifest("<Package><Properties/><DisplayName>x</DisplayName></Package>")->display_name,
            std::nullopt);
}

TEST(AppxManifest, RefusesBrokenXmlAndDocumentTypes) {
  EXPECT_FALSE(parse_appx_manifest("<Package><Properties></Package>").has_value());
  // Entities can multiply text: &b; stands for four times &a;, 40 letters here, and each further
  // level would multiply that again. The reader refuses the document type as a whole before
  // anything is expanded.
  const auto entity = parse_appx_manifest(
      "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<Package><Applications><Application Executable=\"&b;\"/></Applications></Package>");
  ASSERT_FALSE(entity.has_value());
  EXPECT_EQ(entity.error(), "document type declarations are not allowed");
}

TEST(GameConfig, CollectsExecutableValuesOnce) {
  // Unlike the manifest reader, this one drops the repeated game.exe. Element names are matched by
  // case, so the lower-case `executable` is ignored, and DefaultDisplayName is not taken as a
  // title.
  const auto info = parse_microsoft_game_config(
      "<Game><ExecutableList><Executable Name=\"game.exe\" Id=\"Game\"/><Executable Name=\"bin\\tool.exe\"/>"
      "<Executable Name=\"game.exe\"/><executable Name=\"lower.exe\"/></ExecutableList>"
      "<ShellVisuals DefaultDisplayName=\"Title\"/></Game>");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->executables, (std::vector<std::string>{"game.exe", "bin\\tool.exe"}));
  EXPECT_EQ(info->display_name, std::nullopt);
}

struct MarkerCase {
  std::string_view name;
  // Owns its bytes, since marker() returns a temporary that a view would outlive.
  std::string bytes;
  std::string want;  // the path, or "!" and the error text
};

TEST(GamingRootMarker, ReadsOnlyWellFormedSafeMarkers) {
  // The header takes 8 bytes and the path at least one unit, so 10 bytes is the shortest valid
  // marker. Nine bytes are reported as too short although the path part is odd as well, so the
  // length is checked first. NULs are dropped at the end but refused inside the path. A leading
  // `.\` is accepted while a lone dot is not, and separators are returned as written.
  const MarkerCase cases[] = {
      {"one_nul", marker(u"XboxGames"), "XboxGames"},
      {"no_nul", marker(u"XboxGames", 0), "XboxGames"},
      {"three_nuls", marker(u"XboxGames", 3), "XboxGames"},
      {"ten_bytes", marker(u"G", 0), "G"},
      {"nine_bytes", std::string("RGBX\0\0\0\0G", 9), "!marker is shorter than the RGBX header and UTF-16LE path"},
      {"odd", std::string("RGBX\0\0\0\0G\0G", 11), "!marker path has an odd UTF-16LE byte count"},
      {"magic", marker(u"Games", 0, "XBGR"), "!marker does not start with RGBX"},
      {"only_nuls", marker(u"", 2), "!marker path is empty or contains an embedded NUL"},
      {"embedded_nul", marker(std::u16string(u"A\0B", 3)), "!marker path is empty or contains an embedded NUL"},
      {"lone_surrogate", marker(u"\xD800"), "!marker path is invalid UTF-16LE: invalid utf-16: lone surrogate found"},
      {"parent", marker(u"..\\Games"), "!marker path is not a safe relative path"},
      {"rooted", marker(u"\\Games"), "!marker path is not a safe relative path"},
      {"drive", marker(u"D:\\Games"), "!marker path is not a safe relative path"},
      {"unc", marker(u"\\\\server\\share\\Games"), "!marker path is not a safe relative path"},
      {"dot", marker(u"."), "!marker path is not a safe relative path"},
      {"dot_games", marker(u".\\Games"), ".\\Games"},
      {"slash", marker(u"Games/Sub"), "Games/Sub"},
  };
  platform::host::testing::TempRoot root;
  const auto platform = platform::host::make_platform(root.path());
  // The platform maps drives/C to C:, so a file written here through the host path is the one read
  // as C:\.GamingRoot.
  std::filesystem::create_directories(root.path() / "drives" / "C");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the whole file. The stream is a temporary, closed when the statement
    // ends, so the bytes are on disk before the marker is read.
    std::ofstream(root.path() / "drives" / "C" / ".GamingRoot", std::ios::binary | std::ios::trunc) << c.bytes;
    const auto got = read_gaming_root_marker(*platform.files, WinPath("C:\\.GamingRoot"));
    EXPECT_EQ(got ? *got : "!" + got.error(), c.want);
  }
  // The file has to go before a folder can take its name. A missing marker and a folder in its
  // place give different errors.
  std::filesystem::remove(root.path() / "drives" / "C" / ".GamingRoot");
  EXPECT_TRUE(read_gaming_root_marker(*platform.files, WinPath("C:\\.GamingRoot")).error().starts_with("metadata: "));
  std::filesystem::create_directory(root.path() / "drives" / "C" / ".GamingRoot");
  EXPECT_EQ(read_gaming_root_marker(*platform.files, WinPath("C:\\.GamingRoot")).error(), "marker is not a file");
}

class XboxScan : public testing::ScanFixture {
 protected:
  // The family name is built from the full name, so packages with different full names never share
  // one. A failing ASSERT_TRUE leaves just this helper and not the calling test.
  void package(std::string_view full_name, std::string_view display_name, std::string_view location,
               bool framework = false) {
    platform::host::HostPackage p;
    p.full_name = std::string(full_name);
    p.family_name = std::string(full_name) + "_family";
    p.display_name = std::string(display_name);
    p.installed_location = std::string(location);
    p.framework = framework;
    ASSERT_TRUE(platform::host::add_package(root(), p));
  }
  // Makes one package call fail with the given code. The qualifier narrows this to a single
  // package: with "NoTitle_1" below, Forza keeps its title.
  void fail(std::string_view op, std::uint32_t code, std::string_view qualifier = {}) {
    ASSERT_TRUE(platform::host::FaultTable(root()).set("package", op, code, std::nullopt, qualifier));
  }
  ScannerContext context(std::vector<std::string> games) {
    auto c = context_with_games(std::move(games));
    c.fixed_drives = {WinPath("C:\\")};
    // Later faults still reach this manager: the last test sets one between two calls with the
    // same context.
    c.packages = platform::host::make_package_manager(root());
    c.images = platform::host::make_image_codec();
    return c;
  }
};

TEST_F(XboxScan, IsGamePackageTellsGameFoldersApart) {
  make_file("C:\\P\\Config\\MicrosoftGame.config", "broken");
  make_file("C:\\P\\Config\\AppxManifest.xml", "<broken");
  make_folder("C:\\P\\Neither");
  make_file("C:\\P\\App\\AppxManifest.xml", appx("App", {"App.exe"}));
  make_file("C:\\P\\NoExe\\AppxManifest.xml", appx("App", {}));
  make_folder("C:\\P\\Dir\\AppxManifest.xml");
  // Both files in Config are broken, yet the answer is true: the presence of MicrosoftGame.config
  // decides, and neither file has to parse.
  EXPECT_EQ(is_game_package(files(), WinPath("C:\\P\\Config")), true);
  EXPECT_EQ(is_game_package(files(), WinPath("C:\\P\\Neither")), false);
  EXPECT_EQ(is_game_package(files(), WinPath("C:\\P\\App")), true);
  // A manifest alone counts as a game just when it names an executable.
  EXPECT_EQ(is_game_package(files(), WinPath("C:\\P\\NoExe")), false);
  // A folder in place of the manifest is an error and not a plain false, so a caller can tell "no
  // game" from "could not look".
  EXPECT_EQ(is_game_package(files(), WinPath("C:\\P\\Dir")).error(), "C:\\P\\Dir\\AppxManifest.xml is not a file");
}

TEST_F(XboxScan, EnumerationKeepsGamePackagesAndReportsPackageFailures) {
  make_file("C:\\Packages\\Forza\\AppxManifest.xml", appx("Forza", {"Game.exe"}));
  make_file("C:\\Packages\\Broken\\AppxManifest.xml", "<Package>");
  make_file("C:\\Packages\\NoTitle\\MicrosoftGame.config", "<Game/>");
  make_folder("C:\\Packages\\Tool");
  package("Framework_1", "VCLibs", "C:\\Packages\\Framework", true);
  package("Forza_1", "Forza", "C:\\Packages\\Forza");
  package("Broken_1", "Broken", "C:\\Packages\\Broken");
  package("NoTitle_1", "NoTitle", "C:\\Packages\\NoTitle");
  package("Tool_1", "Tool", "C:\\Packages\\Tool");
  fail("DisplayName", 5, "NoTitle_1");
  // The manager is a temporary that is gone after this statement, so the result must own all it
  // holds.
  const auto got = enumerate_store_packages(platform_, platform::host::make_package_manager(root()).get());
  ASSERT_TRUE(got.has_value()) << got.error();
  // The raw count includes all five packages. Framework_1 and Tool_1 drop out silently, Broken_1
  // drops out with an error, and two remain.
  EXPECT_EQ(got->raw_count, 5u);
  ASSERT_EQ(got->packages.size(), 2u);
  EXPECT_EQ(got->packages[0].full_name, "Forza_1");
  EXPECT_EQ(got->packages[0].display_name, "Forza");
  // A title that cannot be read does not cost the package its place: it is kept without a name,
  // and the one error belongs to Broken_1.
  EXPECT_EQ(got->packages[1].display_name, std::nullopt);
  ASSERT_EQ(got->errors.size(), 1u);
  EXPECT_TRUE(got->errors[0].starts_with("parse AppxManifest.xml: ")) << got->errors[0];
}

TEST_F(XboxScan, PackageGameIsOneAppWithTitleAndLogo) {
  // The title is a resource reference and not text to show, so the name has to come from the
  // package itself. `..\Other.exe` leads out of the package folder and is the one Malformed entry.
  make_file("C:\\Packages\\Forza\\AppxManifest.xml", appx("ms-resource:Title", {"Game.exe", "..\\Other.exe"}));
  make_file("C:\\Packages\\Forza\\Game.exe");
  make_file("C:\\Packages\\Forza\\Logo.png", std::string_view(reinterpret_cast<const char*>(kRedPng), sizeof kRedPng));
  // In the catalogue but not in the manifest. It must not appear, which shows that the folder is
  // not walked when the manifest names a usable executable.
  make_file("C:\\Packages\\Forza\\sub\\walked.exe");
  package("Forza_1", "Forza", "C:\\Packages\\Forza");
  const auto out = scan_xbox_games(platform_, context({"game.exe", "walked.exe"}));
  ASSERT_EQ(out.candidates.size(), 1u);
  const auto& app = app_of(out.candidates[0]);
  EXPECT_EQ(app.full_path, "C:\\Packages\\Forza\\Game.exe");
  EXPECT_EQ(app.name, "Forza");
  EXPECT_EQ(app.display_name, "Forza");
  EXPECT_EQ(app.category, "game");
  ASSERT_TRUE(app.icon.has_value());
  EXPECT_TRUE(app.icon->starts_with("data:image/png;base64,"));
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  // The first entry is not a folder but the package counts before and after filtering.
  EXPECT_EQ(out.summary.roots_examined.front(), "PackageManager(raw=1, filtered=1)");
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(XboxScan, MarkerGamesAreListedAndAPackageGameFoundAgainIsADuplicate) {
  make_file("C:\\.GamingRoot", marker(u"XboxGames"));
  make_file("C:\\XboxGames\\Forza\\Content\\AppxManifest.xml", appx("Forza", {"Game.exe"}));
  make_file("C:\\XboxGames\\Forza\\Content\\Game.exe");
  make_file("C:\\XboxGames\\Halo\\Content\\bin\\Halo.exe");
  // A plain file among the game folders; it must neither stop the scan nor change its status.
  make_file("C:\\XboxGames\\readme.txt", "x");
  package("Forza_1", "Forza", "C:\\XboxGames\\Forza\\Content");
  // Forza is reached twice, as a package and below the marker's folder. The package comes first
  // and is kept; the second find counts as a Duplicate. Halo has neither package nor manifest, so
  // its executable has to be found by walking.
  const auto out = scan_xbox_games(platform_, context({"game.exe", "halo.exe"}));
  ASSERT_EQ(out.candidates.size(), 2u);
  EXPECT_EQ(app_of(out.candidates[0]).full_path, "C:\\XboxGames\\Forza\\Content\\Game.exe");
  EXPECT_EQ(app_of(out.candidates[1]).full_path, "C:\\XboxGames\\Halo\\Content\\bin\\Halo.exe");
  EXPECT_EQ(app_of(out.candidates[1]).name, "Halo");
  EXPECT_EQ(rejected(out.summary, RejectReason::Duplicate), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
}

TEST_F(XboxScan, MarkerThatIsNotRgbxIsMalformed) {
  make_file("C:\\.GamingRoot", marker(u"XboxGames", 1, "XBGR"));
  const auto out = scan_xbox_games(platform_, context({"game.exe"}));
  // The parser's text is kept whole, with the marker's path before it, so the drive with the bad
  // marker can be told from the summary.
  EXPECT_EQ(out.summary.errors,
            std::vector<std::string>{"parse_gaming_root(C:\\.GamingRoot): marker does not start with RGBX"});
  EXPECT_EQ(rejected(out.summary, RejectReason::Malformed), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(XboxScan, PackageManagerFailureFallsBackToTheLegacyFolder) {
  make_file("C:\\XboxGames\\Halo\\Content\\Halo.exe");
  make_file("C:\\XboxGames\\Halo\\Content\\Setup.exe");
  // The whole enumeration fails here and no marker exists, so C:\XboxGames is searched directly.
  // The failure is still reported as an error and as Other, which makes the status Partial
  // although a game was found.
  fail("FindPackagesForUser", 0x80070005);
  const auto out = scan_xbox_games(platform_, context({"halo.exe", "setup.exe"}));
  ASSERT_EQ(out.candidates.size(), 1u);
  EXPECT_EQ(std::get<ExecutableFind>(out.candidates[0]).path, WinPath("C:\\XboxGames\\Halo\\Content\\Halo.exe"));
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_TRUE(out.summary.errors[0].starts_with("PackageManager FindPackagesForUser: FindPackagesForUser: "))
      << out.summary.errors[0];
  EXPECT_EQ(rejected(out.summary, RejectReason::Other), 1u);
  // The catalogue lists setup.exe as well, but the helper rule still drops it.
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);  // Setup.exe
  EXPECT_EQ(out.summary.status, ProviderStatus::Partial);
}

TEST_F(XboxScan, OnlyFrameworkPackagesUseTheFallbackAsFiltered) {
  package("Framework_1", "VCLibs", "C:\\Packages\\Framework", true);
  // Enumeration works, yet nothing is left after filtering. The fallback is the same as for a
  // failed call, but the reason is counted as Filtered.
  const auto out = scan_xbox_games(platform_, context({"halo.exe"}));
  ASSERT_EQ(out.summary.errors.size(), 1u);
  EXPECT_EQ(out.summary.errors[0],
            "PackageManager filter: raw package count 1 but filtered package count 0; using legacy XboxGames fallback");
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);
}

TEST_F(XboxScan, UnavailableCatalogueReadsNothingAndStillLogs) {
  capture_log();
  make_file("C:\\.GamingRoot", marker(u"XboxGames"));
  auto unavailable = context({});
  // Emptying the registry itself makes the catalogue unavailable. The marker on disk is then not
  // examined, but the closing log line is still written.
  unavailable.games_registry = {};
  const auto out = scan_xbox_games(platform_, unavailable);
  EXPECT_TRUE(out.summary.roots_examined.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_NE(log_text().find("Xbox scan: status=Empty 0 executables accepted in "), std::string::npos);
}

TEST_F(XboxScan, CatalogKeysDescribeMarkersAndPackages) {
  add_drive('D');
  make_file("C:\\.GamingRoot", marker(u"XboxGames", 1, "XBGR"));
  make_file("C:\\Packages\\Forza\\AppxManifest.xml", appx("Forza", {"Game.exe", "Aux.exe"}));
  package("Forza_1", "Forza", "C:\\Packages\\Forza");
  auto c = context({});
  // C: has a bad marker and D: none, which must give different keys, "invalid" with the reason and
  // "missing". A marker that appears or is repaired thus changes its key.
  c.fixed_drives = {WinPath("C:\\"), WinPath("D:\\")};
  const auto keys = xbox_catalog_keys(platform_, c);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[0].starts_with("xbox_games:marker:c:/.gamingroot:")) << keys[0];
  EXPECT_TRUE(keys[0].ends_with(":invalid:marker does not start with RGBX")) << keys[0];
  EXPECT_EQ(keys[1], "xbox_games:marker:d:/.gamingroot:missing");
  // The path is in lower case with forward slashes, while the full name and title keep their
  // spelling. The executables are sorted, Aux.exe before Game.exe although the manifest has them
  // the other way round, so their order there does not alter the key. The escape \x1F ends at G,
  // which is no hex digit; before a name starting with A to F the literal would have to be split.
  EXPECT_EQ(keys[2], "xbox_games:package:Forza_1:c:/packages/forza:Forza:Aux.exe\x1FGame.exe");
  EXPECT_EQ(keys[3], "xbox_games:packages:raw=1:filtered=1");
  // After the fault the last key holds the error text in place of the counts, so a failed
  // enumeration cannot pass for an empty one.
  fail("FindPackagesForUser", 5);
  const auto failed = xbox_catalog_keys(platform_, c);
  EXPECT_TRUE(failed.back().starts_with("xbox_games:packages:error:FindPackagesForUser: ")) << failed.back();
}

}  // namespace
}  // namespace vexa::app::installed_apps
