// The context-menu entry operations against the host registry: the path grammar, how verbs are
// classified, creating, renaming, editing, hiding and deleting entries, the block list and the
// built-in presets, all under one root as both programs run them.

#include "common/context_menu/entry_actions.h"

#include <regex>

#include <gtest/gtest.h>

#include "common/context_menu/entry_hiding.h"
#include "common/context_menu/presets.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::context_menu {
namespace {

using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace reg = platform::reg;
namespace cm = ipc::context_menu;
using Code = ContextMenuErrorCode;
using Definition = ipc::ContextMenuEntryDefinition;

const RegistryKey kHkcu = RegistryKey::predefined(PredefinedKey::CurrentUser);
const RegistryKey kHklm = RegistryKey::predefined(PredefinedKey::LocalMachine);

Definition command(std::string label, std::string line = "notepad.exe \"%1\"") {
  return {.label = std::move(label), .icon = std::nullopt, .kind = ipc::entry_kind::Command{std::move(line)}};
}
Definition submenu(std::string label, std::vector<Definition> children) {
  return {.label = std::move(label), .icon = std::nullopt, .kind = ipc::entry_kind::Submenu{std::move(children)}};
}
// A chain of `levels` nested submenus ending in a command.
Definition nested(int levels) {
  Definition d = command("leaf");
  for (int i = 0; i < levels; ++i) d = submenu("level", {std::move(d)});
  return d;
}

// The error of a failed result; a success fails the test and gives a default error.
template <typename E>
E failure(const std::expected<void, E>& got) {
  EXPECT_FALSE(got.has_value());
  return got ? E(Code::Os) : got.error();
}

class ContextMenuEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    (void)key("");
  }

  // A key below HKCU's classes, created when missing.
  RegistryKey key(std::string_view path) {
    std::string full(kClassesPath);
    if (!path.empty()) full += "\\" + std::string(path);
    auto made = registry_->create_key(kHkcu, full, reg::kKeyAllAccess);
    EXPECT_TRUE(made.has_value()) << path;
    return made ? std::move(made->key) : RegistryKey();
  }
  void set(std::string_view path, std::string_view name, const RegistryValue& value) {
    ASSERT_TRUE(registry_->set_value(key(path), name, value).has_value()) << path << " " << name;
  }
  std::optional<RegistryValue> value(std::string_view path, std::string_view name) {
    auto k = registry_->open_key(kHkcu, std::string(kClassesPath) + "\\" + std::string(path), reg::kKeyRead);
    if (!k) return std::nullopt;
    auto v = registry_->query_value(*k, name);
    return v ? std::optional<RegistryValue>(*v) : std::nullopt;
  }
  std::vector<std::string> subkeys(std::string_view path) {
    std::vector<std::string> out;
    auto k = registry_->open_key(kHkcu, std::string(kClassesPath) + "\\" + std::string(path), reg::kKeyRead);
    if (!k) return out;
    for (std::uint32_t i = 0;; ++i) {
      auto name = registry_->enum_key(*k, i);
      if (!name) break;
      out.push_back(*name);
    }
    return out;
  }
  ContextMenuResult<void> apply(const ipc::ContextMenuAction& action) {
    return apply_context_menu_entry_action(*registry_, kHkcu, action);
  }

  platform::host::testing::TempRoot root_{false};
  std::unique_ptr<platform::host::HostRegistry> registry_;
};

TEST(ContextMenuEntryPath, ParsesContainersAndEntries) {
  using Chain = std::vector<std::string>;
  struct Case {
    std::string_view path;
    bool container;
    std::optional<Chain> want;
  };
  const Case cases[] = {
      {"*\\shell", true, Chain{}},
      {"*\\shell", false, std::nullopt},
      {"*\\shell\\MyVerb", false, Chain{"*\\shell\\MyVerb"}},
      {"*\\shell\\MyVerb", true, std::nullopt},
      {"*\\shell\\MyVerb\\shell", true, Chain{"*\\shell\\MyVerb"}},
      {"DIRECTORY\\SHELL\\x\\SHELL\\y", false, Chain{"DIRECTORY\\SHELL\\x", "DIRECTORY\\SHELL\\x\\SHELL\\y"}},
      {"Directory\\Background\\shell\\a", false, Chain{"Directory\\Background\\shell\\a"}},
      {"Directory\\shell\\shell", false, Chain{"Directory\\shell\\shell"}},
      {"*\\shell\\a\\command\\b", false, std::nullopt},
      {"*\\\\shell\\x", false, std::nullopt},
      {"*\\shell\\x\\", false, std::nullopt},
      {"\\*\\shell\\x", false, std::nullopt},
      {"Drive\\shell\\x", false, std::nullopt},
      {"Directory\\Background\\x", false, std::nullopt},
      {std::string_view("*\\shell\\a\0b", 11), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.container ? " as container" : " as entry"));
    EXPECT_EQ(parse_context_menu_entry_path(c.path, c.container), c.want);
  }
}

TEST(ContextMenuEntryDefinition, ValidationNamesTheFirstFault) {
  Definition bad_icon = command("x");
  bad_icon.icon = std::string("a\0b", 3);
  struct Case {
    std::string_view name;
    Definition definition;
    std::optional<Code> want;
  };
  const Case cases[] = {
      {"blank label", command("  \t"), Code::InvalidLabel},
      {"NUL in label", command(std::string("a\0b", 3)), Code::InvalidLabel},
      {"blank command", command("x", " "), Code::InvalidCommand},
      {"icon with NUL", bad_icon, Code::InvalidEntry},
      {"empty submenu", submenu("x", {}), std::nullopt},
      {"32 levels below the top", nested(32), std::nullopt},
      {"33 levels below the top", nested(33), Code::InvalidEntry},
      {"label checked before depth", submenu("x", {submenu(" ", {})}), Code::InvalidLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = validate_context_menu_entry_definition(c.definition, 0);
    if (c.want)
      EXPECT_EQ(failure(got), *c.want);
    else
      EXPECT_TRUE(got.has_value());
  }
}

TEST(ContextMenuEntryKeyName, IndexesCountOnlyTheirOwnForm) {
  const struct {
    std::string_view name;
    std::optional<std::uint64_t> want;
  } cases[] = {{"VEXA.041.x", 41},           {"VEXA.+7.x", 7},
               {"VEXA.7", std::nullopt},     {"VEXA.abc.x", std::nullopt},
               {"vexa.009.x", std::nullopt}, {"VEXA..x", std::nullopt},
               {"VEXA.+.x", std::nullopt},   {"VEXA.99999999999999999999.x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(context_menu_entry_key_index(c.name), c.want) << c.name;
  EXPECT_TRUE(std::regex_match(
      new_context_menu_entry_key_name(1234),
      std::regex(R"(VEXA\.1234\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")));
}

TEST_F(ContextMenuEntries, ClassifiesVerbsByHowTheirChildrenAndCommandsAreRegistered) {
  using K = ContextMenuEntryRegistration::Kind;
  set("*\\shell\\both", "ExtendedSubCommandsKey", RegistryValue::string("x"));
  set("*\\shell\\both", "SubCommands", RegistryValue::string("a;b"));
  set("*\\shell\\blank", "SubCommands", RegistryValue::string("  "));
  set("*\\shell\\dword", "SubCommands", RegistryValue::dword(0));
  set("*\\shell\\own", "DelegateExecute", RegistryValue::string("{0}"));
  (void)key("*\\shell\\own\\command");
  set("*\\shell\\handler", "ExplorerCommandHandler", RegistryValue::string("{0}"));
  set("*\\shell\\com\\command", "DelegateExecute", RegistryValue::string("{0}"));
  set("*\\shell\\plain\\command", "", RegistryValue::string("x"));
  const struct {
    std::string_view verb;
    ContextMenuEntryRegistration want;
  } cases[] = {
      {"both", {.kind = K::Submenu, .source = SubmenuChildSource::ExtendedKey}},
      {"blank", {.kind = K::Submenu, .source = SubmenuChildSource::LocalShell}},
      {"dword", {.kind = K::Submenu, .source = SubmenuChildSource::CommandStore}},
      {"own", {.kind = K::Command, .delegate = true}},
      {"handler", {.kind = K::Command, .delegate = true}},
      {"com", {.kind = K::Command, .delegate = true}},
      {"plain", {.kind = K::Command, .delegate = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    auto got = classify_context_menu_entry(*registry_, key("*\\shell\\" + std::string(c.verb)));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(ContextMenuEntries, CreatedEntriesAreNumberedAfterTheLargestIndex) {
  ASSERT_TRUE(apply(cm::CreateEntry{ipc::ContextMenuScope::User, "Directory\\shell", command("Open here")}));
  auto names = subkeys("Directory\\shell");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("VEXA.000.")) << names[0];
  EXPECT_EQ(value("Directory\\shell\\" + names[0], "MUIVerb"), RegistryValue::string("Open here"));
  EXPECT_EQ(value("Directory\\shell\\" + names[0] + "\\command", ""), RegistryValue::string("notepad.exe \"%1\""));

  ASSERT_TRUE(apply(cm::CreateEntry{ipc::ContextMenuScope::User, "Directory\\shell", command("Second")}));
  EXPECT_TRUE(subkeys("Directory\\shell")[1].starts_with("VEXA.001.")) << subkeys("Directory\\shell")[1];

  (void)key("*\\shell\\VEXA.041.x");
  (void)key("*\\shell\\VEXA.abc.x");
  (void)key("*\\shell\\VEXA.7");
  ASSERT_TRUE(apply(cm::CreateEntry{ipc::ContextMenuScope::User, "*\\shell", command("Third")}));
  int next = 0;
  for (const auto& n : subkeys("*\\shell")) next += n.starts_with("VEXA.042.");
  EXPECT_EQ(next, 1);
}

TEST_F(ContextMenuEntries, SubmenuChildrenAreWrittenInDefinitionOrder) {
  Definition menu = submenu("Tools", {command("a", "a.exe"), command("b", "b.exe"), command("c", "c.exe")});
  menu.icon = "tools.ico";
  ASSERT_TRUE(apply(cm::CreateEntry{ipc::ContextMenuScope::User, "*\\shell", menu}));
  const std::string top = "*\\shell\\" + subkeys("*\\shell").at(0);
  EXPECT_EQ(value(top, "SubCommands"), RegistryValue::string(""));
  EXPECT_EQ(value(top, "Icon"), RegistryValue::string("tools.ico"));
  auto children = subkeys(top + "\\shell");
  ASSERT_EQ(children.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(children[i]);
    EXPECT_TRUE(children[i].starts_with("VEXA.00" + std::to_string(i) + "."));
    const std::string label(1, static_cast<char>('a' + i));
    EXPECT_EQ(value(top + "\\shell\\" + children[i], "MUIVerb"), RegistryValue::string(label));
    EXPECT_EQ(value(top + "\\shell\\" + children[i] + "\\command", ""), RegistryValue::string(label + ".exe"));
  }
}

TEST_F(ContextMenuEntries, RefusalsAreDecidedBeforeAnythingIsWritten) {
  set("*\\shell\\store", "SubCommands", RegistryValue::string("Windows.copy;Windows.paste"));
  set("*\\shell\\plain\\command", "", RegistryValue::string("x"));
  set("*\\shell\\menu", "SubCommands", RegistryValue::string(""));
  const struct {
    std::string_view name;
    ipc::ContextMenuAction action;
    std::string_view want;
  } cases[] = {
      {"entry path as container", cm::CreateEntry{{}, "*\\shell\\x", command("a")}, "invalid_path"},
      {"under a CommandStore submenu", cm::CreateEntry{{}, "*\\shell\\store\\shell", command("a")}, "read_only"},
      {"under a command", cm::CreateEntry{{}, "*\\shell\\plain\\shell", command("a")}, "unsupported_child_creation"},
      {"under a missing verb, bad definition", cm::CreateEntry{{}, "*\\shell\\none\\shell", command(" ")}, "not_found"},
      {"33 nested submenus", cm::CreateEntry{{}, "*\\shell\\menu\\shell", nested(33)}, "invalid_entry"},
      {"rename a container", cm::Rename{{}, "*\\shell\\menu\\shell", "x"}, "invalid_path"},
      {"rename missing, blank label", cm::Rename{{}, "*\\shell\\none", " "}, "not_found"},
      {"rename below CommandStore", cm::Rename{{}, "*\\shell\\store\\shell\\child", "x"}, "not_found"},
      {"rename blank label", cm::Rename{{}, "*\\shell\\plain", " "}, "invalid_label"},
      {"edit a submenu", cm::EditCommand{{}, "*\\shell\\menu", "x"}, "unsupported_command"},
      {"edit with a blank command", cm::EditCommand{{}, "*\\shell\\plain", ""}, "invalid_command"},
      {"add-on without braces", cm::SetAddonHidden{"8AB635F8-9A67-4698-AB99-784AD929F3B4", true}, "invalid_entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = apply(c.action);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code_text(), c.want);
  }
  EXPECT_EQ(subkeys("*\\shell\\menu").size(), 0u);
  EXPECT_EQ(value("*\\shell\\plain\\command", ""), RegistryValue::string("x"));

  (void)key("*\\shell\\store\\shell\\child");
  auto below_store = apply(cm::Rename{{}, "*\\shell\\store\\shell\\child", "x"});
  EXPECT_EQ(failure(below_store).code_text(), "read_only");
}

TEST_F(ContextMenuEntries, RenameAndEditKeepTextAndValueType) {
  set("*\\shell\\v", "MUIVerb", RegistryValue::string("old"));
  set("*\\shell\\v\\command", "", RegistryValue::string("%SystemRoot%\\a.exe", reg::kExpandSz));
  ASSERT_TRUE(apply(cm::Rename{{}, "*\\SHELL\\v", "  spaced  "}));
  EXPECT_EQ(value("*\\shell\\v", "MUIVerb"), RegistryValue::string("  spaced  "));
  ASSERT_TRUE(apply(cm::EditCommand{{}, "*\\shell\\v", "%SystemRoot%\\b.exe"}));
  EXPECT_EQ(value("*\\shell\\v\\command", ""), RegistryValue::string("%SystemRoot%\\b.exe", reg::kExpandSz));

  set("*\\shell\\bin\\command", "", RegistryValue::binary(std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(failure(apply(cm::EditCommand{{}, "*\\shell\\bin", "x"})).code_text(), "unsupported_command");
  EXPECT_EQ(value("*\\shell\\bin\\command", ""), RegistryValue::binary(std::vector<std::uint8_t>{1, 2}));

  (void)key("*\\shell\\bare");
  ASSERT_TRUE(apply(cm::EditCommand{{}, "*\\shell\\bare", "new.exe"}));
  EXPECT_EQ(value("*\\shell\\bare\\command", ""), RegistryValue::string("new.exe"));
}

TEST_F(ContextMenuEntries, HidingSavesAndShowingRestoresTheOwnCondition) {
  const auto own = RegistryValue::string("System.FileExtension:=\".txt\"", reg::kExpandSz);
  set("*\\shell\\v", "AppliesTo", own);
  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\v", false}));
  EXPECT_EQ(value("*\\shell\\v", "VEXA.OriginalAppliesTo"), own);
  const auto hidden = value("*\\shell\\v", "AppliesTo");
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->type, reg::kSz);
  EXPECT_EQ(hidden->bytes.size(), 128u);
  EXPECT_TRUE(is_context_menu_entry_hidden(*registry_, key("*\\shell\\v")).value_or(false));

  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\v", false}));
  EXPECT_EQ(value("*\\shell\\v", "VEXA.OriginalAppliesTo"), own);

  set("*\\shell\\v", "LegacyDisable", RegistryValue::dword(1));
  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\v", true}));
  EXPECT_EQ(value("*\\shell\\v", "AppliesTo"), own);
  EXPECT_FALSE(value("*\\shell\\v", "VEXA.OriginalAppliesTo").has_value());
  EXPECT_FALSE(value("*\\shell\\v", "LegacyDisable").has_value());

  (void)key("*\\shell\\bare");
  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\bare", false}));
  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\bare", true}));
  EXPECT_FALSE(value("*\\shell\\bare", "AppliesTo").has_value());
}

TEST_F(ContextMenuEntries, AConditionChangedByAnotherProgramIsAConflict) {
  set("*\\shell\\v", "AppliesTo", RegistryValue::string("mine"));
  ASSERT_TRUE(apply(cm::SetEnabled{{}, "*\\shell\\v", false}));
  set("*\\shell\\v", "AppliesTo", RegistryValue::string("theirs"));
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    EXPECT_EQ(failure(apply(cm::SetEnabled{{}, "*\\shell\\v", enabled})).code, Code::AppliesToConflict);
    EXPECT_EQ(value("*\\shell\\v", "AppliesTo"), RegistryValue::string("theirs"));
    EXPECT_EQ(value("*\\shell\\v", "VEXA.OriginalAppliesTo"), RegistryValue::string("mine"));
  }
  // The hide condition stored as REG_EXPAND_SZ is not ours: showing keeps it.
  set("*\\shell\\x", "AppliesTo", RegistryValue::string(kHideCondition, reg::kExpandSz));
  EXPECT_FALSE(has_hide_condition(*registry_, key("*\\shell\\x")).value_or(true));
}

TEST_F(ContextMenuEntries, DeleteRemovesTheWholeTree) {
  set("*\\shell\\v\\shell\\c\\command", "", RegistryValue::string("x"));
  ASSERT_TRUE(apply(cm::Delete{{}, "*\\shell\\v"}));
  EXPECT_TRUE(subkeys("*\\shell").empty());
  EXPECT_EQ(failure(apply(cm::Delete{{}, "*\\shell\\v"})).code_text(), "not_found");
}

TEST_F(ContextMenuEntries, AddOnsAreBlockedByTheirBracedClsid) {
  constexpr std::string_view kClsid = "{8ab635f8-9A67-4698-AB99-784AD929F3B4}";
  ASSERT_TRUE(apply(cm::SetAddonHidden{std::string(kClsid), true}));
  ASSERT_TRUE(apply(cm::SetAddonHidden{std::string(kClsid), true}));
  auto list = registry_->open_key(kHkcu, kBlockedExtensionsPath, reg::kKeyRead);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(registry_->query_value(*list, kClsid), RegistryValue::string("VEXA"));
  EXPECT_EQ(registry_->query_info_key(*list)->value_count, 1u);
  ASSERT_TRUE(apply(cm::SetAddonHidden{std::string(kClsid), false}));
  EXPECT_FALSE(is_shell_extension_blocked(*registry_, kHkcu, kClsid).value_or(true));

  // Unblocking without a block list succeeds and creates none.
  EXPECT_TRUE(set_shell_extension_blocked(*registry_, kHklm, kClsid, false).has_value());
  EXPECT_FALSE(registry_->open_key(kHklm, kBlockedExtensionsPath, reg::kKeyRead).has_value());
}

TEST(BracedGuid, AcceptsOnlyTheBracedForm) {
  const struct {
    std::string_view text;
    bool want;
  } cases[] = {
      {"{00000000-0000-0000-0000-000000000000}", true},   {"{8aB635F8-9A67-4698-AB99-784AD929F3B4}", true},
      {"00000000-0000-0000-0000-000000000000", false},    {"{8AB635F8-9A67-4698-AB99-784AD929F3B4", false},
      {"{00000000-0000-0000-0000-0000-00000000}", false}, {"{0000000-00000-0000-0000-000000000000}", false},
      {"{g0000000-0000-0000-0000-000000000000}", false},  {"{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_braced_guid(c.text), c.want) << c.text;
}

class ContextMenuPresets : public ContextMenuEntries {
 protected:
  void machine(std::string_view path, std::string_view name, const RegistryValue& v) {
    auto made = registry_->create_key(kHklm, std::string(kClassesPath) + "\\" + std::string(path), reg::kKeyAllAccess);
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(registry_->set_value(made->key, name, v).has_value());
  }
  void register_clsid(std::string_view clsid) {
    machine("CLSID\\" + std::string(clsid), "", RegistryValue::string(""));
  }
  std::optional<PresetVisibility> state_of(ipc::ContextMenuPreset preset) {
    auto states = read_context_menu_preset_states(*registry_, kHkcu, kHklm);
    EXPECT_TRUE(states.has_value());
    if (!states) return std::nullopt;
    for (const auto& s : *states)
      if (s.preset == preset) return s.state;
    return std::nullopt;
  }
};

TEST_F(ContextMenuPresets, StatesReadEveryLocationOfAPreset) {
  using P = ipc::ContextMenuPreset;
  EXPECT_EQ(state_of(P::Share), std::nullopt);  // not registered anywhere

  register_clsid("{e2bf9676-5f8f-435c-97eb-11607a5bedf7}");
  EXPECT_EQ(state_of(P::Share), PresetVisibility::Shown);
  ASSERT_TRUE(apply(cm::SetPresetHidden{P::Share, true}));
  EXPECT_EQ(state_of(P::Share), PresetVisibility::Hidden);

  machine("Folder\\shell\\pintohome", "LegacyDisable", RegistryValue::string(""));
  EXPECT_EQ(state_of(P::PinToQuickAccess), PresetVisibility::Hidden);
  machine("Drive\\shell\\pintohome", "MUIVerb", RegistryValue::string("Pin"));
  EXPECT_EQ(state_of(P::PinToQuickAccess), PresetVisibility::PartlyHidden);

  register_clsid("{C2FBB630-2971-11D1-A18C-00C04FD75D13}");
  machine("AllFilesystemObjects\\shellex\\ContextMenuHandlers\\Copy To", "",
          RegistryValue::string("{00000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(state_of(P::CopyToFolder), std::nullopt);
  auto hide = apply_context_menu_entry_action(*registry_, kHklm, cm::SetPresetHidden{P::CopyToFolder, true});
  EXPECT_EQ(failure(hide).code, Code::UnexpectedRegistration);
}

TEST_F(ContextMenuPresets, HandlerKeysAreRemovedAndRecreated) {
  using P = ipc::ContextMenuPreset;
  constexpr std::string_view kHandler = "*\\shellex\\ContextMenuHandlers\\{90AA3A4E-1CBA-4233-B8BB-535773D48449}";
  register_clsid("{90AA3A4E-1CBA-4233-B8BB-535773D48449}");
  machine(kHandler, "", RegistryValue::string("TASKBAND PIN"));
  EXPECT_EQ(state_of(P::PinToTaskbar), PresetVisibility::Shown);
  ASSERT_TRUE(apply_context_menu_entry_action(*registry_, kHklm, cm::SetPresetHidden{P::PinToTaskbar, true}));
  EXPECT_EQ(state_of(P::PinToTaskbar), PresetVisibility::Hidden);
  ASSERT_TRUE(apply_context_menu_entry_action(*registry_, kHklm, cm::SetPresetHidden{P::PinToTaskbar, false}));
  auto handler = registry_->open_key(kHklm, std::string(kClassesPath) + "\\" + std::string(kHandler), reg::kKeyRead);
  ASSERT_TRUE(handler.has_value());
  EXPECT_EQ(registry_->query_value(*handler, ""), RegistryValue::string("Taskband Pin"));

  auto missing = apply_context_menu_entry_action(*registry_, kHklm, cm::SetPresetHidden{P::ImagePreview, true});
  EXPECT_EQ(failure(missing).code_text(), "not_found");
}

TEST(ContextMenuErrorText, CodesFollowTheWindowsErrorKind) {
  const struct {
    ContextMenuError error;
    std::string_view want;
  } cases[] = {
      {Code::ReadOnly, "read_only"},
      {platform::WinError{2}, "not_found"},
      {platform::WinError{3}, "not_found"},
      {platform::WinError{5}, "access_denied"},
      {platform::WinError{80}, "already_exists"},
      {platform::WinError{183}, "already_exists"},
      {platform::WinError{1018}, "failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.code_text(), c.want);
  EXPECT_EQ(ContextMenuError(Code::AppliesToConflict).display_text(), "applies_to_conflict");
  EXPECT_NE(ContextMenuError(platform::WinError{5}).display_text().find("(os error 5)"), std::string::npos);
}

}  // namespace
}  // namespace vexa::context_menu
