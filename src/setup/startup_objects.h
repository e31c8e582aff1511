#pragma once
// What the start-up makes, phase by phase, as values: each phase returns every shared object it
// made (and the receiving ends of its channels and watches), the next phases and the setup take
// them from here, and the contexts are built from them. The shell's state holds the same
// `shared_ptr`s (src/setup/registration.h says which and why); nothing in the start-up reads an
// object back out of it: each shared object has one owner, named by the start-up, and no copy is
// rebuilt from a lookup.
//
//   phase                                          struct                 made by (src/...)
//   the program's own objects and the plug-ins'    ProgramObjects,        main/desktop_main
//                                                  PluginObjects
//   the account area's session                     AccountObjects         auth/auth_init
//   the service connection, the core director      ManagedStateObjects    setup/registration
//   the areas' objects before the router           DesktopStateObjects    setup/registration
//   the objects after the router                   RouterStateObjects     setup/registration
//   the setup's own, the contexts among them       SetupObjects           setup/app_setup
//
// `StartupObjects` gathers them; the setup fills its `setup` part as it goes, and hands the whole
// back to the program's start for the life-cycle contexts.

#include <memory>
#include <optional>

#include "libs/platform/file_streams.h"
#include "libs/platform/icmp_echo.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/watch.h"
#include "libs/shell/plugins/deep_link.h"
#include "libs/shell/plugins/opener.h"
#include "src/app/app.h"
#include "src/app/own_data.h"
#include "src/auth/auth_init.h"
#include "src/context_menu/context_menu_actions.h"
#include "src/core_director/core_director_context.h"
#include "src/frame_monitor/foreground.h"
#include "src/frame_monitor/recordings.h"
#include "src/frame_monitor/saved_recordings.h"
#include "src/installed_apps/catalog.h"
#include "src/main_window/main_window.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/optimizer/redistributables.h"
#include "src/options/option_store.h"
#include "src/overlay/external_overlays.h"
#include "src/overlay/graph_overlay.h"
#include "src/overlay/overlay_context.h"
#include "src/overlay/overlay_hotkeys.h"
#include "src/personalize/display.h"
#include "src/personalize/notifications.h"
#include "src/personalize/personalize_context.h"
#include "src/personalize/pip/pip_windows.h"
#include "src/personalize/windows_commands.h"
#include "src/state/handed_tasks.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"
#include "src/support/support_config.h"
#include "src/tray/main_tray.h"
#include "src/tray/tray_context.h"
#include "src/vpn/vpn_state.h"
#include "src/window_visibility/window_visibility.h"

namespace vexa::app {

namespace pipe_handler {
class ServiceRequests;  // src/state/service_requests.h
}  // namespace pipe_handler
namespace vpn {
struct VpnContext;  // src/vpn/vpn_context.h
}  // namespace vpn
struct BackgroundTaskHandles;  // src/setup/background_tasks.h

// What `desktop_main` makes before the phases (`register_state` registers them).
struct ProgramObjects {
  std::shared_ptr<AppServices> app;
  std::shared_ptr<PlatformStateFolder> platform_state;
  std::shared_ptr<PipServices> pip;
  std::shared_ptr<installed_apps::InstalledAppsCatalog> catalog;
  std::shared_ptr<platform::FileStreams> streams;
  std::shared_ptr<platform::IcmpEcho> icmp;
  std::shared_ptr<optimizer::RedistributableDurations> redistributable_durations;
  // Shortened waits of end-to-end runs; null: the areas' own.
  std::shared_ptr<personalize::PersonalizeDurations> personalize_durations;
  std::shared_ptr<context_menu::ContextMenuDurations> context_menu_durations;
  // Null in the program: the support chat's built-in configuration.
  std::shared_ptr<support::SupportConfig> support_config;
};

// The plug-ins' objects the setup works with, as `add_plugins` made them.
struct PluginObjects {
  std::shared_ptr<shell::DeepLink> deep_link;
  std::shared_ptr<shell::Opener> opener;
  std::shared_ptr<FrontendStores> stores;
};

// The service connection's, the core director's and the live-boost settings' objects, and the
// receiving ends their tasks take.
struct ManagedStateObjects {
  runtime::Receiver<CoreDirectorMessage> core_director_inbox;
  ChangeWatcher core_director_config_changed;
  runtime::WatchReceiver<ServiceConnectionState> service_connection;
  ChangeWatcher service_control_changed;
  ChangeWatcher background_isolation_changed;
  ChangeWatcher process_keys_changed;
  std::shared_ptr<CoreDirectorSender> core_director;
  std::shared_ptr<CoreDirectorConfigChanged> core_director_config;
  std::shared_ptr<CoreDirectorConfigGeneration> core_director_config_generation;
  std::shared_ptr<ServiceConnectionWatch> connection_watch;
  std::shared_ptr<ServiceControlChangeSender> service_control_change;
  std::shared_ptr<BackgroundIsolationChangeSender> background_isolation_change;
  std::shared_ptr<LiveBoostProcessKeysChangeSender> process_keys_change;
  std::shared_ptr<ServiceControlUpdatePayload> service_control;
  std::shared_ptr<BackgroundIsolationUpdatePayload> background_isolation;
  std::shared_ptr<CoreDirectorUpdatePayload> core_director_update;
  std::shared_ptr<RecommendedProfileStore> recommended_profiles;
};

// The areas' objects made before the router, and the receiving ends their tasks take.
struct DesktopStateObjects {
  std::optional<runtime::Receiver<ipc::ClientMessage>> service_requests;  // set by desktop_main
  // The requests that wait for the service's answer, for the pipe client; set by desktop_main.
  std::shared_ptr<pipe_handler::ServiceRequests> waiting_requests;
  runtime::Receiver<OverlayMessage> overlay_messages;
  runtime::WatchReceiver<HotkeyTable> hotkeys;
  runtime::Receiver<OverlayMessage> sidecar_notifications;
  runtime::Receiver<AssociationReset> association_resets;
  ChangeWatcher live_boost_refresh;
  ChangeWatcher main_tray_refresh;
  // Taken once, by the optimizer's scheduler.
  std::optional<runtime::Receiver<OptimizerSchedulerCommand>> scheduler_commands;
  std::shared_ptr<AttachmentStore> attachments;
  std::shared_ptr<ActiveGameState> active_games;
  std::shared_ptr<AvailableGamesState> available_games;
  std::shared_ptr<frame_monitor::RecordingsMap> recordings;
  std::shared_ptr<ProgramList> programs;
  std::shared_ptr<OptimizerReportStoreLock> report_lock;
  std::shared_ptr<optimizer::ActionRunTable> action_runs;
  std::shared_ptr<OptimizerSchedulerSender> scheduler;
  std::shared_ptr<DiskUsageState> disk_usage;
  std::shared_ptr<OverlayMessageSender> overlay_sender;
  std::shared_ptr<HotkeyTableSender> hotkey_table;
  std::shared_ptr<HotkeyReports> hotkey_reports;
  std::shared_ptr<OverlaySidecarNotificationOutbox> item_notifications;
  std::shared_ptr<OverlayAssociationResetOutbox> association_reset_outbox;
  std::shared_ptr<GraphOverlayAssociationStore> graph_associations;
  std::shared_ptr<OverlayItemsMutationLock> item_mutations;
  std::shared_ptr<ExternalOverlayRegistryState> external_overlays;
  std::shared_ptr<LiveBoostRefreshSender> live_boost_refresh_sender;
  std::shared_ptr<VpnTrayFocused> vpn_tray_focused;
  std::shared_ptr<PipTrayFocused> pip_tray_focused;
  std::shared_ptr<TrayLock> tray_lock;
  std::shared_ptr<MainTrayMenuState> tray_menu;
  std::shared_ptr<MainTrayRefreshSender> tray_refresh;
};

// The objects made after the router.
struct RouterStateObjects {
  std::shared_ptr<AppCancellationToken> token;
  std::shared_ptr<ForegroundGameState> foreground;
  std::shared_ptr<NavigationLoaded> navigation_loaded;
  std::shared_ptr<ServiceRequestSender> service_requests;
  std::shared_ptr<LastSystemSnapshot> last_system;
  std::shared_ptr<CpuInfoSlot> cpu_info;
  std::shared_ptr<ProcessSnapshotState> process_snapshot;
  std::shared_ptr<IsolationClearRequests> isolation_clear_requests;
  std::shared_ptr<MainWindowLifecycleState> main_window_lifecycle;
};

// What the setup makes itself, in its order; each is set before the first context that takes it.
struct SetupObjects {
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<const MainWindowContext> main_window;
  std::shared_ptr<vpn::VpnContext> vpn;
  std::shared_ptr<VpnStateSlot> vpn_state;  // the VPN context's, for the tray and the overlay
  std::shared_ptr<VpnOnStartupTask> vpn_on_startup;
  std::shared_ptr<GraphOverlay> graph;
  std::shared_ptr<OverlayContext> overlay;
  std::shared_ptr<PendingActionResults> pending_action_results;
  std::shared_ptr<personalize::DisplayChanges> display_changes;
  std::shared_ptr<personalize::ExplorerRestartSchedule> explorer_restarts;
  std::shared_ptr<WindowVisibilityObservations> window_visibility;
  std::shared_ptr<SavedRecordings> saved_recordings;
  std::shared_ptr<const personalize::PersonalizeContext> personalize;
  std::shared_ptr<const core_director::CoreDirectorContext> core_director;
  std::shared_ptr<const TrayContext> tray;
  std::shared_ptr<BackgroundTaskHandles> tasks;
};

struct StartupObjects {
  ProgramObjects program;
  PluginObjects plugins;
  AccountObjects account;
  ManagedStateObjects managed;
  DesktopStateObjects desktop;
  RouterStateObjects router;
  SetupObjects setup;
};

}  // namespace vexa::app
