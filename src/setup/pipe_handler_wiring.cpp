#include "src/setup/pipe_handler_wiring.h"

#include "src/app/app.h"
#include "src/auth/session.h"
#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/recordings.h"
#include "src/frame_monitor/saved_recordings.h"
#include "src/installed_apps/catalog.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/options/option_store.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_context.h"
#include "src/personalize/personalize_context.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/stores/frontend_stores.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {

std::shared_ptr<pipe_handler::PipeHandlerObjects> make_pipe_handler_objects(shell::Shell& shell) {
  const auto app = shell.try_state<AppServices>();
  return std::make_shared<pipe_handler::PipeHandlerObjects>(pipe_handler::PipeHandlerObjects{
      .shell = shell,
      .token = shell.state<AppCancellationToken>()->token,
      .runtime = app ? app->runtime : nullptr,
      .connection_watch = shell.state<ServiceConnectionWatch>(),
      .service_requests = shell.state<ServiceRequestSender>(),
      .core_director = shell.state<CoreDirectorSender>(),
      .action_runs = shell.state<optimizer::ActionRunTable>(),
      .pending_action_results = shell.try_state<PendingActionResults>(),
      .process_snapshot = shell.state<ProcessSnapshotState>(),
      .isolation_clear_requests = shell.state<IsolationClearRequests>(),
      .service_control = shell.state<ServiceControlUpdatePayload>(),
      .background_isolation = shell.state<BackgroundIsolationUpdatePayload>(),
      .live_boost_refresh = shell.state<LiveBoostRefreshSender>(),
      .stores = shell.try_state<FrontendStores>(),
      .optimizer_report_lock = shell.state<OptimizerReportStoreLock>(),
      .optimizer_scheduler = shell.try_state<OptimizerSchedulerSender>(),
      .last_system = shell.state<LastSystemSnapshot>(),
      .cpu_info = shell.state<CpuInfoSlot>(),
      .programs = shell.state<ProgramList>(),
      .available_games = shell.state<AvailableGamesState>(),
      .active_games = shell.state<ActiveGameState>(),
      .catalog = shell.try_state<installed_apps::InstalledAppsCatalog>(),
      .games_registry_ready = shell.try_state<auth::GamesRegistryReady>(),
      .graph_overlay = shell.try_state<GraphOverlay>(),
      .foreground = shell.state<ForegroundGameState>(),
      .recordings = shell.state<RecordingsMap>(),
      .saved_recordings = shell.try_state<SavedRecordings>(),
      .options = shell.try_state<OptionDatabase>(),
      .vpn_state = shell.state<VpnStateSlot>(),
      .overlay = shell.try_state<OverlayContext>(),
      .vpn = shell.state<vpn::VpnContext>(),
      .personalize = shell.state<personalize::PersonalizeContext>(),
  });
}

}  // namespace vexa::app
