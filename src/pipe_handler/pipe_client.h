#pragma once
// The desktop program's one life-long connection to VEXAService over \\.\pipe\vexa-service-pipe.
//
// Tasks: `pipe_handler_supervisor` runs for the program's life on the shell's runtime and runs one
// connection at a time (`run_connection`): connect (start the service first on every connection,
// open the pipe only when LocalSystem owns it, repair a pipe that stays busy), key exchange and
// handshake, activation (publish the connection, queue hello, pid and the three live-boost
// settings), then the message loop with its sender task, then the teardown. The supervisor reads
// the outcome: restart after a back-off, stop for good, or end the program with exit code 69.
//
// The outgoing ClientMessage queue (capacity 128) outlives the connections: its receiving end is
// the supervisor's and is lent to each connection; each connection has its own sender queue.
//
// Every duration is in `PipeClientTimings` so tests run in milliseconds; `backoff_unit` is what
// one second of the restart schedule lasts (the log lines still count in schedule seconds).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "libs/crypto/session_cipher.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/service_control.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/shell/shell.h"
#include "src/app/process_flags.h"
#include "src/pipe_handler/dispatch.h"
#include "src/state/service_requests.h"

namespace vexa::app::pipe_handler {

inline constexpr std::string_view kServiceName = "VEXAService";
inline constexpr std::string_view kServicePipePath = "\\\\.\\pipe\\vexa-service-pipe";
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::size_t kSenderQueueCapacity = 128;
// A retry that may go on for ever logs its first failure and then every 250th.
inline constexpr std::uint32_t kLogEveryAttempts = 250;
inline constexpr std::uint64_t kStuckPipeBusyResults = 100;
inline constexpr std::uint32_t kMaxStopQueries = 201;

struct PipeClientTimings {
  std::chrono::milliseconds connect_tick{100};
  std::chrono::milliseconds client_tick{50};
  std::chrono::milliseconds after_start{50};
  std::chrono::milliseconds key_exchange_limit{5000};
  std::chrono::milliseconds handshake_reply_limit{5000};
  std::chrono::milliseconds stop_poll{10};
  std::chrono::milliseconds sender_join_limit{1000};
  std::chrono::milliseconds backoff_unit{1000};
  std::chrono::milliseconds stable_after{300'000};
  std::chrono::milliseconds client_id_retry{250};
};

// Texts of a protocol mismatch; the remote ones are empty when the reply was no envelope at all.
struct MismatchTexts {
  std::string local_pkg;
  std::string local_client_sig;
  std::string local_server_sig;
  std::string remote_pkg;
  std::string remote_client_sig;
  std::string remote_server_sig;
};

// How one connection ended.
struct ConnectionOutcome {
  enum class Kind : std::uint8_t { Stopped, Failed, ProtocolMismatch };
  Kind kind = Kind::Stopped;
  bool internal = false;   // Stopped: the program's token (true) or the service went away (false)
  std::string error;       // Failed: the error's display text
  MismatchTexts mismatch;  // ProtocolMismatch

  static ConnectionOutcome stopped(bool internal) { return {Kind::Stopped, internal, {}, {}}; }
  static ConnectionOutcome failed(std::string error) { return {Kind::Failed, false, std::move(error), {}}; }
  static ConnectionOutcome protocol_mismatch(MismatchTexts texts) {
    return {Kind::ProtocolMismatch, false, {}, std::move(texts)};
  }
};

// The VPN watchdog's stop mark (`expect_watchdog_service_stop` and the two others) is a
// process-wide flag of the low layer (src/app/process_flags.h).

// The restart delay of the n-th consecutive failure (n >= 1): 1, 2, 4, 8, 16, 32, then 60 seconds
// of the schedule.
[[nodiscard]] std::uint32_t backoff_seconds(std::uint32_t consecutive_failures);

// The banner written to standard error on a protocol mismatch (colours included).
[[nodiscard]] std::string mismatch_banner(const MismatchTexts& texts);

// What a connection and the supervisor need. `objects` are the program's shared objects the
// connections work on, handed at start-up; a supervisor without them neither fails the program's
// waiting work at a connection's end nor asks the program to exit.
struct PipeClientContext {
  std::shared_ptr<const PipeHandlerObjects> objects;
  std::shared_ptr<platform::ServiceControlManager> scm;
  std::shared_ptr<platform::NamedPipes> pipes;
  runtime::CancellationToken token;
  // The program's requests waiting for the service's answers: each connection completes them from
  // its messages and fails them at its end.
  std::shared_ptr<ServiceRequests> requests;
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  PipeClientTimings timings;
  std::uint32_t own_pid = 0;
};

// Polls the service's state every `stop_poll` until it is stopped or cannot be queried (INFO
// "service stopped"), at most 201 queries, or until the token fires.
[[nodiscard]] asio::awaitable<void> wait_for_service_stop(const PipeClientContext& context);

// One connection from the start of the connect loop to the end of the teardown.
[[nodiscard]] asio::awaitable<ConnectionOutcome> run_connection(const PipeClientContext& context,
                                                                runtime::Receiver<ipc::ClientMessage>& queue);

// The connection's sender task: writes the queued messages in order, and a KeepAlive every
// `keep_alive` of `clock` on its own, whatever the connection's loop is busy with; the first is due
// at `first_keep_alive` (at once without it: the connection passes its loop's first tick, so both
// tickers fall due together and wake the program once). Ends quietly (nullopt) when its queue
// closes or the token fires; with the error's text when a write fails.
[[nodiscard]] asio::awaitable<std::optional<std::string>> client_sender_task(
    std::shared_ptr<platform::PipeStream> pipe, crypto::DirectionCipher cipher,
    runtime::Receiver<ipc::ClientMessage> queue, runtime::CancellationToken token,
    std::shared_ptr<runtime::TimeSource> clock, std::chrono::milliseconds keep_alive,
    std::optional<runtime::Clock::time_point> first_keep_alive = std::nullopt);

// What a dispatched service message means for the connection: the service announced its
// shutdown (it ends, not internal), or nothing (it goes on). A handler's failure is a failed
// emission to the windows: logged at WARN, the connection goes on.
[[nodiscard]] std::optional<ConnectionOutcome> outcome_of_dispatch(
    const std::expected<DispatchFlow, std::string>& flow);

// The connection-loss clean-up of an activated connection: the connected flag goes false, the
// isolation masks the service reported are forgotten (unless the report is poisoned: they stay),
// the connected state goes down while it still describes `generation`, and every window is told
// {"connected": false}. A failed emission is ignored.
void withdraw_service_connection_state(const PipeHandlerObjects& objects, std::uint64_t generation);

// The supervisor's decisions over any connection runner: `run_one` runs one connection,
// `wait_for_stop` is the wait before a back-off, `request_exit` asks the program to end with 69
// (only the first of the program's exit paths does).
struct SupervisorHooks {
  std::function<asio::awaitable<ConnectionOutcome>()> run_one;
  std::function<asio::awaitable<void>()> wait_for_stop;
  std::function<void()> request_exit;
  // While an update runs the supervisor stops; with this hook it waits for the update to be
  // abandoned (its install failed) and connects again.
  std::function<asio::awaitable<void>()> wait_update_abandoned;
};
[[nodiscard]] asio::awaitable<void> supervise(const PipeClientContext& context, SupervisorHooks hooks);

// The program's supervisor; ends when the token fires, an update runs, the service goes away or
// the protocol does not match.
[[nodiscard]] asio::awaitable<void> pipe_handler_supervisor(PipeClientContext context,
                                                            runtime::Receiver<ipc::ClientMessage> queue);

}  // namespace vexa::app::pipe_handler
