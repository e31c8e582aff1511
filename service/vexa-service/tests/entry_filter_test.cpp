#include "service/vexa-service/src/vpn_service/platform/windows/host/entry_filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vexa::service::vpn_service::host {
namespace {

std::vector<IdEntry> walk(const std::unordered_set<std::uint32_t>& first,
                          const std::unordered_set<std::uint32_t>& second, std::span<const IdEntry>& cursor) {
  std::vector<IdEntry> out;
  while (auto next = next_unexcluded_entry(first, second, cursor)) out.push_back(*next);
  return out;
}

TEST(EntryFilter, YieldsTheEntriesNeitherSetHoldsInOrderWithTheirValues) {
  const std::vector<IdEntry> entries{{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}};
  struct Case {
    const char* name;
    std::unordered_set<std::uint32_t> first, second;
    std::vector<IdEntry> want;
  };
  const Case cases[] = {
      {"both_empty", {}, {}, entries},
      {"first_only", {2, 4}, {}, {{1, 10}, {3, 30}, {5, 50}}},
      {"second_only", {}, {1, 5}, {{2, 20}, {3, 30}, {4, 40}}},
      {"both", {1}, {3, 4}, {{2, 20}, {5, 50}}},
      {"ids_not_in_run", {9}, {8}, entries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const IdEntry> cursor(entries);
    EXPECT_EQ(walk(c.first, c.second, cursor), c.want);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(EntryFilter, ALaterCallGoesOnAfterTheLastEntryLookedAt) {
  const std::vector<IdEntry> entries{{1, 0}, {2, 0}, {3, 0}};
  std::span<const IdEntry> cursor(entries);
  const std::unordered_set<std::uint32_t> none;
  const std::unordered_set<std::uint32_t> two{2};
  EXPECT_EQ(next_unexcluded_entry(none, none, cursor), (IdEntry{1, 0}));
  EXPECT_EQ(cursor.size(), 2u);
  EXPECT_EQ(next_unexcluded_entry(two, none, cursor), (IdEntry{3, 0}));
  EXPECT_TRUE(cursor.empty());
}

TEST(EntryFilter, ARunWhoseEveryIdIsExcludedGivesNothingAndLeavesTheCursorAtTheEnd) {
  const std::vector<IdEntry> entries{{7, 1}, {8, 2}, {7, 3}};
  std::span<const IdEntry> cursor(entries);
  EXPECT_EQ(next_unexcluded_entry({7}, {8}, cursor), std::nullopt);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(next_unexcluded_entry({}, {}, cursor), std::nullopt);
  EXPECT_TRUE(cursor.empty());
}

}  // namespace
}  // namespace vexa::service::vpn_service::host
