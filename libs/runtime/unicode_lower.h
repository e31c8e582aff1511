#pragma once
// Lower-casing names for comparison (service names, process keys, ledger names), the same in both
// programs: every code point through the Unicode full lower-case mapping. The C library's UTF-8
// locale supplies the one-to-one mappings; the one unconditional mapping that yields two code
// points (U+0130, capital I with dot above, to "i" and U+0307) is applied here, since the C
// library's simple mapping gives "i" alone. Text that is not UTF-8 is returned unchanged.
// Thread-safe.

#include <string>
#include <string_view>

namespace vexa {

[[nodiscard]] std::string unicode_lower(std::string_view text);

}  // namespace vexa
