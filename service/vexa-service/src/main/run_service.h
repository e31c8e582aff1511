#pragma once
// run_service: the service's main task. The service main blocks its thread on it.
//
// The handles it creates (capacities in wiring/channels.h; "loopback" is the queue the pipe
// connection's send task drains to the desktop):
//
//   channel                 writer -> reader                          capacity  when full
//   loopback                every actor, connection -> send task      256       try_send drops and WARNs;
//                                                                                keep-alive waits for room
//   frame monitor requests  connection -> frame monitor               64        connection waits 250 ms, then
//                                                                                ends the connection
//   optimizer requests      connection -> optimizer host              256       connection answers "busy" itself
//   hardware samples        system monitor -> frame monitor           64        dropped
//   program update nudges   connection -> program updater             8         dropped silently
//   VPN requests            connection -> VPN host                    128       by request type (connection_receive)
//   frame monitor games     process monitor -> frame monitor          16        process monitor waits
//   latency games           process monitor -> latency monitor        16        process monitor waits
//   service control         connection -> background control          8         connection waits 250 ms, then ends
//   isolation settings      connection -> background isolation        8         connection waits 250 ms, then ends
//   clear isolation         connection -> background isolation        8         connection waits 250 ms, then ends
//   tracked keys            connection -> background isolation        8         connection waits 250 ms, then ends
//   process snapshot reqs   connection -> process monitor             8         connection waits 250 ms, then ends
//   coordinator requests    connection, isolation -> coordinator      128       connection polls 250 ms, then
//                                                                                ends the connection
//   coordinator connections connection -> coordinator                 no bound  never full
//   per connection: frames  frame monitor -> send task                16        dropped
//   per connection: telemetry system monitor -> send task             16        dropped
//   watches (latest value wins, never full): sleeping, client connected, games snapshot, process
//   list, tracked process keys; notifications: system monitor wake, event logs cleared.
//
// Start-up, in order: remove a stale driver file, register the control handler, open the shared
// database (degraded mode when it cannot), report RUNNING, create every shared handle, read the
// stored `lastSystem` and `lastVpnConfig`, queue the stored VPN configuration for the VPN host,
// start the actors in their fixed order, then run the pipe server and the process monitor (both
// on this thread) until both have ended; at a stop the pipe server keeps the loopback queue, and
// its connection sends it ahead of the closing message, until the optimizer host has answered
// what it still held and ended (at most the pipe durations' `last_replies_limit`), so the desktop
// hears of every request it made. Shutdown: cancel the token, join the actors in order within the
// cleanup timeout, report STOPPED. The body is split the same way: building the
// handles, starting the actors, serving, joining.
//
// Runs on the service main's local task set (its own thread); the actors run on the runtime's
// workers and blocking pool.

#include <chrono>
#include <memory>

#include <asio.hpp>

#include "libs/platform/platform.h"
#include "libs/runtime/runtime.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/latency/monitor.h"
#include "service/vexa-service/src/main/join.h"
#include "service/vexa-service/src/main/keep_alive.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"
#include "service/vexa-service/src/platform/windows/service_platform.h"
#include "service/vexa-service/src/process_monitor/windows/actor.h"
#include "service/vexa-service/src/system_monitor/windows/actor.h"
#include "service/vexa-service/src/vpn_service/platform/windows/host/actor.h"

namespace vexa::service {

inline constexpr auto kMainLogTarget = "vexa_service";
inline constexpr std::chrono::seconds kCleanupTimeout{5};

struct RunServiceDurations {
  std::chrono::nanoseconds cleanup_timeout = kCleanupTimeout;
  JoinDurations join;
  std::chrono::nanoseconds keep_alive_period = kKeepAlivePeriod;
  platform_windows::PipeServerDurations pipe;
  process_monitor::ProcessMonitorDurations process_monitor;
  latency::LatencyMonitorDurations latency;
  system_monitor::SystemMonitorDurations system_monitor;
  vpn_service::host::VpnHostDurations vpn;
};

struct ServiceEnvironment {
  std::shared_ptr<platform_windows::ServicePlatform> platform;
  runtime::Runtime* runtime = nullptr;  // the service main's runtime; outlives run_service
  std::shared_ptr<database::SharedDatabase> database;
  // The program's facilities: the pipe server's pipe instances, the client's identity and the
  // start type of VEXAService; the monitors' processes and their images, CPU sets, the
  // kernel-process event session, files (the probe's executable) and the TCP table; the frame
  // monitor's capture kit (none: the frame monitor runs without a capture); the stored VPN
  // configuration's data protection.
  vexa::platform::Platform facilities;
  // The system monitor's own collection of CPU and system facts (empty: none is collected).
  system_monitor::SystemApi system_api;
  RunServiceDurations durations;
};

// Success, or the error of register_control_handler, set_running or set_stopped.
[[nodiscard]] asio::awaitable<platform_windows::StatusResult> run_service(ServiceEnvironment environment);

}  // namespace vexa::service
