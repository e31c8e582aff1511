// The context-menu add-ons on a host root: the path key and owner rule of add-on icons, the
// program index, and the handlers packaged apps declare in their manifests.

#include <gtest/gtest.h>

#include <fstream>

#include "common/context_menu/entry_hiding.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/registry.h"
#include "src/context_menu/context_menu_addons.h"
#include "src/context_menu/context_menu_scan.h"
#include "src/icons/windows/icon_extraction.h"
#include "src/installed_apps/tests/shell_link_writer.h"
#include "tests/support/icon_files.h"

namespace vexa::app::context_menu {
namespace {

using platform::PredefinedKey;
using platform::RegistryValue;
using platform::WinPath;
using Components = std::vector<std::string>;

TEST(AddonPathComponents, SplitByTheWindowsRulesAndLowerCased) {
  const struct {
    std::string_view path;
    Components want;
  } cases[] = {
      {"C:\\Program Files\\Vendor\\Ext.DLL", {"c:", "\\", "program files", "vendor", "ext.dll"}},
      {"C:/a//B/", {"c:", "\\", "a", "b"}},
      {"c:rel\\x", {"c:", "rel", "x"}},
      {"\\\\Server\\Share\\Dir\\f", {"\\\\server\\share", "\\", "dir", "f"}},
      {"\\\\?\\C:\\A/B\\c", {"\\\\?\\c:", "\\", "a/b", "c"}},
      {"\\\\?\\UNC\\srv\\share\\x", {"\\\\?\\unc\\srv\\share", "\\", "x"}},
      {"\\\\.\\pipe\\Name", {"\\\\.\\pipe", "\\", "name"}},
      {"\\Windows\\.\\x", {"\\", "windows", "x"}},
      {".\\a\\..\\b", {".", "a", "..", "b"}},
      {"a\\.\\b", {"a", "b"}},
      {"C:\\ÄRGER\\İ", {"c:", "\\", "ärger", "i\xCC\x87"}},
      {"C:\\bad\xFF", {"c:", "\\", "bad\xEF\xBF\xBD"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components_lower(c.path), c.want) << c.path;
}

TEST(AddonOwnerMatch, SharesMoreThanThreeComponentsOutsideEveryInstallRoot) {
  const std::vector<Components> roots = {path_components_lower("C:\\Program Files"),
                                         path_components_lower("C:\\Program Files\\Common Files")};
  const auto module = path_components_lower("C:\\Program Files\\Vendor\\Ext\\ext.dll");
  const struct {
    std::string_view app;
    bool owner;
    std::size_t depth;
  } cases[] = {
      {"C:\\Program Files\\Vendor\\App\\app.exe", true, 4},
      {"c:\\PROGRAM FILES\\vendor\\ext\\ext.dll\\deeper\\x.exe", true, 6},  // capped at the module's length
      {"C:\\Program Files\\Other\\o.exe", false, 3},                        // only the install root in common
      {"C:\\Tools\\t.exe", false, 2},
      {"D:\\Program Files\\Vendor\\app.exe", false, 0},
  };
  for (const auto& c : cases) {
    const auto got = addon_owner_prefix_match(roots, module, c.app);
    EXPECT_EQ(got.owner, c.owner) << c.app;
    EXPECT_EQ(got.depth, c.depth) << c.app;
  }
  // A shared folder above an install root is no owner either.
  EXPECT_FALSE(addon_owner_prefix_match(roots, path_components_lower("C:\\Program Files\\Common Files\\X\\x.dll"),
                                        "C:\\Program Files\\Common Files\\Y\\y.exe")
                   .owner);
  // Without roots, the drive, root and one folder are enough.
  EXPECT_TRUE(addon_owner_prefix_match({}, path_components_lower("C:\\Tools\\x.dll"), "C:\\Tools\\t.exe").owner);
}

class AddonFiles : public ::testing::Test {
 protected:
  void SetUp() override { platform_ = platform::host::make_platform(root_.path()); }

  void write(const WinPath& path, const std::vector<std::uint8_t>& bytes) {
    auto native = platform_.files->native_path(path);
    ASSERT_TRUE(native.has_value()) << path.text();
    std::filesystem::create_directories(native->parent_path());
    std::ofstream out(*native, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write_text(const WinPath& path, std::string_view text) {
    write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // A PE file with a product name and, with `colour`, a 48-pixel icon of that green level.
  void module(std::string_view path, std::u16string product, std::optional<std::uint8_t> colour = std::nullopt) {
    std::vector<vexa::testing::Resource> resources;
    if (colour)
      resources =
          vexa::testing::icon_group_resources({{{48, 48, 32, vexa::testing::solid_dib_icon(48, 0, *colour, 0)}}});
    if (!product.empty())
      resources.push_back(
          vexa::testing::Resource{std::uint16_t{16}, std::uint16_t{1}, 0x0409,
                                  vexa::testing::version_block({{u"ProductName", std::move(product)}})});
    write(WinPath(path), vexa::testing::pe_file(resources));
  }
  void shortcut(std::string_view name, std::string_view target) {
    write(WinPath("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs").join(std::string(name) + ".lnk"),
          installed_apps::testing::write_shell_link({.base_unicode = std::string(target)}));
  }
  std::optional<std::string> jumbo(std::string_view path) {
    return icons::extract_jumbo_icon(icons::IconServices{platform_.shell_icons, platform_.com, platform_.images}, path);
  }
  std::optional<std::string> resource_icon(std::string_view path) {
    return icons::extract_icon_image(icons::IconServices{platform_.shell_icons, platform_.com, platform_.images}, path,
                                     0);
  }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
};

TEST_F(AddonFiles, TheDeepestOwnerWithTheModulesProductNameGivesTheIcon) {
  module("C:\\Program Files\\Vendor\\Ext\\ext.dll", u"Vendor Suite");
  module("C:\\Program Files\\Vendor\\App\\app.exe", u"vendor suite", 10);
  module("C:\\Program Files\\Vendor\\Ext\\Tool\\tool.exe", u"Vendor Suite", 20);  // deeper: wins
  module("C:\\Program Files\\Vendor\\Ext\\other.exe", u"Someone Else", 30);       // other name
  module("C:\\Program Files\\Stranger\\s.exe", u"Vendor Suite", 40);              // only the root shared
  for (auto [name, target] : {std::pair{"App", "C:\\Program Files\\Vendor\\App\\app.exe"},
                              {"Tool", "C:\\Program Files\\Vendor\\Ext\\Tool\\tool.exe"},
                              {"Tool again", "C:\\Program Files\\Vendor\\Ext\\Tool\\tool.exe"},
                              {"Other", "C:\\Program Files\\Vendor\\Ext\\other.exe"},
                              {"Stranger", "C:\\Program Files\\Stranger\\s.exe"}})
    shortcut(name, target);

  const auto index = build_app_icon_index(platform_);
  ASSERT_EQ(index.apps.size(), 4u);  // the repeated target once
  EXPECT_TRUE(std::is_sorted(index.apps.begin(), index.apps.end(),
                             [](const WinPath& a, const WinPath& b) { return a.text() < b.text(); }));
  EXPECT_NE(std::find(index.roots.begin(), index.roots.end(), path_components_lower("C:\\Program Files")),
            index.roots.end());

  const auto icon = find_owning_app_icon(platform_, index, "C:\\Program Files\\Vendor\\Ext\\ext.dll");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon, jumbo("C:\\Program Files\\Vendor\\Ext\\Tool\\tool.exe"));
  EXPECT_NE(icon, jumbo("C:\\Program Files\\Vendor\\App\\app.exe"));

  module("C:\\Program Files\\Vendor\\Ext\\nameless.dll", u"");
  EXPECT_EQ(find_owning_app_icon(platform_, index, "C:\\Program Files\\Vendor\\Ext\\nameless.dll"), std::nullopt);
  module("C:\\Program Files\\Common Files\\X\\x.dll", u"Vendor Suite");
  EXPECT_EQ(find_owning_app_icon(platform_, index, "C:\\Program Files\\Common Files\\X\\x.dll"), std::nullopt);
}

constexpr std::string_view kMenuClsid = "{11111111-2222-3333-4444-555555555555}";
constexpr std::string_view kSecondClsid = "{66666666-2222-3333-4444-555555555555}";
constexpr std::string_view kThirdClsid = "{77777777-2222-3333-4444-555555555555}";
constexpr std::string_view kFourthClsid = "{88888888-2222-3333-4444-555555555555}";
constexpr std::string_view kNotepadClsid = "{CA6CC9F1-867A-481E-951E-A28C5E4F01EA}";

std::string manifest(std::string_view menus, std::string_view classes = "", std::string_view logo = "",
                     std::string_view executable = "App\\app.exe") {
  return fmt::format(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:desktop4="http://schemas.microsoft.com/appx/manifest/desktop/windows10/4"
         xmlns:com="http://schemas.microsoft.com/appx/manifest/com/windows10">
  <Properties><DisplayName>x</DisplayName>{}</Properties>
  <Applications>
    <Application Id="App" Executable="{}">
      <Extensions>
        <desktop4:Extension Category="windows.fileExplorerContextMenus">
          <desktop4:FileExplorerContextMenus>{}</desktop4:FileExplorerContextMenus>
        </desktop4:Extension>
        <com:Extension Category="windows.comServer">
          <com:ComServer><com:SurrogateServer DisplayName="x">{}</com:SurrogateServer></com:ComServer>
        </com:Extension>
      </Extensions>
    </Application>
  </Applications>
</Package>)",
                     logo.empty() ? "" : fmt::format("<Logo>{}</Logo>", logo), executable, menus, classes);
}

class StoreAppAddons : public AddonFiles {
 protected:
  void package(std::string_view id, std::string_view text, std::string_view display = "Contoso Menus",
               std::string_view external = "", bool framework = false) {
    platform::host::HostPackage p;
    p.full_name = std::string(id) + "_1.0.0.0_x64__abc";
    p.family_name = std::string(id) + "_abc";
    p.display_name = std::string(display);
    p.installed_location = "C:\\Packages\\" + std::string(id);
    p.external_path = std::string(external);
    p.framework = framework;
    write_text(WinPath(p.installed_location).join("AppxManifest.xml"), text);
    ASSERT_TRUE(platform::host::add_package(root_.path(), p));
  }
  std::vector<contract::ContextMenuAddon> collect() {
    auto got = collect_store_app_addons(platform_, build_app_icon_index(platform_));
    EXPECT_TRUE(got.has_value()) << (got ? "" : platform::os_error_text(got.error()));
    return got ? std::move(*got) : std::vector<contract::ContextMenuAddon>{};
  }
  static std::string verb(std::string_view clsid) {
    return fmt::format(R"(<desktop4:ItemType Type="*"><desktop4:Verb Id="V" Clsid="{}"/></desktop4:ItemType>)", clsid);
  }
};

TEST_F(StoreAppAddons, ClassIdsAreNormalisedKeptOnceAndWindowsOnesLeftOut) {
  const std::string bare(kMenuClsid.substr(1, kMenuClsid.size() - 2));
  const std::string lower = platform::ascii_lower(bare);
  package("Contoso.Menus",
          manifest(verb(bare) + verb("{{" + lower + "}}") + verb("  " + std::string(kSecondClsid) + " ") +
                   verb("not-a-guid") + verb(kNotepadClsid)));
  package("Contoso.Framework", manifest(verb(kMenuClsid)), "Framework", "", true);
  package("Contoso.Comment", "<!-- FileExplorerContextMenus --><Package/>");
  package("Contoso.Broken", "<Package><FileExplorerContextMenus>");
  package("Contoso.Doctype", "<!DOCTYPE x [<!ENTITY e \"x\">]><Package><FileExplorerContextMenus Clsid=\"" +
                                 std::string(kMenuClsid) + "\"/></Package>");
  package("Contoso.Again", manifest(verb(kSecondClsid)), "Again");  // the group lists a class id once
  package("Contoso.Blank", manifest(verb(kThirdClsid)), "   ");
  ASSERT_TRUE(
      ::vexa::context_menu::set_shell_extension_blocked(
          *platform_.registry, platform::RegistryKey::predefined(PredefinedKey::CurrentUser), kSecondClsid, true)
          .has_value());

  const auto found = collect();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].clsid, "{" + bare + "}");
  EXPECT_EQ(found[0].name, "Contoso Menus");
  EXPECT_EQ(found[0].kind, contract::ContextMenuAddonKind::StoreApp);
  EXPECT_FALSE(found[0].hidden);
  EXPECT_EQ(found[1].clsid, kSecondClsid);
  EXPECT_TRUE(found[1].hidden);
  EXPECT_EQ(found[2].clsid, kThirdClsid);
  EXPECT_EQ(found[2].name, "Contoso.Blank");
}

TEST_F(StoreAppAddons, TheIconComesFromTheModulesOwnerThenTheExecutableThenTheLogo) {
  const std::string classes =
      fmt::format(R"(<com:Class Id="{}" Path="Ext\menu.dll"/>)", kMenuClsid.substr(1, kMenuClsid.size() - 2));
  // A sparse package: its module lies in the external folder, which a Start Menu program owns.
  package("Contoso.Sparse", manifest(verb(kMenuClsid), classes), "Sparse", "C:\\Program Files\\Contoso");
  module("C:\\Program Files\\Contoso\\Ext\\menu.dll", u"Contoso");
  module("C:\\Program Files\\Contoso\\Main\\contoso.exe", u"Contoso", 50);
  shortcut("Contoso", "C:\\Program Files\\Contoso\\Main\\contoso.exe");
  // Without an owner, the manifest's executable; without one, the logo's scaled variant.
  package("Contoso.Exe", manifest(verb(kSecondClsid), classes), "Exe");
  module("C:\\Packages\\Contoso.Exe\\Ext\\menu.dll", u"Contoso");
  module("C:\\Packages\\Contoso.Exe\\App\\app.exe", u"", 90);
  package("Contoso.Logo", manifest(verb(kThirdClsid), "", "Assets\\Logo.png", "Missing\\none.exe"), "Logo");
  const auto png = platform_.images->encode_png(platform::RgbaImage{1, 1, {0, 0, 255, 255}});
  ASSERT_TRUE(png.has_value());
  write(WinPath("C:\\Packages\\Contoso.Logo\\Assets\\Logo.scale-100.png"), *png);
  package("Contoso.None", manifest(verb(kFourthClsid), "", "", "Missing\\none.exe"), "None");

  const auto found = collect();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].icon, jumbo("C:\\Program Files\\Contoso\\Main\\contoso.exe"));
  ASSERT_TRUE(found[0].icon.has_value());
  EXPECT_EQ(found[1].icon, resource_icon("C:\\Packages\\Contoso.Exe\\App\\app.exe"));
  ASSERT_TRUE(found[1].icon.has_value());
  ASSERT_TRUE(found[2].icon.has_value());
  EXPECT_TRUE(found[2].icon->starts_with("data:image/png;base64,"));
  EXPECT_EQ(found[3].icon, std::nullopt);
}

TEST_F(StoreAppAddons, APackageManagerFailureEmptiesOnlyTheStoreAppGroup) {
  package("Contoso.Menus", manifest(verb(kMenuClsid)));
  const auto hklm = platform::RegistryKey::predefined(PredefinedKey::LocalMachine);
  for (const std::string& path : {std::string("Software\\Classes"), std::string(kCommandStorePath)})
    ASSERT_TRUE(platform_.registry->create_key(hklm, path, platform::reg::kKeyAllAccess).has_value());
  ASSERT_TRUE(platform_.registry
                  ->create_key(platform::RegistryKey::predefined(PredefinedKey::CurrentUser),
                               "Software\\Classes\\*\\shell\\Foo", platform::reg::kKeyAllAccess)
                  .has_value());
  platform::host::FaultTable faults(root_.path());
  for (auto op : {"InstalledLocation", "FindPackagesForUser"}) {
    ASSERT_TRUE(faults.set("package", op, 5));
    EXPECT_FALSE(collect_store_app_addons(platform_, build_app_icon_index(platform_)).has_value()) << op;
    auto scan = scan_context_menu(platform_);
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->addons.empty());
    EXPECT_EQ(scan->entries.size(), 1u);
    faults.clear("package", op);
  }
  ASSERT_TRUE(faults.set("com", "initialize", 0x80004005u));
  EXPECT_FALSE(collect_store_app_addons(platform_, build_app_icon_index(platform_)).has_value());
  faults.clear("com", "initialize");
  auto scan = scan_context_menu(platform_);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->addons.size(), 1u);
  EXPECT_EQ(scan->addons[0].kind, contract::ContextMenuAddonKind::StoreApp);
}

}  // namespace
}  // namespace vexa::app::context_menu
