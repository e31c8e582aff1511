#include "common/ipc/overlay_schema.h"

#include "common/ipc/schema.h"
#include "libs/codec/schema_fingerprint.h"
#include "libs/overlaylib/overlay_message.h"

namespace vexa::ipc {

const std::string& overlay_message_schema_description() {
  static const std::string description = describe_schema<overlay::OverlayMessage>();
  return description;
}

const std::string& overlay_message_schema_fingerprint() {
  static const std::string fingerprint = codec::schema_fingerprint(overlay_message_schema_description());
  return fingerprint;
}

const std::string& overlay_frame_schema_fingerprint() {
  static const std::string fingerprint = codec::schema_fingerprint(kOverlayFrameSchemaDescription);
  return fingerprint;
}

codec::HandshakeEnvelope desktop_overlay_handshake_envelope() {
  return codec::make_handshake_envelope(overlay_message_schema_fingerprint(), overlay_frame_schema_fingerprint());
}

codec::HandshakeEnvelope overlay_program_handshake_envelope() {
  auto envelope = desktop_overlay_handshake_envelope();
  envelope.package_version = std::string(kOverlayPackageVersion);
  return envelope;
}

}  // namespace vexa::ipc
