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
  // Waits for clients and serves them until the loop must end; returns the instance still held.
  asio::awaitable<PipePtr> serve(PipePtr current) {
    std::optional<Clock::time_point> waiting_since;
    Clock::time_point last_reminder{};
    bool loopback_open = true;
    while (current) {
      if (!waiting_since) {
        lines_->info(kTarget, "pipe server waiting");
        waiting_since = last_reminder = Clock::now();
      }
      auto connect = runtime::spawn(executor_, current->wait_for_client());
      std::optional<platform::WinResult<void>> connected;
      while (!connected) {
        // Once every loopback sender is gone the queue is no longer watched, so an idle server does
        // not spin on the ended queue.
        auto woke = co_await runtime::select(in_.shutdown.on_cancelled(), connect.on_done(),
                                             runtime::when(loopback_open, in_.loopback_rx.on_recv()));
        if (woke.index() == 0) {
          log::info(kTarget, "shutdown received while waiting for connect");
          co_await stop_connect_wait(connect);
          co_return current;
        }
        if (woke.index() == 1) {
          auto& done = std::get<1>(woke);
          connected =
              done ? std::move(*done)
                   : platform::WinResult<void>(std::unexpected(platform::WinError{platform::win::kOperationAborted}));
          break;
        }
        auto& item = std::get<2>(woke);
        if (!item) {
          loopback_open = false;
          continue;
        }
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "shutdown is cancelled in receive branch");
          co_await stop_connect_wait(connect);
          co_return current;
        }
        (void)in_.loopback_rx.drain();
        const auto now = Clock::now();
        if (now - last_reminder >= d_.waiting_reminder) {
          log::info(kTarget, "pipe server still waiting for client ({}s elapsed)",
                    std::chrono::duration_cast<std::chrono::seconds>(now - *waiting_since).count());
          last_reminder = now;
        }
      }

      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "shutdown is cancelled in connect branch");
        co_return current;
      }
      lines_->info(kTarget, "new pipe connection {}",
                   *connected ? std::string("Ok(())") : "Err(" + platform::os_error_text(connected->error()) + ")");
      if (!*connected) {
        lines_->warn(kTarget, "pipe connect failed: {}", platform::os_error_text(connected->error()));
        current->close();
        current.reset();
        current = co_await recreate("after connect failure");
        continue;
      }
      waiting_since.reset();

      const auto outcome = co_await handle_pipe_connection(
          std::move(current), ConnectionLoan{in_, *background_flag_, epoch_counter_, lines_, message_lines_});
      in_.client_connected.set(false);
      switch (outcome) {
        case ConnectionOutcome::Stop: log::info(kTarget, "message loop ended stop=true"); co_return nullptr;
        case ConnectionOutcome::Reconnect:
          if (in_.shutdown.is_cancelled()) {
            log::info(kTarget, "shutdown is cancelled after message loop");
            co_return nullptr;
          }
          lines_->info(kTarget, "message loop ended reconnect=true, creating new server");
          current = co_await recreate("after disconnect");
          break;
        case ConnectionOutcome::ProtocolMismatch:
          log::error(kTarget,
                     "pipe_server_handler reported protocol mismatch — the installed VEXA service and at least one "
                     "client of the VEXA desktop program were built from different IPC schemas. Cancelling the "
                     "service shutdown token so the rest of the service can clean up before exit.");
          in_.shutdown.cancel();
          co_return nullptr;
        case ConnectionOutcome::HandshakeMalformed:
          if (in_.shutdown.is_cancelled()) {
            log::info(kTarget, "shutdown is cancelled after malformed-handshake pipe");
            co_return nullptr;
          }
          lines_->warn(kTarget,
                       "pipe_server_handler reported malformed handshake (legacy pre-handshake client) — closing this "
                       "pipe and recreating server without cancelling the global shutdown token");
          current = co_await recreate("after malformed handshake");
          break;
      }
    }
    co_return nullptr;
  }

  asio::awaitable<void> stop_connect_wait(runtime::TaskHandle<platform::WinResult<void>>& connect) {
    connect.abort();
    (void)co_await connect.join();
  }

  // A new instance, or nullptr when the service is shutting down.
  asio::awaitable<PipePtr> recreate(std::string_view context) {
    for (;;) {
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "shutdown received while recreating pipe server {}", context);
        co_return nullptr;
      }
      auto created = create_service_pipe(*in_.pipes, executor_, in_.pipe_path);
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
