#pragma once
// desktop_main: the entry of VEXA.exe. The TLS provider, then the argument modes; otherwise, in
// this order: the per-user paths, the logger, the panic hook, the start-up line, the context (on a
// thread with an 8 MiB stack), the service request queue with its waiting requests, the shell with
// its plug-ins, the authentication state, the shared state and the command router, the setup, the
// run-event handler, and the event loop, which returns the exit code.
//
// The program's wiring, as the code builds it. Channels (capacities in src/state/shared_state.h
// and the areas' headers; every end is a shared state object or handed to the setup, which moves
// the receiving end into the one task that reads it):
//
//   channel                  writer -> reader                            capacity  when full
//   service requests         every area, the coalescers -> pipe client   128       writers wait for room (the
//                            supervisor (lent to each connection)                  admin requests within their 10 s;
//                                                                                  the VPN connect retries every
//                                                                                  10 ms outside the auth lock)
//   per connection: sender   connection loop -> its sender task          128       the loop waits (or the token)
//   core director inbox      connection -> core_director_actor           128       the connection waits, forwarding
//                                                                                  outgoing messages meanwhile
//   overlay messages         overlay commands, refresh/notify tasks ->   64        commands wait up to their
//                            overlay sidecar                                       deadline, the tasks wait; item
//                                                                                  values are dropped (the next
//                                                                                  update replaces them)
//   overlay item changes     item mutations -> notify_overlay_items_     no bound  never full
//                            changed (then overlay messages)
//   association resets       item mutations -> notify_overlay_           no bound  never full
//                            association_reset (then overlay messages)
//   optimizer scheduler      scheduler commands -> run_optimizer_        no bound  never full
//                            scheduler
//   login candidates         sign-in -> (held open by the setup's        8         the sign-in commits itself
//                            "pending_login_refresh" placeholder)
//   watches (latest value wins, never full): the hotkey table (hotkey commands -> overlay sidecar),
//   the service connection (pipe client -> core director), the core director's config change
//   (config commands, sign-out -> core director), the three live-boost settings changes
//   (live-boost store watch -> service_control, background_isolation and tracked_process_keys
//   coalescers -> service requests), the overlay refresh (live-boost store, overlay connection ->
//   live_boost_overlay_refresh_task), the tray refresh (`request_tray_refresh` from any area ->
//   tray_actor), the token expiry and refresh signal (sign-in -> refresh_manager).
//   Reply slots: `PendingActionResults`, `IsolationClearRequests`, `ProcessSnapshotState` and the
//   admin/verification requests of src/state/service_requests.h (handed with the service request
//   queue's ends), completed by the pipe client.
//
// Tasks (the setup's, on the shell's runtime, in this start order, all holding the program's
// token and awaited at exit, at most 5 s): foreground_observer_retry_task (only when the first
// install failed), live_boost_overlay_refresh_task, notify_overlay_items_changed,
// notify_overlay_association_reset, overlay_sidecar_task (launches and serves the overlay
// program), push_background_service_flag (one-shot), publish_selected_branch,
// pipe_handler_supervisor (one connection at a time), vpn_watchdog, run_optimizer_scheduler,
// load_saved_recordings (one-shot, blocking pool), refresh_manager, core_director_actor,
// tray_actor, the three settings coalescers, ui_heartbeat_task. Threads of their own: the context
// is built on "generate-context" (8 MiB stack) before the shell; the UI thread runs the event loop
// (window, tray and foreground-hook callbacks); picture-in-picture's tracking and watch threads
// (`PipServices`, reset at exit); a disk-usage scan's thread (`DiskUsageState`, joined at exit).
// Areas that must reach a higher one get it handed in: the sign-in's VPN auto-connect
// (`VpnOnStartupTask`, src/state/handed_tasks.h), registered with the shared state.
// The overlay area gets its objects handed in one `OverlayContext`, made once by the setup
// (src/setup/overlay_startup.h) from the registration's objects and its own, and registered
// once: its tasks are handed it, its commands take it at their entry, the service pipe client's
// overlay pushes go through it.
// The account area gets its context handed (`auth::AuthContext`, src/auth/auth_context.h):
// auth_init makes its objects, the setup adds what it reaches in other areas (the VPN
// auto-connect among them), registers it once and hands it to refresh_manager; its commands take it
// at their entry.
// The VPN area gets its shared objects handed in one context made by the setup once the option
// database is open (`vpn::VpnContext`, src/setup/registration.h): given to vpn_watchdog and to the
// auto-connect, and kept by the shell for the VPN commands, which take it at their entry.
// The optimizer, the core director and the tray get their shared objects handed: the setup builds
// each one context from the registered objects (src/setup/area_contexts.h) and hands it to
// core_director_actor, tray_actor and the tray's listeners; their commands take it once at entry.
// So do the installed-apps, disk-usage and frame-monitor commands (`InstalledAppsContext`,
// `DiskUsageContext`, `FrameMonitorContext`, made by the setup from the registered objects and
// registered once); the live-boost store's listener is handed its four watches (`LiveBoostSignals`).
// The Windows customisation (picture-in-picture and startup items included), the support chat and
// the context-menu editor get theirs the same way (src/setup/area_contexts.h), taken once at their
// commands' entry; the customisation's also goes to the pipe handler for the service's Explorer
// restarts, and picture-in-picture's services are handed the program's token there.
// Handed at start-up: the pipe handler's shared objects (`PipeHandlerObjects`, gathered once by the
// setup just before pipe_handler_supervisor starts, src/setup/pipe_handler_wiring.h), lent by the
// supervisor to each connection and its dispatch; the pipe handler looks nothing up in the shell.
//
// The life-cycle areas get their objects handed. desktop_main builds, once the setup is done
// (src/main/lifecycle_contexts.h), the run-event handler's `ShutdownContext` (handed only) and the
// second start's `SecondStartContext` (registered; the handler takes it at its entry). The setup
// makes the main window's `MainWindowContext` (src/setup/area_contexts.h), registered for the
// window commands' entries and handed to the window listener, the tray's listener, the account
// area's context and the second start's. desktop_main makes the Windows Update check's
// `WindowsUpdateContext` with its one search gate, and the setup window visibility's observation
// records: each registered and taken at its command's entry. The "navigation_loaded" listener is
// handed its `NavigationLoaded`.
//
// Shutdown (src/shutdown/run_events.h): Quit to the overlay, picture-in-picture windows given
// back, display modes restored, a disk-usage scan cancelled, the foreground observer dropped, the
// token cancelled, the tasks awaited (at most 5 s), the service stopped when "backgroundService"
// is stored false.

#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/shell/shell.h"

namespace vexa::app {

// Adds every shell plug-in the program's pages reach, in their fixed order.
void add_plugins(shell::Shell& shell, const platform::Platform& platform, const std::vector<std::string>& args);

[[nodiscard]] int desktop_main(std::vector<std::string> args);

}  // namespace vexa::app
