#pragma once
// Service control's reconciliation: one synchronous pass that stops the services of the user's
// mode while a game runs and puts each one back (startup type, running state) once it is no
// longer wanted. A service's record (startup type, running state) is stored in the ledger before
// the service is changed, and dropped only after the service is back and verified, so a later run
// of the service restores whatever a crash left behind.
//
// The actor (actor.h) runs one pass at a time on the blocking pool: it hands over a copy of its
// state and installs the state the pass returns. Windows is reached only through the platform
// object and the disk only through the ledger store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/background_control/preset_lists.h"
#include "service/vexa-service/src/background_control/service_control/platform.h"
#include "service/vexa-service/src/background_control/stopped_services_store.h"

namespace vexa::service::background_control {

using ::vexa::background_control::ServiceControlMode;

// The last update queued for the desktop; only the update emitter reads it.
struct SentServiceUpdate {
  std::vector<std::string> stopped;
  std::uint64_t restored_failed = 0;
  bool active = false;
  friend bool operator==(const SentServiceUpdate&, const SentServiceUpdate&) = default;
};

struct ServiceControlState {
  std::vector<std::string> custom_services;  // normalised by the actor
  ServiceControlMode mode = ServiceControlMode::Disabled;
  std::vector<StoppedService> ledger;  // at most one record per name (eq_ignore_case)
  std::optional<SentServiceUpdate> last_sent_update;
  std::vector<std::string> skipped_services;  // not stopped again until the actor empties it
  bool active = false;                        // a game runs
  bool ledger_ready = false;                  // the ledger was loaded from the store
};

enum class ServicePresence : std::uint8_t { Running, NotRunning, Absent, ListingFailed };

struct ReconcileResult {
  ServiceControlState state;
  std::uint64_t restored = 0;  // records put back and dropped by a full restoration
  std::uint64_t kept = 0;      // records a full restoration left in the ledger
};

// Targeted reconciliation while a game runs and the mode is not Disabled (then 0 and 0), a full
// restoration otherwise.
[[nodiscard]] ReconcileResult run_service_reconciliation(ServiceControlState state, ServiceControlPlatform& platform,
                                                         StoppedServicesLedgerStore& store);

void reconcile_service_targets(ServiceControlState& state, ServiceControlPlatform& platform,
                               StoppedServicesLedgerStore& store);
struct RestoreCounts {
  std::uint64_t restored = 0;
  std::uint64_t kept = 0;
};
[[nodiscard]] RestoreCounts restore_all_services(ServiceControlState& state, ServiceControlPlatform& platform,
                                                 StoppedServicesLedgerStore& store);
[[nodiscard]] ServicePresence service_presence(ServiceControlPlatform& platform, std::string_view name);

}  // namespace vexa::service::background_control
