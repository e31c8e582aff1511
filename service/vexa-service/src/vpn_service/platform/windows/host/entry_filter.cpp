/*
 * Steps a caller-owned span forward until it finds an id that neither exclusion set holds, so
 * repeated calls with the same cursor yield the remaining entries one at a time.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/host/entry_filter.h"

namespace vexa::service::vpn_service::host {

std::optional<IdEntry> next_unexcluded_entry(const std::unordered_set<std::uint32_t>& first,
                                             const std::unordered_set<std::uint32_t>& second,
                                             std::span<const IdEntry>& cursor) {
  while (!cursor.empty()) {
    const IdEntry entry = cursor.front();
    // Moves before the checks, so a skipped entry is not read again.
    cursor = cursor.subspan(1);
    if (!first.empty() && first.contains(entry.id)) continue;
    if (!second.empty() && second.contains(entry.id)) continue;
    return entry;
  }
  return std::nullopt;
}

}  // namespace vexa::service::vpn_service::host
