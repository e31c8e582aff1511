/*
 * Checks the small rules that decide what a found program is and whether it is kept: its kind, its
 * path key, launcher names, folder markers for generic executables, Epic manifests and logo files.
 * The first tests are pure functions over text, driven by tables or single calls. Those on
 * PathKeyOnDisk use the fixture's fake files and registry, because their results depend on whether
 * a target exists. The last ones join the rules together: emission drops duplicates by canonical
 * key, and the store walk applies the folder markers to catalogued names.
 */
#include "src/installed_apps/classify/classify.h"

#include <gtest/gtest.h>

#include "src/installed_apps/launcher_metadata.h"
#include "src/installed_apps/scanners/provider.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;

// One call of classify_app_kind: the path, the user flag, the display name and the kind expected.
struct KindCase {
  std::string_view path;
  bool user;
  std::string_view name;
  AppKind want;
};

// Several rows differ from a neighbour in one input, to show which one decides. Photoshop under
// Program Files is System, but UserInstalled with the flag set, and also without it when it lies
// under the user's AppData\\Local\\Programs. For C:\\Tools\\player.exe the name alone turns System
// into Game.
const KindCase kKindCases[] = {
    {"c:\\program files (x86)\\steam\\steamapps\\common\\x\\x.exe", false, "X", AppKind::Game},
    {"C:\\Windows\\System32\\XboxGameBarSvc.exe", false, "Bar Service", AppKind::System},
    {"C:\\Windows\\System32\\xbox.exe", false, "Ultimate Tool", AppKind::Game},
    {"C:\\Program Files\\Adobe\\Photoshop.exe", false, "Adobe Photoshop", AppKind::System},
    {"C:\\Users\\Player\\AppData\\Local\\Programs\\Photoshop.exe", false, "Adobe Photoshop", AppKind::UserInstalled},
    {"C:\\Program Files\\Adobe\\Photoshop.exe", true, "Adobe Photoshop", AppKind::UserInstalled},
    {"C:\\Tools\\player.exe", false, "Super HD Player", AppKind::Game},
    {"C:\\Tools\\player.exe", false, "HDPlayer", AppKind::System},
    {"D:\\Stuff\\Steamworks Shared\\x.exe", false, "x", AppKind::Game},
    {"C:\\Tools\\x.exe", false, "PEARLABYSS Tool", AppKind::Game},
};

TEST(ClassifyAppKind, FollowsTheWordListsInOrder) {
  for (const auto& c : kKindCases) {
    // Some paths occur twice, so a failure needs both path and name to identify its row.
    SCOPED_TRACE(c.path);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_app_kind(c.path, c.user, c.name), c.want);
  }
}

TEST(PathKeys, NormalizeTurnsSeparatorsDropsTrailingOnesAndLowerCases) {
  EXPECT_EQ(normalize_path_key("C:\\Games\\Foo\\\\"), "c:/games/foo");
  // A drive root loses its separator too, because that one is also trailing.
  EXPECT_EQ(normalize_path_key("D:\\"), "d:");
  // Lower-casing works on Unicode, not just ASCII: the two bytes of U+0130 become "i" plus the
  // combining dot U+0307, three bytes. A key can therefore be longer than its path.
  EXPECT_EQ(normalize_path_key("C:\\\xC4\xB0stanbul"), "c:/i\xCC\x87stanbul");
}

TEST(FileNames, StemAndExtensionFollowTheLastDotUnlessItLeads) {
  EXPECT_EQ(file_stem_text(WinPath("C:\\Games\\X\\bin\\Game.Launcher.exe")), "Game.Launcher");
  // A leading dot does not start an extension, so the whole name is the stem, and has_extension is
  // false for the same file below.
  EXPECT_EQ(file_stem_text(WinPath("C:\\x\\.exe")), ".exe");
  // A drive root has no file name, which gives no value and not an empty stem.
  EXPECT_EQ(file_stem_text(WinPath("C:\\")), std::nullopt);
  EXPECT_TRUE(has_extension(WinPath("C:\\x\\Game.EXE"), "exe"));
  EXPECT_FALSE(has_extension(WinPath("C:\\x\\game.exe.bak"), "exe"));
  EXPECT_FALSE(has_extension(WinPath("C:\\x\\.exe"), "exe"));
}

TEST(ProviderClass, ComparesNamesExactly) {
  EXPECT_EQ(provider_class_from_name("steam_libraries"), 1);
  // 255 is the answer for a name that is not known, including one that differs in case alone. It
  // cannot be 0, because 0 is a real class, as "ubisoft" shows.
  EXPECT_EQ(provider_class_from_name("Steam_Libraries"), 255);
  EXPECT_EQ(provider_class_from_name("sibling"), 4);
  EXPECT_EQ(provider_class_from_name("ubisoft"), 0);
  EXPECT_EQ(provider_class_from_name(""), 255);
}

// The case of the file name is ignored, but the name must match from start to end: neither a
// further extension nor a prefix such as "my" is accepted.
TEST(LauncherExecutable, MatchesWholeLowerCasedNames) {
  EXPECT_TRUE(is_launcher_executable(WinPath("C:\\Games\\Steam\\STEAM.EXE")));
  EXPECT_FALSE(is_launcher_executable(WinPath("C:\\Games\\Steam\\steam.exe.bak")));
  EXPECT_TRUE(is_launcher_executable(WinPath("D:\\Tools\\launcher.exe")));
  EXPECT_FALSE(is_launcher_executable(WinPath("D:\\Tools\\mylauncher.exe")));
}

struct MarkerCase {
  std::string_view stem;
  std::string_view path;
  bool want;
};
// hl2 is accepted inside the Team Fortress 2 folder, with either separator, and refused inside
// Half-Life 2. javaw needs the folders below its package as well as the package itself. cs2 is not
// generic and passes anywhere. The stem is compared as given: upper-case "HL2" is not held to the
// folder rule, so callers must mind the case they pass.
const MarkerCase kMarkerCases[] = {
    {"hl2", "C:\\Steam\\steamapps\\common\\Team Fortress 2\\hl2.exe", true},
    {"hl2", "C:\\Steam\\steamapps\\common\\Half-Life 2\\hl2.exe", false},
    {"hl2", "C:/Steam/steamapps/common/Team Fortress 2/hl2.exe", true},
    {"HL2", "D:\\Other\\hl2.exe", true},
    {"javaw", "C:\\X\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8bbwe\\LocalCache\\Runtime\\javaw.exe", true},
    {"javaw", "C:\\X\\Packages\\Microsoft.4297127D64EC6_8wekyb3d8bbwe\\javaw.exe", false},
    {"cs2", "D:\\anything\\cs2.exe", true},
};

TEST(GenericExeMarker, GenericStemsNeedTheirFolderMarkers) {
  for (const auto& c : kMarkerCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(matches_generic_exe_marker(c.stem, c.path), c.want);
  }
}

// Views the text as bytes without copying it, which is fine for the literals used here as they
// outlive the call.
std::expected<EpicManifest, json::JsonError> manifest(std::string_view text) {
  return deserialize_epic_manifest(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(EpicManifest, ReadsTheSixKeysAndSkipsTheRest) {
  auto got =
      manifest(R"({"FormatVersion":0,"InstallLocation":"C:\\Games\\F","LaunchExecutable":"F.exe","DisplayName":" F ",)"
               R"("bIsIncompleteInstall":true,"bIsApplication":null,"MainGameCatalogItemId":"","Extra":{"a":[1]}})");
  ASSERT_TRUE(got.has_value()) << got.error().text;
  // Values arrive as written: the spaces around F stay, null for bIsApplication becomes no value,
  // and an empty item id stays an empty string, distinct from a missing one.
  EXPECT_EQ(*got, (EpicManifest{"C:\\Games\\F", "F.exe", " F ", true, std::nullopt, ""}));
  // Keys are case-sensitive. The lower-case "installLocation" counts as an unknown key and is
  // skipped, which leaves a default manifest and no error.
  auto missing = manifest(R"({"installLocation":"x"})");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, EpicManifest{});
  // An array is read by position, in the same order as the fields of EpicManifest.
  auto array = manifest(R"(["C:\\G","g.exe","G",false,true,"id"])");
  ASSERT_TRUE(array.has_value()) << array.error().text;
  EXPECT_EQ(*array, (EpicManifest{"C:\\G", "g.exe", "G", false, true, "id"}));
}

// Leaving a key out is allowed, but null is not a substitute for it in bIsIncompleteInstall or
// InstallLocation, unlike bIsApplication above. A repeated key and any content after the first
// object are refused too.
TEST(EpicManifest, RefusesWhatIsNotOneWellTypedObject) {
  for (const std::string_view text :
       {"", "   ", R"("text")", "null", R"({"bIsIncompleteInstall":null})", R"({"InstallLocation":null})",
        R"({"InstallLocation":"a","InstallLocation":"b"})", R"({"DisplayName":1})", R"({} {})", R"({"a":1} x)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(manifest(text).has_value());
  }
  // The error must name the repeated key, not merely report a failure.
  EXPECT_NE(manifest(R"({"InstallLocation":"a","InstallLocation":"b"})").error().text.find("InstallLocation"),
            std::string::npos);
}

TEST(ScaledLogo, TakesTheFirstScaledVariantThatIsNotHighContrast) {
  const WinPath folder("C:\\Apps\\Assets");
  const std::vector<platform::DirectoryEntry> entries = {
      {"Square44x44Logo.contrast-black_scale-200.png"},
      {"Square44x44LogoExtra.png"},
      {"Square44x44Logo.scale-200.png"},
      {"Square44x44Logo.png"},
  };
  // The first entry is high contrast, and in the second the logo name runs on into "Extra", so the
  // third wins. The match ignores case, but the result keeps the spelling from the directory
  // listing.
  EXPECT_EQ(find_scaled_logo_variant(folder, entries, "square44x44logo"),
            WinPath("C:\\Apps\\Assets\\Square44x44Logo.scale-200.png"));
  // With no scaled variant in the list, the plain file name is good enough.
  EXPECT_EQ(find_scaled_logo_variant(folder, std::span(entries).subspan(3), "square44x44logo"),
            WinPath("C:\\Apps\\Assets\\Square44x44Logo.png"));
  EXPECT_EQ(find_scaled_logo_variant(folder, std::span(entries).first(2), "square44x44logo"), std::nullopt);
}

class PathKeyOnDisk : public testing::ScanFixture {};

TEST_F(PathKeyOnDisk, CanonicalKeyUsesTheExtendedFormAndFallsBackForMissingPaths) {
  make_file("C:\\Games\\Foo\\Foo.exe");
  const auto found = canonical_path_key(files(), WinPath("c:\\games\\FOO\\foo.EXE"));
  // For an existing file the extended prefix becomes "//?/" once separators are turned. The
  // fallback below has no such prefix, so a key taken while a file is missing does not equal the
  // key of the same path once it exists. fell_back tells the two forms apart.
  EXPECT_EQ(found.key, "//?/c:/games/foo/foo.exe");
  EXPECT_FALSE(found.fell_back);
  const auto missing = canonical_path_key(files(), WinPath("C:\\Games\\Gone\\x.exe"));
  EXPECT_EQ(missing.key, "c:/games/gone/x.exe");
  EXPECT_TRUE(missing.fell_back);
}

TEST_F(PathKeyOnDisk, NamedPathNeedsAnExistingTarget) {
  make_file("C:\\Users\\Player\\AppData\\Local\\Programs\\Tool\\tool.exe");
  auto app =
      app_from_named_path(files(), "Tool", WinPath("C:\\Users\\Player\\AppData\\Local\\Programs\\Tool\\tool.exe"));
  ASSERT_TRUE(app.has_value());
  // The category follows from the path under the user's local programs, as in the kind table.
  EXPECT_EQ(app->category, "user_installed");
  EXPECT_FALSE(app->active);
  EXPECT_EQ(app_from_named_path(files(), "Gone", WinPath("C:\\Games\\gone.exe")), std::nullopt);
}

TEST_F(PathKeyOnDisk, StoreEmissionDropsDuplicatesByCanonicalKeyAndNamesByLabel) {
  make_file("C:\\Games\\X\\bin\\Game.Launcher.exe");
  EmitTarget target;
  // With an empty label the name comes from the file stem, "Game.Launcher", and display_name stays
  // unset.
  emit_store_candidate(files(), WinPath("C:\\Games\\X\\bin\\Game.Launcher.exe"), "", target);
  // The same file in different letter case gives the same canonical key, so it counts as a
  // duplicate and adds no second candidate.
  emit_store_candidate(files(), WinPath("c:\\games\\x\\BIN\\game.launcher.exe"), "", target);
  emit_store_candidate(files(), WinPath("C:\\Games\\X\\bin\\gone.exe"), "Gone", target);
  ASSERT_EQ(target.candidates.size(), 1u);
  const auto& app = std::get<AppFind>(target.candidates[0]).app;
  EXPECT_EQ(app.name, "Game.Launcher");
  EXPECT_EQ(app.display_name, std::nullopt);
  EXPECT_EQ(app.category, "game");
  EXPECT_EQ(target.diagnostics.rejected_count(RejectReason::Duplicate), 1u);
  EXPECT_EQ(target.diagnostics.rejected_count(RejectReason::NotFound), 1u);
  EXPECT_EQ(target.diagnostics.records_accepted, 1u);
}

TEST_F(PathKeyOnDisk, StoreWalkEmitsOnlyCataloguedGames) {
  make_file("C:\\Games\\Team Fortress 2\\hl2.exe");
  make_file("C:\\Games\\Other\\hl2.exe");
  make_file("C:\\Games\\Other\\notes.exe");
  const std::vector<std::string> names = {"hl2.exe"};
  const auto catalog = GamesRegistrySnapshot::from_process_names(names);
  EmitTarget target;
  WalkState state;
  shared_store_walk(files(), WinPath("C:\\Games"), catalog, state, target, "Label");
  ASSERT_EQ(target.candidates.size(), 1u);
  EXPECT_EQ(std::get<AppFind>(target.candidates[0]).app.full_path, "C:\\Games\\Team Fortress 2\\hl2.exe");
  EXPECT_EQ(std::get<AppFind>(target.candidates[0]).app.display_name, "Label");
  // The hl2.exe under Other has a catalogued name but fails its folder marker, and notes.exe is
  // not in the catalogue. Both count as a catalogue miss.
  EXPECT_EQ(target.diagnostics.rejected_count(RejectReason::CatalogMiss), 2u);
  // An empty registry accepts nothing, and setting the second argument refuses even the path the
  // walk has just emitted.
  EXPECT_FALSE(catalog_accepts(GamesRegistrySnapshot{}, false, WinPath("C:\\Games\\Team Fortress 2\\hl2.exe")));
  EXPECT_FALSE(catalog_accepts(catalog, true, WinPath("C:\\Games\\Team Fortress 2\\hl2.exe")));
}

TEST_F(PathKeyOnDisk, RegistryStringIsTrimmedAndOnlyText) {
  using platform::PredefinedKey;
  const std::string key = "SOFTWARE\\Test";
  set_string(PredefinedKey::CurrentUser, key, "padded", "  C:\\Games  ");
  set_string(PredefinedKey::CurrentUser, key, "blank", "   ");
  set_value(PredefinedKey::CurrentUser, key, "number", platform::RegistryValue::dword(5));
  const std::vector<std::string> items = {"a", "b"};
  set_value(PredefinedKey::CurrentUser, key, "multi", platform::RegistryValue::multi_string(items));
  auto& registry = *platform_.registry;
  auto open =
      registry.open_key(platform::RegistryKey::predefined(PredefinedKey::CurrentUser), key, platform::reg::kKeyRead);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(read_registry_string(registry, *open, "padded"), "C:\\Games");
  // A blank value, a number and a missing value all read as no value, so a caller cannot tell them
  // apart.
  EXPECT_EQ(read_registry_string(registry, *open, "blank"), std::nullopt);
  EXPECT_EQ(read_registry_string(registry, *open, "number"), std::nullopt);
  EXPECT_EQ(read_registry_string(registry, *open, "missing"), std::nullopt);
  // A multi-string is joined into one text with line breaks.
  EXPECT_EQ(read_registry_string(registry, *open, "multi"), "a\nb");
}

}  // namespace
}  // namespace vexa::app::installed_apps
