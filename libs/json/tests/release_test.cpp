#include "libs/json/release.h"

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

// Each value is freed whole (the sanitizer build reports a node left behind or freed twice) and
// left null; a copy taken before is untouched.
TEST(JsonRelease, FreesEveryShapeAndLeavesNull) {
  const Value kCases[] = {
      Value(),
      Value("a text longer than any short-string buffer"),
      Value::parse(R"([1, "two", {"three": [3, 3.5, null]}, [], {}])"),
      Value::parse(R"({"status": "Completed", "taskResults": [{"name": "\\T", "status": "Failed"}],
                      "runtimeMetadata": {"reportID": "id", "runtime": 1.5}})"),
  };
  for (const Value& original : kCases) {
    SCOPED_TRACE(original.dump());
    Value value = original;
    release(value);
    EXPECT_TRUE(value.is_null());
    EXPECT_EQ(value, Value());
  }
}

// Nesting far deeper than the call stack could follow one level at a time is still freed: what
// lies below the depth `release` walks goes to the library's own destructor.
TEST(JsonRelease, DeeplyNestedValueIsFreedWithoutExhaustingTheStack) {
  constexpr int kLevels = 1'000'000;
  Value value = Value::array();
  Value* innermost = &value;
  for (int i = 0; i < kLevels; ++i) {
    innermost->push_back(Value::object());
    innermost = &innermost->back();
    (*innermost)["next"] = Value::array();
    innermost = &(*innermost)["next"];
  }
  release(value);
  EXPECT_TRUE(value.is_null());
}

}  // namespace
}  // namespace vexa::json
