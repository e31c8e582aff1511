#include "service/vexa-service/src/background_control/isolation_ledger.h"

#include <limits>

#include <fmt/core.h>

#include "libs/codec/decoder.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"

namespace vexa::service::background_control {
namespace {

// The legacy form has no budget of its own; counts are bounded by the bytes left instead.
constexpr codec::ChargeSchedule kUnbudgeted{std::numeric_limits<std::uint64_t>::max(),
                                            codec::ChargeSchedule::ItemCharge::InMemory};
// An identity or mask entry takes at least two bytes (two one-byte varints; an empty name).
constexpr std::uint64_t kMinEntryBytes = 2;

bool valid_executable_name(std::string_view name) { return is_utf8(name) && name.find('\0') == std::string_view::npos; }

IsolationMergeError conflict(std::uint32_t pid, std::string_view first, std::string_view second) {
  return {IsolationMergeError::Kind::Conflict, fmt::format("pid {} identifies both {} and {}", pid, first, second)};
}

}  // namespace

std::optional<LegacyIsolationLedger> parse_legacy_isolation_ledger(std::span<const std::uint8_t> stored) {
  codec::Decoder d(stored, kUnbudgeted);
  LegacyIsolationLedger ledger;
  auto identity_count = d.length();
  if (!identity_count || *identity_count > d.remaining() / kMinEntryBytes) return std::nullopt;
  ledger.identities.reserve(static_cast<std::size_t>(*identity_count));
  for (std::uint64_t i = 0; i < *identity_count; ++i) {
    auto pid = d.u32();
    if (!pid) return std::nullopt;
    auto name = d.str();
    if (!name) return std::nullopt;
    ledger.identities.push_back({*pid, std::move(*name)});
  }
  auto mask_count = d.length();
  if (!mask_count || *mask_count > d.remaining() / kMinEntryBytes) return std::nullopt;
  for (std::uint64_t i = 0; i < *mask_count; ++i) {
    auto pid = d.u32();
    if (!pid) return std::nullopt;
    auto mask = d.u64();
    if (!mask) return std::nullopt;
    ledger.masks.insert_or_assign(*pid, *mask);
  }
  if (d.remaining() != 0) return std::nullopt;
  return ledger;
}

std::expected<void, IsolationMergeError> merge_isolation_ledger(std::span<const LegacyIsolationIdentity> identities,
                                                                const std::map<std::uint32_t, std::uint64_t>& masks,
                                                                ProcessMaskRecordMap& records) {
  std::map<std::uint32_t, std::string> names_seen;  // pid -> first executable name
  for (const auto& identity : identities) {
    if (identity.pid == 0)
      return std::unexpected(IsolationMergeError{IsolationMergeError::Kind::Malformed, "zero process id"});
    if (!valid_executable_name(identity.executable))
      return std::unexpected(IsolationMergeError{IsolationMergeError::Kind::Malformed, "process executable name"});
    const auto lowered = unicode_lower(identity.executable);
    auto [seen, inserted] = names_seen.try_emplace(identity.pid, identity.executable);
    if (!inserted && unicode_lower(seen->second) != lowered)
      return std::unexpected(conflict(identity.pid, seen->second, identity.executable));

    const auto mask_entry = masks.find(identity.pid);
    const std::uint64_t mask = mask_entry == masks.end() ? 0 : mask_entry->second;
    std::optional<process_masks::DesiredMask> desired;
    if (mask != 0) desired = process_masks::DesiredMask(system::Mask{system::MaskKind::CpuSet, mask});

    auto existing = records.find(identity.pid);
    if (existing == records.end()) {
      process_masks::ProcessMaskRecord record;
      record.identity = {identity.pid, identity.executable, 0};
      record.owner = process_masks::owner::BackgroundIsolation{};
      record.desired = std::move(desired);
      records.emplace(identity.pid, std::move(record));
      continue;
    }
    auto& record = existing->second;
    if (unicode_lower(record.identity.executable) != lowered)
      return std::unexpected(conflict(identity.pid, record.identity.executable, identity.executable));
    if (std::holds_alternative<process_masks::owner::BackgroundIsolation>(record.owner))
      record.desired = std::move(desired);
  }
  return {};
}

}  // namespace vexa::service::background_control
