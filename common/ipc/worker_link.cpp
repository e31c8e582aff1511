#include "common/ipc/worker_link.h"

#include "libs/codec/schema_fingerprint.h"

#if __has_include("common/ipc/schema.h")
#include "common/ipc/schema.h"
#define VEXA_WORKER_LINK_HAS_SCHEMA_WALKER 1
#endif

namespace vexa::ipc::worker_link {

void debug_text(debug::DebugWriter& w, const Telemetry& v) { w.tuple("Telemetry").field(v.telemetry).finish(); }

std::uint64_t worker_message_size(const WorkerMessage& message) { return codec::encoded_size(message); }

std::expected<std::vector<std::uint8_t>, EncodeError> encode_worker_message(const WorkerMessage& message) {
  return encode_checked(message);
}

std::vector<std::uint8_t> encode_service_message(const ServiceMessage& message) {
  return codec::encode_to_vec(message);
}

codec::DecodeResult<WorkerMessage> decode_worker_message(std::span<const std::uint8_t> payload) {
  return codec::decode_message<WorkerMessage>(payload, codec::ChargeSchedule::service(), kWorkerTrailingBytesText);
}

codec::DecodeResult<ServiceMessage> decode_service_message(std::span<const std::uint8_t> payload) {
  return codec::decode_message<ServiceMessage>(payload, codec::ChargeSchedule::service(), kServiceTrailingBytesText);
}

std::string debug_text(const WorkerMessage& message) { return debug::debug_string(message); }
std::string debug_text(const ServiceMessage& message) { return debug::debug_string(message); }

// The descriptions follow the grammar of the service pipe's schema walker. Where that walker is
// part of the build it describes every record reachable from the messages (so a change of the
// inventory records changes the fingerprints too); otherwise the message layouts are written out
// here, naming the records they carry.
const std::string& service_message_schema_description() {
#ifdef VEXA_WORKER_LINK_HAS_SCHEMA_WALKER
  static const std::string description = describe_schema<ServiceMessage>();
#else
  static const std::string description =
      "ServiceMessage@0<Shutdown{}|Ping{}|SetConnectionState{connected:bool}|SetSleepState{sleeping:bool}>";
#endif
  return description;
}

const std::string& worker_message_schema_description() {
#ifdef VEXA_WORKER_LINK_HAS_SCHEMA_WALKER
  static const std::string description = describe_schema<WorkerMessage>();
#else
  static const std::string description =
      "WorkerMessage@0<InitSuccess{num_sensors:i32}|InitFailure{error:str}|SystemSnapshot{system:System}|"
      "Heartbeat{}|Telemetry{telemetry:IncomingTelemetry{live:System,inventory:opt<SystemInventory>,"
      "details:opt<Details>}}>";
#endif
  return description;
}

const std::string& service_message_schema_fingerprint() {
  static const std::string fingerprint = codec::schema_fingerprint(service_message_schema_description());
  return fingerprint;
}

const std::string& worker_message_schema_fingerprint() {
  static const std::string fingerprint = codec::schema_fingerprint(worker_message_schema_description());
  return fingerprint;
}

codec::HandshakeEnvelope worker_link_handshake_envelope() {
  return codec::make_handshake_envelope(service_message_schema_fingerprint(), worker_message_schema_fingerprint());
}

}  // namespace vexa::ipc::worker_link
