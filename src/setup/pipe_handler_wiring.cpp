#include "src/setup/pipe_handler_wiring.h"

#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/vpn/vpn_context.h"

namespace vexa::app {

std::shared_ptr<pipe_handler::PipeHandlerObjects> make_pipe_handler_objects(shell::Shell& shell,
                                                                            const StartupObjects& made) {
  const auto& app = made.program.app;
  const auto& desktop = made.desktop;
  const auto& managed = made.managed;
  const auto& router = made.router;
  return std::make_shared<pipe_handler::PipeHandlerObjects>(pipe_handler::PipeHandlerObjects{
      .shell = shell,
      .token = router.token ? router.token->token : runtime::CancellationToken{},
      .runtime = app ? app->runtime : nullptr,
      .connection_watch = managed.connection_watch,
      .service_requests = router.service_requests,
      .core_director = managed.core_director,
      .action_runs = desktop.action_runs,
      .pending_action_results = made.setup.pending_action_results,
      .process_snapshot = router.process_snapshot,
      .isolation_clear_requests = router.isolation_clear_requests,
      .service_control = managed.service_control,
      .background_isolation = managed.background_isolation,
      .live_boost_refresh = desktop.live_boost_refresh_sender,
      .stores = made.setup.stores,
      .optimizer_report_lock = desktop.report_lock,
      .last_system = router.last_system,
      .cpu_info = router.cpu_info,
      .programs = desktop.programs,
      .available_games = desktop.available_games,
      .active_games = desktop.active_games,
      .catalog = made.program.catalog,
      .games_registry_ready = made.account.games_registry_ready,
      .graph_overlay = made.setup.graph,
      .foreground = router.foreground,
      .recordings = desktop.recordings,
      .saved_recordings = made.setup.saved_recordings,
      .options = made.setup.options,
      .vpn_state = made.setup.vpn_state,
      .overlay = made.setup.overlay,
      .vpn = made.setup.vpn,
      .personalize = made.setup.personalize,
  });
}

}  // namespace vexa::app
