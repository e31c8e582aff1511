// The start-up's phases hand on every object they make, and the shell holds the very same ones
// where a command takes one at its entry: a context built from the values and such a command meet
// on one slot, one queue. A phase that left an object out would give every context built from it
// a null member, with nothing at start to say so.

#include <gtest/gtest.h>

#include <string_view>

#include "src/options/tests/app_shell_support.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"

namespace vexa::app {
namespace {

TEST(StartupPhases, EachPhaseHandsOnEveryObjectItMadeAndRegistersWhatCommandsTake) {
  testing::TempAppShell temp("vexa-startup-phases-test");
  ASSERT_TRUE(temp);
  shell::Shell& shell = *temp;
  const auto waiting = std::make_shared<pipe_handler::ServiceRequests>();
  const auto managed = register_managed_state(shell);
  const auto desktop = register_desktop_state_before_router(shell);
  const auto router =
      register_desktop_state_after_router(shell, runtime::make_channel<ipc::ClientMessage>(4).first, waiting);
  struct Case {
    std::string_view name;
    const void* made;
  };
  const Case made[] = {
      {"core_director", managed.core_director.get()},
      {"core_director_config", managed.core_director_config.get()},
      {"core_director_config_generation", managed.core_director_config_generation.get()},
      {"connection_watch", managed.connection_watch.get()},
      {"service_control_change", managed.service_control_change.get()},
      {"background_isolation_change", managed.background_isolation_change.get()},
      {"process_keys_change", managed.process_keys_change.get()},
      {"recommended_profiles", managed.recommended_profiles.get()},
      {"active_games", desktop.active_games.get()},
      {"available_games", desktop.available_games.get()},
      {"recordings", desktop.recordings.get()},
      {"programs", desktop.programs.get()},
      {"report_lock", desktop.report_lock.get()},
      {"action_runs", desktop.action_runs.get()},
      {"scheduler", desktop.scheduler.get()},
      {"disk_usage", desktop.disk_usage.get()},
      {"overlay_sender", desktop.overlay_sender.get()},
      {"hotkey_table", desktop.hotkey_table.get()},
      {"hotkey_reports", desktop.hotkey_reports.get()},
      {"item_notifications", desktop.item_notifications.get()},
      {"association_reset_outbox", desktop.association_reset_outbox.get()},
      {"graph_associations", desktop.graph_associations.get()},
      {"item_mutations", desktop.item_mutations.get()},
      {"external_overlays", desktop.external_overlays.get()},
      {"live_boost_refresh_sender", desktop.live_boost_refresh_sender.get()},
      {"vpn_tray_focused", desktop.vpn_tray_focused.get()},
      {"pip_tray_focused", desktop.pip_tray_focused.get()},
      {"tray_lock", desktop.tray_lock.get()},
      {"tray_menu", desktop.tray_menu.get()},
      {"foreground", router.foreground.get()},
      {"cpu_info", router.cpu_info.get()},
      {"main_window_lifecycle", router.main_window_lifecycle.get()},
  };
  for (const auto& c : made) EXPECT_NE(c.made, nullptr) << c.name;

  const auto registered = [&shell]<class T>(const std::shared_ptr<T>& handed) {
    return handed != nullptr && handed == shell.try_state<T>();
  };
  struct Registered {
    std::string_view name;
    bool same;
  };
  const Registered taken[] = {
      {"service_control", registered(managed.service_control)},
      {"background_isolation", registered(managed.background_isolation)},
      {"core_director_update", registered(managed.core_director_update)},
      {"attachments", registered(desktop.attachments)},
      {"tray_refresh", registered(desktop.tray_refresh)},
      {"token", registered(router.token)},
      {"navigation_loaded", registered(router.navigation_loaded)},
      {"service_requests", registered(router.service_requests)},
      {"last_system", registered(router.last_system)},
      {"process_snapshot", registered(router.process_snapshot)},
      {"isolation_clear_requests", registered(router.isolation_clear_requests)},
  };
  for (const auto& c : taken) EXPECT_TRUE(c.same) << c.name;
  // The scheduler's receiving end waits for the one runner that takes it; the queue's writers
  // share the program's waiting requests, which the pipe client completes.
  EXPECT_TRUE(desktop.scheduler_commands.has_value());
  ASSERT_TRUE(router.service_requests);
  EXPECT_EQ(router.service_requests->requests, waiting);
}

}  // namespace
}  // namespace vexa::app
