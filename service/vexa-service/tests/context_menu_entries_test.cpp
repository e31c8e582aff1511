// The service's context-menu worker against the host registry: machine-wide edits land under
// HKEY_LOCAL_MACHINE for administrators only, and its errors carry the codes the pipe answers.

#include "service/vexa-service/src/optimizer_host/context_menu_entries.h"

#include <gtest/gtest.h>

#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::service {
namespace {

using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace reg = platform::reg;
namespace cm = ipc::context_menu;

const RegistryKey kHkcu = RegistryKey::predefined(PredefinedKey::CurrentUser);
const RegistryKey kHklm = RegistryKey::predefined(PredefinedKey::LocalMachine);

class MachineContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened.has_value());
    registry_ = std::move(*opened);
    for (const RegistryKey* root : {&kHklm, &kHkcu})
      ASSERT_TRUE(registry_->create_key(*root, "Software\\Classes\\*\\shell", reg::kKeyAllAccess).has_value());
  }
  std::vector<std::string> verbs(const RegistryKey& root) {
    std::vector<std::string> out;
    auto shell = registry_->open_key(root, "Software\\Classes\\*\\shell", reg::kKeyRead);
    if (!shell) return out;
    for (std::uint32_t i = 0;; ++i) {
      auto name = registry_->enum_key(*shell, i);
      if (!name) break;
      out.push_back(*name);
    }
    return out;
  }
  static ipc::ContextMenuAction create(ipc::ContextMenuScope scope) {
    return cm::CreateEntry{
        scope, "*\\shell", {.label = "Tool", .icon = std::nullopt, .kind = ipc::entry_kind::Command{"t.exe"}}};
  }

  platform::host::testing::TempRoot root_{false};
  std::unique_ptr<platform::host::HostRegistry> registry_;
};

TEST_F(MachineContextMenu, AdministratorsEditTheMachineClassesWhateverTheScope) {
  ASSERT_TRUE(apply_context_menu_registry_entry(*registry_, create(ipc::ContextMenuScope::User), true).has_value());
  const auto made = verbs(kHklm);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("VEXA.000."));
  EXPECT_TRUE(verbs(kHkcu).empty());
  auto command = registry_->open_key(kHklm, "Software\\Classes\\*\\shell\\" + made[0] + "\\command", reg::kKeyRead);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(registry_->query_value(*command, ""), RegistryValue::string("t.exe"));
}

TEST_F(MachineContextMenu, OthersAreRefusedAllButThePresets) {
  const ipc::ContextMenuAction refused[] = {
      create(ipc::ContextMenuScope::Machine),
      cm::Delete{ipc::ContextMenuScope::Machine, "*\\shell\\x"},
      cm::SetAddonHidden{"{8AB635F8-9A67-4698-AB99-784AD929F3B4}", true},
  };
  for (const auto& action : refused) {
    SCOPED_TRACE(action.index());
    auto got = apply_context_menu_registry_entry(*registry_, action, false);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code_text(), "access_denied");
  }
  EXPECT_TRUE(verbs(kHklm).empty());
  EXPECT_FALSE(registry_->open_key(kHklm, "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked",
                                   reg::kKeyRead));

  auto verb = registry_->create_key(kHklm, "Software\\Classes\\*\\shell\\pintohomefile", reg::kKeyAllAccess);
  ASSERT_TRUE(verb.has_value());
  ASSERT_TRUE(apply_context_menu_registry_entry(
                  *registry_, cm::SetPresetHidden{ipc::ContextMenuPreset::AddToFavourites, true}, false)
                  .has_value());
  EXPECT_TRUE(registry_->query_value(verb->key, "AppliesTo").has_value());
}

TEST_F(MachineContextMenu, ErrorsKeepTheirCodeAndText) {
  const struct {
    ipc::ContextMenuAction action;
    std::string_view code;
    std::string_view text;
  } cases[] = {
      {cm::Rename{ipc::ContextMenuScope::Machine, "Drive\\shell\\x", "L"}, "invalid_path", "invalid_path"},
      {cm::SetAddonHidden{"{x}", true}, "invalid_entry", "invalid_entry"},
      {cm::Rename{ipc::ContextMenuScope::Machine, "*\\shell\\missing", "L"}, "not_found", "(os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = apply_context_menu_registry_entry(*registry_, c.action, true);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code_text(), c.code);
    EXPECT_NE(got.error().display_text().find(c.text), std::string::npos) << got.error().display_text();
  }
}

}  // namespace
}  // namespace vexa::service
