/*
 * Pins down what the reader accepts and the exact wording of its refusals, from raw text up to
 * typed records. `parse` is tested for syntax, duplicate keys, depth and member order; `read_text`
 * adds the conversion to a C++ type, and `read_enum` works on a value already parsed. The `Entry`
 * record and its `Decode` specialization serve as the sample type for the record and list tests.
 * Error texts are compared literally, so a change of wording in the reader shows up here.
 */
#include "libs/json/reader.h"

#include <gtest/gtest.h>

namespace vexa::json {
namespace {

// The sample record has one field of each sort that matters: a text, a number with a narrow width,
// and one that may be absent.
struct Entry {
  std::string name;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> working_set_bytes;
};

}  // namespace

// A specialization has to stand in a namespace enclosing its template, which is why the unnamed
// namespace is closed before it and reopened after. It must also come before the first
// `read_text<Entry>`.
template <>
struct Decode<Entry> {
  static std::expected<Entry, JsonError> read(const Value& v) {
    // The order matters: a record given as an array, such as ["a",7,9], is expected to fill the
    // fields by position in this order. The three names also match the "3 elements" in the error
    // for an array that is too long.
    static constexpr std::string_view kFields[] = {"name", "pid", "working_set_bytes"};
    auto r = RecordReader::open(v, "Entry", kFields);
    if (!r) return std::unexpected(r.error());
    Entry e;
    // Fields are read one at a time and the first failure is returned, so a record with several
    // bad fields reports the earliest read here.
    auto name = r->required<std::string>("name");
    if (!name) return std::unexpected(name.error());
    auto pid = r->required<std::uint32_t>("pid");
    if (!pid) return std::unexpected(pid.error());
    // Failure and absence are separate: `!ws` is true only when the read failed. A missing or null
    // field succeeds, and `*ws` is then an empty optional.
    auto ws = r->optional<std::uint64_t>("working_set_bytes");
    if (!ws) return std::unexpected(ws.error());
    e.name = *name;
    e.pid = *pid;
    e.working_set_bytes = *ws;
    return e;
  }
};

namespace {

TEST(JsonReader, RefusesMalformedText) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want_prefix;
  };
  // Duplicates are refused even when they are not adjacent or when both values are equal, as in
  // {"k":1,"k":1}. The last case is well-formed JSON, but 1e400 exceeds the largest double, about
  // 1.8e308.
  const Case kCases[] = {
      {"duplicate_key", R"({"a":1,"b":2,"a":3})", "duplicate field `a`"},
      {"nested_duplicate", R"([{"x":{"k":1,"k":1}}])", "duplicate field `k`"},
      {"trailing_comma", R"({"a":1,})", "syntax error"},
      {"empty", "", "syntax error"},
      {"trailing_text", "{} x", "syntax error"},
      {"huge_number", "1e400", "number out of range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.text);
    // Calling `error()` on a result that holds a value is undefined, so this has to be an ASSERT
    // that leaves the test.
    ASSERT_FALSE(got.has_value());
    // Only the start is compared, which leaves the rest of the message free to vary.
    EXPECT_EQ(got.error().text.substr(0, c.want_prefix.size()), c.want_prefix) << got.error().text;
  }
}

TEST(JsonReader, SyntaxErrorNamesLineAndColumn) {
  // The cut-off word `tru` stands on the second line. The column number itself is not checked,
  // only that one is named.
  auto got = parse("{\n  \"a\": tru\n}");
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text.find("at line 2 column"), std::string::npos) << got.error().text;
}

TEST(JsonReader, RefusesNestingBeyondLimit) {
  // The limit is inclusive: exactly `kMaxDepth` nested arrays are read, one more is refused. Both
  // texts are properly closed, so depth is the only thing that can be wrong with the first.
  std::string deep(kMaxDepth + 1, '[');
  deep.append(kMaxDepth + 1, ']');
  ASSERT_FALSE(parse(deep).has_value());
  std::string ok(kMaxDepth, '[');
  ok.append(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok).has_value());
}

TEST(JsonReader, UnsignedIntegersRefuseSignFractionExponentAndOverflow) {
  struct Case {
    std::string_view text;
    std::string_view want;  // empty: accepted
  };
  // 4294967295 is the largest u32 and the next number is refused by value. A fraction or exponent
  // makes a number floating point, so 1e3 is refused by type although it equals 1000. So is
  // 18446744073709551616, which is 2^64: it fits no 64-bit integer and is held as a double. "-0"
  // is refused for its sign, though the message shows plain `0`.
  const Case kCases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"-0", "invalid value: integer `0`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = read_text<std::uint32_t>(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.want);
    }
  }
}

// Values at the edge of a width and one step past it: -2147483648 is the smallest i32 and
// 2147483648 is one too large, while -129 is one below the smallest i8. The largest u64 must come
// through without passing through a double, which would round it.
TEST(JsonReader, SignedIntegersCheckTheirWidth) {
  EXPECT_EQ(read_text<std::int32_t>("-2147483648").value(), -2147483648);
  EXPECT_EQ(read_text<std::int32_t>("2147483648").error().text, "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read_text<std::int8_t>("-129").error().text, "invalid value: integer `-129`, expected i8");
  EXPECT_EQ(read_text<std::uint64_t>("18446744073709551615").value(), 18446744073709551615ull);
}

TEST(JsonReader, RecordReadsFromObjectOrArray) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want_error;  // empty: reads {"a", 7, ws}
    std::optional<std::uint64_t> ws;
  };
  // Leaving out the optional field, giving it as null and ending the array early all read as an
  // empty optional. An array that is too long is refused, whereas an unknown key in an object is
  // skipped.
  const Case kCases[] = {
      {"object", R"({"name":"a","pid":7,"working_set_bytes":9})", "", 9},
      {"unknown_keys_skipped", R"({"extra":[1,{"x":2}],"name":"a","pid":7})", "", std::nullopt},
      {"optional_null", R"({"name":"a","pid":7,"working_set_bytes":null})", "", std::nullopt},
      {"array", R"(["a",7,9])", "", 9},
      {"short_array_leaves_optional", R"(["a",7])", "", std::nullopt},
      {"missing_required", R"({"name":"a"})", "missing field `pid`", std::nullopt},
      {"short_array_missing_required", R"(["a"])", "missing field `pid`", std::nullopt},
      {"long_array", R"(["a",7,9,1])", "invalid length 4, expected struct Entry with 3 elements", std::nullopt},
      {"wrong_member_type", R"({"name":"a","pid":"7"})", "invalid type: string \"7\", expected u32", std::nullopt},
      {"not_a_record", "3", "invalid type: integer `3`, expected struct Entry", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = read_text<Entry>(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(got->name, "a");
      EXPECT_EQ(got->pid, 7u);
      EXPECT_EQ(got->working_set_bytes, c.ws);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.want_error);
    }
  }
}

TEST(JsonReader, ListReadIsAllOrNothing) {
  // The first entry is valid; the -1 in the second still makes the whole read fail, with the error
  // of the element that caused it.
  auto got = read_text<std::vector<Entry>>(R"([{"name":"a","pid":1},{"name":"b","pid":-1}])");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "invalid value: integer `-1`, expected u32");
}

TEST(JsonReader, EnumReadsNameOrUnitObject) {
  // The result is an index into this table: "Exclude" is 0 and "Include" is 1. The error text
  // lists the names in the same order.
  static constexpr std::string_view kModes[] = {"Exclude", "Include"};
  struct Case {
    std::string_view text;
    std::optional<std::size_t> want;
    std::string_view error;
  };
  const Case kCases[] = {
      {R"("Include")", 1, ""},
      {R"({"Exclude":null})", 0, ""},
      {R"("include")", std::nullopt, "unknown variant `include`, expected one of `Exclude`, `Include`"},
      {R"({"Exclude":1})", std::nullopt, "invalid type: map, expected a variant name"},
      {"2", std::nullopt, "invalid type: integer `2`, expected a variant name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Every text here is valid JSON, so a refusal below comes from `read_enum` and not from
    // `parse`.
    auto v = parse(c.text);
    ASSERT_TRUE(v.has_value());
    auto got = read_enum(*v, kModes);
    // This asks whether an index is wanted, not whether it is nonzero; index 0 for `Exclude` still
    // takes this branch.
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, c.error);
    }
  }
}

TEST(JsonReader, ParsedValueKeepsMemberOrder) {
  auto v = parse(R"({"z":1,"a":[true,null,"s"],"m":1.5})");
  ASSERT_TRUE(v.has_value());
  // The keys joined in the order visited give "zam"; sorted they would give "amz".
  std::string keys;
  for (const auto& [k, _] : v->items()) keys += k;
  EXPECT_EQ(keys, "zam");
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["m"].is_number_float());
}

}  // namespace
}  // namespace vexa::json
