#pragma once
// The system snapshot that survives a restart (`lastSystem` in the service database's default
// tree), read once at start-up; the system monitor writes it.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "libs/runtime/store.h"
#include "libs/system/inventory.h"
#include "service/vexa-service/src/wiring/system_telemetry.h"

namespace vexa::service::stored_system {

inline constexpr std::string_view kLastSystemKey = "lastSystem";

// The stored snapshot, or the empty system record when there is no database, no value, the read
// fails or the value does not decode. Logs nothing.
[[nodiscard]] system::System load_last_system(const std::optional<store::Database>& database);

// The empty system record: every field at its default.
[[nodiscard]] system::System build_default_system_record();

// The encoded snapshot to store: the whole `system` when it fits in 1 MiB and reads back, else a
// copy whose event lists keep only their newest entries, the largest count per list that fits
// (the crash list an even count). Nothing fits even without events: the untrimmed size. `kept`
// tells how many entries per list were kept when a cut was needed.
struct FittedSystem {
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> kept;
};
[[nodiscard]] std::expected<FittedSystem, std::uint64_t> fit_last_system(const system::System& system);

// Stores the kept system under `lastSystem` at the system monitor's orderly end and flushes the
// database; every failure is logged and nothing is stored then. The kept system is not changed.
void save_last_system(SystemTelemetryState& telemetry, const std::optional<store::Database>& database);

}  // namespace vexa::service::stored_system
