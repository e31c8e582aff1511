// The desktop's context-menu listing and edits on a host root: how verbs become entries (names,
// icons, capabilities, the three child sources, cycles), and the exchange with the service for
// machine-wide edits, on a manual clock.

#include <gtest/gtest.h>

#include "common/context_menu/entry_hiding.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/registry.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/timer.h"
#include "src/context_menu/context_menu_actions.h"
#include "src/context_menu/context_menu_scan.h"

namespace vexa::app::context_menu {
namespace {

using platform::PredefinedKey;
using platform::RegistryValue;
namespace reg = platform::reg;
namespace cm = ipc::context_menu;

TEST(ContextMenuIcon, LocationsSplitAtANumericLastComma) {
  const struct {
    std::string_view value;
    IconLocation want;
  } cases[] = {
      {"shell32.dll,-16769", {"shell32.dll", -16769}},
      {"  @@\"C:\\a b\\x.exe\" , +3", {"C:\\a b\\x.exe", 3}},
      {"C:\\x.dll,abc", {"C:\\x.dll,abc", 0}},
      {"C:\\x.dll,", {"C:\\x.dll,", 0}},
      {"C:\\x.dll,99999999999", {"C:\\x.dll,99999999999", 0}},
      {"%SystemRoot%\\a.ico", {"%SystemRoot%\\a.ico", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_icon_location(c.value), c.want) << c.value;
}

TEST(ContextMenuCommandStore, NamesAreTrimmedAndRepeatsDropped) {
  EXPECT_EQ(command_store_names("a; ;A;b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(command_store_names(" Windows.copy ;;Windows.paste;"),
            (std::vector<std::string>{"Windows.copy", "Windows.paste"}));
  EXPECT_TRUE(command_store_names("  ").empty());
}

class ContextMenuScan : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = platform::host::make_platform(root_.path());
    for (auto root : {PredefinedKey::CurrentUser, PredefinedKey::LocalMachine}) (void)key(root, "Software\\Classes");
    (void)key(PredefinedKey::LocalMachine, kCommandStorePath);
  }
  platform::RegistryKey key(PredefinedKey root, std::string_view path) {
    auto made = platform_.registry->create_key(platform::RegistryKey::predefined(root), path, reg::kKeyAllAccess);
    EXPECT_TRUE(made.has_value()) << path;
    return made ? std::move(made->key) : platform::RegistryKey();
  }
  void set(PredefinedKey root, std::string_view path, std::string_view name, const RegistryValue& v) {
    ASSERT_TRUE(platform_.registry->set_value(key(root, path), name, v).has_value()) << path;
  }
  void user(std::string_view path, std::string_view name, const RegistryValue& v) {
    set(PredefinedKey::CurrentUser, "Software\\Classes\\" + std::string(path), name, v);
  }
  void machine(std::string_view path, std::string_view name, const RegistryValue& v) {
    set(PredefinedKey::LocalMachine, "Software\\Classes\\" + std::string(path), name, v);
  }
  contract::ContextMenuSnapshot scan() {
    auto got = scan_context_menu(platform_);
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : contract::ContextMenuSnapshot{};
  }
  static const contract::ContextMenuEntry* find(const contract::ContextMenuSnapshot& s, std::string_view name) {
    for (const auto& e : s.entries)
      if (e.entry.name == name) return &e.entry;
    return nullptr;
  }

  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
};

TEST_F(ContextMenuScan, VerbsBecomeEntriesWithTheirCapabilities) {
  user("*\\shell\\Edit\\command", "", RegistryValue::string("edit.exe \"%1\""));
  user("*\\shell\\Edit", "Extended", RegistryValue::string(""));
  user("*\\shell\\Edit", "LegacyDisable", RegistryValue::string(""));
  machine("*\\shell\\Com", "ExplorerCommandHandler", RegistryValue::string("{0}"));
  machine("*\\shell\\Com", "", RegistryValue::string("Default name"));
  machine("Directory\\Background\\shell\\Menu", "SubCommands", RegistryValue::string(""));
  machine("Directory\\Background\\shell\\Menu\\shell\\Child", "MUIVerb", RegistryValue::string("Child"));
  machine("*\\shell\\PinToHomeFile", "MUIVerb", RegistryValue::string("Preset"));
  const auto s = scan();

  const auto* edit = find(s, "Edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->id, "User:*\\shell/edit");
  EXPECT_EQ(edit->reg_path, "*\\shell\\Edit");
  EXPECT_TRUE(edit->extended);
  EXPECT_TRUE(edit->disabled);
  EXPECT_TRUE(edit->capabilities.edit_command);
  EXPECT_FALSE(edit->capabilities.add_child);
  EXPECT_EQ(std::get<contract::ContextMenuCommand>(edit->kind).command, "edit.exe \"%1\"");

  const auto* com = find(s, "Default name");
  ASSERT_NE(com, nullptr);
  EXPECT_EQ(com->scope, ipc::ContextMenuScope::Machine);
  EXPECT_TRUE(std::get<contract::ContextMenuCommand>(com->kind).delegate_execute);
  EXPECT_FALSE(com->capabilities.edit_command);
  EXPECT_EQ(std::get<contract::ContextMenuCommand>(com->kind).command, "");

  const auto* menu = find(s, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->capabilities.add_child);
  const auto& children = std::get<contract::ContextMenuSubmenu>(menu->kind).children;
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].id, "Machine:directory\\background\\shell/menu/child");
  EXPECT_EQ(children[0].reg_path, "Directory\\Background\\shell\\Menu\\shell\\Child");
  EXPECT_TRUE(children[0].capabilities.rename);

  EXPECT_EQ(find(s, "Preset"), nullptr);
  EXPECT_FALSE(s.classic_menu);
}

TEST_F(ContextMenuScan, ExtendedChildrenComeFromTheUsersClassesFirstAndAreLocked) {
  user("Directory\\shell\\Ext", "ExtendedSubCommandsKey", RegistryValue::string(" \\Target\\ "));
  user("Target\\shell\\FromUser", "MUIVerb", RegistryValue::string("FromUser"));
  machine("Target\\shell\\FromMachine", "MUIVerb", RegistryValue::string("FromMachine"));
  const auto s = scan();
  const auto* ext = find(s, "Ext");
  ASSERT_NE(ext, nullptr);
  EXPECT_FALSE(ext->capabilities.add_child);
  const auto& children = std::get<contract::ContextMenuSubmenu>(ext->kind).children;
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name, "FromUser");
  EXPECT_EQ(children[0].reg_path, "Target\\shell\\FromUser");
  EXPECT_EQ(children[0].scope, ipc::ContextMenuScope::User);
  EXPECT_FALSE(children[0].capabilities.rename || children[0].capabilities.toggle || children[0].capabilities.remove);
}

TEST_F(ContextMenuScan, ShellExtensionsAreListedOnceByTheirClsidAndWindowsOnesLeftOut) {
  constexpr std::string_view kVendor = "{11111111-2222-3333-4444-555555555555}";
  constexpr std::string_view kSpaced = "{66666666-2222-3333-4444-555555555555}";
  constexpr std::string_view kSystem = "{77777777-2222-3333-4444-555555555555}";
  constexpr std::string_view kOldWindows = "{88888888-2222-3333-4444-555555555555}";
  constexpr std::string_view kNotepad = "{CA6CC9F1-867A-481E-951E-A28C5E4F01EA}";
  const auto server = [&](PredefinedKey root, std::string_view clsid, std::string_view module) {
    set(root, "Software\\Classes\\CLSID\\" + std::string(clsid) + "\\InprocServer32", "",
        RegistryValue::string(module));
  };
  user("*\\shellex\\ContextMenuHandlers\\{00000000-0000-0000-0000-000000000001}", "", RegistryValue::string(kVendor));
  user("Directory\\shellex\\ContextMenuHandlers\\Vendor again", "", RegistryValue::string(kVendor));
  machine("*\\shellex\\ContextMenuHandlers\\Machine copy", "", RegistryValue::string(kVendor));
  user("Folder\\shellex\\ContextMenuHandlers\\Spaced", "", RegistryValue::string("  " + std::string(kSpaced) + " "));
  user("Folder\\shellex\\ContextMenuHandlers\\Plain", "", RegistryValue::string("not a class id"));
  user("Drive\\shellex\\ContextMenuHandlers\\System", "", RegistryValue::string(kSystem));
  user("Drive\\shellex\\ContextMenuHandlers\\Old", "", RegistryValue::string(kOldWindows));
  user("*\\shellex\\ContextMenuHandlers\\Notepad", "", RegistryValue::string(kNotepad));
  server(PredefinedKey::LocalMachine, kVendor, "\"%ProgramFiles%\\Vendor\\ext.dll\"");
  server(PredefinedKey::CurrentUser, kSpaced, "C:\\Tools\\spaced.dll");
  server(PredefinedKey::LocalMachine, kSystem, "%SystemRoot%\\System32\\shell.dll");
  server(PredefinedKey::LocalMachine, kOldWindows, "C:\\Windows.old\\x.dll");
  server(PredefinedKey::LocalMachine, kNotepad, "C:\\Apps\\notepad.dll");
  ASSERT_TRUE(::vexa::context_menu::set_shell_extension_blocked(
                  *platform_.registry, platform::RegistryKey::predefined(PredefinedKey::CurrentUser), kSpaced, true)
                  .has_value());

  const auto s = scan();
  ASSERT_EQ(s.addons.size(), 2u);
  EXPECT_EQ(s.addons[0].clsid, kVendor);
  EXPECT_EQ(s.addons[0].name, "{00000000-0000-0000-0000-000000000001}");  // no version information
  EXPECT_EQ(s.addons[0].kind, contract::ContextMenuAddonKind::ShellExtension);
  EXPECT_FALSE(s.addons[0].hidden);
  EXPECT_EQ(s.addons[0].icon, std::nullopt);
  EXPECT_EQ(s.addons[1].clsid, kSpaced);
  EXPECT_EQ(s.addons[1].name, "Spaced");
  EXPECT_TRUE(s.addons[1].hidden);
}

TEST_F(ContextMenuScan, AMissingCommandStoreFailsTheScan) {
  ASSERT_TRUE(
      platform_.registry->delete_tree(platform::RegistryKey::predefined(PredefinedKey::LocalMachine), kCommandStorePath)
          .has_value());
  auto got = scan_context_menu(platform_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, platform::win::kFileNotFound);
}

// The exchange with the service, on a manual clock and a queue the test reads.
class ContextMenuServiceExchange : public ::testing::Test {
 protected:
  ContextMenuServiceLink link(bool connected) {
    return ContextMenuServiceLink{.connected = [connected] { return connected; },
                                  .sender = queue_.first,
                                  .pending = pending_,
                                  .clock = clock_.get(),
                                  .wait = kServiceAnswerWait};
  }
  static ipc::ContextMenuAction rename() { return cm::Rename{ipc::ContextMenuScope::Machine, "*\\shell\\x", "L"}; }

  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<PendingActionResults> pending_ = std::make_shared<PendingActionResults>();
  std::pair<runtime::Sender<ipc::ClientMessage>, runtime::Receiver<ipc::ClientMessage>> queue_ =
      runtime::make_channel<ipc::ClientMessage>(4);
};

TEST_F(ContextMenuServiceExchange, AnswersArePassedOnAndSlotsRemoved) {
  runtime::LocalSet local;
  const struct {
    std::string_view name;
    std::optional<std::optional<std::string>> answer;  // nullopt: the slot is dropped
    ActionOutcome want;
  } cases[] = {
      {"success", std::optional<std::string>(), ActionOutcome()},
      {"service error", std::optional<std::string>("read_only"), ActionOutcome(std::unexpect, "read_only")},
      {"connection ended", std::nullopt, ActionOutcome(std::unexpect, "service_unavailable")},
  };
  std::uint64_t expected_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = local.block_on([&]() -> asio::awaitable<ActionOutcome> {
      auto request = local.spawn(request_context_menu_action(rename(), link(true)));
      auto sent = co_await queue_.second.recv();
      EXPECT_TRUE(sent.has_value());
      const auto* message = sent ? std::get_if<ipc::client::ContextMenuAction>(&*sent) : nullptr;
      EXPECT_NE(message, nullptr);
      if (message != nullptr) {
        EXPECT_EQ(message->request_id, ++expected_id);
        EXPECT_EQ(message->action, rename());
        if (c.answer)
          EXPECT_TRUE(pending_->complete(message->request_id, *c.answer));
        else
          pending_->fail_all();
      }
      auto joined = co_await request.join();
      co_return joined ? std::move(*joined) : ActionOutcome(std::unexpect, "task failed");
    }());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(pending_->waiting(), 0u);
  }
}

TEST_F(ContextMenuServiceExchange, NoAnswerWithinTheWaitIsATimeOut) {
  runtime::LocalSet local;
  auto got = local.block_on([&]() -> asio::awaitable<ActionOutcome> {
    auto request = local.spawn(request_context_menu_action(rename(), link(true)));
    (void)co_await queue_.second.recv();
    clock_->advance(kServiceAnswerWait);
    auto joined = co_await request.join();
    co_return joined ? std::move(*joined) : ActionOutcome(std::unexpect, "task failed");
  }());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ActionOutcome(std::unexpect, "service_timeout"));
  EXPECT_EQ(pending_->waiting(), 0u);
  EXPECT_FALSE(pending_->complete(1, std::nullopt));
}

TEST_F(ContextMenuServiceExchange, ADisconnectedServiceIsUnavailableWithoutARequest) {
  runtime::LocalSet local;
  auto got = local.block_on(request_context_menu_action(rename(), link(false)));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ActionOutcome(std::unexpect, "service_unavailable"));
  EXPECT_FALSE(queue_.second.try_recv().has_value());
  EXPECT_EQ(pending_->counter.load(), 0u);
}

}  // namespace
}  // namespace vexa::app::context_menu
