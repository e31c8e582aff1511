#include "libs/platform/host/root_database.h"

#include <system_error>

namespace vexa::platform::host {

std::expected<sqlite::Database, sqlite::Error> open_root_database(const std::filesystem::path& root,
                                                                  std::string_view file_name) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  auto db = sqlite::Database::open(root / file_name);
  if (!db) return db;
  (void)db->exec("PRAGMA journal_mode=WAL");
  (void)db->exec("PRAGMA synchronous=NORMAL");
  return db;
}

}  // namespace vexa::platform::host
