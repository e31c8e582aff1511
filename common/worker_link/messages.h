#pragma once
// The messages of the sensor-worker link (the service's private pipe to `sensor_worker`), in the
// record codec's form: one message per frame, variant index then payload, nothing after it.
// Both programs of the link use these types; their diagnostic forms are what the service's
// worker-link lines show ("sending worker message [ty=SetConnectionState { connected: true }, ..]").
// Wire order of every variant and field is fixed (append only).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "libs/codec/record.h"
#include "libs/system/telemetry.h"

namespace vexa::worker_link {

// Service -> worker. Shutdown and Ping carry nothing; the two states one byte 0 or 1.
namespace service_message {
struct Shutdown {
  static constexpr std::string_view kTypeName = "Shutdown";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};
struct Ping {
  static constexpr std::string_view kTypeName = "Ping";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct SetConnectionState {
  static constexpr std::string_view kTypeName = "SetConnectionState";
  bool connected = false;  // a desktop client is connected to the service
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("connected", r.connected); }
  friend bool operator==(const SetConnectionState&, const SetConnectionState&) = default;
};
struct SetSleepState {
  static constexpr std::string_view kTypeName = "SetSleepState";
  bool sleeping = false;  // the machine is suspending
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("sleeping", r.sleeping); }
  friend bool operator==(const SetSleepState&, const SetSleepState&) = default;
};
}  // namespace service_message

struct ServiceMessage : std::variant<service_message::Shutdown, service_message::Ping,
                                     service_message::SetConnectionState, service_message::SetSleepState> {
  static constexpr std::string_view kTypeName = "ServiceMessage";
  using variant::variant;
};

// Worker -> service.
namespace worker_message {
struct InitSuccess {
  static constexpr std::string_view kTypeName = "InitSuccess";
  std::int32_t num_sensors = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("num_sensors", r.num_sensors); }
  friend bool operator==(const InitSuccess&, const InitSuccess&) = default;
};
struct InitFailure {
  static constexpr std::string_view kTypeName = "InitFailure";
  std::string error;  // why the worker could not start its sensors
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("error", r.error); }
  friend bool operator==(const InitFailure&, const InitFailure&) = default;
};
struct SystemSnapshot {
  static constexpr std::string_view kTypeName = "SystemSnapshot";
  system::System system;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("system", r.system); }
  friend bool operator==(const SystemSnapshot&, const SystemSnapshot&) = default;
};
struct Heartbeat {
  static constexpr std::string_view kTypeName = "Heartbeat";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct Telemetry {
  static constexpr std::string_view kTypeName = "Telemetry";
  static constexpr bool kDebugTuple = true;  // Telemetry(IncomingTelemetry { .. })
  system::IncomingTelemetry telemetry;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) { v("telemetry", r.telemetry); }
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};
}  // namespace worker_message

struct WorkerMessage
    : std::variant<worker_message::InitSuccess, worker_message::InitFailure, worker_message::SystemSnapshot,
                   worker_message::Heartbeat, worker_message::Telemetry> {
  static constexpr std::string_view kTypeName = "WorkerMessage";
  using variant::variant;
};

// Bytes left after a worker message.
inline constexpr std::string_view kWorkerTrailingBytesText = "worker message contains trailing bytes";

}  // namespace vexa::worker_link
