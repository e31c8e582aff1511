/*
 * Sets up a pipe connection in two steps that have to run in order: the key exchange yields a
 * session cipher, and the envelope exchange then reads and writes its frames through that cipher.
 * Each function turns its failures into a `ConnectionOutcome` instead of throwing them on, so the
 * caller only has to tell "go on" from "end like this". The local envelope is the reference for
 * the comparison and also the reply. A mismatch is judged by who the client is, and that judgement
 * decides between losing one connection and reporting a protocol mismatch.
 */
#include "service/vexa-service/src/platform/windows/connection_handshake.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ipc/schema.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/runtime/log.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

namespace vexa::service::platform_windows {

namespace {

constexpr std::string_view kTarget = "vexa_service::platform::windows::pipe_server";

using Cipher = codec::PayloadCipherRef<crypto::DirectionCipher>;

// Whole seconds are written as seconds, the rest as milliseconds: 5000 gives "5s", 1500 gives
// "1500ms" and 0 gives "0s".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// What the WARN about a stranger's mismatch calls it.
std::string_view mismatch_text(codec::HandshakeComparison::Kind kind) {
  using Kind = codec::HandshakeComparison::Kind;
  switch (kind) {
    case Kind::MagicMismatch: return "handshake magic mismatch";
    case Kind::VersionMismatch: return "handshake version mismatch";
    case Kind::PrimaryToSecondarySignatureMismatch: return "client-message signature mismatch";
    case Kind::SecondaryToPrimarySignatureMismatch: return "server-message signature mismatch";
    // `Match` falls through to the general text; `exchange_handshake` asks for a text only in its
    // four mismatch cases.
    case Kind::Match: break;
  }
  return "handshake mismatch";
}

// The desktop program's mismatch ends the service: its lines are always written, with both sides'
// fingerprints for the diagnosis.
void log_desktop_mismatch(codec::HandshakeComparison::Kind kind, const codec::HandshakeEnvelope& local,
                          const codec::HandshakeEnvelope& remote) {
  using Kind = codec::HandshakeComparison::Kind;
  // The magic and version lines carry both signature pairs, since either mismatch may hide further
  // differences; a signature line prints only the pair that differs. The lines go straight to
  // `log::error`, not through the rate limiter.
  switch (kind) {
    case Kind::MagicMismatch:
      log::error(kTarget,
                 "pipe server: handshake magic mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                 "sigs(client={}/{}, server={}/{})",
                 codec::handshake_magic_text(local.magic), codec::handshake_magic_text(remote.magic),
                 local.package_version, remote.package_version, local.primary_to_secondary_signature,
                 remote.primary_to_secondary_signature, local.secondary_to_primary_signature,
                 remote.secondary_to_primary_signature);
      break;
    case Kind::VersionMismatch:
      log::error(kTarget,
                 "pipe server: handshake version mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                 "sigs(client={}/{}, server={}/{})",
                 local.version, remote.version, local.package_version, remote.package_version,
                 local.primary_to_secondary_signature, remote.primary_to_secondary_signature,
                 local.secondary_to_primary_signature, remote.secondary_to_primary_signature);
      break;
    case Kind::PrimaryToSecondarySignatureMismatch:
      log::error(kTarget,
                 "pipe server: client-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                 local.primary_to_secondary_signature, remote.primary_to_secondary_signature, local.package_version,
                 remote.package_version);
      break;
    case Kind::SecondaryToPrimarySignatureMismatch:
      log::error(kTarget,
                 "pipe server: server-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                 local.secondary_to_primary_signature, remote.secondary_to_primary_signature, local.package_version,
                 remote.package_version);
      break;
    case Kind::Match: break;
  }
}

}  // namespace

asio::awaitable<std::expected<crypto::SessionCipher, ConnectionOutcome>> negotiate_session_cipher(
    platform::PipeStream& pipe, std::chrono::milliseconds limit, log::LogRateLimiter& lines) {
  // Two results are nested here: the outer one is empty when the limit ran out, the inner one
  // holds the exchange's own success or error. The outer has to be tested first, because `*cipher`
  // exists only when the exchange finished in time.
  auto cipher = co_await runtime::with_timeout(limit, exchange_session_keys(pipe, crypto::Role::Server));
  if (!cipher) {
    lines.warn(kTarget, "timed out negotiating split cipher after {}; recreating pipe", duration_text(limit));
    co_return std::unexpected(ConnectionOutcome::Reconnect);
  }
  if (!*cipher) {
    lines.error(kTarget, "failed to negotiate split cipher: {}", cipher->error());
    co_return std::unexpected(ConnectionOutcome::Reconnect);
  }
  // The first `*` opens the timeout layer and the second the exchange result; the cipher is moved
  // out, not copied.
  co_return std::move(**cipher);
}

asio::awaitable<std::optional<ConnectionOutcome>> exchange_handshake(platform::PipeStream& pipe,
                                                                     crypto::SessionCipher& session,
                                                                     std::chrono::milliseconds limit,
                                                                     const HandshakeClient& client,
                                                                     log::LogRateLimiter& lines) {
  // Built once, so the fingerprints that are logged, compared and sent back are the same ones.
  const codec::HandshakeEnvelope local = ipc::service_pipe_handshake_envelope();
  const std::string local_magic = codec::handshake_magic_text(local.magic);
  lines.info(kTarget, "pipe server: waiting for handshake (version={}, magic={}, sig_client={}, sig_server={}, pkg={})",
             local.version, local_magic, local.primary_to_secondary_signature, local.secondary_to_primary_signature,
             local.package_version);

  // Each direction has its own cipher: the client's frame is opened with `session.receive`, the
  // reply below is sealed with `session.send`. Swapping them would make both frames unreadable to
  // their receivers.
  Cipher receive(session.receive);
  // The result has three layers, peeled off one by one below: timed out, read failed, and closed
  // by the peer before a frame arrived. Only after all three tests is `***frame` the payload.
  auto frame = co_await runtime::with_timeout(limit, read_pipe_frame(pipe, codec::kClientToServiceFrames, &receive));
  if (!frame) {
    lines.error(kTarget, "pipe server: timed out waiting for handshake envelope");
    co_return ConnectionOutcome::Reconnect;
  }
  if (!*frame) {
    lines.error(kTarget, "pipe server: failed to read handshake frame: {}", frame->error().text());
    co_return ConnectionOutcome::Reconnect;
  }
  if (!**frame) {
    lines.warn(kTarget, "pipe server: peer closed pipe before handshake completed");
    co_return ConnectionOutcome::Reconnect;
  }
  // Returns before the comparison and the reply, so a payload that is no envelope never gets as
  // far as the question of who the client is.
  auto remote = codec::decode_handshake_envelope(***frame);
  if (!remote) {
    lines.error(kTarget,
                "pipe server: failed to decode handshake envelope: {}; treating as connection-scoped "
                "HandshakeMalformed (close this pipe, recreate the server, keep accepting clients)",
                remote.error().text());
    co_return ConnectionOutcome::HandshakeMalformed;
  }

  const auto comparison = codec::compare_handshake(local, *remote);
  // Empty means "go on". It is filled only by a desktop mismatch or by a reply that could not be
  // sent after a match.
  std::optional<ConnectionOutcome> outcome;
  switch (comparison.kind) {
    case codec::HandshakeComparison::Kind::Match:
      lines.info(kTarget, "pipe server: handshake matched, activating connection");
      break;
    case codec::HandshakeComparison::Kind::MagicMismatch:
    case codec::HandshakeComparison::Kind::VersionMismatch:
    case codec::HandshakeComparison::Kind::PrimaryToSecondarySignatureMismatch:
    case codec::HandshakeComparison::Kind::SecondaryToPrimarySignatureMismatch:
      // The test for an unset function has to come first, since calling an empty `std::function`
      // throws. This return also comes before the reply is encoded, which is what keeps the
      // envelope from other clients.
      if (!client.is_desktop_program || !client.is_desktop_program(client.pid)) {
        lines.warn(kTarget,
                   "pipe server: {} from client pid {}, which is not the VEXA desktop program; ending only its "
                   "connection",
                   mismatch_text(comparison.kind), client.pid);
        co_return ConnectionOutcome::Reconnect;
      }
      log_desktop_mismatch(comparison.kind, local, *remote);
      outcome = ConnectionOutcome::ProtocolMismatch;
      break;
  }

  // A local of the coroutine, so the bytes stay alive while the write is suspended.
  std::vector<std::uint8_t> reply = codec::encode_handshake_envelope(local);
  Cipher send(session.send);
  auto sent = co_await write_pipe_frame(pipe, codec::kServiceToClientFrames, reply, &send);
  if (!sent) {
    // A failed reply never weakens an outcome that is already set. Match and failed send gives
    // `Reconnect`; desktop mismatch and failed send stays `ProtocolMismatch`, so the mismatch is
    // still reported to the caller.
    if (outcome) {
      log::error(kTarget, "pipe server: failed to send handshake reply: {}; outcome stays as {}", sent.error().text(),
                 connection_outcome_name(*outcome));
    } else {
      lines.error(kTarget,
                  "pipe server: handshake matched but reply send failed: {}; routing to Reconnect so the "
                  "connection state is never published on a handshake the peer did not receive",
                  sent.error().text());
      outcome = ConnectionOutcome::Reconnect;
    }
  }
  co_return outcome;
}

}  // namespace vexa::service::platform_windows
