#include "overlay/pipe_session.h"

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "common/ipc/overlay_schema.h"
#include "common/ipc/pipe_frames.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/overlaylib/overlay_message.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "overlay/log_targets.h"
#include "overlay/overlay_registry.h"

namespace vexa::overlay_program {
namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kPipeBusy = 231;

using FrameRead = std::expected<std::optional<std::vector<std::uint8_t>>, ipc::PipeIoError>;

asio::awaitable<std::expected<std::unique_ptr<platform::PipeClient>, std::string>> open_pipe(
    const std::string& pipe_name, PipeSessionInputs& in) {
  const auto executor = co_await asio::this_coro::executor;
  const auto started = in.clock->now();
  auto delay = in.durations.first_retry;
  for (;;) {
    auto opened =
        in.pipes->open(executor, pipe_name, platform::PipeOpenOptions{platform::ImpersonationLevel::Identification});
    if (opened) co_return std::move(*opened);
    const auto code = opened.error().code;
    const auto elapsed = in.clock->now() - started;
    const bool retryable = code == kFileNotFound || code == kPathNotFound || code == kPipeBusy;
    if (!retryable || elapsed >= in.durations.open_deadline) {
      const auto text = platform::os_error_text(opened.error());
      log::error(kTargetMain, "failed to open named pipe pipe_name={} elapsed={} error={}", pipe_name,
                 debug::debug_string(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)), text);
      co_return std::unexpected(text);
    }
    log::debug(kTargetMain, "named pipe not ready yet; retrying open pipe_name={} error={}", pipe_name,
               platform::os_error_text(opened.error()));
    co_await in.clock->sleep(delay);
    delay = std::min(delay * 2, in.durations.retry_cap);
  }
}

// Key exchange and handshake; the two directions' ciphers on success.
asio::awaitable<std::expected<crypto::SessionCipher, std::string>> set_up(platform::PipeStream& pipe,
                                                                          PipeSessionInputs& in) {
  auto session = co_await ipc::exchange_session_keys(pipe, crypto::Role::Client);
  if (!session) co_return std::unexpected(std::move(session.error()));

  const codec::HandshakeEnvelope local = ipc::overlay_program_handshake_envelope();
  std::vector<std::uint8_t> envelope = codec::encode_handshake_envelope(local);
  codec::PayloadCipherRef<crypto::DirectionCipher> send(session->send);
  if (auto sent = co_await ipc::write_pipe_frame(pipe, codec::kOverlayFrames, envelope, &send); !sent)
    co_return std::unexpected(sent.error().text());

  codec::PayloadCipherRef<crypto::DirectionCipher> receive(session->receive);
  auto frame = co_await runtime::with_timeout(*in.clock, in.durations.handshake,
                                              ipc::read_pipe_frame(pipe, codec::kOverlayFrames, &receive));
  if (!frame) co_return std::unexpected(std::string("handshake timeout"));
  if (!*frame) co_return std::unexpected(frame->error().text());
  if (!**frame) co_return std::unexpected(std::string("peer closed before handshake"));
  auto remote = codec::decode_handshake_envelope(***frame);
  if (!remote) co_return std::unexpected("malformed handshake: " + remote.error().debug_text());
  const auto comparison = codec::compare_handshake(local, *remote);
  if (!comparison.matched())
    co_return std::unexpected(fmt::format("protocol mismatch: {} [local_pkg={}, remote_pkg={}]",
                                          comparison.debug_text(), local.package_version, remote->package_version));
  co_return std::move(*session);
}

// Reads whole frames for the loop, so that a frame is never cut by another branch winning; the
// last item is the end of the pipe or its error.
asio::awaitable<void> read_frames(platform::PipeStream& pipe, runtime::Sender<FrameRead> frames) {
  for (;;) {
    auto frame = co_await ipc::read_pipe_frame(pipe, codec::kOverlayFrames, nullptr);
    const bool last = !frame || !*frame;
    if (!co_await frames.send(std::move(frame)) || last) co_return;
  }
}

asio::awaitable<std::expected<void, ipc::PipeIoError>> send_id(platform::PipeStream& pipe, std::int32_t id) {
  const auto raw = static_cast<std::uint32_t>(id);
  std::array<std::uint8_t, 4> payload = {static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8),
                                         static_cast<std::uint8_t>(raw >> 16), static_cast<std::uint8_t>(raw >> 24)};
  co_return co_await ipc::write_pipe_frame(pipe, codec::kOverlayFrames, payload, nullptr);
}

// A write the pipe refused because the desktop program had closed it (109, 232) ends the session
// as its close does; any other failure is the pipe's fault.
void log_send_failure(const ipc::PipeIoError& error) {
  if (error.peer_closed()) {
    log::warn(kTargetMain, "overlay pipe closed by peer; ending session");
  } else {
    log::error(kTargetMain, "overlay pipe I/O failed; ending session: {}", error.text());
  }
}

void join_all(OverlayVisibility& overlay, std::string_view joining, std::string_view joined, std::string_view failed) {
  for (auto& handle : take_overlay_window_threads(overlay)) {
    const auto tid = overlay.thread_id.load();
    log::debug(kTargetMain, fmt::runtime(joining), tid);
    if (handle.join()) {
      log::debug(kTargetMain, fmt::runtime(joined), tid);
    } else {
      log::warn(kTargetMain, fmt::runtime(failed), tid);
    }
  }
}

void teardown(OverlayRegistry& registry, platform::WindowSystem& windows) {
  auto& externals = registry.externals();
  auto& statistics = registry.statistics();
  log::info(kTargetMain, "pipe_handler exiting; starting overlay teardown (external_count={}, statistics={})",
            externals.size(), statistics.has_value());
  log::debug(kTargetMain, "requesting overlay window teardown via WM_CLOSE");
  for (auto& [id, external] : externals) disable_overlay(windows, *external.visibility);
  if (statistics) disable_overlay(windows, *statistics->visibility);
  log::debug(kTargetMain, "WM_CLOSE requests issued");
  auto post_quit = [&](OverlayVisibility& overlay) {
    if (const auto tid = overlay.thread_id.load(); tid != 0)
      (void)windows.post_thread_message(tid, platform::kWmQuit, 0, 0);
  };
  log::debug(kTargetMain, "posting WM_QUIT to external overlay threads");
  for (auto& [id, external] : externals) post_quit(*external.visibility);
  log::debug(kTargetMain, "posting WM_QUIT to statistics overlay thread");
  if (statistics) post_quit(*statistics->visibility);
  // Replaced overlays were told to quit when they were replaced; asked again here in case their
  // thread had not created its queue yet.
  for (auto& replaced : registry.replaced()) post_quit(*replaced);
  log::debug(kTargetMain, "joining external overlay threads");
  for (auto& [id, external] : externals)
    join_all(*external.visibility, "joining external overlay thread (tid={})",
             "external overlay thread joined (tid={})", "external overlay thread join failed (tid={})");
  if (statistics) {
    log::debug(kTargetMain, "joining statistics overlay threads (tid={})", statistics->visibility->thread_id.load());
    join_all(*statistics->visibility, "joining statistics overlay thread (tid={})",
             "statistics overlay thread joined (tid={})", "statistics overlay thread join failed (tid={})");
  }
  for (auto& replaced : registry.replaced())
    join_all(*replaced, "joining replaced overlay thread (tid={})", "replaced overlay thread joined (tid={})",
             "replaced overlay thread join failed (tid={})");
  log::info(kTargetMain, "pipe_handler teardown complete; returning");
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> pipe_handler(std::string pipe_name, platform::Hwnd hotkey_window,
                                                               runtime::Receiver<std::int32_t> hotkey_ids,
                                                               PipeSessionInputs in) {
  auto opened = co_await open_pipe(pipe_name, in);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  std::shared_ptr<platform::PipeClient> pipe = std::move(*opened);
  const auto server = pipe->server_process_id();
  if (!server || !in.accept_server || !in.accept_server(*server)) {
    log::error(kTargetMain, "refusing overlay pipe server pid={}", server ? *server : 0);
    pipe->close();
    co_return std::unexpected(std::string("overlay pipe server refused"));
  }
  auto session = co_await set_up(*pipe, in);
  if (!session) {
    pipe->close();
    co_return std::unexpected(std::move(session.error()));
  }

  const auto executor = co_await asio::this_coro::executor;
  OverlayRegistry registry(
      OverlayRegistryInputs{in.windows, in.drawing, hotkey_window, executor, in.waits, in.controller});
  auto [frames_tx, frames_rx] = runtime::make_channel<FrameRead>(1);
  auto reader = runtime::spawn(executor, read_frames(*pipe, std::move(frames_tx)));
  auto heartbeat = in.clock->interval(in.durations.heartbeat);
  bool hotkeys_open = true;
  bool reports_open = in.hotkey_reports.has_value();
  runtime::Receiver<overlay::HotkeyReport> reports =
      reports_open ? std::move(*in.hotkey_reports) : runtime::make_channel<overlay::HotkeyReport>(1).second;
  std::optional<std::string> failure;
  for (bool running = true; running;) {
    auto event = co_await runtime::select(frames_rx.on_recv(), runtime::when(hotkeys_open, hotkey_ids.on_recv()),
                                          heartbeat.on_tick(), runtime::when(reports_open, reports.on_recv()));
    std::optional<std::int32_t> outgoing;
    std::optional<overlay::HotkeyReport> report;
    switch (event.index()) {
      case 0: {
        auto& item = std::get<0>(event);
        // A read that reports the pipe ended (109) is the desktop program's close as much as an
        // end of the stream: which one the read sees depends on whether our last heartbeat was
        // still unread when it closed.
        if (!item || (*item && !**item) || (!*item && item->error().peer_closed())) {
          log::warn(kTargetMain, "overlay pipe closed by peer; ending session");
          running = false;
          break;
        }
        if (!*item) {
          log::error(kTargetMain, "overlay pipe I/O failed; ending session: {}", item->error().text());
          running = false;
          break;
        }
        auto& payload = ***item;
        session->receive.apply(payload);
        auto decoded = overlay::decode_overlay_message(payload);
        if (!decoded) {
          log::warn(kTargetMain, "received invalid message");
          break;
        }
        if (std::holds_alternative<overlay::message::Quit>(*decoded)) {
          log::debug(kTargetMain, "received Quit");
          running = false;
          break;
        }
        // A message whose handling panicked leaves the overlays in no known state: the session ends
        // as at a failed pipe, its windows closed, and the desktop program starts the overlay again.
        if (auto executed = co_await catch_panic_async(registry.execute(*decoded)); !executed) {
          log::error(kTargetMain, "handling an overlay message panicked; ending session: {}", executed.error().message);
          failure = "handling an overlay message panicked: " + executed.error().message;
          running = false;
        }
        break;
      }
      case 1: {
        const auto& id = std::get<1>(event);
        if (!id) {
          hotkeys_open = false;
          break;
        }
        log::info(kTargetPipeSession, "hotkey id={} fired", *id);
        if (*id == kVisibilityHotkeyId) {
          registry.toggle_statistics();
        } else {
          outgoing = *id;
        }
        break;
      }
      case 2: outgoing = overlay::kHeartbeatId; break;
      default: {
        auto& got = std::get<3>(event);
        if (!got) {
          reports_open = false;
          break;
        }
        report = *got;
        break;
      }
    }
    if (running && outgoing) {
      if (auto sent = co_await send_id(*pipe, *outgoing); !sent) {
        log_send_failure(sent.error());
        running = false;
      }
    }
    if (running && report) {
      auto payload = overlay::encode_hotkey_report(*report);
      if (auto sent = co_await ipc::write_pipe_frame(*pipe, codec::kOverlayFrames, payload, nullptr); !sent) {
        log_send_failure(sent.error());
        running = false;
      }
    }
  }

  teardown(registry, *in.windows);
  { auto dropped = std::move(frames_rx); }
  pipe->cancel();
  (void)co_await reader.join();
  pipe->close();
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return std::expected<void, std::string>{};
}

}  // namespace vexa::overlay_program
