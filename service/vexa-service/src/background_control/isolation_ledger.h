#pragma once
// The legacy background-isolation ledger (`backgroundIsolationLedger`) of older installations and
// its merge into the process-mask ledger. Only the live-boost ledger migration reads it; its
// content then lives on in the coordinator's records and the key is removed.
//
// Stored form (record codec, varint): identity count (u64); per identity the process id (u32) and
// the executable name (text); mask count (u64); per mask the process id (u32) and the 64-bit
// logical-processor mask. A later mask for the same process id replaces an earlier one; nothing
// may follow. Counts larger than the remaining bytes can hold make the value unparsable.
//
// In the coordinator's record a legacy identity becomes a record owned by background isolation
// whose desired mask is the legacy mask as a CPU-set mask (no desired mask when the legacy mask is
// 0, since a zero desired mask is never valid). A record the desktop's game boost owns for the
// same process is left as it is: the game boost decides that process's mask.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/vexa-service/src/process_masks/ledger.h"

namespace vexa::service::background_control {

inline constexpr std::string_view kIsolationLedgerKey = "backgroundIsolationLedger";

struct LegacyIsolationIdentity {
  std::uint32_t pid = 0;
  std::string executable;
  friend bool operator==(const LegacyIsolationIdentity&, const LegacyIsolationIdentity&) = default;
};

struct LegacyIsolationLedger {
  std::vector<LegacyIsolationIdentity> identities;  // in stored order
  std::map<std::uint32_t, std::uint64_t> masks;     // pid -> mask
  friend bool operator==(const LegacyIsolationLedger&, const LegacyIsolationLedger&) = default;
};

// Nothing when the value does not parse completely.
[[nodiscard]] std::optional<LegacyIsolationLedger> parse_legacy_isolation_ledger(std::span<const std::uint8_t> stored);

struct IsolationMergeError {
  enum class Kind : std::uint8_t { Malformed, Conflict };
  Kind kind;
  std::string text;  // "zero process id"; "pid 7 identifies both a.exe and b.exe"
  friend bool operator==(const IsolationMergeError&, const IsolationMergeError&) = default;
};

using process_masks::ProcessMaskRecordMap;  // pid -> record

// Folds the legacy identities and masks into `records` (process id -> record), identity by
// identity; stops at the first error, leaving the records merged before it changed.
[[nodiscard]] std::expected<void, IsolationMergeError> merge_isolation_ledger(
    std::span<const LegacyIsolationIdentity> identities, const std::map<std::uint32_t, std::uint64_t>& masks,
    ProcessMaskRecordMap& records);

}  // namespace vexa::service::background_control
