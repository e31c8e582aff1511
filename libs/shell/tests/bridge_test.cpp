/*
 * Checks the messages a page and the shell exchange, above all the binary frame: four bytes of
 * header length, lowest byte first, a JSON header, then the raw bytes of the members that its
 * `bin` list names. render_invoke_frame writes such a frame and parse_page_frame puts the bytes
 * back into the arguments or refuses with a reason. When a message is refused, its invocation id
 * can still be recovered by a separate scan. The byte values that carry the data through JSON are
 * tested alongside.
 */
#include "libs/shell/bridge.h"

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::shell::bridge {
namespace {

using namespace std::string_literals;

// The header of an invocation of `put` with the byte member `data` (3 bytes), 84 bytes long.
const std::string kHead = R"({"t":"invoke","id":7,"cmd":"put","args":{"name":"a","data":null},"bin":[["data",3]]})";
// 0x54 is 84, the length of kHead. The `s` suffix keeps the zero bytes of the length, where a
// plain literal turned into a string would end at the first of them. kHead must stay defined
// above, as these constants are initialised in order.
const std::string kFrame = "\x54\x00\x00\x00"s + kHead + "\x01\x02\xff"s;

// A byte member leaves `null` in its place in the arguments, and its name and size go into `bin`.
TEST(BridgeFrame, AnInvocationWithBytesIsRenderedByteForByte) {
  json::Value args = json::Value::object();
  args["name"] = "a";
  args["data"] = json::Value::binary({1, 2, 255});
  EXPECT_EQ(render_invoke_frame(7, "put", args), kFrame);
}

TEST(BridgeFrame, TheBytesComeBackAsTheArgumentTheyFilled) {
  auto parsed = parse_page_frame(kFrame);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const auto& invoke = std::get<Invoke>(*parsed);
  EXPECT_EQ(invoke.id, 7u);
  EXPECT_EQ(invoke.cmd, "put");
  // The arguments keep the order in which the header lists them.
  EXPECT_EQ(invoke.args.begin().key(), "name");
  EXPECT_EQ(invoke.args["name"], "a");
  EXPECT_EQ(json::read<std::vector<std::uint8_t>>(invoke.args["data"]).value(), (std::vector<std::uint8_t>{1, 2, 255}));
}

// The sizes 2, 0 and 1 split the body 09 08 07 into 09 08, nothing and 07. The empty member must
// not shift the one after it, and `n` stays in the JSON header as an ordinary number.
TEST(BridgeFrame, SeveralMembersTakeTheirBytesInOrderAndEmptyOnesPass) {
  json::Value args = json::Value::object();
  args["first"] = json::Value::binary({9, 8});
  args["empty"] = json::Value::binary({});
  args["last"] = json::Value::binary({7});
  args["n"] = 3;
  auto parsed = parse_page_frame(render_invoke_frame(1, "x", args));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(std::get<Invoke>(*parsed).args, args);
}

TEST(BridgeFrame, MalformedFramesAreRefusedWithTheirReason) {
  // Writes the true length of the header, lowest byte first, so the cases built with it fail for
  // what their header or body says and not for a wrong length.
  auto frame = [](const std::string& head, const std::string& body) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((head.size() >> (8 * i)) & 0xFF));
    return out + head + body;
  };
  struct Case {
    std::string_view name;
    std::string frame;
    std::string want;
  };
  // A slot may only fill a member that is present and null, and only once, so bytes can't
  // overwrite an argument such as `"keep"`. The sizes must use up the body exactly: 4 is too many
  // for `abc` and 2 too few. In `huge_size` the size is the largest u64, which would wrap round if
  // added to an offset, yet it has to be reported as too short a body.
  const Case kCases[] = {
      {"no_length", "\x05\x00"s, "binary bridge message without its header length"},
      {"length_past_end", "\xff\x00\x00\x00{}"s, "binary bridge message shorter than its header"},
      {"not_an_invocation", frame(R"({"t":"listen","event":"e","hid":1,"bin":[]})", ""),
       "binary bridge message is not an invocation"},
      {"no_slots", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{}})", ""), "missing field `bin`"},
      {"body_short", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d",4]]})", "abc"),
       "binary bridge message shorter than its members"},
      {"body_long", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d",2]]})", "abc"),
       "binary bridge message longer than its members"},
      {"huge_size",
       frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d",18446744073709551615]]})", "a"),
       "binary bridge message shorter than its members"},
      {"member_missing", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{},"bin":[["d",1]]})", "a"),
       "binary member `d` has no null place in the arguments"},
      {"member_not_null", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":"keep"},"bin":[["d",1]]})", "a"),
       "binary member `d` has no null place in the arguments"},
      {"member_twice", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d",1],["d",1]]})", "ab"),
       "binary member `d` given twice"},
      {"bad_slot", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d"]]})", ""),
       "invalid type: sequence, expected a [name, size] pair"},
      {"negative_size", frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"d":null},"bin":[["d",-1]]})", ""),
       "invalid value: integer `-1`, expected u64"},
      {"args_not_a_map", frame(R"({"t":"invoke","id":1,"cmd":"x","args":[null],"bin":[["d",1]]})", "a"),
       "binary members need arguments given as a map"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_page_frame(c.frame);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.want);
  }
}

// The page's script is told through a constant whether it may send binary frames. The test looks
// for the exact text of that line, so a change of spacing in the generated script fails it too.
TEST(BridgeBootstrap, OnlyTheSocketCarrierSendsBinary) {
  EXPECT_NE(bootstrap_script("main", {}, Carrier::WebSocket, "ws://x").find("const binary = true;"), std::string::npos);
  EXPECT_NE(bootstrap_script("main", {}, Carrier::ScriptMessage).find("const binary = false;"), std::string::npos);
}

// A byte vector can be read from a byte string or from a JSON array whose numbers fit in a byte,
// so 255 passes and 256 does not. The two kinds of text and bytes don't mix: a string is not read
// as bytes, nor bytes as a string.
TEST(JsonBytes, BytesReadFromAByteStringOrFromNumbers) {
  EXPECT_EQ(json::read<std::vector<std::uint8_t>>(json::Value::binary({0, 255})).value(),
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(json::read<std::vector<std::uint8_t>>(json::parse("[0,255]").value()).value(),
            (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(json::read<std::vector<std::uint8_t>>(json::parse("[1,256]").value()).error().text,
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(json::read<std::vector<std::uint8_t>>(json::parse("\"ab\"").value()).error().text,
            "invalid type: string \"ab\", expected a sequence");
  EXPECT_EQ(json::read<std::string>(json::Value::binary({1})).error().text,
            "invalid type: byte array, expected a string");
  // Rendered (an echo, a log), bytes are the list of numbers they stand for.
  EXPECT_EQ(json::render(json::Value::binary({1, 2})), "[1,2]");
}

TEST(RefusedInvocation, TheTopLevelIdIsFoundWhateverLiesBelow) {
  // 300 arrays nested in one another, which the search has to step over to reach an `id` that
  // comes after them.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::uint64_t> want;
  };
  // Only an `id` of the outermost object counts, and it must be a non-negative integer. In
  // `id_first` the braces and the escaped quote sit inside a string, so they must not be taken for
  // structure. A missing `t` is accepted but another kind is not, and `cut_short` gives nothing
  // although its id was already read, because the object never closes.
  const Case kCases[] = {
      {"deep_args", R"({"t":"invoke","cmd":"echo","args":)" + deep + R"(,"id":41})", 41},
      {"id_first", R"( { "id" : 7 , "t" : "invoke", "args": {"id": 9, "s": "}\"{"} } )", 7},
      {"nested_id_only", R"({"t":"invoke","args":{"id":9}})", std::nullopt},
      {"no_tag", R"({"id":3,"cmd":)" + deep + "}", 3},
      {"other_kind", R"({"t":"emit","id":3,"payload":)" + deep + "}", std::nullopt},
      {"negative", R"({"t":"invoke","id":-1})", std::nullopt},
      {"id_text", R"({"t":"invoke","id":"1"})", std::nullopt},
      {"not_an_object", "[" + deep + "]", std::nullopt},
      {"cut_short", R"({"t":"invoke","id":5,"args":[[[)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused_invocation_id(c.text), c.want);
  }
  const std::string head = R"({"t":"invoke","id":12,"cmd":"put","args":)" + deep + "}";
  std::string frame(4, '\0');
  // The header is 642 bytes long, 0x282, so the two low bytes are 82 and 02 and the upper two stay
  // zero.
  frame[0] = static_cast<char>(head.size() & 0xFF);
  frame[1] = static_cast<char>(head.size() >> 8);
  EXPECT_EQ(refused_frame_invocation_id(frame + head), 12u);
  // The length still claims 642 bytes while ten follow, so no id is given.
  EXPECT_EQ(refused_frame_invocation_id(frame + head.substr(0, 10)), std::nullopt);
}

}  // namespace
}  // namespace vexa::shell::bridge
