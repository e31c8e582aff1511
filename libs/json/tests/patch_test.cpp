/*
 * Checks `diff` on two counts: the exact operations it gives, in order, and that nlohmann's own
 * `patch` turns the old value into the new one with them. The first test walks a table of small
 * pairs with their operations spelled out. The second builds sliding windows of records in code
 * and checks only how many operations come back, since the lists get long. Both apply the result
 * to the old value, so a list of the right size that leads to the wrong value still fails.
 */
#include "libs/json/patch.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

// `Value::parse` throws on malformed text, so a slip in a table entry fails the test instead of
// being compared as some other value.
Value json_of(std::string_view text) { return Value::parse(text); }

TEST(JsonDiff, TellsEachChangeWithTheFewestOperationsAndAppliesToTheNewValue) {
  struct Case {
    std::string_view name;
    std::string_view from;
    std::string_view to;
    std::string_view want;
  };
  // Paths are read against the array as the earlier operations left it. For [1,2,3,4,5] to
  // [3,4,5,6,7] both removals name index 0, because the 2 has moved there once the 1 is gone; the
  // additions then go to 3 and 4, the end of what is left. In the newest-first pair [5,4,3,2,1] to
  // [7,6,5,4,3], removals run from the back, /4 then /3, so the first does not shift the second.
  const Case kCases[] = {
      {"equal", R"({"a":[1,2,3],"b":{"c":"x"}})", R"({"a":[1,2,3],"b":{"c":"x"}})", "[]"},
      {"window slid by one", R"({"load":[1,2,3,4,5]})", R"({"load":[2,3,4,5,6]})",
       R"([{"op":"remove","path":"/load/0"},{"op":"add","path":"/load/4","value":6}])"},
      {"window slid by two", R"({"load":[1,2,3,4,5]})", R"({"load":[3,4,5,6,7]})",
       R"([{"op":"remove","path":"/load/0"},{"op":"remove","path":"/load/0"},
           {"op":"add","path":"/load/3","value":6},{"op":"add","path":"/load/4","value":7}])"},
      {"window of samples slid", R"([{"t":1,"v":10},{"t":2,"v":20},{"t":3,"v":30}])",
       R"([{"t":2,"v":20},{"t":3,"v":30},{"t":4,"v":40}])",
       R"([{"op":"remove","path":"/0"},{"op":"add","path":"/2","value":{"t":4,"v":40}}])"},
      {"window still filling grew at its end", R"([1,2])", R"([1,2,3])", R"([{"op":"add","path":"/2","value":3}])"},
      {"window slid and grew", R"([1,2,3])", R"([2,3,4,5])",
       R"([{"op":"remove","path":"/0"},{"op":"add","path":"/2","value":4},{"op":"add","path":"/3","value":5}])"},
      {"newest-first window moved on by one", R"({"load":[5,4,3,2,1]})", R"({"load":[6,5,4,3,2]})",
       R"([{"op":"remove","path":"/load/4"},{"op":"add","path":"/load/0","value":6}])"},
      {"newest-first window moved on by two", R"([5,4,3,2,1])", R"([7,6,5,4,3])",
       R"([{"op":"remove","path":"/4"},{"op":"remove","path":"/3"},{"op":"add","path":"/0","value":7},
           {"op":"add","path":"/1","value":6}])"},
      {"newest-first window still filling", R"([3,2,1])", R"([4,3,2,1])", R"([{"op":"add","path":"/0","value":4}])"},
      {"newest-first window of samples moved on", R"([{"t":3,"v":30},{"t":2,"v":20},{"t":1,"v":10}])",
       R"([{"t":4,"v":40},{"t":3,"v":30},{"t":2,"v":20}])",
       R"([{"op":"remove","path":"/2"},{"op":"add","path":"/0","value":{"t":4,"v":40}}])"},
      {"shrunk at the end", R"([1,2,3,4])", R"([1,2])", R"([{"op":"remove","path":"/3"},{"op":"remove","path":"/2"}])"},
      {"shrunk at the front", R"([1,2,3,4])", R"([3,4])",
       R"([{"op":"remove","path":"/0"},{"op":"remove","path":"/0"}])"},
      {"one member changed in place", R"([1,2,3,4])", R"([1,9,3,4])", R"([{"op":"replace","path":"/1","value":9}])"},
      {"every member changed", R"([1,2,3])", R"([7,8,9])",
       R"([{"op":"replace","path":"/0","value":7},{"op":"replace","path":"/1","value":8},
           {"op":"replace","path":"/2","value":9}])"},
      {"unrelated member changed beside an equal window",
       R"({"cpu":{"usage":10,"history":[1,2,3]},"gpu":{"name":"x"}})",
       R"({"cpu":{"usage":12,"history":[1,2,3]},"gpu":{"name":"x"}})",
       R"([{"op":"replace","path":"/cpu/usage","value":12}])"},
      {"members removed and added", R"({"a":1,"b":2})", R"({"b":2,"c":3})",
       R"([{"op":"remove","path":"/a"},{"op":"add","path":"/c","value":3}])"},
      {"keys with pointer characters", R"({"a/b":1,"m~n":2})", R"({"a/b":5,"m~n":6})",
       R"([{"op":"replace","path":"/a~1b","value":5},{"op":"replace","path":"/m~0n","value":6}])"},
      {"kind changed", R"({"a":[1]})", R"({"a":{"x":1}})", R"([{"op":"replace","path":"/a","value":{"x":1}}])"},
      {"null became a value", R"({"a":null})", R"({"a":3})", R"([{"op":"replace","path":"/a","value":3}])"},
      {"empty list filled", R"([])", R"([1,2])",
       R"([{"op":"add","path":"/0","value":1},{"op":"add","path":"/1","value":2}])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value from = json_of(c.from);
    const Value to = json_of(c.to);
    const Value ops = diff(from, to);
    // Operations form an array, so their order counts; the wanted text is parsed first, so its
    // line breaks and spaces do not.
    EXPECT_EQ(ops, json_of(c.want));
    // `patch` returns a new value and leaves `from` as it was.
    EXPECT_EQ(from.patch(ops), to);
  }
}

TEST(JsonDiff, WindowMovedOnByAnyStepTakesTwoOperationsPerStepInEitherOrder) {
  constexpr int kLength = 60;
  for (const bool newest_first : {false, true}) {
    for (int step = 1; step <= kLength; ++step) {
      SCOPED_TRACE(testing::Message() << (newest_first ? "newest first, step " : "oldest first, step ") << step);
      Value from = Value::array();
      Value to = Value::array();
      for (int i = 0; i < kLength; ++i) {
        // Oldest first, `at` runs 0 to 59; newest first, 59 down to 0. Adding `step` to every `at`
        // moves the window on in both orders.
        const int at = newest_first ? kLength - 1 - i : i;
        // Both fields follow from `at`, so two records are equal only when they stand for the same
        // `at`, and records of different `at` differ in both fields.
        from.push_back(Value{{"at", at}, {"value", at * 0.5}});
        to.push_back(Value{{"at", at + step}, {"value", (at + step) * 0.5}});
      }
      const Value ops = diff(from, to);
      // Moving past the whole window shares nothing: then each member is told in place.
      const std::size_t want = step < kLength ? static_cast<std::size_t>(2 * step) : kLength * 2;
      // Step 1 wants 2 operations and step 59 wants 118, with one record still shared. Step 60
      // shares none and wants 120: two changed fields in each of 60 records.
      EXPECT_EQ(ops.size(), want);
      EXPECT_EQ(from.patch(ops), to);
    }
  }
}

}  // namespace
}  // namespace vexa::json
