#pragma once
// StoppedServicesStore: keeps the stopped-services ledger under `backgroundControlStoppedServices`
// of the service database for background control.
//
// It holds the database handle the service main had at start-up (none in degraded mode) and a
// provider that asks for the shared database again while it has none. A stored value that no
// longer decodes is discarded (removed, flushed) and reported once through `take_discarded`.
// One object shared by handle; the operations are synchronous and thread-safe.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "libs/runtime/store.h"
#include "service/vexa-service/src/background_control/stopped_services_ledger.h"

namespace vexa::service::background_control {

enum class StoppedServicesReadFailure : std::uint8_t { Unavailable, Malformed };
[[nodiscard]] std::string_view failure_name(StoppedServicesReadFailure failure);

using DatabaseProvider = std::function<std::optional<store::Database>()>;

// What service control needs of the ledger's store (the fakes of its tests implement it too).
class StoppedServicesLedgerStore {
 public:
  virtual ~StoppedServicesLedgerStore() = default;
  // The stored list, empty when none; a value that does not decode is removed and reported once
  // through take_discarded.
  [[nodiscard]] virtual std::expected<std::vector<StoppedService>, StoppedServicesReadFailure> load() = 0;
  [[nodiscard]] virtual std::expected<void, StoppedServicesReadFailure> save(
      const std::vector<StoppedService>& entries) = 0;
  [[nodiscard]] virtual std::expected<void, StoppedServicesReadFailure> clear() = 0;
  // Whether a value was discarded since the last call.
  [[nodiscard]] virtual bool take_discarded() = 0;
};

class StoppedServicesStore final : public StoppedServicesLedgerStore {
 public:
  StoppedServicesStore(std::optional<store::Database> database, DatabaseProvider provider);

  std::expected<std::vector<StoppedService>, StoppedServicesReadFailure> load() override;
  std::expected<void, StoppedServicesReadFailure> save(const std::vector<StoppedService>& entries) override;
  std::expected<void, StoppedServicesReadFailure> clear() override;
  bool take_discarded() override;

 private:
  [[nodiscard]] std::optional<store::Tree> current_tree();

  std::mutex mutex_;
  std::optional<store::Database> database_;  // guarded by mutex_
  DatabaseProvider provider_;
  std::atomic<bool> discarded_{false};
};

}  // namespace vexa::service::background_control
