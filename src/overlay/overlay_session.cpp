/*
 * Takes one accepted pipe through key exchange, handshake and the overlay actor's run. `set_up`
 * yields the session cipher or an error, and `run_overlay_connection` races it against the token
 * before it builds the transport from that cipher. The actor then races `stop_then_grace`, which
 * bounds how long it may go on after cancellation. Each way out closes the pipe and returns the
 * channels, so the caller can use them for a later connection.
 */
#include "src/overlay/overlay_session.h"

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "common/ipc/overlay_schema.h"
#include "common/ipc/pipe_frames.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA::overlay::windows";

// A failed set-up: `invalid_data` marks the overlay's answer as incompatible rather than broken.
struct SetupError {
  bool invalid_data = false;
  std::string text;
};
using Setup = std::expected<crypto::SessionCipher, SetupError>;

asio::awaitable<Setup> set_up(platform::PipeStream& pipe, const OverlayConnectionInputs& in) {
  auto session = co_await ipc::exchange_session_keys(pipe, crypto::Role::Server);
  if (!session) co_return std::unexpected(SetupError{false, std::move(session.error())});

  const codec::HandshakeEnvelope local = ipc::desktop_overlay_handshake_envelope();
  std::vector<std::uint8_t> envelope = codec::encode_handshake_envelope(local);
  // Refers to the session's own cipher state. Enciphering the envelope advances it, and the
  // transport later continues from that position, so the session is moved out only after both
  // envelopes are done.
  codec::PayloadCipherRef<crypto::DirectionCipher> send(session->send);
  if (auto sent = co_await ipc::write_pipe_frame(pipe, codec::kOverlayFrames, envelope, &send); !sent)
    co_return std::unexpected(SetupError{false, sent.error().text()});

  codec::PayloadCipherRef<crypto::DirectionCipher> receive(session->receive);
  auto frame = co_await runtime::with_timeout(*in.actor.clock, in.handshake_deadline,
                                              ipc::read_pipe_frame(pipe, codec::kOverlayFrames, &receive));
  // The result has three layers: the outer one is missing on a timeout, the next holds a pipe
  // error, and the innermost is empty when the overlay closed the pipe.
  if (!frame) co_return std::unexpected(SetupError{false, "overlay handshake timeout"});
  if (!*frame) {
    const auto& error = frame->error();
    // An oversized frame counts as incompatible data, since the peer evidently does not keep to
    // the frame format; other pipe errors count as a broken transport.
    co_return std::unexpected(SetupError{error.kind == ipc::PipeIoError::Kind::TooLarge, error.text()});
  }
  if (!**frame) co_return std::unexpected(SetupError{false, "overlay closed before handshake"});
  auto remote = codec::decode_handshake_envelope(***frame);
  if (!remote)
    co_return std::unexpected(SetupError{true, "malformed overlay handshake: " + remote.error().debug_text()});
  const auto comparison = codec::compare_handshake(local, *remote);
  if (!comparison.matched())
    co_return std::unexpected(
        SetupError{true, fmt::format("overlay protocol mismatch: {} [local_pkg={}, remote_pkg={}]",
                                     comparison.debug_text(), local.package_version, remote->package_version)});
  co_return std::move(*session);
}

// Completes `grace` after the token was cancelled.
asio::awaitable<void> stop_then_grace(runtime::CancellationToken token, std::shared_ptr<runtime::TimeSource> clock,
                                      std::chrono::milliseconds grace) {
  co_await token.cancelled();
  co_await clock->sleep(grace);
}

}  // namespace

asio::awaitable<OverlayChannels> run_overlay_connection(std::shared_ptr<platform::PipeStream> pipe,
                                                        OverlayChannels channels, runtime::CancellationToken token,
                                                        std::vector<overlay::OverlayItemEntry> entries,
                                                        OverlayConnectionInputs in) {
  if (token.is_cancelled()) {
    pipe->close();
    co_return channels;
  }
  // The set-up works on references to `pipe` and `in`, which live in this coroutine's frame for as
  // long as the race runs.
  auto setting_up = runtime::on_complete(set_up(*pipe, in));
  auto raced = co_await runtime::select(token.on_cancelled(), std::move(setting_up));
  // The token is checked again because it may be cancelled just as the set-up finishes; the actor
  // is then not started.
  if (raced.index() == 0 || token.is_cancelled()) {
    pipe->close();
    co_return channels;
  }
  auto& setup = std::get<1>(raced);
  if (!setup) {
    if (setup.error().invalid_data) {
      log::error(kTarget, "overlay actor rejected incompatible handshake: {}", setup.error().text);
    } else {
      log::error(kTarget, "overlay actor failed to establish transport: {}", setup.error().text);
    }
    pipe->close();
    co_return channels;
  }

  {
    OverlayTransport transport(pipe, std::move(*setup));
    // Copied before `in.actor` is moved into the actor, because the grace timer needs the clock as
    // well.
    auto clock = in.actor.clock;
    auto actor =
        runtime::on_complete(overlay_actor(transport, channels, token, std::move(entries), std::move(in.actor)));
    auto grace = runtime::on_complete(stop_then_grace(token, clock, in.stop_grace));
    auto ended = co_await runtime::select(std::move(actor), std::move(grace));
    if (auto* outcome = std::get_if<0>(&ended)) {
      // The actor ended by itself or within the grace time; only an error outcome is logged.
      if (!*outcome) log::error(kTarget, "overlay actor failed: {}", outcome->error());
    } else {
      log::warn(kTarget, "disconnecting unresponsive overlay");
    }
  }
  // Reached after either outcome, once the transport is destroyed. `pipe` still holds the stream
  // here, so closing it remains valid.
  pipe->close();
  co_return channels;
}

}  // namespace vexa::app
