#pragma once
// The system snapshot that survives a restart (`lastSystem` in the service database's default
// tree), read once at start-up; the system monitor writes it.

#include <optional>

#include "libs/runtime/store.h"
#include "libs/system/inventory.h"

namespace vexa::service::stored_system {

inline constexpr std::string_view kLastSystemKey = "lastSystem";

// The stored snapshot, or the empty system record when there is no database, no value, the read
// fails or the value does not decode. Logs nothing.
[[nodiscard]] system::System load_last_system(const std::optional<store::Database>& database);

// The empty system record: every field at its default.
[[nodiscard]] system::System build_default_system_record();

}  // namespace vexa::service::stored_system
