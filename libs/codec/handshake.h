#pragma once
// `HandshakeEnvelope`: the first frame of each side on every pipe (service, sensor worker, overlay).
// It proves that both ends were built from the same message schemas before anything else flows.
//
// Every link has a primary side (whose control messages flow to the other: the desktop program on
// the service and overlay pipes, the service on the worker pipe) and a secondary side. The envelope
// carries the fingerprint of each direction's message schema (schema_fingerprint.h), compared in
// the order magic, version, primary-to-secondary, secondary-to-primary; the package version is only
// shown in logs.
//
// Wire form (varint form of the record codec), 145 bytes for 64-character fingerprints and "1.2.3":
//   magic                           8 raw bytes "VEXAHSHK"
//   version                         varint u32 (1)
//   primary_to_secondary_signature  text (64 lower-case hex characters)
//   secondary_to_primary_signature  text
//   package_version                 text
// Decoding takes the whole frame payload: a frame over 65536 bytes is refused before anything is
// read, and the texts are charged against a 65536-byte budget before they are read.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/codec/decode_error.h"

namespace vexa::codec {

// "VEXAHSHK" read as a little-endian u64.
inline constexpr std::uint64_t kHandshakeMagic = 0x4B48'5348'4158'4556ull;
inline constexpr std::uint32_t kHandshakeVersion = 1;
inline constexpr std::size_t kHandshakeFrameLimit = 65'536;

struct HandshakeEnvelope {
  std::uint64_t magic = kHandshakeMagic;
  std::uint32_t version = kHandshakeVersion;
  std::string primary_to_secondary_signature;
  std::string secondary_to_primary_signature;
  std::string package_version;

  friend bool operator==(const HandshakeEnvelope&, const HandshakeEnvelope&) = default;
};

// An envelope with this build's magic, version and package version.
[[nodiscard]] HandshakeEnvelope make_handshake_envelope(std::string_view primary_to_secondary_signature,
                                                        std::string_view secondary_to_primary_signature);

// Exactly sized encoding (size pass, then write pass).
[[nodiscard]] std::vector<std::uint8_t> encode_handshake_envelope(const HandshakeEnvelope& envelope);

struct HandshakeDecodeError {
  enum class Kind : std::uint8_t { Decode, TrailingBytes };
  Kind kind;
  DecodeError decode{DecodeErrorKind::Other};  // Decode: the codec's error
  std::uint64_t consumed = 0;                  // TrailingBytes: bytes the envelope used
  std::uint64_t total = 0;                     // TrailingBytes: bytes in the frame

  // "handshake frame is not a valid HandshakeEnvelope: ..." or
  // "handshake frame contained trailing bytes after the envelope (consumed=.., total=..)".
  [[nodiscard]] std::string text() const;
  // "Decode(UnexpectedEnd { additional: 8 })" or "TrailingBytes { consumed: 145, total: 146 }".
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const HandshakeDecodeError&, const HandshakeDecodeError&) = default;
};
void debug_text(debug::DebugWriter& w, const HandshakeDecodeError& e);

[[nodiscard]] std::expected<HandshakeEnvelope, HandshakeDecodeError> decode_handshake_envelope(
    std::span<const std::uint8_t> frame);

struct HandshakeComparison {
  enum class Kind : std::uint8_t {
    Match,
    MagicMismatch,
    VersionMismatch,
    PrimaryToSecondarySignatureMismatch,
    SecondaryToPrimarySignatureMismatch,
  };
  Kind kind = Kind::Match;
  // MagicMismatch
  std::uint64_t local_magic = 0;
  std::uint64_t remote_magic = 0;
  // VersionMismatch
  std::uint32_t local_version = 0;
  std::uint32_t remote_version = 0;
  // The two signature mismatches
  std::string local_signature;
  std::string remote_signature;

  [[nodiscard]] bool matched() const { return kind == Kind::Match; }
  // "Match", "MagicMismatch { local: [86, 69, ...], remote: [...] }", "VersionMismatch { local: 1,
  // remote: 2 }", "PrimaryToSecondarySignatureMismatch { local: \"..\", remote: \"..\" }".
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const HandshakeComparison&, const HandshakeComparison&) = default;
};
void debug_text(debug::DebugWriter& w, const HandshakeComparison& c);

// Compares magic, version, then the two signatures, stopping at the first difference; the package
// version is not compared.
[[nodiscard]] HandshakeComparison compare_handshake(const HandshakeEnvelope& local, const HandshakeEnvelope& remote);

// The eight magic bytes as UTF-8 (invalid sequences replaced by U+FFFD), for log lines.
[[nodiscard]] std::string handshake_magic_text(std::uint64_t magic);

}  // namespace vexa::codec
