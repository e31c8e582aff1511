/*
 * Picks one CPU layout by its name and turns group masks into CPU-set ids. select_isolation_layout
 * hands the names to select_isolation_layout_index, which tries one family after another and
 * returns a position, and the masks at that position are the result. resolve_cpu_set_ids then
 * checks explicit ids and masks against the CPU-set records and merges both into one ordered set.
 * Conversion is all or nothing: one id or mask bit without a record gives nullopt and not a
 * partial set.
 */
#include "service/vexa-service/src/process_monitor/isolation_layout.h"

#include <algorithm>
#include <limits>

namespace vexa::service::process_monitor {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_no_smt_suffix(std::string_view name) { return name.ends_with(" no HT") || name.ends_with(" no SMT"); }

// Position of the family member with the highest index. With "CCD", "CCD 2", "CCD 1" the indexes
// are 0, 2, 1 and the result is position 1. The comparison with >= lets a later name win a tie.
std::optional<std::size_t> best_of_family(std::span<const std::string_view> names, std::string_view prefix) {
  std::optional<std::size_t> best;
  std::uint64_t best_index = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!is_layout_name(names[i], prefix)) continue;
    const std::uint64_t index = parse_layout_index(names[i]);
    if (!best || index >= best_index) {
      best = i;
      best_index = index;
    }
  }
  return best;
}

}  // namespace

bool is_layout_name(std::string_view name, std::string_view prefix) {
  if (has_no_smt_suffix(name)) return false;
  if (name == prefix) return true;
  // The size must allow for a blank and at least one digit after the prefix, which also keeps
  // name[prefix.size()] within the view. For "CCD" the shortest numbered name has 5 characters,
  // such as "CCD 1".
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 2 || name[prefix.size()] != ' ') return false;
  return all_digits(name.substr(prefix.size() + 1));
}

std::uint64_t parse_layout_index(std::string_view name) {
  while (name.ends_with(" no SMT")) name.remove_suffix(7);
  while (name.ends_with(" no HT")) name.remove_suffix(6);
  const auto space = name.find_last_of(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view digits = name.substr(space + 1);
  // One leading plus is dropped here, but is_layout_name accepts digits only, so a name like "CCD
  // +3" never takes part in the family choice.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!all_digits(digits)) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether value * 10 + d would exceed 64 bits. A number too large
    // counts as index 0, like a missing one, and does not wrap to an arbitrary index.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::optional<std::size_t> select_isolation_layout_index(std::span<const std::string_view> names) {
  for (std::string_view family : {"Frequency CCD", "CCD", "Package"})
    if (auto best = best_of_family(names, family)) return best;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == "E-Cores") return i;
  return std::nullopt;
}

std::optional<std::vector<GroupMask>> select_isolation_layout(std::span<const NamedLayout> layouts) {
  std::vector<std::string_view> names;
  names.reserve(layouts.size());
  // The views point into the names of layouts, which outlives this call. They are added in order,
  // so a position in names is also the position in layouts.
  for (const auto& layout : layouts) names.emplace_back(layout.name);
  auto chosen = select_isolation_layout_index(names);
  if (!chosen) return std::nullopt;
  return layouts[*chosen].masks;
}

std::optional<std::vector<std::uint32_t>> collect_group_cpu_set_ids(std::span<const platform::CpuSetRecord> records,
                                                                    std::uint16_t group, std::uint64_t mask) {
  std::vector<std::uint32_t> ids;
  std::uint64_t covered = 0;
  for (const auto& r : records) {
    if (r.group != group) continue;
    // Checked before the shifts below, since shifting a 64-bit value by 64 or more is undefined.
    if (r.logical_processor_index >= 64) return std::nullopt;
    if ((mask >> r.logical_processor_index & 1) != 0) {
      ids.push_back(r.id);
      covered |= std::uint64_t{1} << r.logical_processor_index;
    }
  }
  // Every bit asked for must have been met. For mask 0b11 and a single record with index 0,
  // covered is 0b01 and the result is nullopt. A mask of 0 is covered by nothing and gives an
  // empty list.
  if (covered != mask) return std::nullopt;
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Union of the explicit ids and the ids behind the masks. Without records nothing can be checked,
// so the result is nullopt even if nothing was asked for; with records but no ids and no masks it
// is an empty set.
std::optional<std::set<std::uint32_t>> resolve_cpu_set_ids(std::span<const platform::CpuSetRecord> records,
                                                           std::span<const std::uint32_t> explicit_ids,
                                                           std::span<const GroupMask> masks) {
  std::set<std::uint32_t> out(explicit_ids.begin(), explicit_ids.end());
  if (records.empty()) return std::nullopt;
  if (!out.empty()) {
    for (std::uint32_t id : out)
      if (std::none_of(records.begin(), records.end(), [&](const auto& r) { return r.id == id; })) return std::nullopt;
  }
  for (const auto& m : masks) {
    auto ids = collect_group_cpu_set_ids(records, m.group, m.mask);
    if (!ids) return std::nullopt;
    out.insert(ids->begin(), ids->end());
  }
  return out;
}

std::vector<std::uint32_t> sort_dedup_ids(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique drops only neighbouring equals, so the sort has to come first: 3, 1, 3 becomes 1,
  // 3, 3 and then 1, 3.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace vexa::service::process_monitor
