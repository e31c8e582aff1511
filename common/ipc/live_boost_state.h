#pragma once
// Live-boost state the service reports while a game runs: service control (`ServerMessage` 19),
// background isolation (20) and the answer to a clear request (22). Field comments give the names
// the desktop uses towards its front-end. Wire order and enum indices are fixed (append only).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/live_boost.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

struct ServiceControlUpdatePayload {
  static constexpr std::string_view kTypeName = "ServiceControlUpdatePayload";
  bool active = false;                // active
  std::vector<std::string> stopped;   // stopped: Windows service names stopped by service control
  bool restored = false;              // restored
  std::uint64_t restored_failed = 0;  // restoredFailed: services that could not be restored

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("active", r.active);
    v("stopped", r.stopped);
    v("restored", r.restored);
    v("restored_failed", r.restored_failed);
  }
  friend bool operator==(const ServiceControlUpdatePayload&, const ServiceControlUpdatePayload&) = default;
};

enum class BackgroundIsolationLayoutConstraintReason : std::uint8_t {
  UnverifiedSeparation,
  SharingSmt,
  ReducedCapacity,
  NoCapacity,
  SelectedCoresUnavailable,
  SelectedCoresReduced,
};
constexpr auto codec_enum(BackgroundIsolationLayoutConstraintReason) {
  return codec::EnumDescription<6>{"BackgroundIsolationLayoutConstraintReason",
                                   {"unverified_separation", "sharing_smt", "reduced_capacity", "no_capacity",
                                    "selected_cores_unavailable", "selected_cores_reduced"}};
}

// Why the background-isolation layout is narrower than wanted.
struct BackgroundIsolationLayoutConstraint {
  static constexpr std::string_view kTypeName = "BackgroundIsolationLayoutConstraint";
  BackgroundIsolationLayoutConstraintReason reason = BackgroundIsolationLayoutConstraintReason::UnverifiedSeparation;
  std::uint64_t physical_core_count = 0;     // physicalCoreCount
  std::uint64_t selected_logical_count = 0;  // selectedLogicalCount

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("reason", r.reason);
    v("physical_core_count", r.physical_core_count);
    v("selected_logical_count", r.selected_logical_count);
  }
  friend bool operator==(const BackgroundIsolationLayoutConstraint&,
                         const BackgroundIsolationLayoutConstraint&) = default;
};

struct BackgroundIsolationUpdatePayload {
  static constexpr std::string_view kTypeName = "BackgroundIsolationUpdatePayload";
  bool active = false;                             // active
  std::vector<std::string> isolated;               // isolated: executables, byte order, no repeats
  std::vector<std::string> cpu_set_masks;          // cpuSetMasks: lower-case hex, ascending
  std::vector<std::string> service_cpu_set_masks;  // serviceCpuSetMasks
  bool cleared = false;                            // cleared
  std::uint64_t cleared_failed = 0;                // clearedFailed
  std::uint64_t unresolved_count = 0;              // unresolvedCount
  BackgroundIsolationPreset preset = BackgroundIsolationPreset::Disabled;
  std::optional<BackgroundIsolationLayoutConstraint> layout_constraint;  // layoutConstraint

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("active", r.active);
    v("isolated", r.isolated);
    v("cpu_set_masks", r.cpu_set_masks);
    v("service_cpu_set_masks", r.service_cpu_set_masks);
    v("cleared", r.cleared);
    v("cleared_failed", r.cleared_failed);
    v("unresolved_count", r.unresolved_count);
    v("preset", r.preset);
    v("layout_constraint", r.layout_constraint);
  }
  friend bool operator==(const BackgroundIsolationUpdatePayload&, const BackgroundIsolationUpdatePayload&) = default;
};

enum class BackgroundIsolationClearStatus : std::uint8_t {
  Completed,
  ResetFailed,
  PersistenceFailed,
  TaskPanicked,
  InFlight,
};
constexpr auto codec_enum(BackgroundIsolationClearStatus) {
  return codec::EnumDescription<5>{"BackgroundIsolationClearStatus",
                                   {"completed", "reset_failed", "persistence_failed", "task_panicked", "in_flight"}};
}

struct BackgroundIsolationClearResult {
  static constexpr std::string_view kTypeName = "BackgroundIsolationClearResult";
  std::uint64_t request_id = 0;  // requestId
  BackgroundIsolationClearStatus status = BackgroundIsolationClearStatus::Completed;
  std::uint64_t cleared_failed = 0;  // clearedFailed

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("status", r.status);
    v("cleared_failed", r.cleared_failed);
  }
  friend bool operator==(const BackgroundIsolationClearResult&, const BackgroundIsolationClearResult&) = default;
};

}  // namespace vexa::ipc
