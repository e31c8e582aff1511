/*
 * Turns a handshake envelope into frame bytes and back, and compares two envelopes. Encoding runs
 * one field writer twice, first to count and then to write; decoding reads the same fields in the
 * same order and refuses a frame with bytes left over. Decoding does not judge the magic or
 * version, so a well-formed envelope from a different build still decodes and the comparison names
 * the difference. The remaining functions render errors, comparison results and the magic for
 * logs.
 */
#include "libs/codec/handshake.h"

#include <array>

#include <fmt/core.h>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/utf8.h"

namespace vexa::codec {
namespace {

// Least significant byte first, whatever the host's byte order: kHandshakeMagic ends in 0x4556, so
// the first two bytes are 0x56 and 0x45 (86, 69). The decoder's shift loop is the exact inverse
// and must change together with this.
std::array<std::uint8_t, 8> magic_bytes(std::uint64_t magic) {
  std::array<std::uint8_t, 8> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(magic >> (8 * i));
  return b;
}

// Serves both SizeCounter and Encoder, so the counted size and the written bytes come from one
// field list. The order here is the wire order that decode_handshake_envelope repeats by hand; a
// field added to one must be added to the other.
template <typename Enc>
void write_envelope(Enc& e, const HandshakeEnvelope& envelope) {
  e.raw(magic_bytes(envelope.magic));
  e.u32(envelope.version);
  e.str(envelope.primary_to_secondary_signature);
  e.str(envelope.secondary_to_primary_signature);
  e.str(envelope.package_version);
}

HandshakeDecodeError decode_failure(DecodeError e) {
  return HandshakeDecodeError{.kind = HandshakeDecodeError::Kind::Decode, .decode = std::move(e)};
}

}  // namespace

HandshakeEnvelope make_handshake_envelope(std::string_view primary_to_secondary_signature,
                                          std::string_view secondary_to_primary_signature) {
  return HandshakeEnvelope{
      .magic = kHandshakeMagic,
      .version = kHandshakeVersion,
      .primary_to_secondary_signature = std::string(primary_to_secondary_signature),
      .secondary_to_primary_signature = std::string(secondary_to_primary_signature),
      .package_version = VEXA_VERSION,
  };
}

std::vector<std::uint8_t> encode_handshake_envelope(const HandshakeEnvelope& envelope) {
  SizeCounter counter;
  write_envelope(counter, envelope);
  std::vector<std::uint8_t> out;
  // The counted size lets the write pass append without the vector growing.
  out.reserve(static_cast<std::size_t>(counter.size()));
  Encoder encoder(out);
  write_envelope(encoder, envelope);
  return out;
}

std::expected<HandshakeEnvelope, HandshakeDecodeError> decode_handshake_envelope(std::span<const std::uint8_t> frame) {
  // A frame of exactly kHandshakeFrameLimit bytes is still accepted; one byte more fails before a
  // Decoder exists.
  if (frame.size() > kHandshakeFrameLimit) return std::unexpected(decode_failure(DecodeError::limit_exceeded()));
  Decoder d(frame, ChargeSchedule::handshake());
  HandshakeEnvelope envelope;
  std::array<std::uint8_t, 8> magic{};
  if (auto r = d.raw(magic); !r) return std::unexpected(decode_failure(r.error()));
  envelope.magic = 0;
  // Each byte is widened before the shift, because a uint8_t promotes to int and shifting that by
  // 32 or more is undefined. Bytes 0x56, 0x45 build 0x56, then 0x4556.
  for (std::size_t i = 0; i < magic.size(); ++i) envelope.magic |= static_cast<std::uint64_t>(magic[i]) << (8 * i);
  auto version = d.u32();
  if (!version) return std::unexpected(decode_failure(version.error()));
  envelope.version = *version;
  // The pointers are listed in wire order. The first text that fails ends the decode, and the
  // partly filled local envelope is dropped.
  for (std::string* text : {&envelope.primary_to_secondary_signature, &envelope.secondary_to_primary_signature,
                            &envelope.package_version}) {
    auto s = d.str();
    if (!s) return std::unexpected(decode_failure(s.error()));
    *text = std::move(*s);
  }
  // This can only be checked after the last text, when the decoder's position is the envelope's
  // true length.
  if (d.remaining() != 0) {
    return std::unexpected(HandshakeDecodeError{
        .kind = HandshakeDecodeError::Kind::TrailingBytes, .consumed = d.consumed(), .total = frame.size()});
  }
  return envelope;
}

std::string HandshakeDecodeError::text() const {
  if (kind == Kind::TrailingBytes) {
    return fmt::format("handshake frame contained trailing bytes after the envelope (consumed={}, total={})", consumed,
                       total);
  }
  return "handshake frame is not a valid HandshakeEnvelope: " + decode.text();
}

std::string HandshakeDecodeError::debug_text() const { return debug::debug_string(*this); }

void debug_text(debug::DebugWriter& w, const HandshakeDecodeError& e) {
  if (e.kind == HandshakeDecodeError::Kind::TrailingBytes) {
    w.record("TrailingBytes").field("consumed", e.consumed).field("total", e.total).finish();
  } else {
    w.tuple("Decode").field(e.decode).finish();
  }
}

// Only the fields belonging to the returned kind are filled; the others keep their defaults. If
// magic and version both differ, only the magic is reported, since a different magic makes the
// later fields meaningless to compare.
HandshakeComparison compare_handshake(const HandshakeEnvelope& local, const HandshakeEnvelope& remote) {
  using Kind = HandshakeComparison::Kind;
  if (local.magic != remote.magic)
    return {.kind = Kind::MagicMismatch, .local_magic = local.magic, .remote_magic = remote.magic};
  if (local.version != remote.version)
    return {.kind = Kind::VersionMismatch, .local_version = local.version, .remote_version = remote.version};
  if (local.primary_to_secondary_signature != remote.primary_to_secondary_signature)
    return {.kind = Kind::PrimaryToSecondarySignatureMismatch,
            .local_signature = local.primary_to_secondary_signature,
            .remote_signature = remote.primary_to_secondary_signature};
  if (local.secondary_to_primary_signature != remote.secondary_to_primary_signature)
    return {.kind = Kind::SecondaryToPrimarySignatureMismatch,
            .local_signature = local.secondary_to_primary_signature,
            .remote_signature = remote.secondary_to_primary_signature};
  return {.kind = Kind::Match};
}

std::string HandshakeComparison::debug_text() const { return debug::debug_string(*this); }

void debug_text(debug::DebugWriter& w, const HandshakeComparison& c) {
  using Kind = HandshakeComparison::Kind;
  switch (c.kind) {
    case Kind::Match: w.raw("Match"); return;
    case Kind::MagicMismatch:
      // The magic as its eight byte values, even where they are printable letters.
      w.record("MagicMismatch")
          .field("local", magic_bytes(c.local_magic))
          .field("remote", magic_bytes(c.remote_magic))
          .finish();
      return;
    case Kind::VersionMismatch:
      w.record("VersionMismatch").field("local", c.local_version).field("remote", c.remote_version).finish();
      return;
    case Kind::PrimaryToSecondarySignatureMismatch:
      w.record("PrimaryToSecondarySignatureMismatch")
          .field("local", c.local_signature)
          .field("remote", c.remote_signature)
          .finish();
      return;
    case Kind::SecondaryToPrimarySignatureMismatch:
      w.record("SecondaryToPrimarySignatureMismatch")
          .field("local", c.local_signature)
          .field("remote", c.remote_signature)
          .finish();
      return;
  }
}

// Alternates between copying the longest valid run and replacing one byte. Each pass consumes at
// least one byte or empties the rest, so the loop ends. Replacement is per byte: 'V', 0xFF, 0xFF,
// 'E' gives V, two U+FFFD, then E.
std::string handshake_magic_text(std::uint64_t magic) {
  const auto bytes = magic_bytes(magic);
  std::span<const std::uint8_t> rest(bytes);
  std::string out;
  while (!rest.empty()) {
    const std::size_t valid = utf8_valid_prefix(rest);
    out.append(reinterpret_cast<const char*>(rest.data()), valid);
    rest = rest.subspan(valid);
    if (!rest.empty()) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      rest = rest.subspan(1);
    }
  }
  return out;
}

}  // namespace vexa::codec
