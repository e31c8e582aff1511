#pragma once
// desktop_main: the entry of VEXA.exe. The TLS provider, then the argument modes; otherwise, in
// this order: the per-user paths, the logger, the panic hook, the start-up line, the context (on a
// thread with an 8 MiB stack), the service request queue with its waiting requests, the shell with
// its plug-ins, the program's own objects, the authentication state, the shared state and the
// command router, the setup, the life-cycle contexts (the second start's, the run-event handler's)
// and the event loop, which returns the exit code.
//
// The program's wiring, as the code builds it. Channels (capacities in src/state/shared_state.h
// and the areas' headers; every end is handed on from the phase that made it: the sending ends
// in the contexts, the receiving end by the setup into the one task that reads it):
//
//   channel                  writer -> reader                            capacity  when full
//   service requests         every area, the coalescers -> pipe client   128       writers wait for room (the
//                            supervisor (lent to each connection)                  admin requests within their 10 s;
//                                                                                  the VPN connect retries every
//                                                                                  10 ms outside the auth lock)
//   per connection: sender   connection loop -> its sender task          128       the loop waits (or the token)
//   per connection: frames   its frame reader -> connection loop         1         the reader waits
//   per connection: frame    foreground observer, recording commands,    no bound  never full; foreground
//   monitor road             the recordings' replay at attach (all                 changes stop at 128 in
//                            through ForegroundGameState) -> connection            flight, then one overflow
//                            loop                                                  marker until it is taken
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
//   VPN watchdog: reconnect  "service_connection_changed" listener ->    4         dropped (a waiting notice
//   notices                  vpn_watchdog                                          already asks for the look)
//   VPN watchdog: state      "vpn_state_changed" listener ->             1         dropped (likewise)
//   changes                  vpn_watchdog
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
//   Listeners (run on the UI thread, installed at the end of the setup): the main window's window
//   events (a destroyed `main` ends its generation, and opens the next when a reveal was still
//   wanted), the tray's window events (a second loss of focus closes a tray popup; a destroyed
//   window goes to the VPN pollers), the tray icons' clicks and menu choices, and the
//   "navigation_loaded" event (the main window's page has loaded; `open_main_window` waits for it).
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
// (`VpnOnStartupTask`, src/state/handed_tasks.h), made with the VPN area's context and set in the
// account area's.
//
// Each area's shared objects, handed: one context an area, made once at start-up from the objects
// the program made. Each phase (the program's own objects, the plug-ins, auth_init, the
// registrations before and after the router) returns every object it made as a value
// (src/setup/startup_objects.h); they go to the setup whole in `SetupHandover`, the area contexts'
// builders (setup/area_contexts) take their members from those values, and the setup hands them
// back for the life-cycle contexts: the start-up takes no object back out of the shell's state.
// The shell keeps only what a command takes at its entry (the contexts, the option database, the
// state commands' objects) and what the few run-time paths read (a second start, a tray refresh
// request, an emit's shut-down check, a page destination's check, the tray's window events), as
// the same objects (src/setup/registration.cpp says which). A command group takes
// its area's context once, at its entry, and hands it down; nothing below looks objects up.
//
//   context                               made by (src/...)                handed to
//   auth::AuthContext                     auth/auth_init, completed by     refresh_manager; the support
//                                         setup/app_setup                  and second-start contexts
//   vpn::VpnContext (holds the account's) setup/registration, once the     vpn_watchdog, the auto-connect
//                                         option database is open          (weakly), the pipe client
//   OverlayContext                        setup/overlay_startup            the overlay sidecar and its
//                                                                          notify tasks, the pipe client
//   optimizer::OptimizerContext           setup/area_contexts              its commands
//   core_director::CoreDirectorContext    setup/area_contexts              core_director_actor
//   TrayContext                           setup/area_contexts              tray_actor, the tray's listeners
//   installed_apps::InstalledAppsContext, setup/area_contexts              their commands
//   DiskUsageContext, frame_monitor::FrameMonitorContext (after the saved recordings' list)
//   personalize::PersonalizeContext       setup/area_contexts (hands       its commands (picture-in-picture
//                                         picture-in-picture the token)    and startup items too), the pipe
//                                                                          client's Explorer restarts
//   support::SupportContext,              setup/area_contexts              their commands
//   context_menu::ContextMenuContext
//   MainWindowContext                     setup/area_contexts              the window and tray listeners,
//                                                                          the account's and the second
//                                                                          start's contexts
//   LiveBoostSignals (the four watches)   setup/area_contexts              the live-boost store's listener
//   pipe_handler::PipeHandlerObjects      setup/pipe_handler_wiring, just  pipe_handler_supervisor, lent
//                                         before the supervisor starts     to each connection's dispatch
//   ShutdownContext                       main/lifecycle_contexts, after   the run-event handler (not
//                                         the setup                        registered)
//   SecondStartContext                    main/lifecycle_contexts, after   the second-start handler
//                                         the setup
//   windows_update::WindowsUpdateContext  main/desktop_main (its one       the update check command
//                                         search gate)
//   WindowVisibilityObservations          setup/app_setup                  the visibility command
//   NavigationLoaded                      setup/registration               the "navigation_loaded"
//                                                                          listener, the window command
//
// Shutdown (src/shutdown/run_events.h): Quit to the overlay, picture-in-picture windows given
// back, display modes restored, a disk-usage scan cancelled, the foreground observer dropped, the
// token cancelled, the tasks awaited (at most 5 s), the service stopped when "backgroundService"
// is stored false.

#include <string>
#include <vector>

#include "libs/platform/platform.h"
#include "libs/shell/shell.h"
#include "src/setup/app_setup.h"

namespace vexa::app {

// Adds every shell plug-in the program's pages reach, in their fixed order; hands back the
// plug-ins' objects the setup works with.
PluginObjects add_plugins(shell::Shell& shell, const platform::Platform& platform,
                          const std::vector<std::string>& args);

[[nodiscard]] int desktop_main(std::vector<std::string> args);

}  // namespace vexa::app
