#pragma once
// Printable forms of the sensor-worker link and of the stored snapshot:
//
//   WorkerError         the link's failures (start, handshake, traffic, restart), in the
//                       diagnostic form the system monitor logs:
//                       `ProtocolMismatch { comparison: VersionMismatch { local: 1, remote: 2 },
//                       local_version: "1.2.3", remote_version: "1.2.3" }`
//   StoredSystemError   why `lastSystem` was not stored: "unable to store lastSystem"
//
// Plain values built by the system monitor; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics/io_error.h"
#include "libs/codec/decode_error.h"
#include "libs/codec/handshake.h"
#include "libs/runtime/debug_text.h"

namespace vexa::service::system_monitor {

// The worker link's error (the system monitor's worker manager raises it).
struct WorkerError {
  // Index order is fixed.
  enum class Kind : std::uint8_t {
    PipeCreationFailed,  // name (the pipe), io
    ProcessSpawnFailed,  // name (the worker's path), io
    ConnectionTimeout,
    InitTimeout,
    InitFailed,          // name (the text)
    DecodeError,         // decode
    HandshakeMalformed,  // decode
    ProtocolMismatch,    // comparison, local_version, remote_version
    PipeError,           // io
    WorkerNotFound,
    RestartLimitExceeded,  // attempts, consecutive_failures
  };
  Kind kind = Kind::ConnectionTimeout;
  std::string name;
  std::optional<diagnostics::IoError> io;
  std::optional<codec::DecodeError> decode;
  codec::HandshakeComparison comparison;
  std::string local_version;
  std::string remote_version;
  std::uint32_t attempts = 0;
  std::uint32_t consecutive_failures = 0;

  // The class name its log lines give: the variant's name, and "PipeEOF" for a PipeError whose
  // I/O error is an unexpected end of file.
  [[nodiscard]] std::string_view error_class() const;

  friend bool operator==(const WorkerError&, const WorkerError&) = default;
};
void debug_text(debug::DebugWriter& w, const WorkerError& e);

// The encoded snapshot may take at most this much after its event lists were trimmed.
inline constexpr std::uint64_t kLastSystemLimitBytes = 1'048'576;

struct StoredSystemError {
  enum class Kind : std::uint8_t { EncodingFailed, TooLarge, StoringFailed };
  Kind kind = Kind::StoringFailed;
  std::uint64_t encoded_bytes = 0;  // TooLarge: what the trimmed snapshot still needs

  // "unable to encode lastSystem", "lastSystem needs 1200000 bytes and exceeds 1048576 bytes after
  // trimming events", "unable to store lastSystem" (the database's own error is not part of it).
  [[nodiscard]] std::string text() const;

  friend bool operator==(const StoredSystemError&, const StoredSystemError&) = default;
};

}  // namespace vexa::service::system_monitor
