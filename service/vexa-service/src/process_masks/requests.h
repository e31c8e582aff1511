#pragma once
// What reaches the process-mask coordinator: its requests (`CoordinatorRequest`, a bounded queue
// fed by the pipe server and by background isolation) and the desktop connection's comings and
// goings (`ConnectionEvent`, an unbounded channel fed by the pipe server). Plain values.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/ipc/live_boost.h"
#include "common/ipc/live_boost_state.h"
#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"
#include "service/vexa-service/src/process_masks/ledger.h"

namespace vexa::service::process_masks {

// The account of the pipe client that sent a desktop request: a change to a process that runs
// under another account needs an administrator.
struct RequesterAccount {
  std::string sid;
  bool is_admin = false;
  friend bool operator==(const RequesterAccount&, const RequesterAccount&) = default;
};

namespace request {

// Background isolation's whole intent, again whenever it changes.
struct ApplyBackgroundIsolation {
  DesiredMask isolation_mask;  // the layout's CPU-set ids (a Mask is used unchanged)
  std::vector<ProcessIdentityKey> targets;
  std::optional<ipc::BackgroundIsolationLayoutConstraint> layout_constraint;
  std::vector<ProcessIdentityKey> service_host_identities;
  bool active = false;
  ipc::BackgroundIsolationPreset preset = ipc::BackgroundIsolationPreset::Disabled;
};

// Lift isolation from every process of a name; answered by `request_id`.
struct ClearProcessIsolation {
  std::string process_name;
  std::uint64_t request_id = 0;
};

// SetGameMask and SetGameMaskForIdentity (operation id and creation time 0 for the plain form).
struct SetGameMask {
  std::uint64_t requested_mask_low = 0;   // logical processors 0..63 (global index)
  std::uint64_t requested_mask_high = 0;  // logical processors 64..127
  MaskKind kind = MaskKind::CpuSet;
  std::string executable;
  std::uint64_t operation_id = 0;
  std::uint64_t expected_creation_time = 0;
  std::uint64_t connection_epoch = 0;
  std::uint32_t pid = 0;
  RequesterAccount requester;
  [[nodiscard]] codec::u128 requested_mask() const {
    return static_cast<codec::u128>(requested_mask_high) << 64 | requested_mask_low;
  }
};

// ClearGameMask and ClearGameMaskForIdentity (operation id and creation time 0 for the plain form).
struct ClearGameMask {
  std::string executable;
  std::uint64_t operation_id = 0;
  std::uint64_t expected_creation_time = 0;
  std::uint64_t connection_epoch = 0;
  std::uint32_t pid = 0;
  MaskKind kind = MaskKind::CpuSet;
};

// The fields of SetGameMask, then the kind of the other program's change to undo first.
struct ResolveExternalMaskConflict {
  SetGameMask set;
  MaskKind conflict_kind = MaskKind::CpuSet;
};

}  // namespace request

// Variant index order is the handling order's contract (0 and 1: background isolation; 2 to 4:
// the desktop's game masks).
using CoordinatorRequest =
    std::variant<request::ApplyBackgroundIsolation, request::ClearProcessIsolation, request::SetGameMask,
                 request::ClearGameMask, request::ResolveExternalMaskConflict>;

// A desktop connection passed its handshake (Connected) or ended (Disconnected). Epochs only grow.
struct ConnectionEvent {
  enum class Kind : std::uint8_t { Connected, Disconnected };
  Kind kind = Kind::Connected;
  std::uint64_t epoch = 0;
  friend bool operator==(const ConnectionEvent&, const ConnectionEvent&) = default;
};

}  // namespace vexa::service::process_masks
