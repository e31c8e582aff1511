#pragma once
// What a service pipe connection needs from the rest of the service: the ends of the channels
// through which it hands client requests to the actors, the loopback queue, the flags it publishes,
// the system telemetry hook, and its durations. The service main creates the handles (one set per
// service run); the pipe server loop lends them to one connection at a time.
//
// The items the connection hands to the actors, and the capacities of their channels, are the
// service's wiring (wiring/channels.h), shared with the actors.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ipc/client_message.h"
#include "common/ipc/context_menu.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::platform {
class NamedPipes;
class Impersonation;
}  // namespace vexa::platform

namespace vexa::service::platform_windows {

// A connection past its handshake that sends nothing, not even a keep-alive, for this long is
// ended so the next client can have the pipe: the desktop sends its tick every 50 ms, so only a
// client that holds the only instance without using it is cut off.
inline constexpr std::chrono::seconds kConnectionIdleLimit{10};

// The lines a client causes merely by connecting (accepted, handshake, how its connection ended,
// the server waiting again) share one rate limit per minute, so that a flood of connections costs
// a few lines a minute and one summary line with the count. About six lines make one connection.
inline constexpr std::uint32_t kConnectionLogLinesPerWindow = 30;
inline constexpr std::string_view kConnectionLogFamily = "pipe connection";

// The limiter of those lines. One per pipe server; the connection, its handshake, receive loop and
// send task share it, and all of them run on the pipe server's strand.
using ConnectionLog = std::shared_ptr<log::LogRateLimiter>;
[[nodiscard]] inline ConnectionLog make_connection_log(const std::shared_ptr<runtime::TimeSource>& clock) {
  return std::make_shared<log::LogRateLimiter>(kConnectionLogLinesPerWindow, log::LogRateLimiter::kDefaultWindow,
                                               std::string(kConnectionLogFamily), [clock] { return clock->now(); });
}

// `with_system_telemetry`: under the system telemetry lock, encodes the current system snapshot
// (ServerMessage 0) into `buffer`, makes `telemetry` the destination of live telemetry and
// publishes true on `client_connected`. The error is the encoder's text.
using AttachSystemTelemetry = std::function<std::expected<OutboundFrame, std::string>(
    runtime::Sender<OutboundFrame> telemetry, const runtime::WatchSender<bool>& client_connected,
    codec::ServerEncodeBuffer& buffer)>;

// The lines each message causes ("pipe server handling ...", "pipe server waiting for message")
// share a second limit per minute, across connections, so that a client flooding requests costs a
// bounded number of lines and one summary with the count. The desktop's own traffic stays far
// below it; keep-alives write no such lines.
inline constexpr std::uint32_t kMessageLogLinesPerWindow = 40;
inline constexpr std::string_view kMessageLogFamily = "pipe message";
[[nodiscard]] inline ConnectionLog make_message_log(const std::shared_ptr<runtime::TimeSource>& clock) {
  return std::make_shared<log::LogRateLimiter>(kMessageLogLinesPerWindow, log::LogRateLimiter::kDefaultWindow,
                                               std::string(kMessageLogFamily), [clock] { return clock->now(); });
}

// Every duration of the pipe server, the connection and its send task.
struct PipeServerDurations {
  std::chrono::milliseconds key_exchange_limit = std::chrono::seconds{5};
  std::chrono::milliseconds handshake_limit = std::chrono::seconds{5};
  std::chrono::milliseconds forward_deadline = std::chrono::milliseconds{250};
  std::chrono::milliseconds frame_write_deadline = std::chrono::milliseconds{2500};
  std::chrono::milliseconds closing_write_deadline = std::chrono::milliseconds{100};
  std::chrono::milliseconds send_task_grace = std::chrono::milliseconds{250};
  std::chrono::milliseconds idle_limit = kConnectionIdleLimit;
  std::chrono::milliseconds context_menu_expiry = std::chrono::milliseconds{5000};
  // How long a client that reaches the pipe while another is served may wait to be served next
  // before it is told busy (its connection closed).
  std::chrono::milliseconds busy_grace = std::chrono::milliseconds{250};
  std::chrono::milliseconds recreate_backoff_first = std::chrono::milliseconds{50};
  std::chrono::milliseconds recreate_backoff_max = std::chrono::milliseconds{750};
  std::chrono::milliseconds recreate_retry_other = std::chrono::milliseconds{250};
  std::chrono::milliseconds waiting_reminder = std::chrono::seconds{300};
  std::chrono::milliseconds startup_drain_limit = std::chrono::seconds{2};
  // How long, at the service's shutdown, the server goes on sending (or, with no client,
  // emptying) the loopback queue for the replies still being made (`last_replies`).
  std::chrono::milliseconds last_replies_limit = std::chrono::seconds{2};
};

// Everything the service main hands to the pipe server loop.
struct PipeServerInputs {
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::Impersonation> impersonation;
  runtime::BlockingPool* blocking = nullptr;
  runtime::CancellationToken shutdown;

  runtime::Receiver<OutboundFrame> loopback_rx;
  runtime::Sender<OutboundFrame> loopback_tx;
  // Cancelled once the replies that the service still makes after its shutdown token was
  // cancelled are on the loopback queue (the optimizer host has answered what it held and ended).
  // Until then, for `last_replies_limit` at most, the connection sends the loopback queue before
  // its closing message, and the server keeps the queue. Unset: nothing is waited for.
  std::optional<runtime::CancellationToken> last_replies;
  runtime::WatchSender<bool> client_connected;
  AttachSystemTelemetry attach_system_telemetry;
  runtime::Notify system_monitor_wake;

  runtime::Sender<FrameMonitorInboxItem> frame_monitor;
  runtime::Sender<OptimizerInboxItem> optimizer;
  runtime::Sender<ProgramUpdateNudge> program_updater;
  runtime::Sender<ipc::VpnRequest> vpn;
  runtime::Sender<ipc::client::ServiceControl> service_control;
  runtime::Sender<ipc::client::BackgroundIsolation> isolation_settings;
  runtime::Sender<ipc::client::ClearProcessIsolation> clear_isolation;
  runtime::Sender<std::vector<std::string>> tracked_keys;
  runtime::Sender<ProcessSnapshotRequest> process_snapshot;
  runtime::WatchSender<TrackedProcessKeySet> tracked_keys_watch;
  runtime::Sender<CoordinatorRequest> coordinator;
  runtime::Sender<ConnectionEvent> coordinator_connections;

  ApplyContextMenuEntry apply_context_menu;
  // GetTickCount64 of this machine, in milliseconds.
  std::function<std::uint64_t()> tick_count_ms;
  // Brings VEXAService to automatic (true) or demand (false) start; true when it changed anything.
  std::function<platform::WinResult<bool>(bool automatic)> reconcile_background_startup;

  // Whether the client process is the product's own desktop program (desktop_client.h); only that
  // client's schema mismatch stops the service. Unset: no client is.
  std::function<bool(std::uint32_t client_pid)> is_desktop_program;

  std::string pipe_path;
  PipeServerDurations durations;
  // What the idle limit and the log rate limit count time on.
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
};

}  // namespace vexa::service::platform_windows
