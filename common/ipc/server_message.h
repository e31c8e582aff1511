#pragma once
// `ServerMessage`: the one message type the service sends to the desktop program over the service
// pipe, one per frame. Both programs use this definition: the service encodes with
// `encode_server_message` (its reusable buffer) or `encode_server_message_to_vec` (one exactly
// sized block), the desktop decodes with `decode_server_message` under its 256 MiB budget. The first
// byte is the variant index 0 to 29, the payload follows field by field; indices and field orders
// are fixed (append only).
//
// Usage:
//   codec::ServerEncodeBuffer buffer;
//   auto bytes = encode_server_message(buffer, ServerMessage{server::KeepAlive{}});  // 06
//   auto message = decode_server_message(*bytes);

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/ipc/game_reports.h"
#include "common/ipc/live_boost_state.h"
#include "common/ipc/mask_results.h"
#include "common/ipc/optimizer_events.h"
#include "common/ipc/recording.h"
#include "common/ipc/vpn_response.h"
#include "common/ipc/wire.h"
#include "libs/codec/decoder.h"
#include "libs/codec/encode_buffer.h"
#include "libs/codec/record.h"
#include "libs/system/cpu_info.h"
#include "libs/system/telemetry.h"

namespace vexa::ipc {

// The largest message the service's writer sends (the frame's 8-byte length counts the payload).
inline constexpr std::uint64_t kServerFrameLimitBytes = 268'435'456;

// Recording id → recording; the frame monitor sends one recording as a one-entry map.
using RecordingMap = std::unordered_map<std::string, Recording>;

namespace server {

// 0: live system state; the telemetry form also carries a new inventory or new details.
VEXA_ONE_FIELD_RECORD(SystemUpdate, "SystemUpdate", system::IncomingSystem, system)
// 1: whole recordings.
VEXA_ONE_FIELD_RECORD(Recordings, "Recordings", RecordingMap, recordings)
// 2: the program names (a set: no repeats, order without meaning); the desktop emits programs_update.
VEXA_ONE_FIELD_RECORD(Programs, "Programs", std::vector<std::string>, names)
// 3: one step of the action run `run_id`.
struct RestrictedActionUpdate {
  static constexpr std::string_view kTypeName = "RestrictedActionUpdate";
  std::string run_id;
  RestrictedActionEvent event;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("run_id", r.run_id);
    v("event", r.event);
  }
  friend bool operator==(const RestrictedActionUpdate&, const RestrictedActionUpdate&) = default;
};
// 4: an event the desktop emits to its front-end under `event`; `text` is plain text (an optimizer
// detail line, for example) that the desktop passes on as one JSON string, never parsed.
struct FrontendEvent {
  static constexpr std::string_view kTypeName = "FrontendEvent";
  std::string event;
  std::string text;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("event", r.event);
    v("text", r.text);
  }
  friend bool operator==(const FrontendEvent&, const FrontendEvent&) = default;
};
// 5: sent only when the service itself shuts down; the desktop then exits (unless updating).
VEXA_EMPTY_RECORD(ConnectionClosing, "ConnectionClosing")
// 6: every 250 ms while a client is connected.
VEXA_EMPTY_RECORD(KeepAlive, "KeepAlive")
// 7: the desktop restarts Explorer when it runs in that Windows session.
VEXA_ONE_FIELD_RECORD(RestartExplorer, "RestartExplorer", std::uint32_t, session_id)
// 8: the desktop emits `task` followed by "_finished".
VEXA_ONE_FIELD_RECORD(TaskFinished, "TaskFinished", std::string, task)
// 9: the desktop emits optimizer_failed.
VEXA_ONE_FIELD_RECORD(OptimizerFailed, "OptimizerFailed", OptimizerFailureContext, context)
// 10: the report of a verified optimizer run, persisted by the desktop.
struct VerifiedOptimizerReport {
  static constexpr std::string_view kTypeName = "VerifiedOptimizerReport";
  std::string run_id;    // the action run the report belongs to
  std::string user_sid;  // the SID of the user the run was made for
  double elapsed_seconds = 0;
  OptimizerVerifiedRunOutcome outcome;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("run_id", r.run_id);
    v("user_sid", r.user_sid);
    v("elapsed_seconds", r.elapsed_seconds);
    v("outcome", r.outcome);
  }
  friend bool operator==(const VerifiedOptimizerReport&, const VerifiedOptimizerReport&) = default;
};
// 11: a mask failure that belongs to no correlated operation.
VEXA_ONE_FIELD_RECORD(MaskError, "MaskError", CpuMaskError, error)
// 12: per-game latency (0) or frame rate (1).
VEXA_ONE_FIELD_RECORD(LatencyOrFps, "LatencyOrFps", ipc::LatencyOrFps, metrics)
// 13: a tracked game process started, runs or ended.
VEXA_ONE_FIELD_RECORD(GameMaskChanged, "GameMaskChanged", GameMaskUpdate, update)
// 14: an answer or event of the VPN host.
VEXA_ONE_FIELD_RECORD(Vpn, "Vpn", VpnResponse, response)
// 15: the known games, first message of every connection after the system snapshot.
VEXA_ONE_FIELD_RECORD(GamesRegistry, "GamesRegistry", GamesMap, games)
// 16: the current games; the desktop emits games_update.
VEXA_ONE_FIELD_RECORD(GamesUpdate, "GamesUpdate", GamesMap, games)
// 17: CPU facts and topology.
VEXA_ONE_FIELD_RECORD(CpuInfo, "CpuInfo", system::CpuInfo, info)
// 18: a recording was deleted.
VEXA_ONE_FIELD_RECORD(RecordingDeleted, "RecordingDeleted", std::string, id)
// 19: service-control state; the desktop emits service_control_update.
VEXA_ONE_FIELD_RECORD(ServiceControlUpdate, "ServiceControlUpdate", ServiceControlUpdatePayload, state)
// 20: background-isolation state; the desktop emits background_isolation_update.
VEXA_ONE_FIELD_RECORD(BackgroundIsolationUpdate, "BackgroundIsolationUpdate", BackgroundIsolationUpdatePayload, state)
// 21: the answer to a process-snapshot request, in the service's order.
VEXA_ONE_FIELD_RECORD(ProcessSnapshot, "ProcessSnapshot", std::vector<ProcessSnapshotEntry>, processes)
// 22: the answer to a clear-isolation request.
VEXA_ONE_FIELD_RECORD(BackgroundIsolationClearResult, "BackgroundIsolationClearResult",
                      ipc::BackgroundIsolationClearResult, result)
// 23: the result of one correlated mask operation.
VEXA_ONE_FIELD_RECORD(MaskOperationResult, "MaskOperationResult", ipc::MaskOperationResult, result)
// 24: the answer to a contract verification request.
struct VerificationReply {
  static constexpr std::string_view kTypeName = "VerificationReply";
  std::uint64_t request_id = 0;
  VerificationResult result;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("result", r.result);
  }
  friend bool operator==(const VerificationReply&, const VerificationReply&) = default;
};
// 25: the answer to a Windows-customisation request that needs administrator rights.
struct AdminOperationReply {
  static constexpr std::string_view kTypeName = "AdminOperationReply";
  std::uint64_t request_id = 0;
  AdminOperationResult result;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("result", r.result);
  }
  friend bool operator==(const AdminOperationReply&, const AdminOperationReply&) = default;
};
// 26: the answer to a context-menu action: no error code on success ("service_timeout" when the
// action waited too long).
struct ContextMenuResult {
  static constexpr std::string_view kTypeName = "ContextMenuResult";
  std::uint64_t request_id = 0;
  std::optional<std::string> error_code;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("error_code", r.error_code);
  }
  friend bool operator==(const ContextMenuResult&, const ContextMenuResult&) = default;
};
// 27: a running recording in its short form, without frame data.
struct RecordingProgress {
  static constexpr std::string_view kTypeName = "RecordingProgress";
  std::string id;
  ProcessFilter process_filter;
  std::optional<std::uint64_t> duration;
  std::int64_t timestamp = 0;
  std::optional<std::uint64_t> started;
  std::optional<std::uint64_t> stopped;
  std::uint64_t frame_count = 0;  // entries of the recording's cpu_start list
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("id", r.id);
    v("process_filter", r.process_filter);
    v("duration", r.duration);
    v("timestamp", r.timestamp);
    v("started", r.started);
    v("stopped", r.stopped);
    v("frame_count", r.frame_count);
  }
  friend bool operator==(const RecordingProgress&, const RecordingProgress&) = default;
};
// 28: a recording file operation failed.
VEXA_ONE_FIELD_RECORD(RecordingFileFailed, "RecordingFileFailed", std::string, id)
// 29: the answer to an OptimizerPing: its token and whether the optimizer host is ready.
struct OptimizerRequestAck {
  static constexpr std::string_view kTypeName = "OptimizerRequestAck";
  std::string token;
  bool ready = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("token", r.token);
    v("ready", r.ready);
  }
  friend bool operator==(const OptimizerRequestAck&, const OptimizerRequestAck&) = default;
};

}  // namespace server

// Alternatives in wire order, index 0 to 29.
struct ServerMessage
    : std::variant<server::SystemUpdate, server::Recordings, server::Programs, server::RestrictedActionUpdate,
                   server::FrontendEvent, server::ConnectionClosing, server::KeepAlive, server::RestartExplorer,
                   server::TaskFinished, server::OptimizerFailed, server::VerifiedOptimizerReport, server::MaskError,
                   server::LatencyOrFps, server::GameMaskChanged, server::Vpn, server::GamesRegistry,
                   server::GamesUpdate, server::CpuInfo, server::RecordingDeleted, server::ServiceControlUpdate,
                   server::BackgroundIsolationUpdate, server::ProcessSnapshot, server::BackgroundIsolationClearResult,
                   server::MaskOperationResult, server::VerificationReply, server::AdminOperationReply,
                   server::ContextMenuResult, server::RecordingProgress, server::RecordingFileFailed,
                   server::OptimizerRequestAck> {
  static constexpr std::string_view kTypeName = "ServerMessage";
  using variant::variant;
};

inline constexpr std::string_view kServerTrailingBytesText = "server message contains trailing bytes";

// Service side ----------------------------------------------------------------------------------------
//
// A message holding a text that is not UTF-8 is refused (the desktop would refuse it and end the
// session); the caller logs the error in its own words and drops the message.

// Encodes into the sender's reusable buffer and returns exactly the encoded bytes; the buffer falls
// back to its initial capacity after a message that grew it past 64 KiB.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_server_message(
    codec::ServerEncodeBuffer& buffer, const ServerMessage& message);
// Size pass, then one write into a block of exactly that size (senders without a buffer of their own).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_server_message_to_vec(
    const ServerMessage& message);
// The exact encoded length, or the error an encode would meet.
[[nodiscard]] std::expected<std::uint64_t, EncodeError> server_message_size(const ServerMessage& message);

// Desktop side ----------------------------------------------------------------------------------------

// Decodes one frame's payload with a fresh 256 MiB budget; bytes left after the message fail with
// "server message contains trailing bytes".
[[nodiscard]] codec::DecodeResult<ServerMessage> decode_server_message(std::span<const std::uint8_t> payload);

// Payload decoders over the message's decoder (its remaining bytes and running budget), for callers
// that read one payload of a message by itself. Each reads exactly its value and leaves the rest.
[[nodiscard]] codec::DecodeResult<std::vector<ProcessSnapshotEntry>> decode_process_snapshot_list(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<RecordingMap> decode_recording_map(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<Recording> decode_recording(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<std::vector<HardwareSample>> decode_hardware_sample_list(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<VpnResponse> decode_vpn_response(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<Host> decode_interface_data(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<RestrictedActionEvent> decode_restricted_action_event(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<OptimizerFailureContext> decode_optimizer_error_record(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<OptimizerRuntimeResults> decode_optimizer_runtime_results(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<OptimizerVerifiedRunOutcome> decode_optimizer_verified_run_outcome(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<VerificationObservations> decode_verification_observations(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<CpuMaskError> decode_cpu_mask_error(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<MaskOperationResult> decode_mask_operation_result(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<std::optional<ProcessMaskSnapshot>> decode_process_mask_snapshot(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<std::optional<BackgroundIsolationLayoutConstraint>>
decode_background_isolation_layout_constraint(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<LatencyOrFps> decode_latency_or_fps(codec::Decoder& d);

// Diagnostic text: `KeepAlive`, `MaskError { error: CpuMaskError { .. } }`; keys never shown.
[[nodiscard]] std::string debug_text(const ServerMessage& message);

}  // namespace vexa::ipc
