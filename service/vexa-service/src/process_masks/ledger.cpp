#include "service/vexa-service/src/process_masks/ledger.h"

#include <fmt/core.h>

#include "libs/runtime/store.h"

namespace vexa::service::process_masks {
namespace {

// A format-1 record: desired and applied in the legacy mask form, no CPU-set id lists.
struct LegacyProcessMaskRecord {
  static constexpr std::string_view kTypeName = "ProcessMaskRecord";
  ProcessIdentityKey identity;
  MaskOwner owner;
  std::optional<system::LegacyDesiredMask> desired;
  std::optional<system::LegacyDesiredMask> applied;
  bool restore_cpu_set = false;
  bool restore_affinity = false;
  std::optional<std::uint64_t> expected_cpu_set_mask;
  std::optional<std::uint64_t> expected_affinity_mask;
  std::optional<std::uint64_t> alternate_cpu_set_mask;
  std::optional<std::uint64_t> alternate_affinity_mask;
  OperationPhase phase = OperationPhase::ApplyPending;
  std::uint64_t generation = 0;
  std::uint32_t attempts = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("identity", r.identity);
    v("owner", r.owner);
    v("desired", r.desired);
    v("applied", r.applied);
    v("restore_cpu_set", r.restore_cpu_set);
    v("restore_affinity", r.restore_affinity);
    v("expected_cpu_set_mask", r.expected_cpu_set_mask);
    v("expected_affinity_mask", r.expected_affinity_mask);
    v("alternate_cpu_set_mask", r.alternate_cpu_set_mask);
    v("alternate_affinity_mask", r.alternate_affinity_mask);
    v("phase", r.phase);
    v("generation", r.generation);
    v("attempts", r.attempts);
  }
};

std::optional<DesiredMask> from_legacy(const std::optional<system::LegacyDesiredMask>& legacy) {
  if (!legacy) return std::nullopt;
  return DesiredMask(system::Mask{legacy->kind, legacy->mask});
}

ProcessMaskRecord from_legacy(LegacyProcessMaskRecord&& legacy) {
  ProcessMaskRecord record;
  record.identity = std::move(legacy.identity);
  record.owner = std::move(legacy.owner);
  record.desired = from_legacy(legacy.desired);
  record.applied = from_legacy(legacy.applied);
  record.restore.restore_cpu_set = legacy.restore_cpu_set;
  record.restore.restore_affinity = legacy.restore_affinity;
  record.restore.expected_cpu_set_mask = legacy.expected_cpu_set_mask;
  record.restore.expected_affinity_mask = legacy.expected_affinity_mask;
  record.restore.alternate_cpu_set_mask = legacy.alternate_cpu_set_mask;
  record.restore.alternate_affinity_mask = legacy.alternate_affinity_mask;
  record.phase = legacy.phase;
  record.generation = legacy.generation;
  record.attempts = legacy.attempts;
  return record;
}

template <typename Stored>
codec::DecodeResult<std::vector<Stored>> decode_records(std::span<const std::uint8_t> body, std::uint64_t reservation) {
  codec::Decoder d(body, codec::ChargeSchedule::service());
  if (auto c = d.charge(1); !c) return std::unexpected(c.error());  // the format byte
  auto count = d.container(reservation);
  if (!count) return std::unexpected(count.error());
  std::vector<Stored> records;
  records.reserve(d.reservable(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    d.release(reservation);
    if (auto r = codec::read(d, records.emplace_back()); !r) return std::unexpected(r.error());
  }
  if (d.remaining() != 0)
    return std::unexpected(codec::DecodeError::other_string("process-mask ledger contains trailing bytes"));
  return records;
}

LedgerError decode_error(LedgerError::Kind kind, codec::DecodeError error) {
  return LedgerError{kind, {}, std::move(error)};
}

}  // namespace

std::string LedgerError::text() const {
  switch (kind) {
    case Kind::Unavailable: return fmt::format("{} database is unavailable", store::kStoreName);
    case Kind::Database: return fmt::format("{} error: {}", store::kStoreName, detail);
    case Kind::Encode: return fmt::format("ledger encode error: {}", detail);
    case Kind::Decode: return fmt::format("ledger decode error: {}", codec ? codec->text() : detail);
    case Kind::LegacyDecode: return fmt::format("legacy ledger decode error: {}", codec ? codec->text() : detail);
  }
  return {};
}

namespace {

// The current form: its tag, the record count, then each record in the order given.
template <typename Records, typename Project>
std::vector<std::uint8_t> encode_current_form(const Records& records, Project record_of) {
  std::uint64_t size = 1 + codec::varint_size(records.size());
  for (const auto& item : records) size += codec::encoded_size(record_of(item));
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size));
  out.push_back(kLedgerFormatCurrent);
  codec::Encoder encoder(out);
  encoder.u64(records.size());
  for (const auto& item : records) codec::write(encoder, record_of(item));
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, LedgerError> encode_process_mask_ledger(
    std::span<const ProcessMaskRecord> records) {
  return encode_current_form(records, [](const ProcessMaskRecord& r) -> const ProcessMaskRecord& { return r; });
}

std::expected<std::vector<std::uint8_t>, LedgerError> encode_process_mask_records(const ProcessMaskRecordMap& records) {
  return encode_current_form(
      records, [](const ProcessMaskRecordMap::value_type& entry) -> const ProcessMaskRecord& { return entry.second; });
}

std::expected<DecodedProcessMaskLedger, LedgerError> decode_process_mask_ledger(std::span<const std::uint8_t> stored) {
  if (stored.size() > kProcessMaskLedgerLimitBytes)
    return std::unexpected(decode_error(LedgerError::Kind::Decode, codec::DecodeError::limit_exceeded()));
  if (stored.empty())
    return std::unexpected(decode_error(LedgerError::Kind::Decode, codec::DecodeError::unexpected_end(1)));
  const auto body = stored.subspan(1);
  if (stored[0] == kLedgerFormatCurrent) {
    auto records = decode_records<ProcessMaskRecord>(body, kCurrentRecordReservation);
    if (!records) return std::unexpected(decode_error(LedgerError::Kind::Decode, std::move(records.error())));
    return DecodedProcessMaskLedger{LedgerForm::Second, std::move(*records)};
  }
  if (stored[0] == kLedgerFormatLegacy) {
    auto legacy = decode_records<LegacyProcessMaskRecord>(body, kLegacyRecordReservation);
    if (!legacy) return std::unexpected(decode_error(LedgerError::Kind::LegacyDecode, std::move(legacy.error())));
    DecodedProcessMaskLedger ledger{LedgerForm::First, {}};
    ledger.records.reserve(legacy->size());
    for (auto& record : *legacy) ledger.records.push_back(from_legacy(std::move(record)));
    return ledger;
  }
  return std::unexpected(
      decode_error(LedgerError::Kind::Decode, codec::DecodeError::other_string("unknown process-mask ledger data")));
}

}  // namespace vexa::service::process_masks
