/*
 * Turns ServerMessage values into bytes for the service and back into values for the desktop.
 * Sending through a buffer walks the message twice, first to count bytes and check texts, then to
 * write. Decoding a whole message starts a new budget and refuses leftover bytes, while the
 * payload decoders carry on from the caller's decoder.
 */
#include "common/ipc/server_message.h"

#include <fmt/core.h>

namespace vexa::ipc {
namespace {

// Returned by value on each call, so one frame's charges don't reduce the next frame's budget.
codec::ChargeSchedule desktop_schedule() { return codec::ChargeSchedule::desktop(); }

// Advances the caller's decoder, so the variant index must already be consumed: for message 21,
// read the index byte, then call decode_process_snapshot_list. Leftover bytes are not an error
// here.
template <typename T>
codec::DecodeResult<T> decode_payload(codec::Decoder& d) {
  return codec::decode_value<T>(d);
}

}  // namespace

// Writes only the number of peers, keeping their contents out of diagnostic text.
void debug_text(debug::DebugWriter& w, const Host& host) {
  w.record("Host").field("peer_count", host.peers.size()).finish();
}

std::expected<std::uint64_t, EncodeError> server_message_size(const ServerMessage& message) {
  TextCheckingSizeCounter counter;
  using codec::write;
  // Counts bytes instead of storing them; a KeepAlive is just its index, so it counts 1.
  write(counter, message);
  // Asked after the whole walk, because the last field may hold the bad text.
  if (!counter.texts_valid()) return std::unexpected(EncodeError{EncodeErrorKind::InvalidText});
  return counter.size();
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_server_message(codec::ServerEncodeBuffer& buffer,
                                                                            const ServerMessage& message) {
  // The counting pass checks every text without allocating; the write pass then cannot fail.
  if (auto size = server_message_size(message); !size) return std::unexpected(size.error());
  // The message must not change between the two passes, or the check no longer covers what is
  // written.
  return buffer.encode(message);
}

std::expected<std::vector<std::uint8_t>, EncodeError> encode_server_message_to_vec(const ServerMessage& message) {
  return encode_checked(message);
}

codec::DecodeResult<ServerMessage> decode_server_message(std::span<const std::uint8_t> payload) {
  return codec::decode_message<ServerMessage>(payload, desktop_schedule(), kServerTrailingBytesText);
}

codec::DecodeResult<std::vector<ProcessSnapshotEntry>> decode_process_snapshot_list(codec::Decoder& d) {
  return decode_payload<std::vector<ProcessSnapshotEntry>>(d);
}
codec::DecodeResult<RecordingMap> decode_recording_map(codec::Decoder& d) { return decode_payload<RecordingMap>(d); }
codec::DecodeResult<Recording> decode_recording(codec::Decoder& d) { return decode_payload<Recording>(d); }
codec::DecodeResult<std::vector<HardwareSample>> decode_hardware_sample_list(codec::Decoder& d) {
  return decode_payload<std::vector<HardwareSample>>(d);
}
codec::DecodeResult<VpnResponse> decode_vpn_response(codec::Decoder& d) { return decode_payload<VpnResponse>(d); }
codec::DecodeResult<Host> decode_interface_data(codec::Decoder& d) { return decode_payload<Host>(d); }
codec::DecodeResult<RestrictedActionEvent> decode_restricted_action_event(codec::Decoder& d) {
  return decode_payload<RestrictedActionEvent>(d);
}
codec::DecodeResult<OptimizerFailureContext> decode_optimizer_error_record(codec::Decoder& d) {
  return decode_payload<OptimizerFailureContext>(d);
}
codec::DecodeResult<OptimizerRuntimeResults> decode_optimizer_runtime_results(codec::Decoder& d) {
  return decode_payload<OptimizerRuntimeResults>(d);
}
codec::DecodeResult<OptimizerVerifiedRunOutcome> decode_optimizer_verified_run_outcome(codec::Decoder& d) {
  return decode_payload<OptimizerVerifiedRunOutcome>(d);
}
codec::DecodeResult<VerificationObservations> decode_verification_observations(codec::Decoder& d) {
  return decode_payload<VerificationObservations>(d);
}
codec::DecodeResult<CpuMaskError> decode_cpu_mask_error(codec::Decoder& d) { return decode_payload<CpuMaskError>(d); }
codec::DecodeResult<MaskOperationResult> decode_mask_operation_result(codec::Decoder& d) {
  return decode_payload<MaskOperationResult>(d);
}
// An empty optional is a successfully decoded absent value, distinct from a decode failure.
codec::DecodeResult<std::optional<ProcessMaskSnapshot>> decode_process_mask_snapshot(codec::Decoder& d) {
  return decode_payload<std::optional<ProcessMaskSnapshot>>(d);
}
codec::DecodeResult<std::optional<BackgroundIsolationLayoutConstraint>> decode_background_isolation_layout_constraint(
    codec::Decoder& d) {
  return decode_payload<std::optional<BackgroundIsolationLayoutConstraint>>(d);
}
// Yields the ipc type, not the server record of the same name that wraps it.
codec::DecodeResult<LatencyOrFps> decode_latency_or_fps(codec::Decoder& d) { return decode_payload<LatencyOrFps>(d); }

std::string debug_text(const ServerMessage& message) { return debug::debug_string(message); }

}  // namespace vexa::ipc
