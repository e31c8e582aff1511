#pragma once
// What the overlay area works with: the shared objects it reads and changes, made once at
// start-up (the registration and the setup) and handed here by the setup, which also registers
// the context once with the shell. The overlay commands take it once at their entry and hand it
// down; the overlay tasks and the service pipe client's pushes are handed it directly. Nothing
// in the area looks an object up by type.
//
// A member left empty reads as an object the program does not have: what needs it is skipped,
// as the pushes do while the statistics items are not loaded. The program's context has every
// member; tests build one with what they exercise.

#include <memory>

#include "libs/platform/window_manager.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/shell.h"
#include "src/frame_monitor/recordings.h"
#include "src/options/option_database.h"
#include "src/overlay/external_overlays.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_hotkeys.h"
#include "src/overlay/overlay_items.h"
#include "src/overlay/overlay_session.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app {

struct OverlayContext {
  // Windows, monitors and events to the pages (shell facilities, not shared objects).
  shell::Shell& shell;
  // Where the commands run their tasks and blocking jobs.
  std::shared_ptr<runtime::Runtime> runtime;
  // The foreground keyboard layout that hotkey texts are resolved under; none on a machine
  // without windows.
  std::shared_ptr<platform::WindowManager> windows;

  // The statistics overlay: its stored settings and items, the cached list with its game
  // bindings, and where item values, item changes and association resets go.
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<StatisticsOverlay> statistics;
  std::shared_ptr<OverlayItemsMutationLock> item_mutations;
  std::shared_ptr<OverlayMessageSender> messages;
  std::shared_ptr<OverlaySidecarNotificationOutbox> item_notifications;
  std::shared_ptr<OverlayAssociationResetOutbox> association_resets;
  std::shared_ptr<LiveBoostRefreshSender> live_boost_refresh;

  // The front-end's stores (live-boost settings, graph overlay and external overlay settings),
  // the graph overlay's series and the lock of its game bindings.
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<GraphOverlay> graph;
  std::shared_ptr<GraphOverlayAssociationStore> graph_associations;

  // External overlays, the overlay program's link, the hotkey table and the registration reports.
  std::shared_ptr<ExternalOverlayRegistryState> external_overlays;
  std::shared_ptr<OverlayLink> link;
  std::shared_ptr<HotkeyTableSender> hotkeys;
  std::shared_ptr<HotkeyReports> hotkey_reports;
  // Picture-in-picture, for its click-through hotkey.
  std::shared_ptr<PipServices> pip;

  // What the item values are read from.
  std::shared_ptr<LastSystemSnapshot> last_system;
  std::shared_ptr<RecordingsMap> recordings;
  std::shared_ptr<VpnStateSlot> vpn;
  std::shared_ptr<ActiveGameState> active_games;
  std::shared_ptr<CoreDirectorUpdatePayload> core_director;
  std::shared_ptr<CpuInfoSlot> cpu;
  std::shared_ptr<ServiceControlUpdatePayload> service_control;
  std::shared_ptr<BackgroundIsolationUpdatePayload> background_isolation;
};

}  // namespace vexa::app
