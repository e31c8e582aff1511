#pragma once
// The start-up's phases on a test's shell, as the program's start runs them
// (src/main/desktop_main.cpp; the command router aside, since a test calls what it reaches), with
// their objects back as values. A test passes its fakes in: its `program` objects and `account`,
// the service request queue's sender, and `fakes`, which may put a test's object in place of one
// a phase made before the phases register them. It then builds the contexts it needs from the
// values, as the setup does (src/setup/area_contexts.h). Besides what the program registers, the
// test's shell holds every other object the phases made (`manage_for_checks`).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "src/auth/auth_init.h"
#include "src/setup/registration.h"
#include "src/setup/startup_objects.h"
#include "src/state/service_requests.h"

namespace vexa::app::testing {

// Registers each object given that the shell does not hold yet.
template <class... T>
void manage_absent(shell::Shell& shell, const std::shared_ptr<T>&... objects) {
  (
      [&] {
        if (objects && !shell.try_state<T>()) shell.manage(objects);
      }(),
      ...);
}

// The account area's objects in the shell, for the tests that read the session from it.
inline void manage_account_objects(shell::Shell& shell, const AccountObjects& account) {
  if (const auto& c = account.context)
    manage_absent(shell, c->state, c->generation, c->lock, c->refresh_signal, c->http);
  manage_absent(shell, account.games_registry_ready);
}

// Every object the phases made, in the shell beside those the program registers, so that a test
// finds the objects a context holds there (the wiring checks compare a context's members with the
// shell's) and reads or changes what an area works on.
inline void manage_for_checks(shell::Shell& shell, const StartupObjects& made) {
  const auto& p = made.program;
  manage_absent(shell, p.platform_state, p.pip, p.catalog, p.personalize_durations, p.context_menu_durations, p.streams,
                p.redistributable_durations, p.support_config);
  manage_account_objects(shell, made.account);
  const auto& m = made.managed;
  manage_absent(shell, m.core_director, m.core_director_config, m.core_director_config_generation, m.connection_watch,
                m.service_control_change, m.background_isolation_change, m.process_keys_change, m.service_control,
                m.background_isolation, m.core_director_update, m.recommended_profiles);
  const auto& d = made.desktop;
  manage_absent(shell, d.attachments, d.active_games, d.available_games, d.recordings, d.programs, d.report_lock,
                d.action_runs, d.scheduler, d.disk_usage, d.overlay_sender, d.hotkey_table, d.hotkey_reports,
                d.item_notifications, d.association_reset_outbox, d.graph_associations, d.item_mutations,
                d.external_overlays, d.live_boost_refresh_sender, d.vpn_tray_focused, d.pip_tray_focused, d.tray_lock,
                d.tray_menu, d.tray_refresh);
  const auto& r = made.router;
  manage_absent(shell, r.token, r.foreground, r.navigation_loaded, r.service_requests, r.last_system, r.cpu_info,
                r.process_snapshot, r.isolation_clear_requests, r.main_window_lifecycle);
}

// `program.app` is the shell's services, which the test shells register themselves (so it is not
// registered again here); the account's objects stay absent unless given (`start_account`).
[[nodiscard]] inline StartupObjects run_startup_phases(
    shell::Shell& shell, ProgramObjects program = {}, AccountObjects account = {},
    runtime::Sender<ipc::ClientMessage> service_requests = runtime::make_channel<ipc::ClientMessage>(4).first,
    const std::function<void(StartupObjects&)>& fakes = {}) {
  if (!program.app) program.app = shell.try_state<AppServices>();
  StartupObjects made{
      .program = std::move(program),
      .plugins = {},
      .account = std::move(account),
      .managed = make_managed_state(),
      .desktop = make_desktop_state(shell),
      .router = make_router_state(std::move(service_requests), std::make_shared<pipe_handler::ServiceRequests>()),
      .setup = {},
  };
  made.desktop.waiting_requests = made.router.service_requests->requests;
  if (fakes) fakes(made);
  ProgramObjects registered = made.program;
  registered.app = nullptr;
  register_state(shell, registered);
  register_state(shell, made.managed);
  register_state(shell, made.desktop);
  register_state(shell, made.router);
  manage_for_checks(shell, made);
  return made;
}

// The account area's start on the shell's services, with its built-in configuration.
[[nodiscard]] inline AccountObjects start_account(shell::Shell& shell, AuthInitOptions options = {}) {
  auto started = auth_init(shell, shell.try_state<AppServices>(), std::move(options));
  if (!started) {
    ADD_FAILURE() << "the account area did not start: " << started.error();
    return {};
  }
  manage_account_objects(shell, started->account);
  return std::move(started->account);
}

}  // namespace vexa::app::testing
