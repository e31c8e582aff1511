#pragma once
// The process-mask ledger store: loads, saves and flushes the coordinator's whole record map under
// `processMaskCoordinatorLedgerV1` of the service database's default tree.
//
// A stored value that does not decode is logged at ERROR ("process-mask coordinator ledger
// discarded: ..."), removed (and the database flushed) by `load`, which then
// returns an empty map: the coordinator starts from a clean ledger instead of failing for ever on
// the same bytes. Failures reach the caller as the ledger error's text.
//
// Holds only database handles; used by the process-mask coordinator task, one call at a time.

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "libs/runtime/store.h"
#include "service/vexa-service/src/process_masks/ledger.h"

namespace vexa::service::process_masks {

inline constexpr std::string_view kStateLogTarget = "vexa_service::process_masks::state";

// Encodes the records of the map (in the map's order) and stores them under the ledger key,
// replacing any earlier value, as durable as asked. Does not flush.
[[nodiscard]] std::expected<void, LedgerError> save_process_mask_ledger(
    const store::Tree& tree, const ProcessMaskRecordMap& records,
    store::Durability durability = store::Durability::Disk);

// What the coordinator needs of a ledger store (tests stand in their own).
class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  [[nodiscard]] virtual std::expected<ProcessMaskRecordMap, std::string> load() = 0;
  [[nodiscard]] virtual std::expected<void, std::string> save_and_flush(const ProcessMaskRecordMap& records) = 0;
};

class ProcessMaskLedgerStore final : public LedgerStore {
 public:
  explicit ProcessMaskLedgerStore(store::Database database);

  // The stored records by pid, executables lower-cased; a later record of one pid replaces an
  // earlier one. Nothing stored, or a value that does not decode (removed here), gives an empty map.
  [[nodiscard]] std::expected<ProcessMaskRecordMap, std::string> load() override;
  // On the disk when it returns.
  [[nodiscard]] std::expected<void, std::string> save(const ProcessMaskRecordMap& records);
  // Puts every earlier save on the disk.
  [[nodiscard]] std::expected<void, std::string> flush();
  // The coordinator's save before and after it changes a process: kept for the service's next
  // start however the service ends (kill -9 included) without waiting for the disk. A power cut
  // may lose the latest of these saves, and loses nothing they stand for: every duty in the ledger
  // is a CPU mask of a running process, and a power cut ends every such process and its mask.
  // Nothing else rides on these saves: the stopped services and their startup types, which do
  // outlive a power cut, are written by service control with Disk durability.
  [[nodiscard]] std::expected<void, std::string> save_and_flush(const ProcessMaskRecordMap& records) override;

 private:
  store::Database database_;
  store::Tree tree_;
};

}  // namespace vexa::service::process_masks
