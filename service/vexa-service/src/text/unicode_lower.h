#pragma once
// Lower-casing names for comparison (service names, executable names of the ledgers): every code
// point through the Unicode lower-case mapping of the C library's UTF-8 locale. Text that is not
// UTF-8 is returned unchanged. Thread-safe.

#include <string>
#include <string_view>

namespace vexa::service::text {

[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace vexa::service::text
