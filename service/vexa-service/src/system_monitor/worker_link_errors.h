#pragma once
// Printable forms of the sensor-worker link and of the stored snapshot:
//
//   WorkerLinkError     the link's failures (start, handshake, traffic, restart), in the
//                       diagnostic form the system monitor logs:
//                       `ProtocolMismatch { comparison: VersionMismatch { local: 1, remote: 2 },
//                       local_version: "1.2.3", remote_version: "1.2.3" }`
//   ServiceMessage      the service's messages to the worker: `Shutdown`, `Ping`,
//                       `SetConnectionState { connected: true }`, `SetSleepState { sleeping: false }`
//   StoredSystemError   why `lastSystem` was not stored: "unable to store lastSystem"
//
// Plain values built by the system monitor; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/diagnostics/io_error.h"
#include "libs/codec/decode_error.h"
#include "libs/codec/handshake.h"
#include "libs/runtime/debug_text.h"

namespace vexa::service::system_monitor {

struct WorkerLinkError {
  // Index order is fixed.
  enum class Kind : std::uint8_t {
    PipeCreationFailed,    // name (the pipe), io
    ProcessSpawnFailed,    // name (the worker's path), io
    ConnectionTimeout,
    InitTimeout,
    InitFailed,            // name (the text)
    DecodeError,           // decode
    HandshakeMalformed,    // decode
    ProtocolMismatch,      // comparison, local_version, remote_version
    PipeError,             // io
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

  friend bool operator==(const WorkerLinkError&, const WorkerLinkError&) = default;
};
void debug_text(debug::DebugWriter& w, const WorkerLinkError& e);

// The service-to-worker messages, as the link's TRACE line names them.
namespace service_message {
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct SetConnectionState {
  bool connected = false;
  friend bool operator==(const SetConnectionState&, const SetConnectionState&) = default;
};
struct SetSleepState {
  bool sleeping = false;
  friend bool operator==(const SetSleepState&, const SetSleepState&) = default;
};
void debug_text(debug::DebugWriter& w, const Shutdown&);
void debug_text(debug::DebugWriter& w, const Ping&);
void debug_text(debug::DebugWriter& w, const SetConnectionState& m);
void debug_text(debug::DebugWriter& w, const SetSleepState& m);
}  // namespace service_message

using ServiceMessage = std::variant<service_message::Shutdown, service_message::Ping,
                                    service_message::SetConnectionState, service_message::SetSleepState>;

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
