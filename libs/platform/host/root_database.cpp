#include "libs/platform/host/root_database.h"

namespace vexa::platform::host {

std::expected<sqlite::Database, sqlite::Error> open_root_database(const std::filesystem::path& root,
                                                                  std::string_view file_name) {
  // A missing root is never created here (only installation makes one): the open fails instead.
  auto db = sqlite::Database::open(root / file_name);
  if (!db) return db;
  (void)db->exec("PRAGMA journal_mode=WAL");
  (void)db->exec("PRAGMA synchronous=NORMAL");
  return db;
}

}  // namespace vexa::platform::host
