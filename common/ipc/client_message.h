#pragma once
// `ClientMessage`: the one message type the desktop program sends to the service over the service
// pipe, one per frame. Both programs use this definition: the desktop encodes with
// `encode_client_message_to_vec` (a size pass, then one write into an exactly sized buffer), the
// service decodes with `decode_client_message` under its 1 MiB budget. Wire indices 0 to 16 and every
// payload's field order are fixed (append only).
//
// Usage:
//   auto bytes = encode_client_message_to_vec(ClientMessage{client::Pid{.pid = 300}});  // 06 FB 2C 01
//   auto message = decode_client_message(bytes.value());

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/ipc/context_menu.h"
#include "common/ipc/frame_monitor_request.h"
#include "common/ipc/live_boost.h"
#include "common/ipc/masks.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/vpn.h"
#include "common/ipc/wire.h"
#include "libs/codec/decode_error.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

// `executable` is the target process's executable name as the desktop knows it from the games
// snapshot; `creation_time` the FILETIME the desktop holds for that process id (0 when it has
// none), so the service can refuse a recycled id; `operation_id` the core director's counter,
// echoed in the service's mask results; `flag` is always false from the desktop and its meaning
// belongs to the process-mask coordinator.
namespace client {
struct Optimizer {
  static constexpr std::string_view kTypeName = "Optimizer";
  OptimizerRequest request;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request", r.request);
  }
  friend bool operator==(const Optimizer&, const Optimizer&) = default;
};
struct FrameMonitor {
  static constexpr std::string_view kTypeName = "FrameMonitor";
  FrameMonitorRequest request;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request", r.request);
  }
  friend bool operator==(const FrameMonitor&, const FrameMonitor&) = default;
};
struct Vpn {
  static constexpr std::string_view kTypeName = "Vpn";
  VpnRequest request;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request", r.request);
  }
  friend bool operator==(const Vpn&, const Vpn&) = default;
};
// The desktop's background-service setting (true: the service starts automatically).
struct BackgroundService {
  static constexpr std::string_view kTypeName = "BackgroundService";
  bool enabled = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("enabled", r.enabled);
  }
  friend bool operator==(const BackgroundService&, const BackgroundService&) = default;
};
struct SetGameMask {
  static constexpr std::string_view kTypeName = "SetGameMask";
  std::uint32_t pid = 0;
  RequestedMask mask;
  std::string executable;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
    v("mask", r.mask);
    v("executable", r.executable);
  }
  friend bool operator==(const SetGameMask&, const SetGameMask&) = default;
};
struct ClearGameMask {
  static constexpr std::string_view kTypeName = "ClearGameMask";
  std::uint32_t pid = 0;
  MaskKind kind = MaskKind::CpuSet;
  std::string executable;
  bool flag = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
    v("kind", r.kind);
    v("executable", r.executable);
    v("flag", r.flag);
  }
  friend bool operator==(const ClearGameMask&, const ClearGameMask&) = default;
};
// The desktop program's own process id; the service only logs it.
struct Pid {
  static constexpr std::string_view kTypeName = "Pid";
  std::uint32_t pid = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
  }
  friend bool operator==(const Pid&, const Pid&) = default;
};
// The client's tick, sent every 50 ms while connected; the service counts it.
struct KeepAlive {
  static constexpr std::string_view kTypeName = "KeepAlive";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};
struct ServiceControl {
  static constexpr std::string_view kTypeName = "ServiceControl";
  ServiceControlMode mode = ServiceControlMode::Recommended;
  std::vector<std::string> custom_services;  // filled only for the custom mode
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("mode", r.mode);
    v("custom_services", r.custom_services, codec::Reserve{24});
  }
  friend bool operator==(const ServiceControl&, const ServiceControl&) = default;
};
struct BackgroundIsolation {
  static constexpr std::string_view kTypeName = "BackgroundIsolation";
  BackgroundIsolationPreset preset = BackgroundIsolationPreset::Disabled;
  std::vector<std::string> processes;
  std::vector<std::string> services;
  std::vector<std::string> excluded_processes;
  std::vector<std::uint32_t> cpu_core_anchors;  // logical processor numbers
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("preset", r.preset);
    v("processes", r.processes, codec::Reserve{24});
    v("services", r.services, codec::Reserve{24});
    v("excluded_processes", r.excluded_processes, codec::Reserve{24});
    v("cpu_core_anchors", r.cpu_core_anchors, codec::Reserve{4});
  }
  friend bool operator==(const BackgroundIsolation&, const BackgroundIsolation&) = default;
};
struct RequestProcessSnapshot {
  static constexpr std::string_view kTypeName = "RequestProcessSnapshot";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const RequestProcessSnapshot&, const RequestProcessSnapshot&) = default;
};
struct ClearProcessIsolation {
  static constexpr std::string_view kTypeName = "ClearProcessIsolation";
  std::string process_name;
  std::uint64_t request_id = 0;  // carried back in the service's clear result
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("process_name", r.process_name);
    v("request_id", r.request_id);
  }
  friend bool operator==(const ClearProcessIsolation&, const ClearProcessIsolation&) = default;
};
// Process keys the user added to live boost besides the registered games.
struct SetTrackedProcessKeys {
  static constexpr std::string_view kTypeName = "SetTrackedProcessKeys";
  std::vector<std::string> keys;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("keys", r.keys, codec::Reserve{24});
  }
  friend bool operator==(const SetTrackedProcessKeys&, const SetTrackedProcessKeys&) = default;
};
// Re-apply the desktop's mask over a mask of `conflicting_kind` that someone else set.
struct ResolveExternalMaskConflict {
  static constexpr std::string_view kTypeName = "ResolveExternalMaskConflict";
  std::uint64_t operation_id = 0;
  std::uint32_t pid = 0;
  MaskKind conflicting_kind = MaskKind::CpuSet;
  RequestedMask mask;
  std::string executable;
  std::uint64_t creation_time = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation_id", r.operation_id);
    v("pid", r.pid);
    v("conflicting_kind", r.conflicting_kind);
    v("mask", r.mask);
    v("executable", r.executable);
    v("creation_time", r.creation_time);
  }
  friend bool operator==(const ResolveExternalMaskConflict&, const ResolveExternalMaskConflict&) = default;
};
struct SetGameMaskForIdentity {
  static constexpr std::string_view kTypeName = "SetGameMaskForIdentity";
  std::uint64_t operation_id = 0;
  std::uint32_t pid = 0;
  RequestedMask mask;
  std::string executable;
  std::uint64_t creation_time = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation_id", r.operation_id);
    v("pid", r.pid);
    v("mask", r.mask);
    v("executable", r.executable);
    v("creation_time", r.creation_time);
  }
  friend bool operator==(const SetGameMaskForIdentity&, const SetGameMaskForIdentity&) = default;
};
struct ClearGameMaskForIdentity {
  static constexpr std::string_view kTypeName = "ClearGameMaskForIdentity";
  std::uint64_t operation_id = 0;
  std::uint32_t pid = 0;
  MaskKind kind = MaskKind::CpuSet;
  std::string executable;
  std::uint64_t creation_time = 0;
  bool flag = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation_id", r.operation_id);
    v("pid", r.pid);
    v("kind", r.kind);
    v("executable", r.executable);
    v("creation_time", r.creation_time);
    v("flag", r.flag);
  }
  friend bool operator==(const ClearGameMaskForIdentity&, const ClearGameMaskForIdentity&) = default;
};
// An Explorer context-menu edit to run with system rights; answered by `request_id`.
struct ContextMenuAction {
  static constexpr std::string_view kTypeName = "ContextMenuAction";
  std::uint64_t request_id = 0;
  std::uint64_t issued_at_ms = 0;  // the desktop's system tick count when it issued the action
  ipc::ContextMenuAction action;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("issued_at_ms", r.issued_at_ms);
    v("action", r.action);
  }
  friend bool operator==(const ContextMenuAction&, const ContextMenuAction&) = default;
};
}  // namespace client

// Alternatives in wire order, index 0 to 16.
struct ClientMessage
    : std::variant<client::Optimizer, client::FrameMonitor, client::Vpn, client::BackgroundService, client::SetGameMask,
                   client::ClearGameMask, client::Pid, client::KeepAlive, client::ServiceControl,
                   client::BackgroundIsolation, client::RequestProcessSnapshot, client::ClearProcessIsolation,
                   client::SetTrackedProcessKeys, client::ResolveExternalMaskConflict, client::SetGameMaskForIdentity,
                   client::ClearGameMaskForIdentity, client::ContextMenuAction> {
  static constexpr std::string_view kTypeName = "ClientMessage";
  using variant::variant;
};

inline constexpr std::string_view kClientTrailingBytesText = "client message contains trailing bytes";

// Desktop side ---------------------------------------------------------------------------------------

// The exact encoded length, or the error the write pass would meet.
[[nodiscard]] std::expected<std::uint64_t, EncodeError> client_message_size(const ClientMessage& message);
// Size pass, then one write into a buffer of exactly that capacity.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, EncodeError> encode_client_message_to_vec(
    const ClientMessage& message);
// True when the message encodes and its encoding is at most the 1,048,576-byte frame limit.
[[nodiscard]] bool fits_in_frame(const ClientMessage& message);

// Service side --------------------------------------------------------------------------------------

// Decodes one frame's payload with a fresh 1 MiB budget; bytes left after the message fail with
// "client message contains trailing bytes".
[[nodiscard]] codec::DecodeResult<ClientMessage> decode_client_message(std::span<const std::uint8_t> payload);

// Diagnostic text: `Pid { pid: 300 }`, keys redacted.
[[nodiscard]] std::string debug_text(const ClientMessage& message);

}  // namespace vexa::ipc
