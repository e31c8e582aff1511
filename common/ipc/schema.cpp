/*
 * Builds each message type's description and fingerprint on first call and keeps them in
 * function-local statics. The envelope asks for both fingerprints, and each fingerprint asks for
 * its description, so callers need no set-up order.
 */
#include "common/ipc/schema.h"

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "libs/codec/schema_fingerprint.h"

namespace vexa::ipc {

const std::string& client_message_schema_description() {
  static const std::string description = describe_schema<ClientMessage>();
  return description;
}

const std::string& server_message_schema_description() {
  static const std::string description = describe_schema<ServerMessage>();
  return description;
}

const std::string& client_message_schema_fingerprint() {
  // If this initialiser throws, the static stays unset and the next call tries again.
  static const std::string fingerprint = codec::schema_fingerprint(client_message_schema_description());
  return fingerprint;
}

const std::string& server_message_schema_fingerprint() {
  static const std::string fingerprint = codec::schema_fingerprint(server_message_schema_description());
  return fingerprint;
}

codec::HandshakeEnvelope service_pipe_handshake_envelope() {
  return codec::make_handshake_envelope(client_message_schema_fingerprint(), server_message_schema_fingerprint());
}

}  // namespace vexa::ipc
