/*
 * Checks the text the writer produces, byte for byte: number formatting, string escapes, the
 * separators placed by chained `Writer` calls, and whole values passed to `render`. Numbers are
 * tested through `format_f64` and `format_f32` directly, the rest through a `Writer` or `render`.
 */
#include "libs/json/writer.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

TEST(JsonWriter, DoublesPrintShortestRoundTripForm) {
  struct Case {
    double v;
    std::string_view want;
  };
  // The cases sit on both sides of each change of form: 1e15 is still written out in full and 1e16
  // is not, 0.00001 is plain and 0.000001 becomes 1e-6. A whole number keeps ".0", so it still
  // reads as floating point. JSON has no NaN or infinity, hence null.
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
  // 33.3 has no exact float either, so it too comes out short only if the digits are chosen for a
  // float.
  EXPECT_EQ(format_f32(33.3f), "33.3");
  EXPECT_EQ(format_f32(100.0f), "100.0");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(JsonWriter, CompactRecordKeepsMemberOrderAndEscapes) {
  // One chain covers a value after a key, a comma after a closed container, and an empty object
  // that must stay `{}`.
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

// Escapes at the start and the end of a text, next to each other and between runs of plain
// characters; every character below 0x20 has an escape, DEL and UTF-8 bytes are written as they are.
TEST(JsonWriter, StringsEscapeWhereverTheCharactersStand) {
  struct Case {
    std::string_view text, want;
  };
  // The text with a NUL is built with an explicit length of 3, because a plain literal would end
  // at its first byte.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"\\\\", R"("\\\\")"},
      {"a\tb\rc\bd\fe\n", R"("a\tb\rc\bd\fe\n")"},
      {std::string_view("\0x\x1F", 3), R"("\u0000x\u001f")"},
      {"\x7F\xC3\xA9\xFF", "\"\x7F\xC3\xA9\xFF\""},
      {"C:\\Program Files\\Game\\game.exe", R"("C:\\Program Files\\Game\\game.exe")"},
  };
  for (const auto& c : cases) {
    Writer w;
    w.string(c.text);
    EXPECT_EQ(w.text(), c.want) << c.want;
  }
  // Starts at 1 since NUL is in the table above. Each control character is followed by a plain
  // `z`, which shows that the escape ends where it should and the text after it is kept.
  for (int ch = 1; ch < 0x20; ++ch) {
    Writer w;
    w.string(std::string(1, static_cast<char>(ch)) + "z");
    const std::string shown = w.text();
    EXPECT_EQ(shown.substr(0, 2), "\"\\") << ch;
    EXPECT_EQ(shown.substr(shown.size() - 2), "z\"") << ch;
  }
}

// Sorting has to reach nested objects as well: `b` comes before `y` inside `alpha`, not just
// `alpha` before `zeta`.
TEST(JsonWriter, GenericValueRendersInMemberOrSortedOrder) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = Value::object();
  v["alpha"]["y"] = 2.0;
  v["alpha"]["b"] = nullptr;
  EXPECT_EQ(render(v), R"({"zeta":1,"alpha":{"y":2.0,"b":null}})");
  EXPECT_EQ(render(v, Style::Compact, KeyOrder::Sorted), R"({"alpha":{"b":null,"y":2.0},"zeta":1})");
}

// Empty containers stay on one line even in the pretty form, without a line break between their
// brackets.
TEST(JsonWriter, PrettyFormIndentsTwoSpacesPerLevel) {
  Value v = Value::object();
  v["a"] = Value::array({1, 2});
  v["b"] = Value::object();
  v["c"] = Value::array();
  v["d"] = "x";
  EXPECT_EQ(render(v, Style::Pretty),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": \"x\"\n}");
}

// The payload must appear as an object, not as a quoted string, and with no comma between its key
// and itself.
TEST(JsonWriter, RawInsertsRenderedPayloadOnce) {
  Writer w;
  w.begin_object().key("t").string("event").key("payload").raw(R"({"x":1})").end_object();
  EXPECT_EQ(w.text(), R"({"t":"event","payload":{"x":1}})");
}

}  // namespace
}  // namespace vexa::json
