// The contexts the setup hands to the optimizer, the core director, the tray, the installed-apps,
// disk-usage and frame-monitor commands, the live-boost store's listener, the Windows
// customisation, the support chat and the context-menu editor hold the very objects the shell
// holds: code that still finds an object in the shell and the area it was handed to must share one
// lock, one menu, one queue.

#include <gtest/gtest.h>

#include <memory>

#include "libs/platform/host/host_file_streams.h"
#include "src/installed_apps/commands.h"
#include "src/options/tests/app_shell_support.h"
#include "src/setup/area_contexts.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/tests/startup_support.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {
namespace {

// Each object is placed in two spots, `made` and the shell, before any context is built from them.
// The checks then compare pointers rather than contents, because an equal copy would still be a
// second object.
TEST(AreaContexts, HoldTheObjectsTheShellHolds) {
  testing::TempAppShell temp("vexa-area-contexts-test");
  // Checked before the dereference below, as temp may hold no shell. It must also outlive the
  // reference taken from it.
  ASSERT_TRUE(temp);
  shell::Shell& shell = *temp;
  // What start-up makes before the setup builds the contexts.
  auto made = testing::run_startup_phases(
      shell,
      ProgramObjects{
          .platform_state =
              std::make_shared<PlatformStateFolder>(PlatformStateFolder{temp.root(), temp.root() / "drives"}),
          .catalog = installed_apps::make_desktop_catalog(services(shell)),
          .streams = platform::host::make_file_streams(temp.root()),
          .redistributable_durations = std::make_shared<optimizer::RedistributableDurations>(),
      },
      testing::start_account(shell));
  // The helper opens the database, hands it to the shell and returns the same pointer, so both
  // places agree. It returns null after reporting a failure, hence the assertion.
  made.setup.options = testing::manage_option_database(shell, temp.root());
  ASSERT_TRUE(made.setup.options);
  // The pattern for what follows: make the object once, store the pointer in `made`, then give
  // that pointer to the shell. Calling the maker a second time for the shell would give two
  // objects and fail the checks below.
  made.setup.stores = unavailable_frontend_stores();
  shell.manage(made.setup.stores);
  // The VPN area's state, as its registration leaves it in the shell before these contexts.
  made.setup.vpn_state = std::make_shared<VpnStateSlot>();
  shell.manage(made.setup.vpn_state);
  // What the setup makes before the frame monitor's context.
  made.setup.saved_recordings = std::make_shared<SavedRecordings>();
  shell.manage(made.setup.saved_recordings);

  // From here `made` has to be complete, because the contexts are built from it and a member left
  // empty would fail its check.
  const auto optimizer = manage_optimizer_context(shell, made);
  const auto director = manage_core_director_context(shell, made);
  const auto tray = manage_tray_context(shell, made);
  const auto installed_apps = manage_installed_apps_context(shell, made);
  const auto disk_usage = manage_disk_usage_context(shell, made);
  const auto frame_monitor = manage_frame_monitor_context(shell, made);
  // Unlike the six calls above, this one takes no shell and its result is not looked up there
  // afterwards; only the pointers inside it are compared.
  const auto live_boost = live_boost_signals(made);
  // Each function both returns its context and hands it to the shell. Pointer equality shows that
  // later lookups by type find this very context.
  EXPECT_EQ(shell.try_state<optimizer::OptimizerContext>(), optimizer);
  EXPECT_EQ(shell.try_state<core_director::CoreDirectorContext>(), director);
  EXPECT_EQ(shell.try_state<TrayContext>(), tray);
  EXPECT_EQ(shell.try_state<installed_apps::InstalledAppsContext>(), installed_apps);
  EXPECT_EQ(shell.try_state<DiskUsageContext>(), disk_usage);
  EXPECT_EQ(shell.try_state<frame_monitor::FrameMonitorContext>(), frame_monitor);

  // T is deduced from the member, so the shell is asked for exactly the type that the member
  // points to. The null test is needed because a member left empty and a type the shell does not
  // hold would otherwise compare as equal and pass.
  const auto held = [&shell]<class T>(const std::shared_ptr<T>& member) {
    return member != nullptr && member == shell.try_state<T>();
  };
  // The shell is compared by address because a context refers to it directly instead of sharing
  // ownership. A context must therefore not be used after the shell is gone.
  EXPECT_EQ(&optimizer->shell, &shell);
  EXPECT_TRUE(held(optimizer->app));
  EXPECT_TRUE(held(optimizer->action_runs));
  EXPECT_TRUE(held(optimizer->service_requests));
  // Sharing matters most for an object like this: two separate locks would each be free while the
  // other was held, and would exclude nobody.
  EXPECT_TRUE(held(optimizer->report_lock));
  EXPECT_TRUE(held(optimizer->stores));
  EXPECT_TRUE(held(optimizer->scheduler));
  EXPECT_TRUE(held(optimizer->options));
  EXPECT_TRUE(held(optimizer->installed_apps));
  EXPECT_TRUE(held(optimizer->system_snapshot));
  EXPECT_TRUE(held(optimizer->cpu_info));
  EXPECT_TRUE(held(optimizer->programs));
  EXPECT_TRUE(held(optimizer->streams));
  EXPECT_TRUE(held(optimizer->redistributable_durations));
  EXPECT_TRUE(held(optimizer->platform_state));

  // As each member is compared with the shell's object of its type, two contexts with a member of
  // the same type are thereby shown to share it, with no direct comparison between them.
  EXPECT_EQ(&director->shell, &shell);
  EXPECT_TRUE(held(director->app));
  EXPECT_TRUE(held(director->stores));
  EXPECT_TRUE(held(director->token));
  EXPECT_TRUE(held(director->config_generation));
  EXPECT_TRUE(held(director->config_changed));
  EXPECT_TRUE(held(director->recommended_profiles));
  EXPECT_TRUE(held(director->cpu_info));
  EXPECT_TRUE(held(director->system_snapshot));
  EXPECT_TRUE(held(director->service_requests));
  EXPECT_TRUE(held(director->live_boost_refresh));

  EXPECT_EQ(&tray->shell, &shell);
  EXPECT_TRUE(held(tray->app));
  EXPECT_TRUE(held(tray->lock));
  EXPECT_TRUE(held(tray->menu));
  EXPECT_TRUE(held(tray->refresh));
  EXPECT_TRUE(held(tray->token));
  EXPECT_TRUE(held(tray->auth));
  EXPECT_TRUE(held(tray->options));
  EXPECT_TRUE(held(tray->stores));
  EXPECT_TRUE(held(tray->core_director_update));
  EXPECT_TRUE(held(tray->vpn));
  EXPECT_TRUE(held(tray->pip_focused));
  EXPECT_TRUE(held(tray->vpn_focused));

  EXPECT_TRUE(held(installed_apps->app));
  EXPECT_TRUE(held(installed_apps->catalog));
  EXPECT_TRUE(held(installed_apps->options));
  EXPECT_TRUE(held(installed_apps->available_games));
  EXPECT_TRUE(held(installed_apps->games_registry_ready));

  EXPECT_EQ(&disk_usage->shell, &shell);
  EXPECT_TRUE(held(disk_usage->app));
  EXPECT_TRUE(held(disk_usage->state));

  EXPECT_EQ(&frame_monitor->shell, &shell);
  EXPECT_TRUE(held(frame_monitor->app));
  EXPECT_TRUE(held(frame_monitor->active_games));
  EXPECT_TRUE(held(frame_monitor->available_games));
  EXPECT_TRUE(held(frame_monitor->recordings));
  EXPECT_TRUE(held(frame_monitor->foreground));
  EXPECT_TRUE(held(frame_monitor->saved_recordings));
  EXPECT_TRUE(held(frame_monitor->options));
  EXPECT_TRUE(held(frame_monitor->platform_state));

  // This result is a plain value, not a shared context, but the pointers in it must still lead to
  // the shell's objects, or a signal raised through one would not reach code that uses the other.
  EXPECT_TRUE(held(live_boost.overlay_refresh));
  EXPECT_TRUE(held(live_boost.service_control));
  EXPECT_TRUE(held(live_boost.background_isolation));
  EXPECT_TRUE(held(live_boost.process_keys));
}

// Follows the same plan as the test above with a different set of start-up objects. Fields of
// ProgramObjects that are not named keep their defaults, so a context that comes to need another
// object must have it added here.
TEST(AreaContexts, CustomizationSupportAndContextMenuHoldTheObjectsTheShellHolds) {
  testing::TempAppShell temp("vexa-area-contexts-test");
  ASSERT_TRUE(temp);
  shell::Shell& shell = *temp;
  // What desktop_main, the registrations, the account area's start and the setup make first.
  auto made = testing::run_startup_phases(
      shell, ProgramObjects{
                 .pip = std::make_shared<PipServices>(),
                 .personalize_durations = std::make_shared<personalize::PersonalizeDurations>(),
                 .context_menu_durations = std::make_shared<context_menu::ContextMenuDurations>(),
                 .support_config = std::make_shared<support::SupportConfig>(),
             });
  // The account's context is made by hand from the shell alone, where the test above starts the
  // account instead. It goes into the account part of `made`, not the setup part.
  made.account.context = std::make_shared<auth::AuthContext>(auth::AuthContext{.shell = shell});
  shell.manage(made.account.context);
  made.setup.pending_action_results = std::make_shared<PendingActionResults>();
  shell.manage(made.setup.pending_action_results);
  made.setup.display_changes = std::make_shared<personalize::DisplayChanges>();
  shell.manage(made.setup.display_changes);
  made.setup.explorer_restarts = std::make_shared<personalize::ExplorerRestartSchedule>();
  shell.manage(made.setup.explorer_restarts);

  // Called only after the five objects above are in both places, since these contexts take their
  // members from what exists by now.
  const auto personalize = manage_personalize_context(shell, made);
  const auto support = manage_support_context(shell, made);
  const auto context_menu = manage_context_menu_context(shell, made);
  EXPECT_EQ(shell.try_state<personalize::PersonalizeContext>(), personalize);
  EXPECT_EQ(shell.try_state<support::SupportContext>(), support);
  EXPECT_EQ(shell.try_state<context_menu::ContextMenuContext>(), context_menu);

  // Repeated from the test above because it captures this test's own shell. It keeps the null test
  // for the same reason: two empty pointers are equal.
  const auto held = [&shell]<class T>(const std::shared_ptr<T>& member) {
    return member != nullptr && member == shell.try_state<T>();
  };
  EXPECT_EQ(&personalize->shell, &shell);
  EXPECT_TRUE(held(personalize->app));
  EXPECT_TRUE(held(personalize->service_requests));
  EXPECT_TRUE(held(personalize->explorer_restarts));
  EXPECT_TRUE(held(personalize->display_changes));
  EXPECT_TRUE(held(personalize->pip));
  EXPECT_TRUE(held(personalize->durations));
  // Picture-in-picture's threads skip their emits on the program's own token.
  EXPECT_TRUE(held(personalize->pip->app_token));

  // The account member must lead to the context made by hand above, so that support and the rest
  // of the program see one account state.
  EXPECT_TRUE(held(support->app));
  EXPECT_TRUE(held(support->account));
  EXPECT_TRUE(held(support->attachments));
  EXPECT_TRUE(held(support->config));

  EXPECT_TRUE(held(context_menu->app));
  EXPECT_TRUE(held(context_menu->service_requests));
  // A queue of its own here would keep results that code looking in the shell could not find.
  EXPECT_TRUE(held(context_menu->pending_action_results));
  EXPECT_TRUE(held(context_menu->durations));
}

}  // namespace
}  // namespace vexa::app
