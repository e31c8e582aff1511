#include "service/vexa-service/src/process_masks/ledger_store.h"

#include <span>
#include <utility>
#include <vector>

#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"

namespace vexa::service::process_masks {
namespace {

std::string database_error(const store::Error& error) {
  return LedgerError{LedgerError::Kind::Database, error.text, std::nullopt}.text();
}

}  // namespace

std::expected<void, LedgerError> save_process_mask_ledger(const store::Tree& tree, const ProcessMaskRecordMap& records,
                                                          store::Durability durability) {
  auto bytes = encode_process_mask_records(records);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto inserted = tree.insert(kProcessMaskLedgerKey, std::span<const std::uint8_t>(*bytes), durability); !inserted)
    return std::unexpected(LedgerError{LedgerError::Kind::Database, inserted.error().text, std::nullopt});
  return {};
}

ProcessMaskLedgerStore::ProcessMaskLedgerStore(store::Database database)
    : database_(std::move(database)), tree_(database_.default_tree()) {}

std::expected<ProcessMaskRecordMap, std::string> ProcessMaskLedgerStore::load() {
  auto stored = tree_.get(kProcessMaskLedgerKey);
  if (!stored) return std::unexpected(database_error(stored.error()));
  if (!*stored) return ProcessMaskRecordMap{};
  const auto& value = **stored;
  auto decoded =
      decode_process_mask_ledger(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
  if (!decoded) {
    // The bytes can never be read: drop them so that the next save starts a clean ledger. The
    // ledger may have held restore duties that go with it, so say so first.
    log::error(kStateLogTarget, "process-mask coordinator ledger discarded: {}", decoded.error().text());
    if (auto removed = tree_.remove(kProcessMaskLedgerKey); !removed)
      return std::unexpected(database_error(removed.error()));
    if (auto flushed = database_.flush(); !flushed) return std::unexpected(database_error(flushed.error()));
    return ProcessMaskRecordMap{};
  }
  ProcessMaskRecordMap records;
  for (auto& record : decoded->records) {
    record.identity.executable = unicode_lower(record.identity.executable);
    const auto pid = record.identity.pid;
    records.insert_or_assign(pid, std::move(record));
  }
  return records;
}

std::expected<void, std::string> ProcessMaskLedgerStore::save(const ProcessMaskRecordMap& records) {
  if (auto saved = save_process_mask_ledger(tree_, records); !saved) return std::unexpected(saved.error().text());
  return {};
}

std::expected<void, std::string> ProcessMaskLedgerStore::flush() {
  if (auto flushed = database_.flush(); !flushed) return std::unexpected(database_error(flushed.error()));
  return {};
}

std::expected<void, std::string> ProcessMaskLedgerStore::save_and_flush(const ProcessMaskRecordMap& records) {
  if (auto saved = save_process_mask_ledger(tree_, records, store::Durability::Process); !saved)
    return std::unexpected(saved.error().text());
  return {};
}

}  // namespace vexa::service::process_masks
