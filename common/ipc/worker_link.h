#pragma once
// The worker link: the private pipe between the service and its sensor worker. After the two
// handshake envelopes (one frame each way), the worker sends `WorkerMessage` values and the
// service sends `ServiceMessage` values, exactly one message per frame (4-byte big-endian length,
// at most 1,048,576 bytes: codec::kWorkerFrames). Both programs use these definitions.
//
// Wire form (varint form of the record codec): the variant index, then the variant's fields in
// the order listed; no tags, no padding. Indices and field orders are append-only.
//
//   WorkerMessage (worker -> service)          ServiceMessage (service -> worker)
//   0 InitSuccess {num_sensors: i32}           0 Shutdown
//   1 InitFailure {error: text}                1 Ping
//   2 SystemSnapshot {system: System}          2 SetConnectionState {connected: bool}
//   3 Heartbeat                                3 SetSleepState {sleeping: bool}
//   4 Telemetry (IncomingTelemetry)
//
//   Heartbeat = 03; InitSuccess{12} = 00 18; InitFailure{"abc"} = 01 03 61 62 63; Ping = 01;
//   SetConnectionState{true} = 02 01.
//
// Decoding takes one whole frame payload under a fresh 1 MiB budget (the service's charge
// schedule, codec/decoder.h); bytes left after the message are refused. All functions are pure
// and may run on any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ipc/wire.h"
#include "libs/codec/decoder.h"
#include "libs/codec/handshake.h"
#include "libs/codec/record.h"
#include "libs/runtime/debug_text.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"

namespace vexa::ipc::worker_link {

// The largest payload of a worker-link frame.
inline constexpr std::uint64_t kWorkerLinkFrameLimitBytes = 1'048'576;

inline constexpr std::string_view kWorkerTrailingBytesText = "worker message contains trailing bytes";
inline constexpr std::string_view kServiceTrailingBytesText = "service message contains trailing bytes";

// WorkerMessage variants ---------------------------------------------------------------------------

// 0: the vendor sensor library loaded and initialised with this many sensors.
struct InitSuccess {
  static constexpr std::string_view kTypeName = "InitSuccess";
  std::int32_t num_sensors = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("num_sensors", r.num_sensors);
  }
  friend bool operator==(const InitSuccess&, const InitSuccess&) = default;
};

// 1: loading or initialising the library failed; `error` is the failure's text.
struct InitFailure {
  static constexpr std::string_view kTypeName = "InitFailure";
  std::string error;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("error", r.error);
  }
  friend bool operator==(const InitFailure&, const InitFailure&) = default;
};

// 2: one whole `System`; defined and decodable, never sent by the worker.
struct SystemSnapshot {
  static constexpr std::string_view kTypeName = "SystemSnapshot";
  system::System system;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("system", r.system);
  }
  friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};

// 3: the worker is alive (periodic, and the answer to `Ping`).
struct Heartbeat {
  static constexpr std::string_view kTypeName = "Heartbeat";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

// 4: one set of sensor values; `inventory` and `details` only when the worker includes them.
struct Telemetry {
  static constexpr std::string_view kTypeName = "Telemetry";
  system::IncomingTelemetry telemetry;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("telemetry", r.telemetry);
  }
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

// "Telemetry(IncomingTelemetry { .. })": the payload in parentheses (found by the diagnostic text
// writer through argument-dependent lookup).
void debug_text(debug::DebugWriter& w, const Telemetry& v);

struct WorkerMessage : std::variant<InitSuccess, InitFailure, SystemSnapshot, Heartbeat, Telemetry> {
  static constexpr std::string_view kTypeName = "WorkerMessage";
  using variant::variant;
};

// ServiceMessage variants --------------------------------------------------------------------------

// 0: end the session and exit cleanly.
struct Shutdown {
  static constexpr std::string_view kTypeName = "Shutdown";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};

// 1: answer with one `Heartbeat`.
struct Ping {
  static constexpr std::string_view kTypeName = "Ping";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Ping&, const Ping&) = default;
};

// 2: whether a desktop client is connected to the service (sets the worker's poll interval).
struct SetConnectionState {
  static constexpr std::string_view kTypeName = "SetConnectionState";
  bool connected = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("connected", r.connected);
  }
  friend bool operator==(const SetConnectionState&, const SetConnectionState&) = default;
};

// 3: the machine is going to sleep (true) or has woken (false).
struct SetSleepState {
  static constexpr std::string_view kTypeName = "SetSleepState";
  bool sleeping = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("sleeping", r.sleeping);
  }
  friend bool operator==(const SetSleepState&, const SetSleepState&) = default;
};

struct ServiceMessage : std::variant<Shutdown, Ping, SetConnectionState, SetSleepState> {
  static constexpr std::string_view kTypeName = "ServiceMessage";
  using variant::variant;
};

// Encoding -------------------------------------------------------------------------------------------

// The exact encoded length (size pass only; texts are not checked).
[[nodiscard]] std::uint64_t worker_message_size(const WorkerMessage& message);
// Size pass with the UTF-8 check of every text, then one write into a buffer of exactly that size.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_worker_message(const WorkerMessage& message);
[[nodiscard]] std::vector<std::uint8_t> encode_service_message(const ServiceMessage& message);

// Decoding -------------------------------------------------------------------------------------------

// The service's reader: an index above 4 is an unexpected variant naming "WorkerMessage"; texts
// must be UTF-8; records are read field by field; trailing bytes fail with
// "worker message contains trailing bytes".
[[nodiscard]] codec::DecodeResult<WorkerMessage> decode_worker_message(std::span<const std::uint8_t> payload);
// The worker's reader: an index above 3 is an unexpected variant naming "ServiceMessage"; a bool
// byte other than 0 or 1 is an invalid boolean; trailing bytes fail with
// "service message contains trailing bytes".
[[nodiscard]] codec::DecodeResult<ServiceMessage> decode_service_message(std::span<const std::uint8_t> payload);

// Debug texts: "Heartbeat", "InitSuccess { num_sensors: 3 }", "InitFailure { error: \"x\" }",
// "Telemetry(IncomingTelemetry { .. })", "SetConnectionState { connected: true }".
[[nodiscard]] std::string debug_text(const WorkerMessage& message);
[[nodiscard]] std::string debug_text(const ServiceMessage& message);

// Handshake ------------------------------------------------------------------------------------------

// Canonical descriptions of the two message schemas and their fingerprints (64 lower-case hex
// characters each), computed once.
[[nodiscard]] const std::string& service_message_schema_description();
[[nodiscard]] const std::string& worker_message_schema_description();
[[nodiscard]] const std::string& service_message_schema_fingerprint();
[[nodiscard]] const std::string& worker_message_schema_fingerprint();

// This build's envelope on the worker link. The service is the primary side: the
// primary-to-secondary signature is the `ServiceMessage` fingerprint, the secondary-to-primary
// signature the `WorkerMessage` fingerprint. The service and the worker send the same envelope.
[[nodiscard]] codec::HandshakeEnvelope worker_link_handshake_envelope();

}  // namespace vexa::ipc::worker_link
