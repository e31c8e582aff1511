#include "libs/json/writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

TEST(JsonWriter, DoublesPrintShortestRoundTripForm) {
  struct Case {
    double v;
    std::string_view want;
  };
  const Case kCases[] = {
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_f64(c.v), c.want);
  }
}

TEST(JsonWriter, FloatsAreNeverWidenedBeforePrinting) {
  // 0.1f widened to double would print 0.10000000149011612.
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(33.3f), "33.3");
  EXPECT_EQ(format_f32(100.0f), "100.0");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(JsonWriter, CompactRecordKeepsMemberOrderAndEscapes) {
  Writer w;
  w.begin_object()
      .key("name")
      .string("a\"b\\c\n\x01é")
      .key("pid")
      .u64(42)
      .key("working_set_bytes")
      .null()
      .key("average_cpu_percent")
      .f32(1.5f)
      .key("list")
      .begin_array()
      .i64(-1)
      .boolean(true)
      .end_array()
      .key("empty")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(w.text(), R"({"name":"a\"b\\c\n\u0001é","pid":42,"working_set_bytes":null,"average_cpu_percent":1.5,)"
                      R"("list":[-1,true],"empty":{}})");
}

TEST(JsonWriter, GenericValueRendersInMemberOrSortedOrder) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = Value::object();
  v["alpha"]["y"] = 2.0;
  v["alpha"]["b"] = nullptr;
  EXPECT_EQ(render(v), R"({"zeta":1,"alpha":{"y":2.0,"b":null}})");
  EXPECT_EQ(render(v, Style::Compact, KeyOrder::Sorted), R"({"alpha":{"b":null,"y":2.0},"zeta":1})");
}

TEST(JsonWriter, PrettyFormIndentsTwoSpacesPerLevel) {
  Value v = Value::object();
  v["a"] = Value::array({1, 2});
  v["b"] = Value::object();
  v["c"] = Value::array();
  v["d"] = "x";
  EXPECT_EQ(render(v, Style::Pretty),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": \"x\"\n}");
}

TEST(JsonWriter, RawInsertsRenderedPayloadOnce) {
  Writer w;
  w.begin_object().key("t").string("event").key("payload").raw(R"({"x":1})").end_object();
  EXPECT_EQ(w.text(), R"({"t":"event","payload":{"x":1}})");
}

}  // namespace
}  // namespace vexa::json
