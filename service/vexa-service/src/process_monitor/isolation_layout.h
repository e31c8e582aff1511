#pragma once
// Background isolation's choice of CPU layout and its conversion into CPU-set ids. Pure
// functions; any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/cpu_sets.h"

namespace vexa::service::process_monitor {

struct GroupMask {
  std::uint16_t group = 0;
  std::uint64_t mask = 0;
  friend bool operator==(const GroupMask&, const GroupMask&) = default;
};

struct NamedLayout {
  std::string name;
  std::vector<GroupMask> masks;
};

// "CCD" and "CCD 1" are of the family "CCD"; "CCD 1 no SMT", "CCD1" and "Frequency CCD 1" are not.
[[nodiscard]] bool is_layout_name(std::string_view name, std::string_view prefix);
// The number after the last blank ("+3" allowed), ignoring trailing " no SMT" / " no HT"; 0 otherwise.
[[nodiscard]] std::uint64_t parse_layout_index(std::string_view name);
// Frequency CCD, then CCD, then Package (highest index, ties to the later), then "E-Cores": the
// position of the chosen name.
[[nodiscard]] std::optional<std::size_t> select_isolation_layout_index(std::span<const std::string_view> names);
// The masks of the layout chosen by name.
[[nodiscard]] std::optional<std::vector<GroupMask>> select_isolation_layout(std::span<const NamedLayout> layouts);
// Ids of the records of `group` whose bit is set, ascending; nothing when a bit has no CPU set or
// a record of the group has an index of 64 or more.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> collect_group_cpu_set_ids(
    std::span<const platform::CpuSetRecord> records, std::uint16_t group, std::uint64_t mask);
[[nodiscard]] std::optional<std::set<std::uint32_t>> resolve_cpu_set_ids(
    std::span<const platform::CpuSetRecord> records, std::span<const std::uint32_t> explicit_ids,
    std::span<const GroupMask> masks);
[[nodiscard]] std::vector<std::uint32_t> sort_dedup_ids(std::vector<std::uint32_t> ids);

}  // namespace vexa::service::process_monitor
