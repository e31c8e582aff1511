#pragma once
// The pipe handler's objects as a test's shell holds them: each object the test registered, the
// others absent. Start-up gathers the same set from the program's objects
// (src/setup/pipe_handler_wiring.h); a test registers only what the messages it sends reach, so
// this takes whatever is there. Build it after the test has registered its objects.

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
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/stores/frontend_stores.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::testing {

[[nodiscard]] inline pipe_handler::PipeHandlerObjects pipe_handler_objects_of(shell::Shell& shell) {
  const auto token = shell.try_state<AppCancellationToken>();
  const auto app = shell.try_state<AppServices>();
  return pipe_handler::PipeHandlerObjects{
      .shell = shell,
      .token = token ? token->token : runtime::CancellationToken{},
      .runtime = app ? app->runtime : nullptr,
      .connection_watch = shell.try_state<ServiceConnectionWatch>(),
      .service_requests = shell.try_state<ServiceRequestSender>(),
      .core_director = shell.try_state<CoreDirectorSender>(),
      .action_runs = shell.try_state<optimizer::ActionRunTable>(),
      .pending_action_results = shell.try_state<PendingActionResults>(),
      .process_snapshot = shell.try_state<ProcessSnapshotState>(),
      .isolation_clear_requests = shell.try_state<IsolationClearRequests>(),
      .service_control = shell.try_state<ServiceControlUpdatePayload>(),
      .background_isolation = shell.try_state<BackgroundIsolationUpdatePayload>(),
      .live_boost_refresh = shell.try_state<LiveBoostRefreshSender>(),
      .stores = shell.try_state<FrontendStores>(),
      .optimizer_report_lock = shell.try_state<OptimizerReportStoreLock>(),
      .last_system = shell.try_state<LastSystemSnapshot>(),
      .cpu_info = shell.try_state<CpuInfoSlot>(),
      .programs = shell.try_state<ProgramList>(),
      .available_games = shell.try_state<AvailableGamesState>(),
      .active_games = shell.try_state<ActiveGameState>(),
      .catalog = shell.try_state<installed_apps::InstalledAppsCatalog>(),
      .games_registry_ready = shell.try_state<auth::GamesRegistryReady>(),
      .graph_overlay = shell.try_state<GraphOverlay>(),
      .foreground = shell.try_state<ForegroundGameState>(),
      .recordings = shell.try_state<RecordingsMap>(),
      .saved_recordings = shell.try_state<SavedRecordings>(),
      .options = shell.try_state<OptionDatabase>(),
      .vpn_state = shell.try_state<VpnStateSlot>(),
      .overlay = shell.try_state<OverlayContext>(),
      .vpn = shell.try_state<vpn::VpnContext>(),
  };
}

}  // namespace vexa::app::testing
