#pragma once
// A SQLite database file in the host root (registry.db, scm.db, ...), shared by every process of
// a run. The file is created when missing, the root never (only installation creates a root).
// The database runs in WAL mode so that readers in other processes go on while one writes.

#include <expected>
#include <filesystem>
#include <string_view>

#include "libs/runtime/sqlite.h"

namespace vexa::platform::host {

[[nodiscard]] std::expected<sqlite::Database, sqlite::Error> open_root_database(const std::filesystem::path& root,
                                                                                std::string_view file_name);

}  // namespace vexa::platform::host
