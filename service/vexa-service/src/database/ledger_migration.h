#pragma once
// The live-boost ledger migration: brings the three ledgers of the service database to the
// current schema once per database, before any other code sees the handle.
//
// Keys (default tree), read in this order:
//   liveBoostLedgerSchemaVersion       absent, or the single byte 1
//   backgroundControlStoppedServices   stopped-services ledger, current or legacy form
//   processMaskCoordinatorLedgerV1     process-mask ledger, first or second form
//   backgroundIsolationLedger          legacy isolation ledger, merged and removed
// Older forms are converted, the isolation ledger is merged into the process-mask ledger, stored
// data that cannot be accepted is discarded (reported as `reset`), and the result is written with
// the marker in one transaction that first checks that no key changed since it was read.
// Synchronous; runs under the shared database's slot lock.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "libs/runtime/store.h"
#include "service/vexa-service/src/background_control/stopped_services_ledger.h"

namespace vexa::service::database {

inline constexpr std::string_view kSchemaMarkerKey = "liveBoostLedgerSchemaVersion";
inline constexpr std::uint8_t kLiveBoostLedgerSchemaVersion = 1;

enum class ServiceLedgerSource : std::uint8_t { Missing, ProductionLegacy, CurrentV2 };
enum class ProcessLedgerSource : std::uint8_t { Missing, CurrentV1, CurrentV2 };
[[nodiscard]] std::string_view source_name(ServiceLedgerSource source);
[[nodiscard]] std::string_view source_name(ProcessLedgerSource source);

struct LedgerMigrationReport {
  std::uint8_t version = kLiveBoostLedgerSchemaVersion;
  ServiceLedgerSource service_source = ServiceLedgerSource::Missing;
  ProcessLedgerSource process_source = ProcessLedgerSource::Missing;
  std::uint64_t service_entries = 0;
  std::uint64_t process_entries = 0;
  std::uint64_t isolation_entries = 0;
  bool already_complete = false;
  bool reset = false;
  friend bool operator==(const LedgerMigrationReport&, const LedgerMigrationReport&) = default;
};

// "zuzi vizur ledger migration version=1 service_source=Missing ... reset=false".
[[nodiscard]] std::string migration_report_line(const LedgerMigrationReport& report);

struct LedgerMigrationError {
  enum class Kind : std::uint8_t { Storage, Malformed, Unsupported, Conflict, Encode, DataChanged };
  Kind kind;
  std::string detail;  // the store error, the item, the conflict message or the ledger name
  // "SQLite unavailable: ...", "malformed zero process id", "unsupported schema marker version",
  // "migration conflict: ...", "failed to encode service ledger", "ledger data changed during migration".
  [[nodiscard]] std::string text() const;
  // Whether the database must count as unusable for the rest of the process (data the migration
  // cannot accept), rather than be tried again (storage errors, concurrent changes).
  [[nodiscard]] bool makes_database_unavailable() const;
  friend bool operator==(const LedgerMigrationError&, const LedgerMigrationError&) = default;
};

[[nodiscard]] std::expected<LedgerMigrationReport, LedgerMigrationError> migrate_live_boost_ledger(
    const store::Database& database);

// One entry per lower-cased name (the first met), in ascending order of that key. Refuses an
// invalid name ("service name"), a startup type above 3 ("service startup type") and two entries
// of one name that disagree in startup type or recovery state.
[[nodiscard]] std::expected<std::vector<background_control::StoppedService>, LedgerMigrationError>
normalize_stopped_services(const std::vector<background_control::StoppedService>& entries);

// The legacy stopped-services form: count (u64), then per entry the name (text) and the startup
// type (one byte); nothing may follow. Nothing when it does not parse.
[[nodiscard]] std::optional<std::vector<background_control::StoppedService>> parse_legacy_stopped_services(
    std::span<const std::uint8_t> stored);

}  // namespace vexa::service::database
