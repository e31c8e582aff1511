#pragma once
// `pipe_server_loop`: the service's main task. It owns the instances of the service pipe, serves
// exactly one connection at a time (connection.h) and acts on each connection's outcome: serve the
// next client, or end.
//
//   starting ─► waiting ⇄ in a connection ─► waiting ...
//   every state ─► exit when the service shutdown token is cancelled, a connection returns Stop
//   or ProtocolMismatch (which cancels the token, so the whole service stops).
//
// While a connection is served a second instance listens (`kServicePipeInstances`), so no client
// can keep the product's own desktop program (desktop_client.h) off the pipe: when the desktop
// program connects to it while any other client is served, that connection is closed at once and
// the desktop program is served; any other client that connects to it waits, for the busy grace
// at most, to be served next, and is then closed (busy); a further one meanwhile is closed at once.
// When the served connection ends, the waiting client, or else the listening instance, is next.
//
// ProtocolMismatch comes only from the product's own desktop program; a connection that any other
// local client spoils (another schema, silence past the idle limit, a half-done handshake) ends
// only itself. The lines each connection causes share one rate limit (connection_context.h), so a
// flood of connections cannot fill the log.
//
// While no client is connected it empties the loopback queue at every wake-up, so no actor stalls
// on a full queue. Recreation retries ERROR_ACCESS_DENIED (an earlier instance of the name still
// exists) with a back-off of 50, 100, 200, 400, 750, 750 ... ms, other errors every 250 ms. The
// background start-up task (background_startup.h) runs beside it and is drained for at most 2 s at
// the end. At a shutdown the connection sends, and with no connection the server empties, the
// loopback queue until the service's last replies are queued (`last_replies`, at most 2 s). On every way out but a
// failed first instance it publishes false on the client-connected flag and cancels the shutdown token. The inputs are
// moved in and released when it returns.
//
// Log target: vexa_service::platform::windows::pipe_server.

#include <chrono>
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "libs/platform/win_error.h"
#include "service/vexa-service/src/platform/windows/connection_context.h"

namespace vexa::service::platform_windows {

struct PipeServerError {
  enum class Kind : std::uint8_t {
    FirstInstance,  // the first instance could not be created; `os` says why
    StartupTask,    // the background start-up task failed (panicked or was cancelled)
    DrainTimedOut,  // "timed out draining background service startup changes"
  };
  Kind kind;
  platform::WinError os{0};
  std::string detail;

  [[nodiscard]] std::string text() const;
};

[[nodiscard]] asio::awaitable<std::expected<void, PipeServerError>> pipe_server_loop(PipeServerInputs inputs);

// The back-off after `current` when recreation hit ERROR_ACCESS_DENIED: doubled, at most `max`.
[[nodiscard]] constexpr std::chrono::milliseconds next_recreate_backoff(std::chrono::milliseconds current,
                                                                        std::chrono::milliseconds max) {
  return current * 2 > max ? max : current * 2;
}

}  // namespace vexa::service::platform_windows
