#pragma once
// The process-mask ledger: the coordinator's whole record map, kept as one value under
// `processMaskCoordinatorLedgerV1` so that after a restart, a crash or a power loss the service
// still knows which processes it changed and can undo it.
//
// Stored value (record codec, varint form):
//   format 2 (current, written): byte 2 | record count (u64) | ProcessMaskRecord...
//   format 1 (legacy, read only): byte 1 | record count | records whose desired/applied masks are
//     `LegacyDesiredMask` values (no variant index) and that have no CPU-set id lists.
// Decoding runs under the service's 1 MiB budget (the format byte counts as read) and charges the
// record count at 240 (current) or 176 (legacy) bytes per record before reading any record.
// The codec functions are pure.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/codec/decode_error.h"
#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"

namespace vexa::service::process_masks {

inline constexpr std::string_view kProcessMaskLedgerKey = "processMaskCoordinatorLedgerV1";
inline constexpr std::size_t kProcessMaskLedgerLimitBytes = 1'048'576;
inline constexpr std::uint8_t kLedgerFormatLegacy = 1;
inline constexpr std::uint8_t kLedgerFormatCurrent = 2;
inline constexpr std::uint64_t kCurrentRecordReservation = 240;
inline constexpr std::uint64_t kLegacyRecordReservation = 176;

using system::DesiredMask;
using system::MaskKind;

// The key by which the service acts on a process: never a bare pid.
struct ProcessIdentityKey {
  static constexpr std::string_view kTypeName = "ProcessIdentityKey";
  std::uint32_t pid = 0;
  std::string executable;           // the process key: lower-case executable name
  std::uint64_t creation_time = 0;  // FILETIME; 0 = unknown, never compared
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
    v("executable", r.executable);
    v("creation_time", r.creation_time);
  }
  friend bool operator==(const ProcessIdentityKey&, const ProcessIdentityKey&) = default;
};

namespace owner {
struct BackgroundIsolation {
  static constexpr std::string_view kTypeName = "BackgroundIsolation";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const BackgroundIsolation&, const BackgroundIsolation&) = default;
};
struct Desktop {
  static constexpr std::string_view kTypeName = "Desktop";
  std::uint64_t connection_epoch = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("connection_epoch", r.connection_epoch);
  }
  friend bool operator==(const Desktop&, const Desktop&) = default;
};
}  // namespace owner

// Wire index order is fixed (append only): 0 BackgroundIsolation, 1 Desktop.
struct MaskOwner : std::variant<owner::BackgroundIsolation, owner::Desktop> {
  static constexpr std::string_view kTypeName = "MaskOwner";
  using variant::variant;
  friend bool operator==(const MaskOwner& a, const MaskOwner& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// What the service must put back on a process it changed.
struct RestoreTokens {
  static constexpr std::string_view kTypeName = "RestoreTokens";
  bool restore_cpu_set = false;
  bool restore_affinity = false;
  std::optional<std::uint64_t> expected_cpu_set_mask;
  std::optional<std::uint64_t> expected_affinity_mask;
  std::optional<std::uint64_t> alternate_cpu_set_mask;
  std::optional<std::uint64_t> alternate_affinity_mask;
  std::optional<std::vector<std::uint32_t>> expected_cpu_set_ids;
  std::optional<std::vector<std::uint32_t>> alternate_cpu_set_ids;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("restore_cpu_set", r.restore_cpu_set);
    v("restore_affinity", r.restore_affinity);
    v("expected_cpu_set_mask", r.expected_cpu_set_mask);
    v("expected_affinity_mask", r.expected_affinity_mask);
    v("alternate_cpu_set_mask", r.alternate_cpu_set_mask);
    v("alternate_affinity_mask", r.alternate_affinity_mask);
    v("expected_cpu_set_ids", r.expected_cpu_set_ids);
    v("alternate_cpu_set_ids", r.alternate_cpu_set_ids);
  }
  friend bool operator==(const RestoreTokens&, const RestoreTokens&) = default;
};

enum class OperationPhase : std::uint8_t { ApplyPending, Applied, ReleasePending };
constexpr auto codec_enum(OperationPhase) {
  return codec::EnumDescription<3>{"OperationPhase", {"ApplyPending", "Applied", "ReleasePending"}};
}

struct ProcessMaskRecord {
  static constexpr std::string_view kTypeName = "ProcessMaskRecord";
  ProcessIdentityKey identity;
  MaskOwner owner;
  std::optional<DesiredMask> desired;  // never a zero mask in a valid record
  std::optional<DesiredMask> applied;
  RestoreTokens restore;
  OperationPhase phase = OperationPhase::ApplyPending;
  std::uint64_t generation = 0;
  std::uint32_t attempts = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("identity", r.identity);
    v("owner", r.owner);
    v("desired", r.desired);
    v("applied", r.applied);
    v("restore", r.restore);
    v("phase", r.phase);
    v("generation", r.generation);
    v("attempts", r.attempts);
  }
  friend bool operator==(const ProcessMaskRecord&, const ProcessMaskRecord&) = default;
};

using ProcessMaskRecordMap = std::map<std::uint32_t, ProcessMaskRecord>;  // pid -> record

// Which stored form a ledger was read from.
enum class LedgerForm : std::uint8_t { First, Second };

struct DecodedProcessMaskLedger {
  LedgerForm form = LedgerForm::Second;
  std::vector<ProcessMaskRecord> records;  // in stored order
};

struct LedgerError {
  enum class Kind : std::uint8_t { Unavailable, Database, Encode, Decode, LegacyDecode };
  Kind kind;
  std::string detail;                       // Database: the store's error text
  std::optional<codec::DecodeError> codec;  // Decode, LegacyDecode
  // "SQLite database is unavailable", "SQLite error: ...", "ledger decode error: ...", ...
  [[nodiscard]] std::string text() const;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, LedgerError> encode_process_mask_ledger(
    std::span<const ProcessMaskRecord> records);
// The same bytes for the records of a map, in the map's order, without copying them out first.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, LedgerError> encode_process_mask_records(
    const ProcessMaskRecordMap& records);
[[nodiscard]] std::expected<DecodedProcessMaskLedger, LedgerError> decode_process_mask_ledger(
    std::span<const std::uint8_t> stored);

}  // namespace vexa::service::process_masks
