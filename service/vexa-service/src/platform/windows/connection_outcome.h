#pragma once
// How one served connection ended, as the pipe server loop acts on it (pipe_server.h): stop the
// service, recreate the instance and wait for the next client, or stop because the peers were
// built from different schemas. Shared by the connection and its handshake.

#include <cstdint>
#include <string_view>

namespace vexa::service::platform_windows {

enum class ConnectionOutcome : std::uint8_t { Stop = 0, Reconnect = 1, ProtocolMismatch = 2, HandshakeMalformed = 3 };

// "Stop", "Reconnect", "ProtocolMismatch", "HandshakeMalformed".
[[nodiscard]] constexpr std::string_view connection_outcome_name(ConnectionOutcome outcome) {
  switch (outcome) {
    case ConnectionOutcome::Stop: return "Stop";
    case ConnectionOutcome::Reconnect: return "Reconnect";
    case ConnectionOutcome::ProtocolMismatch: return "ProtocolMismatch";
    case ConnectionOutcome::HandshakeMalformed: return "HandshakeMalformed";
  }
  return "Unknown";
}

}  // namespace vexa::service::platform_windows
