#include "service/vexa-service/src/platform/windows/connection_send_task.h"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "common/ipc/server_message.h"
#include "libs/codec/encode_buffer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/games_registry/games_registry.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

namespace vexa::service::platform_windows {

namespace {

enum class WriteOutcome : std::uint8_t { Written, Failed, TimedOut, Cancelled };

using WriteTask = runtime::TaskHandle<std::expected<void, PipeIoError>>;

// The error text of a finished write, or nullopt when the frame went out whole.
std::optional<std::string> write_failure(const runtime::TaskResult<std::expected<void, PipeIoError>>& done) {
  if (!done) return done.error().text;
  if (!*done) return done->error().text();
  return std::nullopt;
}

struct Sender {
  SendTaskInputs& in;
  codec::PayloadCipherRef<crypto::DirectionCipher> cipher{in.send_cipher};
  // A frame was cut off (or its fate is unknown): nothing more may be written on this pipe, since
  // the client could no longer find the start of the next frame.
  bool stream_broken = false;

  // Stops a write that is still running and waits until it has ended: the frame and the cipher it
  // uses belong to this task. True when the frame went out whole.
  static asio::awaitable<bool> finish(WriteTask& writing) {
    if (!writing.is_finished()) writing.abort();
    auto done = co_await writing.join();
    co_return !write_failure(done).has_value();
  }

  asio::awaitable<std::pair<WriteOutcome, std::string>> write(OutboundFrame& item, std::chrono::milliseconds deadline,
                                                              bool watch_token) {
    const auto executor = co_await asio::this_coro::executor;
    WriteTask writing = runtime::spawn(executor, write_pipe_frame(*in.pipe, in.format, item, &cipher));
    if (!watch_token) {
      auto woke = co_await runtime::select(runtime::after(deadline), writing.on_done());
      if (woke.index() == 0) {
        const bool whole = co_await finish(writing);
        if (!whole) stream_broken = true;
        co_return std::pair(WriteOutcome::TimedOut, std::string());
      }
      if (auto failed = write_failure(std::get<1>(woke))) {
        stream_broken = true;
        co_return std::pair(WriteOutcome::Failed, std::move(*failed));
      }
      co_return std::pair(WriteOutcome::Written, std::string());
    }

    auto woke = co_await runtime::select(in.connection.on_cancelled(), runtime::after(deadline), writing.on_done());
    if (woke.index() == 0) {
      // When the service is shutting down the closing message follows, so a frame already on its
      // way gets the closing message's deadline to go out whole: the frame may well have been
      // written completely in the same moment the token was cancelled, and cutting it off would
      // cost the client the closing message.
      if (in.service.is_cancelled()) {
        auto finished = co_await runtime::with_timeout(in.closing_write_deadline, writing.on_done());
        if (finished) {
          if (write_failure(*finished)) stream_broken = true;
          co_return std::pair(WriteOutcome::Cancelled, std::string());
        }
      }
      (void)co_await finish(writing);
      stream_broken = true;
      co_return std::pair(WriteOutcome::Cancelled, std::string());
    }
    if (woke.index() == 1) {
      (void)co_await finish(writing);
      stream_broken = true;
      co_return std::pair(WriteOutcome::TimedOut, std::string());
    }
    if (auto failed = write_failure(std::get<2>(woke))) {
      stream_broken = true;
      co_return std::pair(WriteOutcome::Failed, std::move(*failed));
    }
    co_return std::pair(WriteOutcome::Written, std::string());
  }

  // Sends one item; false when the task must leave its loop (`result` then says why).
  // Past the connection's end (the last replies at a shutdown) the write does not watch the
  // connection token.
  asio::awaitable<bool> send_one(OutboundFrame& item, std::expected<void, SendTaskError>& result,
                                 bool watch_connection = true) {
    if (auto too_large = codec::check_frame_size(item.size(), in.format)) {
      log::error(kPipeServerLogTarget, "pipe server dropped message: {}",
                 codec::ServerFrameTooLarge{too_large->encoded, too_large->limit}.text());
      co_return true;
    }
    auto [outcome, error] = co_await write(item, in.frame_write_deadline, watch_connection);
    switch (outcome) {
      case WriteOutcome::Written: co_return true;
      case WriteOutcome::Failed:
        in.lines->error(kPipeServerLogTarget, "error sending frame {}", error);
        result = std::unexpected(SendTaskError{SendTaskError::Kind::Other, error});
        co_return false;
      case WriteOutcome::TimedOut:
        in.lines->warn(kPipeServerLogTarget, "timed out sending frame");
        result = std::unexpected(SendTaskError{SendTaskError::Kind::TimedOut, "timed out sending frame"});
        co_return false;
      case WriteOutcome::Cancelled: co_return false;
    }
    co_return false;
  }

  // At the service's shutdown: the loopback queue until the last replies are queued and sent, or
  // the limit has passed.
  asio::awaitable<void> send_last_replies(std::expected<void, SendTaskError>& result) {
    const auto until = runtime::Clock::now() + in.last_replies_limit;
    const auto& queued = *in.last_replies;
    while (!stream_broken) {
      if (queued.is_cancelled()) {
        for (auto& item : in.loopback.drain())
          if (!co_await send_one(item, result, false)) co_return;
        co_return;
      }
      auto woke = co_await runtime::select(queued.on_cancelled(), in.loopback.on_recv(), runtime::Deadline(until));
      if (woke.index() == 0) continue;
      if (woke.index() == 2) {
        log::warn(kPipeServerLogTarget, "service replies still outstanding after {}ms; closing the connection",
                  in.last_replies_limit.count());
        co_return;
      }
      auto& item = std::get<1>(woke);
      if (!item) co_return;
      if (!co_await send_one(*item, result, false)) co_return;
    }
  }
};

}  // namespace

asio::awaitable<std::expected<void, SendTaskError>> connection_send_task(SendTaskInputs in) {
  codec::ServerEncodeBuffer buffer;
  std::expected<void, SendTaskError> result;
  Sender sender{in};

  auto registry = ipc::encode_server_message(
      buffer, ipc::ServerMessage{ipc::server::GamesRegistry{games_registry::build_games_registry()}});
  if (!registry) {
    log::error(kPipeServerLogTarget, "failed to encode games registry: {}", registry.error().text());
    in.connection.cancel();
    co_return std::unexpected(SendTaskError{SendTaskError::Kind::Other, registry.error().text()});
  }

  bool running = co_await sender.send_one(in.system_snapshot, result);
  if (running) running = co_await sender.send_one(*registry, result);

  bool telemetry_open = true;
  bool frame_monitor_open = true;
  while (running) {
    // A closed per-connection queue is no longer watched: it neither ends the task nor wakes it again.
    auto woke =
        co_await runtime::select(in.connection.on_cancelled(), runtime::when(telemetry_open, in.telemetry.on_recv()),
                                 runtime::when(frame_monitor_open, in.frame_monitor.on_recv()), in.loopback.on_recv());
    std::optional<OutboundFrame> item;
    switch (woke.index()) {
      case 0: running = false; continue;
      case 1:
        item = std::move(std::get<1>(woke));
        if (!item) telemetry_open = false;
        break;
      case 2:
        item = std::move(std::get<2>(woke));
        if (!item) frame_monitor_open = false;
        break;
      case 3:
        item = std::move(std::get<3>(woke));
        if (!item) {
          log::info(kPipeServerLogTarget, "all message senders dropped");
          running = false;
          continue;
        }
        break;
    }
    // Past the connection's end only replies still go out (the last replies below). The select polls
    // in random order, so a telemetry or frame-monitor item can win the pass in which the
    // cancellation was also ready: it is dropped.
    if (item && woke.index() != 3 && in.connection.is_cancelled()) {
      running = false;
      continue;
    }
    if (item) running = co_await sender.send_one(*item, result);
  }

  // The closing message announces the service's own shutdown; any other ending sends nothing and
  // the desktop reconnects. It is written without racing the (already cancelled) connection token.
  if (in.service.is_cancelled() && in.last_replies && result && !sender.stream_broken)
    co_await sender.send_last_replies(result);
  if (in.service.is_cancelled() && !sender.stream_broken) {
    auto closing = ipc::encode_server_message(buffer, ipc::ServerMessage{ipc::server::ConnectionClosing{}});
    if (closing) (void)co_await sender.write(*closing, in.closing_write_deadline, false);
  }

  in.connection.cancel();
  co_return result;
}

}  // namespace vexa::service::platform_windows
