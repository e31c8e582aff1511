// The start-up's phases hand on every object they make, and the shell holds the very same ones: a
// context built from the values and a command that takes the object at its entry meet on one
// lock, one queue, one slot. A phase that left an object out would give every context built from
// it a null member, with nothing at start to say so.

#include <gtest/gtest.h>

#include <string_view>

#include "src/options/tests/app_shell_support.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"

namespace vexa::app {
namespace {

TEST(StartupPhases, EachPhaseHandsOnEveryObjectItMadeAsTheShellHoldsIt) {
  testing::TempAppShell temp("vexa-startup-phases-test");
  ASSERT_TRUE(temp);
  shell::Shell& shell = *temp;
  const auto waiting = std::make_shared<pipe_handler::ServiceRequests>();
  const auto managed = register_managed_state(shell);
  const auto desktop = register_desktop_state_before_router(shell);
  const auto router =
      register_desktop_state_after_router(shell, runtime::make_channel<ipc::ClientMessage>(4).first, waiting);
  const auto registered = [&shell]<class T>(const std::shared_ptr<T>& handed) {
    return handed != nullptr && handed == shell.try_state<T>();
  };
  struct Case {
    std::string_view name;
    bool same;
  };
  const Case cases[] = {
      {"core_director", registered(managed.core_director)},
      {"core_director_config", registered(managed.core_director_config)},
      {"core_director_config_generation", registered(managed.core_director_config_generation)},
      {"connection_watch", registered(managed.connection_watch)},
      {"service_control_change", registered(managed.service_control_change)},
      {"background_isolation_change", registered(managed.background_isolation_change)},
      {"process_keys_change", registered(managed.process_keys_change)},
      {"service_control", registered(managed.service_control)},
      {"background_isolation", registered(managed.background_isolation)},
      {"core_director_update", registered(managed.core_director_update)},
      {"recommended_profiles", registered(managed.recommended_profiles)},
      {"attachments", registered(desktop.attachments)},
      {"active_games", registered(desktop.active_games)},
      {"available_games", registered(desktop.available_games)},
      {"recordings", registered(desktop.recordings)},
      {"programs", registered(desktop.programs)},
      {"report_lock", registered(desktop.report_lock)},
      {"action_runs", registered(desktop.action_runs)},
      {"scheduler", registered(desktop.scheduler)},
      {"disk_usage", registered(desktop.disk_usage)},
      {"overlay_sender", registered(desktop.overlay_sender)},
      {"hotkey_table", registered(desktop.hotkey_table)},
      {"hotkey_reports", registered(desktop.hotkey_reports)},
      {"item_notifications", registered(desktop.item_notifications)},
      {"association_reset_outbox", registered(desktop.association_reset_outbox)},
      {"graph_associations", registered(desktop.graph_associations)},
      {"item_mutations", registered(desktop.item_mutations)},
      {"external_overlays", registered(desktop.external_overlays)},
      {"live_boost_refresh_sender", registered(desktop.live_boost_refresh_sender)},
      {"vpn_tray_focused", registered(desktop.vpn_tray_focused)},
      {"pip_tray_focused", registered(desktop.pip_tray_focused)},
      {"tray_lock", registered(desktop.tray_lock)},
      {"tray_menu", registered(desktop.tray_menu)},
      {"tray_refresh", registered(desktop.tray_refresh)},
      {"token", registered(router.token)},
      {"foreground", registered(router.foreground)},
      {"navigation_loaded", registered(router.navigation_loaded)},
      {"service_requests", registered(router.service_requests)},
      {"last_system", registered(router.last_system)},
      {"cpu_info", registered(router.cpu_info)},
      {"process_snapshot", registered(router.process_snapshot)},
      {"isolation_clear_requests", registered(router.isolation_clear_requests)},
      {"main_window_lifecycle", registered(router.main_window_lifecycle)},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.same) << c.name;
  // The scheduler's receiving end waits for the one runner that takes it; the queue's writers
  // share the program's waiting requests, which the pipe client completes.
  EXPECT_TRUE(desktop.scheduler_commands.has_value());
  ASSERT_TRUE(router.service_requests);
  EXPECT_EQ(router.service_requests->requests, waiting);
}

}  // namespace
}  // namespace vexa::app
