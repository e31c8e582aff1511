/*
 * Checks the context that generate_context builds, together with the helpers for updates, the
 * development server, version parsing, icons and scoped assets. Most tests build a context from an
 * empty first argument and compare it with literal values, so a deliberate change of configuration
 * has to be repeated here. The shell fixture goes further and adds the plug-ins, which lets the
 * permission table be matched against real handlers. Icon and asset tests use a temporary folder
 * as the machine: they change its settings or files first and load afterwards. The environment
 * tests change variables of the whole process and unset them before they end.
 */
#include "src/context/app_context.h"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/host_icons.h"
#include "libs/platform/host/install.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/known_folders.h"
#include "libs/runtime/log.h"
#include "libs/shell/asset_scope.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/context/default_icon.h"
#include "src/main/desktop_main.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

// These labels are the windows that may call commands, which is not the same set as the configured
// windows: "graph_overlay" is granted here although the context has no window entry for it.
const char* const kGrantedWindows[] = {"main", "vpn_tray", "pip_controls", "graph_overlay"};

// A headless shell over the program's context with every plug-in the program adds.
class AppContextShell : public ::testing::Test {
 protected:
  // The order matters: the product is installed under the folder before a shell is created on it,
  // and plug-ins need an existing shell. A failed assertion returns from here at once and the test
  // body is then skipped, so tests may use shell_ without a null check.
  void SetUp() override {
    ASSERT_TRUE(platform::host::install_product({folder_.path(), {}, {}}).has_value());
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({folder_.path(), false}));
    ASSERT_TRUE(created.has_value());
    shell_ = std::move(*created);
    add_plugins(*shell_, platform::host::make_platform(folder_.path()), {"VEXA.exe"});
  }
  // Runs even when SetUp stopped early; resetting an empty pointer does nothing. The shell goes
  // while folder_ still exists.
  void TearDown() override { shell_.reset(); }

  TempFolder folder_{"vexa-app-context"};
  std::unique_ptr<shell::Shell> shell_;
};

TEST_F(AppContextShell, EveryGrantedKeyIsAllowedInTheFourWindowsAndHasAHandler) {
  const auto& table = shell_->context().permissions;
  const auto keys = table.keys();
  // Keys and grants are counted separately and differ by 28, so one cannot be derived from the
  // other. Both numbers need updating when the table changes.
  EXPECT_EQ(keys.size(), 140u);
  EXPECT_EQ(table.grant_count(), 168u);
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    // This goes one way only: a key without a handler fails, while a handler without a key goes
    // unnoticed by this loop.
    EXPECT_TRUE(shell_->has_plugin_command(key));
    // The last argument tells a local page (true) from a remote one (false). The two checks below
    // change one input each, first the label and then the origin, so each condition is shown to be
    // enough for a refusal by itself.
    for (const char* label : kGrantedWindows) EXPECT_TRUE(table.allows(key, label, true)) << label;
    EXPECT_FALSE(table.allows(key, "other", true));
    EXPECT_FALSE(table.allows(key, "main", false)) << "a remote page reaches no command";
  }
}

// A key has to match in full. The combined "download_and_install" is refused although "download"
// and "install" are both granted, and neither a bare "plugin:window" nor an empty key matches
// anything.
TEST(AppContext, CommandsLeftOutOfTheTableAreRefusedEverywhere) {
  const auto context = generate_context({});
  const char* const kLeftOut[] = {
      "plugin:window|set_always_on_top",
      "plugin:window|set_decorations",
      "plugin:window|maximize",
      "plugin:window|unmaximize",
      "plugin:window|set_min_size",
      "plugin:window|set_ignore_cursor_events",
      "plugin:updater|download_and_install",
      "plugin:deep-link|get_current",
      "plugin:deep-link|is_registered",
      "plugin:store|get",
      "plugin:process|exit",
      "plugin:dialog|message",
      "plugin:app|default_window_icon",
      "plugin:window",
      "",
  };
  for (const char* key : kLeftOut) {
    SCOPED_TRACE(key);
    for (const char* label : kGrantedWindows) EXPECT_FALSE(context.permissions.allows(key, label, true));
  }
  // Without these positive cases a table that refused everything would pass the loop above.
  // Several are near neighbours of refused keys, such as "plugin:deep-link|register" beside
  // "plugin:deep-link|is_registered".
  for (const char* key : {"plugin:updater|download", "plugin:updater|install", "plugin:app|shell_version",
                          "plugin:deep-link|register", "plugin:window|start_dragging"})
    EXPECT_TRUE(context.permissions.allows(key, "main", true)) << key;
}

TEST(AppContext, WindowEntriesHoldTheConfiguredValues) {
  const auto context = generate_context({});
  // Fatal on purpose: the loop below indexes context.windows by the rows of kWant, and a shorter
  // list would be read past its end.
  ASSERT_EQ(context.windows.size(), 3u);
  struct Want {
    const char* label;
    const char* url;
    std::uint32_t width, height;
    bool resizable, always_on_top, skip_taskbar, file_drop;
  };
  // Rows are matched by position, not by label, so they must stand in the order of the context's
  // windows.
  const Want kWant[] = {
      {"main", "index.html", 1600, 1200, true, false, false, false},
      {"vpn_tray", "/vpn_tray", 300, 460, false, true, true, true},
      {"pip_controls", "/pip_controls", 300, 320, false, true, true, true},
  };
  for (std::size_t i = 0; i < std::size(kWant); ++i) {
    const auto& w = context.windows[i];
    const auto& want = kWant[i];
    SCOPED_TRACE(want.label);
    EXPECT_EQ(w.label, want.label);
    EXPECT_EQ(w.url, want.url);
    EXPECT_EQ(w.width, want.width);
    EXPECT_EQ(w.height, want.height);
    EXPECT_EQ(w.resizable, want.resizable);
    EXPECT_EQ(w.always_on_top, want.always_on_top);
    EXPECT_EQ(w.skip_taskbar, want.skip_taskbar);
    EXPECT_EQ(w.file_drop, want.file_drop);
    // These values are the same for all three windows and so are not columns of Want. Each window
    // starts hidden and has to be shown later.
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.shadow && w.maximizable && w.minimizable && w.closable && w.focus);
  }
  EXPECT_EQ(context.windows[0].title, std::optional<std::string>("VEXA"));
  EXPECT_EQ(context.windows[0].min_width, std::optional<std::uint32_t>(900));
  EXPECT_EQ(context.windows[0].min_height, std::optional<std::uint32_t>(700));
  // A window without a title holds no value at all, which differs from holding an empty string.
  EXPECT_EQ(context.windows[1].title, std::nullopt);
  // Looking up a label that has no entry gives a null pointer, so a caller has to test the result
  // before using it.
  EXPECT_EQ(context.window_entry("graph_overlay"), nullptr);
}

TEST(AppContext, IdentitySchemesAndScopesAreBuiltIn) {
  const auto context = generate_context({});
  EXPECT_EQ(context.product_name, "VEXA");
  EXPECT_EQ(context.identifier, "com.vexa-digital-llc.vexa");
  // The two strings are the pre-release and build parts, in that order, as the parsing test below
  // shows with "beta.1" and "7".
  EXPECT_EQ(context.program.version, (shell::SemanticVersion{1, 2, 3, "", ""}));
  EXPECT_EQ(context.program.description, "VEXA");
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"vexa"});
  // The scope keeps its variable unexpanded in the context. It is turned into a real folder only
  // when an asset is resolved with the known folders at hand.
  EXPECT_EQ(context.asset_scope, std::vector<std::string>{"$LOCALDATA/VexaDigital/assets/**"});
  // Comparing whole vectors fixes the order of the patterns as well as their content.
  EXPECT_EQ(context.opener_scope.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(context.opener_scope.deny.empty());
  EXPECT_EQ(context.plugin_namespaces.size(), 17u);
}

// The variable is cleared first so that a value inherited from the surrounding environment cannot
// decide the first result. The placeholders in double braces stay in the returned text unfilled.
TEST(AppContext, UpdateEndpointFollowsTheConfiguredBase) {
  ::unsetenv("VEXA_UPDATE_URL");
  EXPECT_EQ(update_endpoint(), "https://updates.vexa-digital.invalid/{{target}}/{{arch}}/{{current_version}}");
  ::setenv("VEXA_UPDATE_URL", "http://127.0.0.1:9/updates/", 1);
  // The configured base ends in a slash and the result still has a single one before {{target}},
  // so a base may be given with or without it.
  EXPECT_EQ(update_endpoint(), "http://127.0.0.1:9/updates/{{target}}/{{arch}}/{{current_version}}");
  ::unsetenv("VEXA_UPDATE_URL");
}

TEST(AppContext, DevelopmentServerAndTestKeyOnlyOutsideReleaseBuilds) {
  ::setenv("VEXA_DEV_SERVER", "1", 1);
  ::setenv("VEXA_UPDATE_PUBLIC_KEY", "test-key", 1);
  // Both variables stay set for all four calls, so the flag alone makes the difference; true means
  // a release build.
  EXPECT_EQ(dev_server_url(false), std::optional<std::string>("http://localhost:3000"));
  EXPECT_EQ(dev_server_url(true), std::nullopt);
  EXPECT_EQ(update_public_key(false), "test-key");
  EXPECT_EQ(update_public_key(true), "") << "release builds take only the built-in key";
  ::unsetenv("VEXA_DEV_SERVER");
  ::unsetenv("VEXA_UPDATE_PUBLIC_KEY");
  // Outside release builds the server is still opt-in: once the variable is gone there is no
  // address.
  EXPECT_EQ(dev_server_url(false), std::nullopt);
}

TEST(AppContext, AMissingUpdateKeyIsWarnedOf) {
  const auto warning = missing_update_key_warning("");
  ASSERT_TRUE(warning.has_value());
  // The text has to name the variable, so that whoever reads the warning knows what to set.
  EXPECT_NE(warning->find("VEXA_UPDATE_PUBLIC_KEY"), std::string::npos);
  EXPECT_EQ(missing_update_key_warning("RWQ-some-key"), std::nullopt);
}

TEST(SemanticVersion, ParsesOnlyWellFormedVersions) {
  struct Case {
    const char* text;
    std::optional<shell::SemanticVersion> want;
  };
  // The refused texts each break a rule: too few or too many parts, a leading zero in "01",
  // nothing after the hyphen, a letter in place of a number, a space in the pre-release part, no
  // text at all. A lone zero is fine, as in "0.10.0".
  const Case kCases[] = {
      {"1.2.3", shell::SemanticVersion{1, 2, 3, "", ""}},
      {"0.10.0-beta.1+7", shell::SemanticVersion{0, 10, 0, "beta.1", "7"}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-a b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = shell::parse_semantic_version(c.text);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error quotes the input unchanged between backquotes, so for the empty text the two
      // backquotes stand side by side.
      EXPECT_EQ(got.error(), std::string("invalid semantic version `") + c.text + "`");
    }
  }
}

// The default window icon from the program's own icon file, through the host's facilities.
class DefaultIcon : public ::testing::Test {
 protected:
  // Both host objects are made anew from folder_ on each call, so a test first changes the
  // folder's icon settings and then calls this.
  std::expected<shell::TrayImage, std::string> load() {
    auto metrics = platform::host::make_system_metrics(folder_.path());
    auto icons = platform::host::make_icon_resources(folder_.path(), program_icon_file());
    return load_default_window_icon(*metrics, *icons);
  }
  TempFolder folder_{"vexa-default-icon"};
};

TEST_F(DefaultIcon, TakesTheSystemSizeAndThirtyTwoWhenItIsNotPositive) {
  struct Case {
    std::int32_t width, height;
    std::uint32_t want_width, want_height;
  };
  // Width and height fall back separately: {-5, 16} gives 32 by 16, not 32 by 32. Zero counts as
  // not positive.
  const Case kCases[] = {{0, -1, 32, 32}, {48, 48, 48, 48}, {-5, 16, 32, 16}, {256, 256, 256, 256}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.width);
    platform::host::set_icon_metrics(folder_.path(), c.width, c.height);
    auto icon = load();
    // The streamed error() is evaluated only when the assertion fails, which matters because an
    // expected that holds a value has no error to read.
    ASSERT_TRUE(icon.has_value()) << icon.error();
    EXPECT_EQ(icon->width, c.want_width);
    EXPECT_EQ(icon->height, c.want_height);
    // Four bytes per pixel with no padding between rows: 48 by 48 gives 9216 bytes. Starting from
    // std::size_t makes the whole product that type.
    EXPECT_EQ(icon->rgba.size(), std::size_t{c.want_width} * c.want_height * 4);
  }
}

TEST_F(DefaultIcon, IconWithoutAlphaIsOpaqueExactlyWhereItsMaskIsSet) {
  // Loaded before the substitute is set, as the reference that the icon without alpha is compared
  // with.
  auto normal = load();
  ASSERT_TRUE(normal.has_value()) << normal.error();
  // The mark has a transparent margin and an opaque body, in RGBA order (the body is not blue).
  EXPECT_EQ(normal->rgba[3], 0);
  // Row 16, column 16 of an image 32 pixels wide: (16 * 32 + 16) * 4 = 2112, with the alpha byte
  // at 2115.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_NE(normal->rgba[centre + 3], 0);
  platform::host::set_icon_substitute(folder_.path(), platform::host::IconSubstitute::WithoutAlpha);
  auto flat = load();
  ASSERT_TRUE(flat.has_value()) << flat.error();
  ASSERT_EQ(flat->rgba.size(), normal->rgba.size());
  for (std::size_t i = 0; i < flat->rgba.size(); i += 4) {
    // The result knows only two levels. A reference alpha of 128 must become 255 here, and 0 stays
    // 0.
    EXPECT_EQ(flat->rgba[i + 3], normal->rgba[i + 3] != 0 ? 255 : 0) << "pixel " << i / 4;
    // If this path left the bytes in BGRA order, blue would stand at this index and the comparison
    // would fail wherever red and blue differ.
    EXPECT_EQ(flat->rgba[i], normal->rgba[i]) << "red stays first";
  }
}

TEST_F(DefaultIcon, MonochromeOrMissingIconGivesNoIconAndTheError) {
  struct Case {
    platform::host::IconSubstitute substitute;
    std::string want;
  };
  const Case kCases[] = {
      {platform::host::IconSubstitute::Monochrome, "monochrome icons are not supported (0x80070032)"},
      {platform::host::IconSubstitute::Missing, platform::windows_error_text(platform::WinError{1814})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    platform::host::set_icon_substitute(folder_.path(), c.substitute);
    auto icon = load();
    ASSERT_FALSE(icon.has_value());
    EXPECT_EQ(icon.error(), c.want);
    auto metrics = platform::host::make_system_metrics(folder_.path());
    auto icons = platform::host::make_icon_resources(folder_.path(), program_icon_file());
    // An icon that cannot be loaded does not make the context fail; it just has no icon. The raw
    // pointers are borrowed, so metrics and icons must stay alive through the call.
    EXPECT_EQ(generate_context({}, metrics.get(), icons.get()).default_window_icon, std::nullopt);
  }
}

TEST_F(DefaultIcon, MonochromeIconLogsOneWarningAndTheContextHasNoIcon) {
  const auto file = folder_.path() / "vexa.log";
  log::init({.file = file});
  platform::host::set_icon_substitute(folder_.path(), platform::host::IconSubstitute::Monochrome);
  auto metrics = platform::host::make_system_metrics(folder_.path());
  auto icons = platform::host::make_icon_resources(folder_.path(), program_icon_file());
  EXPECT_EQ(generate_context({}, metrics.get(), icons.get()).default_window_icon, std::nullopt);
  // The line has to be on disk before the file is read below, hence the flush and then the
  // shutdown, which also ends logging into a folder that is about to go.
  EXPECT_TRUE(log::flush_sync());
  log::shutdown();
  std::ifstream in(file);
  std::vector<std::string> lines;
  // Cuts each line after its first space, dropping the leading field that varies between runs. A
  // line without a space is kept whole, since npos + 1 wraps to 0.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  // Comparing the whole list proves that this warning is the only line logged, not merely one of
  // several.
  EXPECT_EQ(lines, std::vector<std::string>{"WARN [VEXA] failed to load the default window icon from the application "
                                            "icon resource: monochrome icons are not supported (0x80070032)"});
}

TEST(AppContext, AssetScopeServesTheUsersAssetsFolderOnly) {
  TempFolder folder("vexa-asset-scope");
  ASSERT_TRUE(platform::host::install_product({folder.path(), {}, {}}).has_value());
  auto platform = platform::host::make_platform(folder.path());
  const auto local = platform.known_folders->get(platform::KnownFolder::LocalAppData).value();
  const auto assets = local / "VexaDigital" / "assets";
  ASSERT_TRUE(platform.files->create_directories(assets / "img"));
  ASSERT_TRUE(platform.files->write_text(assets / "img" / "bg.webp", "webp"));
  ASSERT_TRUE(platform.files->write_text(local / "VexaDigital" / "x", "outside"));
  // The symbolic link is made with the standard library, which needs the real path on the host and
  // not the platform's own form of it.
  const auto native_assets = platform.files->native_path(assets).value();
  // The link sits inside the assets folder but leads to the file "x" beside that folder.
  std::filesystem::create_symlink(native_assets.parent_path() / "x", native_assets / "link");
  const auto scope = generate_context({}).asset_scope;
  // Builds the request form of the path: a leading slash and forward slashes only, so a\b becomes
  // /a/b.
  std::string prefix = "/" + assets.text();
  for (char& c : prefix)
    if (c == '\\') c = '/';

  auto served =
      shell::resolve_scoped_asset(prefix + "/img/bg.webp", scope, *platform.files, platform.known_folders.get());
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_EQ(served->filename(), "bg.webp");
  // Both requests begin with the allowed prefix, so comparing text alone would let them through.
  // The first climbs out with "..", the second leaves through the link on disk.
  for (const std::string& refused : {prefix + "/../x", prefix + "/link"}) {
    SCOPED_TRACE(refused);
    auto got = shell::resolve_scoped_asset(refused, scope, *platform.files, platform.known_folders.get());
    ASSERT_FALSE(got.has_value());
    // The message shows the path without the leading slash of the request, which substr(1)
    // removes.
    EXPECT_EQ(got.error(), "asset protocol not configured to allow the path: " + refused.substr(1));
  }
  // Without the known folders the variable resolves to nothing, so nothing is allowed.
  EXPECT_FALSE(shell::resolve_scoped_asset(prefix + "/img/bg.webp", scope, *platform.files).has_value());
}

}  // namespace
}  // namespace vexa::app
