// The stamp of a table changes exactly when its entries do.
#include "service/vexa-service/src/frame_monitor/windows/stamped_table.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace vexa::service::frame_monitor::windows {
namespace {

using Map = StampedTable<std::map<std::string, int>>;

TEST(StampedTableTest, TheStampChangesWithEveryChangeOfEntriesAndOnlyThen) {
  struct Case {
    std::string_view name;
    std::function<void(Map&)> change;
    bool changes;
  };
  const Case cases[] = {
      {"insert",
       [](Map& m) {
         m.insert({"c", 3});
       },
       true},
      {"insert of a known key",
       [](Map& m) {
         // The key exists, so insert leaves a at 1 and the stamp stays.
         m.insert({"a", 9});
       },
       false},
      {"emplace", [](Map& m) { m.emplace("c", 3); }, true},
      {"try_emplace of a known key", [](Map& m) { m.try_emplace("a", 9); }, false},
      {"subscript of a new key", [](Map& m) { m["c"] = 3; }, true},
      {"subscript of a known key", [](Map& m) { m["a"] = 9; }, false},
      {"insert_or_assign of a known key", [](Map& m) { m.insert_or_assign("a", 9); }, true},
      {"erase by key", [](Map& m) { m.erase("a"); }, true},
      {"erase of a missing key", [](Map& m) { m.erase("z"); }, false},
      {"erase by position", [](Map& m) { m.erase(m.begin()); }, true},
      {"extract", [](Map& m) { (void)m.extract("b"); }, true},
      {"extract of a missing key", [](Map& m) { (void)m.extract("z"); }, false},
      {"clear", [](Map& m) { m.clear(); }, true},
      {"assign the same entries",
       [](Map& m) {
         // Assignment counts as a change even when the new entries equal the old ones.
         m = std::map<std::string, int>{{"a", 1}, {"b", 2}};
       },
       true},
      {"exchange", [](Map& m) { (void)std::exchange(m, {}); }, true},
      {"value changed in place", [](Map& m) { m.find("a")->second = 9; }, false},
      {"reads", [](Map& m) { (void)(m.contains("a") && m.at("b") == 2 && m.size() == 2); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each row, so "a" is a known key, "c" a new one and "z" a missing one.
    Map m{{"a", 1}, {"b", 2}};
    const auto before = m.stamp();
    // Read after m is built and just before the change, so that only the change itself can move it
    // between the two reads.
    const auto upcoming = detail::upcoming_table_stamp();
    c.change(m);
    EXPECT_EQ(m.stamp() != before, c.changes);
    // Whoever holds the upcoming stamp sees every change of every table, and nothing else.
    EXPECT_EQ(detail::upcoming_table_stamp() != upcoming, c.changes);
    // The upcoming stamp has not been given to a table yet, so it stays above m's whether or not
    // the row changed anything.
    EXPECT_LT(m.stamp(), detail::upcoming_table_stamp());
  }
}

TEST(StampedTableTest, NoTwoTablesShareAStampAndMovingRestampsBoth) {
  StampedTable<std::set<std::string>> a{"x"};
  StampedTable<std::set<std::string>> b{"x"};
  EXPECT_NE(a.stamp(), b.stamp());
  // Equal entries do not mean an equal stamp: the copy gets its own, as a and b did.
  const StampedTable<std::set<std::string>> copy(a);
  EXPECT_NE(copy.stamp(), a.stamp());
  const auto a_before = a.stamp();
  const auto b_before = b.stamp();
  // b holds "x" before and after the move, yet its stamp must change; a must be restamped because
  // it lost its entry. Both old stamps are saved first for that.
  b = std::move(a);
  EXPECT_NE(a.stamp(), a_before);  // NOLINT(bugprone-use-after-move): the emptied table changed too
  EXPECT_NE(b.stamp(), b_before);
  EXPECT_EQ(b, (std::set<std::string>{"x"}));
}

}  // namespace
}  // namespace vexa::service::frame_monitor::windows
