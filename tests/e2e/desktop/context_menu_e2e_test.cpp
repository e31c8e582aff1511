// The context-menu editor end to end: the real VEXA.exe as window `main` lists Explorer's verbs,
// presets and the classic-menu switch from the host registry, edits the user's own entries and
// add-ons itself, and has the real vexa_service.exe write machine-wide entries for
// administrators (a stub service that never answers shows the time-out).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "libs/platform/file_system.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/registry.h"
#include "src/installed_apps/tests/shell_link_writer.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/desktop_pipe/stub_service_control.h"
#include "tests/support/icon_files.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;
using platform::PredefinedKey;
using platform::RegistryValue;
namespace reg = platform::reg;

// Relative to a predefined root: below CurrentUser it holds the user's own entries, below
// LocalMachine the machine-wide ones.
constexpr std::string_view kClasses = "Software\\Classes";
// This path starts at the root and not at the classes, so `key` and `set` need `classes` false for
// it. The names in a `SubCommands` value are looked up as subkeys here.
constexpr std::string_view kCommandStore =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CommandStore\\shell";
// Below CurrentUser; each value name is a CLSID in braces, and the tests expect the data `VEXA`
// for those the program hid.
constexpr std::string_view kBlocked = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked";

// The tests write and read the registry through `host_` and talk to the program through `main_`.
// Both work on the same install root, so what the program did is checked in the registry itself
// and not just by its answer.
class ContextMenuE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-context-menu-e2e"));
    host_ = platform::host::make_platform(root_.root());
    // An empty path makes the classes key itself under both roots; a test then adds just the keys
    // it is about.
    for (auto root : {PredefinedKey::CurrentUser, PredefinedKey::LocalMachine}) (void)key(root, "");
    (void)key(PredefinedKey::LocalMachine, kCommandStore, false);
  }
  void TearDown() override {
    // The client goes before the process it talks to, and both go while the install root still
    // exists.
    main_.reset();
    program_.reset();
  }
  // Run this under ASSERT_NO_FATAL_FAILURE: a failed ASSERT in here leaves just this function, and
  // the test would go on with a null `main_`. What a test wants the program to meet at start-up
  // must be set up before the call.
  void start(std::string_view admin = "enabled") {
    // The administrator state is set before the program starts, so its first look at the token
    // already sees it. The tests use `enabled` and `deny-only`.
    ASSERT_EQ(root_.service()
                  .run(kBin + "/vexa_host.exe token " + std::to_string(::getuid()) + " admin " + std::string(admin))
                  .exit_code,
              0);
    program_ = root_.start_program();
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  // Waits (60 s at most) until the program is connected to the service it starts.
  void wait_connected() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (call("get_service_connection_status", json::Value::object()) != json::Value(true) &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    // The loop ends on success and at the deadline alike, so the status is asked once more to tell
    // the two apart.
    ASSERT_EQ(call("get_service_connection_status", json::Value::object()), json::Value(true)) << root_.log();
  }
  // Folds a refusal into an object, so one comparison covers both outcomes: an action that worked
  // gives null, a refused one gives for instance {"error": "access_denied"}. Needs `main_`, hence
  // a successful `start`.
  json::Value call(const std::string& command, json::Value args = json::Value::object()) {
    auto got = main_->invoke(command, std::move(args));
    return got ? *got : json::Value{{"error", got.error()}};
  }
  json::Value act(json::Value action) { return call("apply_context_menu_action", {{"action", std::move(action)}}); }

  // A key below `root`'s classes (or, with `classes` false, below the root), created when missing.
  platform::RegistryKey key(PredefinedKey root, std::string_view path, bool classes = true) {
    std::string full = classes ? std::string(kClasses) : std::string();
    // The separator goes in only after a prefix. `*\shell` becomes `Software\Classes\*\shell`,
    // while the command store's path with `classes` false stays as it is, without a leading
    // backslash.
    if (!path.empty()) full += (full.empty() ? "" : "\\") + std::string(path);
    auto made = host_.registry->create_key(platform::RegistryKey::predefined(root), full, reg::kKeyAllAccess);
    EXPECT_TRUE(made.has_value()) << full;
    // A failed create has already failed the test through the expectation; the empty handle lets
    // the caller run on to its own check.
    return made ? std::move(made->key) : platform::RegistryKey();
  }
  // Creates the key on the way, so a test can write a value without preparing its path. An empty
  // `name` is the key's default value, where a verb's `command` key keeps its command line.
  void set(PredefinedKey root, std::string_view path, std::string_view name, const RegistryValue& value,
           bool classes = true) {
    ASSERT_TRUE(host_.registry->set_value(key(root, path, classes), name, value).has_value()) << path;
  }
  std::vector<std::string> subkeys(PredefinedKey root, std::string_view path) {
    std::vector<std::string> out;
    auto k = host_.registry->open_key(platform::RegistryKey::predefined(root),
                                      std::string(kClasses) + "\\" + std::string(path), reg::kKeyRead);
    // A key that cannot be opened gives the same empty list as one without subkeys, so a test that
    // expects nothing written need not care whether the parent exists.
    if (!k) return out;
    for (std::uint32_t i = 0;; ++i) {
      auto name = host_.registry->enum_key(*k, i);
      // Enumeration has no count to go by: the first index that yields no name ends the list.
      // Names come in the registry's order, which the tests rely on when they take `names[0]` for
      // number 000.
      if (!name) break;
      out.push_back(*name);
    }
    return out;
  }
  // Unlike `subkeys`, this takes the path from the root, so callers put `kClasses` in front
  // themselves. A missing key and a missing value both give nullopt.
  std::optional<RegistryValue> value(PredefinedKey root, std::string_view path, std::string_view name) {
    auto k = host_.registry->open_key(platform::RegistryKey::predefined(root), path, reg::kKeyRead);
    if (!k) return std::nullopt;
    auto v = host_.registry->query_value(*k, name);
    return v ? std::optional<RegistryValue>(*v) : std::nullopt;
  }
  // Points VEXAService at an image that does not exist, so the program never connects.
  void break_service() {
    namespace svc = platform::svc;
    // Call this before `start`: the program starts the service itself, and a new image path has no
    // effect on a service process that already runs.
    auto& scm = root_.service().scm();
    auto manager = scm.open_manager(svc::kScManagerAllAccess).value();
    auto h = scm.open_service(manager, "VEXAService", svc::kServiceAllAccess).value();
    ASSERT_TRUE(scm.change_service_config(
                       h, platform::ServiceConfigChange{.binary_path_name = (root_.root() / "none.exe").string()})
                    .has_value());
  }
  void write(const platform::WinPath& path, std::string_view bytes) {
    // The Windows path is mapped to a real file of the host, whose directories may not exist yet,
    // so they are made first.
    auto native = host_.files->native_path(path);
    ASSERT_TRUE(native.has_value()) << path.text();
    std::filesystem::create_directories(native->parent_path());
    std::ofstream(*native, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A PE file with this product name and, with `icon`, a 48-pixel green icon.
  void module(std::string_view path, std::u16string product, bool icon) {
    std::vector<vexa::testing::Resource> resources;
    if (icon)
      resources = vexa::testing::icon_group_resources({{{48, 48, 32, vexa::testing::solid_dib_icon(48, 0, 200, 0)}}});
    // Type 16 with id 1 is the version resource. Its product name is what the add-on test gives
    // both to an extension's DLL and to the program that owns it.
    resources.push_back(vexa::testing::Resource{std::uint16_t{16}, std::uint16_t{1}, 0x0409,
                                                vexa::testing::version_block({{u"ProductName", std::move(product)}})});
    const auto bytes = vexa::testing::pe_file(resources);
    write(platform::WinPath(path), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // `target_path` is the `shell` key the entry is created in, relative to the classes, and not the
  // entry's own key: the program picks that name. `*\shell` is accepted, `*\shell\x` is refused as
  // `invalid_path`.
  static json::Value create(std::string_view scope, std::string_view target, json::Value entry) {
    return {{"type", "create_entry"},
            {"scope", std::string(scope)},
            {"target_path", std::string(target)},
            {"entry", std::move(entry)}};
  }
  static json::Value command(std::string_view label) {
    return {{"label", std::string(label)},
            {"icon", nullptr},
            {"kind", {{"type", "command"}, {"command", "notepad.exe \"%1\""}}}};
  }
  // Searches the top level and not the children of submenus, and returns the first match, so it
  // cannot reveal a duplicate. The pointer leads into `listed`, which must outlive it and stay
  // unchanged.
  static const json::Value* entry_named(const json::Value& listed, std::string_view name) {
    for (const auto& e : listed["entries"])
      if (e["entry"]["name"] == std::string(name)) return &e["entry"];
    return nullptr;
  }

  // Declared first and so destroyed last: the members below it work on this root.
  DesktopRoot root_;
  platform::Platform host_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
};

// Foo exists in both scopes with different commands, so the command in the answer tells which one
// won. Secret is marked `ProgrammaticAccessOnly` and must not be listed. The empty default value
// of `InprocServer32` in the user's classes is what turns the classic menu on.
TEST_F(ContextMenuE2e, TheListingMergesScopesFollowsSubmenusAndCutsCycles) {
  set(PredefinedKey::CurrentUser, "*\\shell\\Foo\\command", "", RegistryValue::string("user.exe"));
  set(PredefinedKey::LocalMachine, "*\\shell\\Foo\\command", "", RegistryValue::string("machine.exe"));
  set(PredefinedKey::LocalMachine, "*\\shell\\Secret", "ProgrammaticAccessOnly", RegistryValue::string(""));
  set(PredefinedKey::LocalMachine, "*\\shell\\Store", "SubCommands", RegistryValue::string("a; ;A;b"));
  // Store's list `a; ;A;b` splits into four names. The blank one is dropped and `A` repeats `a`
  // without regard to case, which leaves the two children expected below.
  for (std::string_view name : {"a", "b"})
    set(PredefinedKey::LocalMachine, std::string(kCommandStore) + "\\" + std::string(name), "MUIVerb",
        RegistryValue::string(name), false);
  set(PredefinedKey::LocalMachine, "Directory\\shell\\Loop", "SubCommands", RegistryValue::string("loop"));
  set(PredefinedKey::LocalMachine, std::string(kCommandStore) + "\\loop", "SubCommands", RegistryValue::string("loop"),
      false);
  set(PredefinedKey::CurrentUser, "CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32", "",
      RegistryValue::string(""));
  ASSERT_NO_FATAL_FAILURE(start());

  const json::Value listed = call("get_context_menu_entries");
  ASSERT_TRUE(listed.is_object()) << listed.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : listed.items()) keys.push_back(k);
  // Compared as a sequence, so the order of the members is part of the check, not just their
  // names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"entries", "presets", "addons", "classic_menu", "can_write_machine_commands"}));
  EXPECT_EQ(listed["classic_menu"], true);
  EXPECT_EQ(listed["can_write_machine_commands"], true);

  // Counted by hand because `entry_named` stops at the first match and would not notice the
  // machine's Foo listed beside the user's.
  int foos = 0;
  for (const auto& e : listed["entries"]) foos += e["entry"]["name"] == "Foo";
  EXPECT_EQ(foos, 1);
  const auto* foo = entry_named(listed, "Foo");
  ASSERT_NE(foo, nullptr) << listed.dump();
  EXPECT_EQ((*foo)["scope"], "user");
  EXPECT_EQ((*foo)["command"], "user.exe");
  EXPECT_EQ(entry_named(listed, "Secret"), nullptr);

  const auto* store = entry_named(listed, "Store");
  ASSERT_NE(store, nullptr);
  ASSERT_EQ((*store)["kind"], "submenu");
  ASSERT_EQ((*store)["children"].size(), 2u) << store->dump();
  EXPECT_EQ((*store)["children"][0]["name"], "a");
  EXPECT_EQ((*store)["children"][1]["name"], "b");
  // The child comes from the machine's command store and is shared by whoever names it there; the
  // listing must not offer to rename it.
  EXPECT_EQ((*store)["children"][0]["capabilities"]["rename"], false);

  const auto* loop = entry_named(listed, "Loop");
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ((*loop)["children"].size(), 1u) << loop->dump();
  // Loop names the store's `loop`, which names itself. The listing goes Loop, `loop`, `loop`, and
  // the second `loop` is kept as an entry with no children. The cycle is cut at that one place,
  // hence one line in the log.
  const auto& again = (*loop)["children"][0];
  ASSERT_EQ(again["children"].size(), 1u) << again.dump();
  EXPECT_EQ(again["children"][0]["children"], json::Value::array());
  EXPECT_EQ(root_.count_in_log("Skipping context-menu reference cycle at "), 1u) << root_.log();
}

TEST_F(ContextMenuE2e, MachineCommandsNeedTheAdministratorsGroupEnabled) {
  ASSERT_NO_FATAL_FAILURE(start("deny-only"));
  EXPECT_EQ(call("get_context_menu_entries")["can_write_machine_commands"], false);
  // Connected first, so that the refusal below is about the user's rights; without a connection
  // the answer could be `service_unavailable`.
  ASSERT_NO_FATAL_FAILURE(wait_connected());
  EXPECT_EQ(act(create("machine", "*\\shell", command("Tool"))), json::Value({{"error", "access_denied"}}));
  // The refusal must come before anything is written.
  EXPECT_TRUE(subkeys(PredefinedKey::LocalMachine, "*\\shell").empty());

  // The token changes while the program runs, and the next listing must show it: membership is
  // asked for anew and not remembered from the start.
  ASSERT_EQ(
      root_.service().run(kBin + "/vexa_host.exe token " + std::to_string(::getuid()) + " admin enabled").exit_code, 0);
  EXPECT_EQ(call("get_context_menu_entries")["can_write_machine_commands"], true);

  // A failing token query: false, and the warning.
  const auto fault = root_.root() / "faults" / "token.open_process";
  std::filesystem::create_directories(fault.parent_path());
  // While this file exists the token query fails. The token still says `enabled`, so the false
  // below comes from the failure: when membership cannot be determined, the answer is no.
  std::ofstream(fault) << "5\n";
  EXPECT_EQ(call("get_context_menu_entries")["can_write_machine_commands"], false);
  std::filesystem::remove(fault);
  EXPECT_TRUE(root_.wait_for_log("Could not check context-menu administrator membership: ")) << root_.log();
}

TEST_F(ContextMenuE2e, AdministratorsCreateMachineEntriesThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(wait_connected());
  EXPECT_EQ(act(create("machine", "*\\shell", command("Tool"))), nullptr) << root_.log();
  const auto made = subkeys(PredefinedKey::LocalMachine, "*\\shell");
  ASSERT_EQ(made.size(), 1u);
  // The number is the first one, as the key had no entries. What follows the second dot is not
  // fixed, so the test checks the prefix and reads the full name back from the registry.
  EXPECT_TRUE(made[0].starts_with("VEXA.000.")) << made[0];
  // A machine entry must not leave a copy in the user's classes.
  EXPECT_TRUE(subkeys(PredefinedKey::CurrentUser, "*\\shell").empty());
  EXPECT_EQ(value(PredefinedKey::LocalMachine, std::string(kClasses) + "\\*\\shell\\" + made[0], "MUIVerb"),
            RegistryValue::string("Tool"));

  // An action the reader refuses: the shell's argument error, nothing sent.
  const auto refused = act({{"type", "Rename"}, {"scope", "user"}, {"target_path", "*\\shell\\x"}, {"label", "L"}});
  // The type is spelled `Rename`, whereas the reader knows `rename`. The error is then a sentence
  // about the argument and not one of the short codes such as `access_denied`, hence the check of
  // its beginning.
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_TRUE(
      refused["error"].get<std::string>().starts_with("invalid args `action` for command "
                                                      "`apply_context_menu_action`: "))
      << refused.dump();
}

TEST_F(ContextMenuE2e, UserEntriesAreNumberedAndCheckedByTheProgramItself) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(act(create("user", "Directory\\shell", command("Open here"))), nullptr) << root_.log();
  EXPECT_EQ(act(create("user", "Directory\\shell", command("Second"))), nullptr);
  auto names = subkeys(PredefinedKey::CurrentUser, "Directory\\shell");
  // The second entry finds 000 taken and gets 001; the numbers keep entries in the order they were
  // created when keys are sorted by name.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with("VEXA.000.")) << names[0];
  EXPECT_TRUE(names[1].starts_with("VEXA.001.")) << names[1];
  const std::string first = std::string(kClasses) + "\\Directory\\shell\\" + names[0];
  EXPECT_EQ(value(PredefinedKey::CurrentUser, first, "MUIVerb"), RegistryValue::string("Open here"));
  EXPECT_EQ(value(PredefinedKey::CurrentUser, first + "\\command", ""), RegistryValue::string("notepad.exe \"%1\""));

  (void)key(PredefinedKey::CurrentUser, "*\\shell\\VEXA.041.x");
  // With VEXA.041.x already there the new entry must become 042: numbering goes on after the
  // highest number found, not at the first gap, though 000 to 040 are free.
  json::Value menu = {{"label", "Tools"},
                      {"icon", nullptr},
                      {"kind", {{"type", "submenu"}, {"children", {command("a"), command("b"), command("c")}}}}};
  EXPECT_EQ(act(create("user", "*\\shell", menu)), nullptr);
  std::string created;
  for (const auto& n : subkeys(PredefinedKey::CurrentUser, "*\\shell"))
    if (n.starts_with("VEXA.042.")) created = n;
  ASSERT_FALSE(created.empty());
  // An empty `SubCommands` marks a submenu whose children lie in its own `shell` subkey, as
  // opposed to a list of names from the command store.
  EXPECT_EQ(value(PredefinedKey::CurrentUser, std::string(kClasses) + "\\*\\shell\\" + created, "SubCommands"),
            RegistryValue::string(""));
  auto children = subkeys(PredefinedKey::CurrentUser, "*\\shell\\" + created + "\\shell");
  ASSERT_EQ(children.size(), 3u);
  // Each `shell` key numbers its entries for itself, so the children start at 000 again although
  // their parent is 042.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(children[i].starts_with("VEXA.00" + std::to_string(i) + ".")) << children[i];

  EXPECT_EQ(act(create("user", "*\\shell\\x", command("a"))), json::Value({{"error", "invalid_path"}}));
  json::Value deep = command("leaf");
  // Wraps the leaf in 33 submenus, one inside the other. Nesting that deep is refused as a whole
  // with `invalid_entry`.
  for (int i = 0; i < 33; ++i)
    deep = {{"label", "level"}, {"icon", nullptr}, {"kind", {{"type", "submenu"}, {"children", {deep}}}}};
  EXPECT_EQ(act(create("user", "*\\shell", deep)), json::Value({{"error", "invalid_entry"}}));
  EXPECT_TRUE(root_.wait_for_log("Context-menu command failed (invalid_entry): invalid_entry")) << root_.log();
}

TEST_F(ContextMenuE2e, HidingKeepsTheOldConditionAndRefusesAChangedOne) {
  const std::string verb = std::string(kClasses) + "\\*\\shell\\Mine";
  // An expandable string on purpose: hiding and showing must bring back the value's type as well
  // as its text, and the comparisons with `own` cover both.
  const auto own = RegistryValue::string("System.FileExtension:=\".txt\"", reg::kExpandSz);
  set(PredefinedKey::CurrentUser, "*\\shell\\Mine", "AppliesTo", own);
  ASSERT_NO_FATAL_FAILURE(start());
  const json::Value hide = {
      {"type", "set_enabled"}, {"scope", "user"}, {"target_path", "*\\shell\\Mine"}, {"enabled", false}};
  json::Value show = hide;
  show["enabled"] = true;
  EXPECT_EQ(act(hide), nullptr);
  // The user's condition is set aside under a second name before the hiding one takes its place.
  EXPECT_EQ(value(PredefinedKey::CurrentUser, verb, "VEXA.OriginalAppliesTo"), own);
  // No item can have both names at once, so the condition is false for every file and the verb
  // does not appear.
  EXPECT_EQ(value(PredefinedKey::CurrentUser, verb, "AppliesTo"),
            RegistryValue::string(R"(System.ItemName:="VEXA.HideA" AND System.ItemName:="VEXA.HideB")"));
  EXPECT_EQ(act(show), nullptr);
  EXPECT_EQ(value(PredefinedKey::CurrentUser, verb, "AppliesTo"), own);
  // The set-aside copy goes once it is restored; a leftover would look like an entry that is still
  // hidden.
  EXPECT_FALSE(value(PredefinedKey::CurrentUser, verb, "VEXA.OriginalAppliesTo").has_value());

  EXPECT_EQ(act(hide), nullptr);
  set(PredefinedKey::CurrentUser, "*\\shell\\Mine", "AppliesTo", RegistryValue::string("theirs"));
  // The condition is no longer the one that hiding wrote, so somebody else changed it. Showing the
  // entry would overwrite that change, so it is refused, and both values stay as they are.
  EXPECT_EQ(act(show), json::Value({{"error", "applies_to_conflict"}}));
  EXPECT_EQ(value(PredefinedKey::CurrentUser, verb, "AppliesTo"), RegistryValue::string("theirs"));
  EXPECT_EQ(value(PredefinedKey::CurrentUser, verb, "VEXA.OriginalAppliesTo"), own);
}

TEST_F(ContextMenuE2e, AddOnsAndShellExtensionPresetsNeedNoService) {
  ASSERT_NO_FATAL_FAILURE(break_service());
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr std::string_view kClsid = "{8AB635F8-9A67-4698-AB99-784AD929F3B4}";
  // These entries live in the user's own hive, so the program writes them itself and the broken
  // service does not matter.
  EXPECT_EQ(act({{"type", "set_addon_hidden"}, {"clsid", std::string(kClsid)}, {"hidden", true}}), nullptr);
  EXPECT_EQ(value(PredefinedKey::CurrentUser, kBlocked, kClsid), RegistryValue::string("VEXA"));
  // The same CLSID without its braces is refused; the value name has to be the braced form.
  EXPECT_EQ(act({{"type", "set_addon_hidden"}, {"clsid", "8AB635F8-9A67-4698-AB99-784AD929F3B4"}, {"hidden", true}}),
            json::Value({{"error", "invalid_entry"}}));
  // This preset is a shell extension and is hidden through the same list as an add-on.
  EXPECT_EQ(act({{"type", "set_preset_hidden"}, {"preset", "share"}, {"hidden", true}}), nullptr);
  EXPECT_EQ(value(PredefinedKey::CurrentUser, kBlocked, "{e2bf9676-5f8f-435c-97eb-11607a5bedf7}"),
            RegistryValue::string("VEXA"));
  // The contrast to `share`: this preset needs the service, which cannot start here.
  EXPECT_EQ(act({{"type", "set_preset_hidden"}, {"preset", "copy_as_path"}, {"hidden", true}}),
            json::Value({{"error", "service_unavailable"}}));
}

TEST_F(ContextMenuE2e, StoreAppsAndOwnedShellExtensionsAreListedAsAddOns) {
  constexpr std::string_view kExtension = "{11111111-2222-3333-4444-555555555555}";
  constexpr std::string_view kStore = "{66666666-2222-3333-4444-555555555555}";
  // A shell extension without an icon of its own, owned by a Start Menu program of its vendor.
  set(PredefinedKey::LocalMachine, "*\\shellex\\ContextMenuHandlers\\Vendor", "", RegistryValue::string(kExtension));
  set(PredefinedKey::LocalMachine, "CLSID\\" + std::string(kExtension) + "\\InprocServer32", "",
      RegistryValue::string("%ProgramFiles%\\Vendor\\Ext\\ext.dll"));
  // The extension and the program share nothing but the vendor's folder and the product name. The
  // DLL has no icon, so the one expected in the listing has to come from app.exe.
  module("C:\\Program Files\\Vendor\\Ext\\ext.dll", u"Vendor Suite", false);
  module("C:\\Program Files\\Vendor\\App\\app.exe", u"Vendor Suite", true);
  // The Start Menu shortcut is what leads from the installed programs to app.exe.
  const auto link =
      app::installed_apps::testing::write_shell_link({.base_unicode = "C:\\Program Files\\Vendor\\App\\app.exe"});
  write(platform::WinPath("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Vendor.lnk"),
        std::string_view(reinterpret_cast<const char*>(link.data()), link.size()));
  // A packaged app declaring a context-menu handler in its manifest.
  platform::host::HostPackage menus;
  // The manifest writes its CLSID without braces, while the listing is expected to give the braced
  // form in `kStore`.
  menus.full_name = "Contoso.Menus_1.0.0.0_x64__abc";
  menus.family_name = "Contoso.Menus_abc";
  menus.display_name = "Contoso Menus";
  menus.installed_location = "C:\\Packages\\Menus";
  write(platform::WinPath("C:\\Packages\\Menus\\AppxManifest.xml"),
        R"(<Package xmlns:d="urn:d"><Applications><Application Executable="menus.exe"><d:FileExplorerContextMenus>)"
        R"(<d:ItemType Type="*"><d:Verb Id="Open" Clsid="66666666-2222-3333-4444-555555555555"/></d:ItemType>)"
        R"(</d:FileExplorerContextMenus></Application></Applications></Package>)");
  ASSERT_TRUE(platform::host::add_package(root_.root(), menus));
  ASSERT_NO_FATAL_FAILURE(start());

  json::Value listed = call("get_context_menu_entries");
  ASSERT_TRUE(listed.is_object()) << listed.dump();
  ASSERT_EQ(listed["addons"].size(), 2u) << listed["addons"].dump();
  // `extension` and `store` refer into `listed`, so they must not be used after `listed` is
  // assigned again further down; the last check indexes anew for that reason.
  const json::Value& extension = listed["addons"][0];
  EXPECT_EQ(extension["clsid"], std::string(kExtension));
  EXPECT_EQ(extension["name"], "Vendor Suite");
  EXPECT_EQ(extension["kind"], "shell_extension");
  ASSERT_TRUE(extension["icon"].is_string()) << extension.dump();
  EXPECT_TRUE(extension["icon"].get<std::string>().starts_with("data:image/png;base64,"));
  const json::Value& store = listed["addons"][1];
  EXPECT_EQ(store["clsid"], std::string(kStore));
  EXPECT_EQ(store["name"], "Contoso Menus");
  EXPECT_EQ(store["kind"], "store_app");
  // The manifest declares no logo, so there is no icon to show, and the add-on is listed all the
  // same.
  EXPECT_EQ(store["icon"], nullptr);
  EXPECT_EQ(store["hidden"], false);

  EXPECT_EQ(act({{"type", "set_addon_hidden"}, {"clsid", std::string(kStore)}, {"hidden", true}}), nullptr);
  listed = call("get_context_menu_entries");
  EXPECT_EQ(listed["addons"][1]["hidden"], true) << listed.dump();
}

TEST_F(ContextMenuE2e, ASilentServiceTimesTheRequestOut) {
  // The stub has to be in place before `start`, since the program connects to whatever service is
  // installed.
  use_stub_service(root_);
  // Shortens the program's wait for the service's answer so the test need not sit through the
  // usual one. The temporary stream is closed at the end of this statement, so the file is
  // complete before the program starts.
  std::ofstream(root_.root() / "durations.json") << R"({"context_menu.service_wait": 300})";
  ASSERT_NO_FATAL_FAILURE(start());
  // With the connection up, the request really goes out and the failure is the missing answer, not
  // `service_unavailable`.
  ASSERT_NO_FATAL_FAILURE(wait_connected());
  // The machine scope matters here: a user entry would be handled by the program itself without
  // asking the service.
  EXPECT_EQ(act({{"type", "rename"}, {"scope", "machine"}, {"target_path", "*\\shell\\x"}, {"label", "L"}}),
            json::Value({{"error", "service_timeout"}}));
  EXPECT_TRUE(root_.wait_for_log("Context-menu service action failed (service_timeout)")) << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
