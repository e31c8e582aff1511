/*
 * Checks the exact text that debug_string, display_string, dbg and append_debug give for numbers,
 * text, durations, containers, optionals, results and user types. Table tests trace the wanted
 * text, so a failing row names itself. A user type takes part in one of two ways: static
 * kRecordName and kRecordFields members, as in Clock, or a free debug_text overload that writes
 * through a DebugWriter, as for Load and Gpu. Both ways nest, so a Gpu prints its Clock, and an
 * error its status, through the same calls.
 */
#include "libs/runtime/debug_text.h"

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vexa::debug {
namespace {

using namespace std::chrono_literals;

// Nonzero magnitudes from 1e-4 up to, but not including, 1e16 are written as plain decimals, and
// the tested values outside that range take an exponent. The decimal form keeps a digit after the
// point, so 1.0 stays distinct from an integer, while the exponent form adds none: 1e16, not
// 1.0e16.
TEST(DebugText, F64UsesShortestRoundTripWithTheExponentLimits) {
  struct Case {
    double value;
    std::string_view want;
  };
  // The rows sit on both sides of each limit. Doubles near 1e16 are 2 apart, so one step towards
  // zero gives 9999999999999998.0, the last value still written in full.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100.0, "100.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {1e16, "1e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e300, "1e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {0.000015, "1.5e-5"},
      {-0.000015, "-1.5e-5"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.value), c.want);
  }
}

// The digits must be the fewest that read back as the same float, and the switch to an exponent
// falls at the same limits as for double.
TEST(DebugText, F32UsesItsOwnShortestFormWithoutWidening) {
  struct Case {
    float value;
    std::string_view want;
  };
  // Shortest digits are padded with zeros, not expanded to the stored value: 1e15f really holds
  // 999999986991104 but prints as 1000000000000000.0.
  const Case cases[] = {
      {0.1f, "0.1"},  // widened to f64 it would read 0.10000000149011612
      {0.3f, "0.3"},
      {1.0f, "1.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {3.4028235e38f, "3.4028235e38"},
      {0.0001f, "0.0001"},
      {1e-5f, "1e-5"},
      {1.5e-5f, "1.5e-5"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.value), c.want);
  }
}

// The display form uses no exponent for the values that need one in the debug form: 1e16 and 1e-5
// are written out in full. Whole numbers lose their ".0", yet negative zero keeps its sign.
TEST(DisplayText, FloatsArePlainDecimals) {
  struct Case {
    double value;
    std::string_view want;
  };
  const Case cases[] = {
      {1.0, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e16, "10000000000000000"},
      {1e-5, "0.00001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {123456789012345680.0, "123456789012345680"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(display_string(c.value), c.want);
  }
  // A float must not be widened on this path either, or extra digits would appear.
  EXPECT_EQ(display_string(0.1f), "0.1");
  EXPECT_EQ(fmt::format("[temp={}]", display(41.0)), "[temp=41]");
}

// Inside double quotes only the double quote needs a backslash; the single quote stays as it is,
// the reverse of the rule for single characters.
TEST(DebugText, TextIsQuotedWithEscapes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\n", R"("a\"b\n")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"tab\tcr\r", R"("tab\tcr\r")"},
      {std::string_view("nul\0", 4), R"("nul\0")"},
      {"bell\x07 del\x7f", R"("bell\u{7} del\u{7f}")"},
      {"nbsp\xc2\xa0", R"("nbsp\u{a0}")"},                                               // a space other than ' '
      {"zw\xe2\x80\x8bsp", R"("zw\u{200b}sp")"},                                         // format character
      {"e\xcc\x81", R"("e\u{301}")"},                                                    // combining acute accent
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\""},  // été 😀
      {"\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.in), c.want);
    // The copy is made from the view, length included, so the embedded nul reaches the std::string
    // form as well.
    EXPECT_EQ(debug_string(std::string(c.in)), c.want);
  }
}

TEST(DebugText, CharsUseSingleQuotes) {
  EXPECT_EQ(debug_string('a'), "'a'");
  EXPECT_EQ(debug_string('\''), R"('\'')");
  EXPECT_EQ(debug_string('"'), R"('"')");
  EXPECT_EQ(debug_string('\n'), R"('\n')");
  // A lone combining mark has no base to sit on and is escaped, while U+00E9 is written as its two
  // UTF-8 bytes.
  EXPECT_EQ(debug_string(U'\u0301'), R"('\u{301}')");
  EXPECT_EQ(debug_string(U'\u00e9'), "'\xc3\xa9'");
}

TEST(DebugText, ScalarsAndOptionals) {
  EXPECT_EQ(debug_string(true), "true");
  EXPECT_EQ(debug_string(false), "false");
  EXPECT_EQ(debug_string(-12), "-12");
  EXPECT_EQ(debug_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // std::uint8_t is normally an unsigned char, so this guards against printing it as a character.
  EXPECT_EQ(debug_string(std::uint8_t{200}), "200");
  EXPECT_EQ(debug_string(std::optional<std::string>{}), "None");
  // The quotes keep a present but empty string apart from None.
  EXPECT_EQ(debug_string(std::optional<std::string>{""}), R"(Some(""))");
  EXPECT_EQ(debug_string(std::optional<float>{0.1f}), "Some(0.1)");
  // The outer optional is built from an inner one, so it holds a value and that value is empty.
  EXPECT_EQ(debug_string(std::optional<std::optional<int>>{std::optional<int>{}}), "Some(None)");
}

// The size of the value picks the unit, not the duration type it came in. Seconds are the largest
// unit, so 2min reads 120s.
TEST(DebugText, DurationsTakeTheLargestFittingUnit) {
  struct Case {
    std::chrono::nanoseconds value;
    std::string_view want;
  };
  // Fractions are exact and drop trailing zeros: 1500us is 1.5ms, while 1s + 1ns needs all nine
  // places. A negative value takes its unit from its magnitude, so -250ms does not fall through to
  // nanoseconds.
  const Case cases[] = {
      {1500ms, "1.5s"},  {250ms, "250ms"}, {600s, "600s"},     {1s, "1s"},   {2min, "120s"}, {1s + 1ns, "1.000000001s"},
      {1500us, "1.5ms"}, {10us, "10µs"},   {1250ns, "1.25µs"}, {7ns, "7ns"}, {0ns, "0ns"},   {-250ms, "-250ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.value), c.want);
  }
  EXPECT_EQ(debug_string(std::chrono::seconds(3)), "3s");
}

TEST(DebugText, ContainersAndTuples) {
  EXPECT_EQ(debug_string(std::vector<int>{}), "[]");
  EXPECT_EQ(debug_string(std::vector<std::vector<int>>{{1, 2}, {}}), "[[1, 2], []]");
  EXPECT_EQ(debug_string(std::array<std::optional<float>, 2>{0.1f, std::nullopt}), "[Some(0.1), None]");
  std::deque<std::uint64_t> queue{1, 2, 3};
  queue.pop_front();
  queue.push_back(4);  // oldest first, whatever the storage does
  EXPECT_EQ(debug_string(queue), "[2, 3, 4]");
  // The pairs are given out of order on purpose: the text follows the map's key order, which keeps
  // it repeatable.
  EXPECT_EQ(debug_string(std::map<std::string, double>{{"b", 2.5}, {"a", 1.0}}), R"({"a": 1.0, "b": 2.5})");
  EXPECT_EQ(debug_string(std::map<int, int>{}), "{}");
  EXPECT_EQ(debug_string(std::set<int>{3, 1}), "{1, 3}");
  EXPECT_EQ(debug_string(std::pair<std::uint64_t, std::uint64_t>{1000, 10}), "(1000, 10)");
  // A tuple of one keeps a trailing comma, so it can't be mistaken for a value in parentheses.
  EXPECT_EQ(debug_string(std::tuple<std::string>{"x"}), R"(("x",))");
  EXPECT_EQ(debug_string(std::optional<std::pair<int, int>>{{1, 2}}), "Some((1, 2))");
  // A variant prints just the value it holds, with no mark of which alternative it is.
  EXPECT_EQ(debug_string(std::variant<int, std::string>{std::string("v")}), R"("v")");
}

// Types of the kind the service logs, described once from their fields.
struct Clock {
  double core = 0;
  double memory = 0;
  // These two members are all the type supplies; it has no debug_text overload. The order of the
  // tuple is the order of the text, and the printed name is a separate string, so renaming a
  // member does not change the output.
  static constexpr std::string_view kRecordName = "Clock";
  static constexpr auto kRecordFields = std::tuple{field("core", &Clock::core), field("memory", &Clock::memory)};
};

// Same fields as Clock, but described by an overload, so both ways of describing a type are tested
// on like data.
struct Load {
  double core = 0;
  double memory = 0;
};
void debug_text(DebugWriter& w, const Load& l) {
  w.record("Load").field("core", l.core).field("memory", l.memory).finish();
}

struct Empty {};
// A record closed without fields prints its bare name, with no braces.
void debug_text(DebugWriter& w, const Empty&) { w.record("Empty").finish(); }

struct SamplerHistory {
  std::deque<std::optional<double>> samples;
};
// The tuple form puts the value in parentheses after the name and leaves out the member's name.
void debug_text(DebugWriter& w, const SamplerHistory& h) { w.tuple("SamplerHistory").field(h.samples).finish(); }

struct Gpu {
  std::optional<std::string> name;
  std::uint64_t index = 0;
  Clock clock;
  std::vector<double> fan_speeds;
  std::optional<float> number_of_rops;
  bool resizable_bar_support = false;
};
// The text follows the order of these calls, not the order of the members. Each field is formatted
// by its own type, so the clock uses Clock's field tuple.
void debug_text(DebugWriter& w, const Gpu& g) {
  w.record("Gpu")
      .field("name", g.name)
      .field("index", g.index)
      .field("clock", g.clock)
      .field("fan_speeds", g.fan_speeds)
      .field("number_of_rops", g.number_of_rops)
      .field("resizable_bar_support", g.resizable_bar_support)
      .finish();
}

// The process exit status wraps the platform's own status, which wraps the code.
struct RawExitStatus {
  std::uint32_t code;
};
// Prints "ExitStatus", not the name of the struct, so code 2 inside the outer type reads
// ExitStatus(ExitStatus(2)).
void debug_text(DebugWriter& w, const RawExitStatus& s) { w.tuple("ExitStatus").field(s.code).finish(); }
struct ExitStatus {
  RawExitStatus raw;
};
void debug_text(DebugWriter& w, const ExitStatus& s) { w.tuple("ExitStatus").field(s.raw).finish(); }

// The kind decides which payload counts: waited goes with CleanmgrTimedOut and status with
// CleanmgrExit. For other kinds both keep their defaults and are not printed.
struct DiskCleanupError {
  enum class Kind { Cancelled, NoHandlersSelected, CleanmgrTimedOut, CleanmgrExit } kind;
  std::chrono::nanoseconds waited{};
  ExitStatus status{};
};
void debug_text(DebugWriter& w, const DiskCleanupError& e) {
  using K = DiskCleanupError::Kind;
  // There is no default branch, so a kind added to the enum prints nothing until it gets a case
  // here.
  switch (e.kind) {
    case K::Cancelled: w.raw("Cancelled"); break;
    case K::NoHandlersSelected: w.raw("NoHandlersSelected"); break;
    case K::CleanmgrTimedOut: w.tuple("CleanmgrTimedOut").field(e.waited).finish(); break;
    case K::CleanmgrExit: w.tuple("CleanmgrExit").field(e.status).finish(); break;
  }
}

TEST(DebugText, RecordsDescribeThemselvesFromTheirFields) {
  EXPECT_EQ(debug_string(Clock{1.5, 2}), "Clock { core: 1.5, memory: 2.0 }");
  EXPECT_EQ(debug_string(Load{0.25, 1e-5}), "Load { core: 0.25, memory: 1e-5 }");
  EXPECT_EQ(debug_string(Empty{}), "Empty");
  EXPECT_EQ(debug_string(SamplerHistory{{41.0, std::nullopt, 42.5}}), "SamplerHistory([Some(41.0), None, Some(42.5)])");
  // Members are filled by position: name, index, clock, no fan speeds, no rop count, resizable bar
  // on. Reordering Gpu's members would shift these values.
  const Gpu gpu{"GPU \"A\"", 0, {1500, 7000}, {}, std::nullopt, true};
  EXPECT_EQ(debug_string(gpu),
            R"(Gpu { name: Some("GPU \"A\""), index: 0, clock: Clock { core: 1500.0, memory: 7000.0 }, )"
            R"(fan_speeds: [], number_of_rops: None, resizable_bar_support: true })");
  EXPECT_EQ(debug_string(std::vector<Gpu>{}), "[]");
}

TEST(DebugText, EnumVariantsNestTheirPayloads) {
  using K = DiskCleanupError::Kind;
  struct Case {
    DiskCleanupError error;
    std::string_view want;
  };
  // The last row passes {} for waited only to reach status, the member after it.
  const Case cases[] = {
      {{K::Cancelled}, "Cancelled"},
      {{K::NoHandlersSelected}, "NoHandlersSelected"},
      {{K::CleanmgrTimedOut, 600s}, "CleanmgrTimedOut(600s)"},
      {{K::CleanmgrExit, {}, ExitStatus{{2}}}, "CleanmgrExit(ExitStatus(ExitStatus(2)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_string(c.error), c.want);
  }
}

TEST(DebugText, ResultsRenderAsOkOrErr) {
  using WaitResult = std::expected<void, DiskCleanupError>;
  // A void success has no value to show, so the unit "()" stands in its place.
  EXPECT_EQ(debug_string(WaitResult{}), "Ok(())");
  EXPECT_EQ(debug_string(WaitResult{std::unexpected(DiskCleanupError{DiskCleanupError::Kind::Cancelled})}),
            "Err(Cancelled)");
  EXPECT_EQ(debug_string(std::expected<int, std::string>{3}), "Ok(3)");
}

TEST(DebugText, FormatsInsideLogLines) {
  EXPECT_EQ(fmt::format("sfc stopped before exiting, r={}", dbg(std::expected<void, int>{})),
            "sfc stopped before exiting, r=Ok(())");
  EXPECT_EQ(fmt::format("got {}", dbg(Clock{1, 2})), "got Clock { core: 1.0, memory: 2.0 }");
}

// Appending must keep what the string already holds, so a line can be built up in place.
TEST(DebugText, AppendsToTheSinkInOnePass) {
  std::string line = "message: ";
  append_debug(line, std::optional<int>{4});
  EXPECT_EQ(line, "message: Some(4)");
}

}  // namespace
}  // namespace vexa::debug
