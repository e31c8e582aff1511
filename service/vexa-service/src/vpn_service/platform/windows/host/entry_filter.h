#pragma once
// One step of a filtered walk over id entries: the background-control list builder walks the
// entries of the groups it selected and keeps those whose id neither exclusion set holds. Pure,
// no allocation; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

namespace vexa::service::vpn_service::host {

// 8 bytes: the id, then a companion value that is carried along unread.
struct IdEntry {
  std::uint32_t id = 0;
  std::uint32_t value = 0;
  friend bool operator==(const IdEntry&, const IdEntry&) = default;
};
static_assert(sizeof(IdEntry) == 8);

// The next entry of `cursor` whose id is in neither set; `cursor` moves past every entry looked
// at and stays empty once the run is used up. An empty set is not searched.
[[nodiscard]] std::optional<IdEntry> next_unexcluded_entry(const std::unordered_set<std::uint32_t>& first,
                                                           const std::unordered_set<std::uint32_t>& second,
                                                           std::span<const IdEntry>& cursor);

}  // namespace vexa::service::vpn_service::host
