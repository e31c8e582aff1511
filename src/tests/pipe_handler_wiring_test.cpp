// Start-up hands the pipe handler the very objects the shell holds for the other areas: a field
// left unset, or filled with an object of its own, would split what a connection changes from
// what the commands and the other tasks read.
#include <gtest/gtest.h>

#include <mutex>
#include <string_view>

#include "src/installed_apps/commands.h"
#include "src/options/tests/app_shell_support.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/setup/area_contexts.h"
#include "src/setup/pipe_handler_wiring.h"
#include "src/setup/registration.h"
#include "src/state/service_requests.h"
#include "src/tests/pipe_handler_objects_support.h"
#include "src/tests/startup_support.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {
namespace {

// The comparison is by address, not by content, so an equal copy counts as a failure. The objects
// that `run_startup_phases` does not make are filled in by hand first. Each one goes into
// `made.setup` and, through `manage`, into the shell, as the same shared pointer.
TEST(PipeHandlerWiring, StartUpHandsTheObjectsTheShellHolds) {
  testing::TempAppShell shell("vexa-pipe-wiring");
  // Fatal, because everything below dereferences `shell`.
  ASSERT_TRUE(shell);
  // The ones made by the sign-in's start, `desktop_main` and the setup itself.
  auto made = testing::run_startup_phases(
      *shell, ProgramObjects{.catalog = installed_apps::make_desktop_catalog(services(*shell))},
      AccountObjects{.games_registry_ready = std::make_shared<auth::GamesRegistryReady>(
                         auth::GamesRegistryReady{runtime::make_watch<bool>(false).first})});
  // The helper gets the shell as well as the folder, and no `manage` call follows for the options
  // here, unlike the objects below.
  made.setup.options = testing::manage_option_database(*shell, shell.root());
  ASSERT_TRUE(made.setup.options);
  made.setup.stores = unavailable_frontend_stores();
  shell->manage(made.setup.stores);
  made.setup.pending_action_results = std::make_shared<PendingActionResults>();
  shell->manage(made.setup.pending_action_results);
  // The overlay takes its mutex from outside as a shared pointer; nothing else in this test holds
  // that mutex.
  made.setup.graph = std::make_shared<GraphOverlay>(std::make_shared<std::mutex>());
  shell->manage(made.setup.graph);
  made.setup.saved_recordings = std::make_shared<SavedRecordings>();
  shell->manage(made.setup.saved_recordings);
  // The VPN area's context and its state, as its registration leaves them.
  auto vpn_context =
      std::make_shared<vpn::VpnContext>(vpn::VpnContext{.shell = *shell, .state = std::make_shared<VpnStateSlot>()});
  made.setup.vpn = vpn_context;
  // The state is taken from the context rather than made anew, so the `vpn_state` row and the
  // context speak of one slot.
  made.setup.vpn_state = vpn_context->state;
  shell->manage(made.setup.vpn_state);
  shell->manage(made.setup.vpn);
  // The Windows customisation's context, which the service's Explorer restarts are handed.
  const auto personalize_context = manage_personalize_context(*shell, made);
  made.setup.personalize = personalize_context;

  // Runs only after every field of `made.setup` above is set, since those pointers are what it has
  // to hand on.
  const auto handed = make_pipe_handler_objects(*shell, made);
  const auto held = testing::pipe_handler_objects_of(*shell);
  // `shell` is a reference in the handed objects, so its own address is compared and it has no row
  // in the table.
  EXPECT_EQ(&handed->shell, shell.get());
  // Plain `const void*` lets pointers to unrelated types share one table. It also drops the type,
  // so a row is only right if both of its sides name the same object.
  struct Field {
    std::string_view name;
    const void* handed;
    const void* held;
  };
  // Most rows compare with what the support helper reads from the shell. The runtime comes from
  // the shell's services, and the last two rows use the contexts made above. A new field of the
  // handed objects is not checked until it gets a row here.
  const Field fields[] = {
      {"runtime", handed->runtime.get(), services(*shell).runtime.get()},
      {"connection_watch", handed->connection_watch.get(), held.connection_watch.get()},
      {"service_requests", handed->service_requests.get(), held.service_requests.get()},
      {"core_director", handed->core_director.get(), held.core_director.get()},
      {"action_runs", handed->action_runs.get(), held.action_runs.get()},
      {"pending_action_results", handed->pending_action_results.get(), held.pending_action_results.get()},
      {"process_snapshot", handed->process_snapshot.get(), held.process_snapshot.get()},
      {"isolation_clear_requests", handed->isolation_clear_requests.get(), held.isolation_clear_requests.get()},
      {"service_control", handed->service_control.get(), held.service_control.get()},
      {"background_isolation", handed->background_isolation.get(), held.background_isolation.get()},
      {"live_boost_refresh", handed->live_boost_refresh.get(), held.live_boost_refresh.get()},
      {"stores", handed->stores.get(), held.stores.get()},
      {"optimizer_report_lock", handed->optimizer_report_lock.get(), held.optimizer_report_lock.get()},
      {"last_system", handed->last_system.get(), held.last_system.get()},
      {"cpu_info", handed->cpu_info.get(), held.cpu_info.get()},
      {"programs", handed->programs.get(), held.programs.get()},
      {"available_games", handed->available_games.get(), held.available_games.get()},
      {"active_games", handed->active_games.get(), held.active_games.get()},
      {"catalog", handed->catalog.get(), held.catalog.get()},
      {"games_registry_ready", handed->games_registry_ready.get(), held.games_registry_ready.get()},
      {"graph_overlay", handed->graph_overlay.get(), held.graph_overlay.get()},
      {"foreground", handed->foreground.get(), held.foreground.get()},
      {"recordings", handed->recordings.get(), held.recordings.get()},
      {"saved_recordings", handed->saved_recordings.get(), held.saved_recordings.get()},
      {"options", handed->options.get(), held.options.get()},
      {"vpn_state", handed->vpn_state.get(), held.vpn_state.get()},
      {"vpn", handed->vpn.get(), vpn_context.get()},
      {"personalize", handed->personalize.get(), personalize_context.get()},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    // Needed beside the equality check: a field missing on both sides would give two null
    // pointers, which compare equal and would pass.
    EXPECT_NE(f.handed, nullptr);
    EXPECT_EQ(f.handed, f.held);
  }
  // Checked before the cancel, so that the later true can only come from cancelling the shell's
  // token. Tokens are compared by this effect, not by address.
  EXPECT_FALSE(handed->token.is_cancelled());
  shell->state<AppCancellationToken>()->token.cancel();
  EXPECT_TRUE(handed->token.is_cancelled()) << "the program's own token";
}

}  // namespace
}  // namespace vexa::app
