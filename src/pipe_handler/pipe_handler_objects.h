#pragma once
// The program's shared objects the pipe handler works on, made once at start-up (the setup builds
// this from the objects it registers) and handed to the supervisor, which lends them to every
// connection, to the dispatch of the service's messages and to the VPN responses. Nothing in this
// area looks objects up in the shell's state (the other areas' functions it calls still may).
//
// The pointers marked "may be absent" are null in a program (or a test) that has not made that
// object; the area then skips what it would have done with it. Every other pointer is set.
//
// `shell` is kept for the shell's own facilities (events to the windows, the UI thread, the exit)
// and for the functions of other areas that take the shell.
//
// Only .cpp files include this header; the area's headers declare the struct. It declares
// vexa::app::optimizer, which would hide vexa::optimizer from headers of vexa::app included after
// it that name that namespace unqualified.

#include <memory>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/shell.h"
#include "src/state/shared_state.h"

namespace vexa::app {

class FrontendStores;    // src/stores/frontend_stores.h
class GraphOverlay;      // src/overlay/graph_overlay.h
struct OptionDatabase;   // src/options/option_store.h
struct SavedRecordings;  // src/frame_monitor/saved_recordings.h

namespace frame_monitor {
class ForegroundGameState;  // src/frame_monitor/foreground.h
struct RecordingsMap;       // src/frame_monitor/recordings.h
}  // namespace frame_monitor
namespace optimizer {
class ActionRunTable;  // src/optimizer/action_lifecycle.h
}  // namespace optimizer
namespace installed_apps {
class InstalledAppsCatalog;  // src/installed_apps/catalog.h
}  // namespace installed_apps
namespace auth {
struct GamesRegistryReady;  // src/auth/session.h
}  // namespace auth
struct OverlayContext;  // src/overlay/overlay_context.h
namespace vpn {
struct VpnStateSlot;  // src/vpn/vpn_state.h
struct VpnContext;    // src/vpn/vpn_context.h
}  // namespace vpn
namespace personalize {
struct PersonalizeContext;  // src/personalize/personalize_context.h
}  // namespace personalize

}  // namespace vexa::app

namespace vexa::app::pipe_handler {

struct PipeHandlerObjects {
  shell::Shell& shell;
  runtime::CancellationToken token;  // the program's
  // The program's runtime, on which a request for the VPN state is queued from a task of its own
  // (may be absent).
  std::shared_ptr<runtime::Runtime> runtime;

  // The connection's publication and the outgoing queue.
  std::shared_ptr<ServiceConnectionWatch> connection_watch;
  std::shared_ptr<ServiceRequestSender> service_requests;
  std::shared_ptr<CoreDirectorSender> core_director;
  std::shared_ptr<optimizer::ActionRunTable> action_runs;

  // Replies the service's messages complete.
  std::shared_ptr<PendingActionResults> pending_action_results;  // may be absent
  std::shared_ptr<ProcessSnapshotState> process_snapshot;
  std::shared_ptr<IsolationClearRequests> isolation_clear_requests;

  // Live boost: the service's last reports, the overlay refresh, the store the requests are built from.
  std::shared_ptr<ServiceControlUpdatePayload> service_control;
  std::shared_ptr<BackgroundIsolationUpdatePayload> background_isolation;
  std::shared_ptr<LiveBoostRefreshSender> live_boost_refresh;
  std::shared_ptr<FrontendStores> stores;  // may be absent
  std::shared_ptr<OptimizerReportStoreLock> optimizer_report_lock;

  // What the service reports about the machine, its programs and its games.
  std::shared_ptr<LastSystemSnapshot> last_system;
  std::shared_ptr<CpuInfoSlot> cpu_info;
  std::shared_ptr<ProgramList> programs;
  std::shared_ptr<AvailableGamesState> available_games;
  std::shared_ptr<ActiveGameState> active_games;
  std::shared_ptr<installed_apps::InstalledAppsCatalog> catalog;   // may be absent
  std::shared_ptr<auth::GamesRegistryReady> games_registry_ready;  // may be absent
  std::shared_ptr<GraphOverlay> graph_overlay;                     // may be absent

  // Recordings and the foreground game.
  std::shared_ptr<frame_monitor::ForegroundGameState> foreground;
  std::shared_ptr<frame_monitor::RecordingsMap> recordings;
  std::shared_ptr<SavedRecordings> saved_recordings;  // may be absent

  // The options (split-tunnel edits, stored VPN addresses) and the VPN state.
  std::shared_ptr<OptionDatabase> options;  // may be absent
  std::shared_ptr<vpn::VpnStateSlot> vpn_state;

  // The contexts of the areas the service's messages reach: the overlay's pushes (may be absent),
  // the VPN state's changes and the Explorer restarts the service asks for.
  std::shared_ptr<OverlayContext> overlay;
  std::shared_ptr<vpn::VpnContext> vpn;
  std::shared_ptr<const personalize::PersonalizeContext> personalize;
};

}  // namespace vexa::app::pipe_handler
