#include "service/vexa-service/src/database/ledger_store_opener.h"

#include "service/vexa-service/src/process_masks/ledger_store.h"

namespace vexa::service::database {

std::expected<std::shared_ptr<process_masks::LedgerStore>, std::string> SharedDatabaseLedgerOpener::open() {
  auto database = database_->open();
  if (!database)
    return std::unexpected(
        process_masks::LedgerError{process_masks::LedgerError::Kind::Unavailable, {}, std::nullopt}.text());
  return std::make_shared<process_masks::ProcessMaskLedgerStore>(std::move(*database));
}

}  // namespace vexa::service::database
