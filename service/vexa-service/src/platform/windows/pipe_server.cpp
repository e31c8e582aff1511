#include "service/vexa-service/src/platform/windows/pipe_server.h"

#include <atomic>
#include <memory>
#include <optional>

#include "libs/platform/named_pipe.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/platform/windows/background_startup.h"
#include "service/vexa-service/src/platform/windows/connection.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"

namespace vexa::service::platform_windows {

std::string PipeServerError::text() const {
  switch (kind) {
    case Kind::FirstInstance: return platform::os_error_text(os);
    case Kind::StartupTask: return detail;
    case Kind::DrainTimedOut: return "timed out draining background service startup changes";
  }
  return "pipe server error";
}

namespace {

constexpr std::string_view kTarget = "vexa_service::platform::windows::pipe_server";

using runtime::Clock;
using PipePtr = std::unique_ptr<platform::PipeServer>;

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + "ms"; }

class PipeServerLoop {
 public:
  explicit PipeServerLoop(PipeServerInputs inputs)
      : in_(std::move(inputs)),
        d_(in_.durations),
        lines_(make_connection_log(in_.clock)),
        message_lines_(make_message_log(in_.clock)) {}

  asio::awaitable<std::expected<void, PipeServerError>> run() {
    executor_ = co_await asio::this_coro::executor;
    log::info(kTarget, "pipe server starting");
    auto first = create_service_pipe(*in_.pipes, executor_, in_.pipe_path);
    if (!first) co_return std::unexpected(PipeServerError{PipeServerError::Kind::FirstInstance, first.error(), {}});
    PipePtr current = std::move(*first);

    auto [flag_writer, flag_reader] = runtime::make_watch(false);
    background_flag_.emplace(std::move(flag_writer));
    startup_task_ = runtime::spawn(
        executor_, background_startup_task(std::move(flag_reader), *in_.blocking, in_.reconcile_background_startup));
    backoff_ = d_.recreate_backoff_first;

    current = co_await serve(std::move(current));
    co_return co_await exit(std::move(current));
  }

 private:
  // The connection being served: its task, which owns its instance, and who its client is.
  struct Served {
    runtime::TaskHandle<ConnectionOutcome> task;
    platform::PipeServer* pipe = nullptr;  // the task's instance; valid until the task has ended
    std::uint32_t client_pid = 0;          // 0 when the pipe could not say
    bool desktop = false;                  // the product's own desktop program
  };

  // Waits for clients and serves them until the loop must end; returns the instance still held.
  // One instance listens while another is in a connection: a client that reaches the listening
  // one while a connection is served is the desktop program, which takes the pipe over from any
  // other client at once, or anyone else, who waits to be served next for the busy grace and is
  // then closed, as busy (a second one while one waits is closed at once).
  asio::awaitable<PipePtr> serve(PipePtr listener) {
    std::optional<Clock::time_point> waiting_since;
    Clock::time_point last_reminder{};
    bool loopback_open = true;
    std::string_view recreate_context = "after disconnect";
    runtime::TaskHandle<platform::WinResult<void>> connect;
    const runtime::TaskHandle<ConnectionOutcome> no_connection;
    for (;;) {
      if (!listener) {
        listener = co_await recreate(recreate_context);
        if (!listener) {
          co_await end_served();
          co_return nullptr;
        }
      }
      if (!served_ && !waiting_since) {
        lines_->info(kTarget, "pipe server waiting");
        waiting_since = last_reminder = Clock::now();
      }
      if (!connect.valid()) connect = runtime::spawn(executor_, listener->wait_for_client());
      const bool serving = served_.has_value();
      // Once every loopback sender is gone the queue is no longer watched, so an idle server does
      // not spin on the ended queue. While a connection is served, its send task takes the queue.
      auto woke = co_await runtime::select(in_.shutdown.on_cancelled(), connect.on_done(),
                                           runtime::when(!serving && loopback_open, in_.loopback_rx.on_recv()),
                                           runtime::when(serving, (serving ? served_->task : no_connection).on_done()),
                                           runtime::when(waiting_.has_value(), runtime::Deadline(waiting_until_)));
      if (woke.index() == 0) {
        log::info(kTarget, "shutdown received while waiting for connect");
        co_await stop_connect_wait(connect);
        close_waiting();
        co_await end_served();
        co_return listener;
      }
      if (woke.index() == 4) {
        // The connection being served went on: the waiting client is told busy.
        lines_->info(kTarget, "pipe busy: closing the connection of client pid {} while client pid {} is served",
                     waiting_pid_, served_ ? served_->client_pid : 0);
        close_waiting();
        continue;
      }
      if (woke.index() == 2) {
        auto& item = std::get<2>(woke);
        if (!item) {
          loopback_open = false;
          continue;
        }
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "shutdown is cancelled in receive branch");
          co_await stop_connect_wait(connect);
          co_return listener;
        }
        (void)in_.loopback_rx.drain();
        const auto now = Clock::now();
        if (now - last_reminder >= d_.waiting_reminder) {
          log::info(kTarget, "pipe server still waiting for client ({}s elapsed)",
                    std::chrono::duration_cast<std::chrono::seconds>(now - *waiting_since).count());
          last_reminder = now;
        }
        continue;
      }
      if (woke.index() == 3) {
        if (!connection_ended(std::move(std::get<3>(woke)))) {
          co_await stop_connect_wait(connect);
          close_waiting();
          co_return listener;
        }
        // The client that came while it was served is next; else the listening instance goes on
        // waiting for the next client.
        if (waiting_) {
          waiting_since.reset();
          auto next = std::move(*waiting_);
          waiting_.reset();
          start_connection(std::move(next));
        }
        continue;
      }

      auto& done = std::get<1>(woke);
      const platform::WinResult<void> connected =
          done ? std::move(*done)
               : platform::WinResult<void>(std::unexpected(platform::WinError{platform::win::kOperationAborted}));
      connect = {};
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "shutdown is cancelled in connect branch");
        co_await end_served();
        co_return listener;
      }
      lines_->info(kTarget, "new pipe connection {}",
                   connected ? std::string("Ok(())") : "Err(" + platform::os_error_text(connected.error()) + ")");
      if (!connected) {
        lines_->warn(kTarget, "pipe connect failed: {}", platform::os_error_text(connected.error()));
        listener->close();
        listener.reset();
        recreate_context = "after connect failure";
        continue;
      }
      if (served_) {
        const auto pid = listener->client_process_id();
        const std::uint32_t client_pid = pid ? *pid : 0;
        if (served_->desktop || !is_desktop(pid)) {
          if (!waiting_) {
            // Served next if the connection ends within the grace (a client that reconnects the
            // moment it closed its last connection, before the server saw that end).
            waiting_ = std::move(listener);
            waiting_pid_ = client_pid;
            waiting_until_ = Clock::now() + d_.busy_grace;
            recreate_context = "beside a waiting client";
            continue;
          }
          lines_->info(kTarget, "pipe busy: closing the connection of client pid {} while client pid {} is served",
                       client_pid, served_->client_pid);
          listener->close();
          listener.reset();
          recreate_context = "after refusing a client";
          continue;
        }
        lines_->info(kTarget, "the VEXA desktop program (client pid {}) takes the pipe over from client pid {}",
                     client_pid, served_->client_pid);
        // Closing its instance ends that connection at whatever step it is in. The connection runs
        // on this loop's strand, so between two of its steps its instance is still there (unless
        // it has ended meanwhile).
        if (!served_->task.is_finished()) served_->pipe->close();
        auto ended = co_await served_->task.join();
        if (!connection_ended(std::move(ended))) co_return listener;
      }
      waiting_since.reset();
      start_connection(std::move(listener));
      recreate_context = "for the next client";
    }
  }

  void close_waiting() {
    if (waiting_) (*waiting_)->close();
    waiting_.reset();
  }

  [[nodiscard]] bool is_desktop(const platform::WinResult<std::uint32_t>& pid) const {
    return pid && in_.is_desktop_program && in_.is_desktop_program(*pid);
  }

  void start_connection(PipePtr pipe) {
    Served served;
    const auto pid = pipe->client_process_id();
    served.client_pid = pid ? *pid : 0;
    served.desktop = is_desktop(pid);
    served.pipe = pipe.get();
    served.task = runtime::spawn(
        executor_, handle_pipe_connection(std::move(pipe), ConnectionLoan{in_, *background_flag_, epoch_counter_,
                                                                          lines_, message_lines_}));
    served_.emplace(std::move(served));
  }

  // Waits for the connection being served, if any, to end (the service is shutting down, which
  // ends it), and reports how it ended.
  asio::awaitable<void> end_served() {
    if (!served_) co_return;
    auto ended = co_await served_->task.join();
    (void)connection_ended(std::move(ended));
  }

  // Acts on the end of the served connection; false when the loop must end.
  bool connection_ended(runtime::TaskResult<ConnectionOutcome> ended) {
    served_.reset();
    in_.client_connected.set(false);
    if (!ended) {
      log::error(kTarget, "pipe connection task failed: {}", ended.error().text);
      return false;
    }
    switch (*ended) {
      case ConnectionOutcome::Stop: log::info(kTarget, "message loop ended stop=true"); return false;
      case ConnectionOutcome::Reconnect:
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "shutdown is cancelled after message loop");
          return false;
        }
        lines_->info(kTarget, "message loop ended reconnect=true, creating new server");
        return true;
      case ConnectionOutcome::ProtocolMismatch:
        log::error(kTarget,
                   "pipe_server_handler reported protocol mismatch — the installed VEXA service and at least one "
                   "client of the VEXA desktop program were built from different IPC schemas. Cancelling the "
                   "service shutdown token so the rest of the service can clean up before exit.");
        in_.shutdown.cancel();
        return false;
      case ConnectionOutcome::HandshakeMalformed:
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "shutdown is cancelled after malformed-handshake pipe");
          return false;
        }
        lines_->warn(kTarget,
                     "pipe_server_handler reported malformed handshake (legacy pre-handshake client) — closing this "
                     "pipe and recreating server without cancelling the global shutdown token");
        return true;
    }
    return false;
  }

  asio::awaitable<void> stop_connect_wait(runtime::TaskHandle<platform::WinResult<void>>& connect) {
    if (!connect.valid()) co_return;
    connect.abort();
    (void)co_await connect.join();
    connect = {};
  }

  // A new instance, or nullptr when the service is shutting down. While a connection is served or
  // a client waits, their instances hold the name, so the new one joins it without the
  // first-instance flag.
  asio::awaitable<PipePtr> recreate(std::string_view context) {
    for (;;) {
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "shutdown received while recreating pipe server {}", context);
        co_return nullptr;
      }
      const bool holds_name = (served_ && !served_->task.is_finished()) || waiting_;
      auto created = create_service_pipe(*in_.pipes, executor_, in_.pipe_path, !holds_name);
      if (created) {
        backoff_ = d_.recreate_backoff_first;
        co_return std::move(*created);
      }
      if (created.error().code == platform::win::kAccessDenied) {
        log::warn(kTarget, "pipe recreate hit ERROR_ACCESS_DENIED ({}); retrying in {}: {}", context, ms_text(backoff_),
                  platform::os_error_text(created.error()));
        co_await runtime::sleep(backoff_);
        backoff_ = next_recreate_backoff(backoff_, d_.recreate_backoff_max);
      } else {
        log::error(kTarget, "failed to recreate pipe server ({}): {}", context,
                   platform::os_error_text(created.error()));
        co_await runtime::sleep(d_.recreate_retry_other);
      }
    }
  }

  asio::awaitable<std::expected<void, PipeServerError>> exit(PipePtr current) {
    in_.client_connected.set(false);
    in_.shutdown.cancel();
    background_flag_.reset();
    co_await await_last_replies();
    std::expected<void, PipeServerError> result;
    auto drained = co_await runtime::with_timeout(d_.startup_drain_limit, startup_task_.on_done());
    if (!drained) {
      startup_task_.abort();
      (void)co_await startup_task_.join();
      result = std::unexpected(PipeServerError{PipeServerError::Kind::DrainTimedOut, {}, {}});
    } else if (!*drained) {
      result = std::unexpected(PipeServerError{PipeServerError::Kind::StartupTask, {}, drained->error().text});
    }
    if (current) current->close();
    co_return result;
  }

  // With no client left to send them to, the replies still being made at the shutdown are taken
  // off the queue and dropped, as while waiting for a client; the queue stays open until they are
  // all made (or the limit has passed), so making them is no error.
  asio::awaitable<void> await_last_replies() {
    if (!in_.last_replies) co_return;
    const auto until = Clock::now() + d_.last_replies_limit;
    bool loopback_open = true;
    while (!in_.last_replies->is_cancelled()) {
      auto woke =
          co_await runtime::select(in_.last_replies->on_cancelled(),
                                   runtime::when(loopback_open, in_.loopback_rx.on_recv()), runtime::Deadline(until));
      if (woke.index() == 1 && !std::get<1>(woke)) loopback_open = false;
      if (woke.index() == 2) {
        log::warn(kTarget, "service replies still outstanding after {}; stopping", ms_text(d_.last_replies_limit));
        co_return;
      }
    }
    (void)in_.loopback_rx.drain();
  }

  PipeServerInputs in_;
  const PipeServerDurations& d_;
  asio::any_io_executor executor_;
  std::optional<runtime::WatchSender<bool>> background_flag_;
  std::optional<Served> served_;
  // A client that reached the listening instance while another was served, and waits (for the
  // busy grace at most) to be served next.
  std::optional<PipePtr> waiting_;
  std::uint32_t waiting_pid_ = 0;
  Clock::time_point waiting_until_{};
  runtime::TaskHandle<void> startup_task_;
  std::chrono::milliseconds backoff_{50};
  std::atomic<std::uint64_t> epoch_counter_{0};
  ConnectionLog lines_;          // the lines each connection causes (connection_context.h)
  ConnectionLog message_lines_;  // the lines each message causes
};

}  // namespace

asio::awaitable<std::expected<void, PipeServerError>> pipe_server_loop(PipeServerInputs inputs) {
  PipeServerLoop loop(std::move(inputs));
  co_return co_await loop.run();
}

}  // namespace vexa::service::platform_windows
