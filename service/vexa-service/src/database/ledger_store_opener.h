#pragma once
// The process-mask coordinator's ledger store opener over the service database: each open asks
// `SharedDatabase::open` (which opens the database once and hands out handles) and wraps the
// handle in the ledger store. Any thread.

#include <memory>

#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/process_masks/platform.h"

namespace vexa::service::database {

class SharedDatabaseLedgerOpener final : public process_masks::LedgerStoreOpener {
 public:
  explicit SharedDatabaseLedgerOpener(std::shared_ptr<SharedDatabase> database) : database_(std::move(database)) {}
  // "SQLite database is unavailable" when the database cannot be had.
  std::expected<std::shared_ptr<process_masks::LedgerStore>, std::string> open() override;

 private:
  std::shared_ptr<SharedDatabase> database_;
};

}  // namespace vexa::service::database
