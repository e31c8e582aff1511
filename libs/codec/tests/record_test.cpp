// Records defined once by their field list: wire bytes, budgets, errors, debug text, the encode
// buffer's reuse rule.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/encode_buffer.h"
#include "libs/codec/record.h"

namespace vexa::codec::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class MaskKind : std::uint8_t { CpuSet, Affinity };
// Gives the enum its type name and value names; errors use the first, debug text the others. The
// names must follow the order of the enumerators: Affinity is 1 and takes the second one.
constexpr auto codec_enum(MaskKind) { return EnumDescription<2>{"MaskKind", {"cpu_set", "affinity"}}; }

struct CrashEvent {
  static constexpr std::string_view kTypeName = "CrashEvent";
  std::uint16_t event_code = 0;
  std::optional<std::string> message;
  std::string time_generated;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    // The order of these calls is the wire order, and no names are written, so swapping two lines
    // changes the format. Self is a template parameter so that one list can serve a const record
    // and a mutable one.
    v("event_code", r.event_code);
    v("message", r.message);
    v("time_generated", r.time_generated);
  }
  friend bool operator==(const CrashEvent&, const CrashEvent&) = default;
};

// The board record of the hardware inventory: nine fields, the slot list reserving 24 per text.
struct Motherboard {
  static constexpr std::string_view kTypeName = "Motherboard";
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::vector<std::string> slots;
  std::optional<std::string> bios_manufacturer;
  std::optional<std::string> chipset;
  std::optional<float> pcie_version;
  std::optional<float> usb_version;
  std::optional<std::string> tpm;
  std::optional<std::string> super_io;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("name", r.name);
    v("short_name", r.short_name);
    // Reserve sets what one item charges against the decoding budget under the service's schedule.
    // It adds nothing to the encoded bytes.
    v("slots", r.slots, Reserve{24});
    v("bios_manufacturer", r.bios_manufacturer);
    v("chipset", r.chipset);
    v("pcie_version", r.pcie_version);
    v("usb_version", r.usb_version);
    v("tpm", r.tpm);
    v("super_io", r.super_io);
  }
  friend bool operator==(const Motherboard&, const Motherboard&) = default;
};

// The first fields of the system details record, up to its driver map (72 reserved per entry).
struct DetailsHead {
  static constexpr std::string_view kTypeName = "DetailsHead";
  std::optional<std::string> operating_system;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_release;
  std::optional<std::string> display_version;
  std::optional<std::string> name;
  std::map<std::string, std::pair<std::string, std::string>> drivers;
  std::vector<CrashEvent> crash_events;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operating_system", r.operating_system);
    v("bios_version", r.bios_version);
    v("bios_release", r.bios_release);
    v("display_version", r.display_version);
    v("name", r.name);
    v("drivers", r.drivers, Reserve{72});
    v("crash_events", r.crash_events, Reserve{56});
  }
  friend bool operator==(const DetailsHead&, const DetailsHead&) = default;
};

struct KeepAlive {
  static constexpr std::string_view kTypeName = "KeepAlive";
  // No fields means no bytes of its own; inside a TestMessage just the index is left.
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const KeepAlive&, const KeepAlive&) = default;
};

struct Pid {
  static constexpr std::string_view kTypeName = "Pid";
  std::uint32_t pid = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
  }
  friend bool operator==(const Pid&, const Pid&) = default;
};

struct SetGameMask {
  static constexpr std::string_view kTypeName = "SetGameMask";
  std::uint32_t pid = 0;
  MaskKind kind = MaskKind::CpuSet;
  u128 mask = 0;
  std::string name;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("pid", r.pid);
    v("kind", r.kind);
    v("mask", r.mask);
    v("name", r.name);
  }
  friend bool operator==(const SetGameMask&, const SetGameMask&) = default;
};

struct SetTrackedProcessKeys {
  static constexpr std::string_view kTypeName = "SetTrackedProcessKeys";
  std::vector<std::string> keys;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("keys", r.keys, Reserve{24});
  }
  friend bool operator==(const SetTrackedProcessKeys&, const SetTrackedProcessKeys&) = default;
};

// The position of an alternative is its index on the wire: KeepAlive is 0, Pid 1, SetGameMask 2,
// SetTrackedProcessKeys 3. Inserting or reordering types here changes the meaning of bytes already
// encoded.
struct TestMessage : std::variant<KeepAlive, Pid, SetGameMask, SetTrackedProcessKeys> {
  using variant::variant;
  static constexpr std::string_view kTypeName = "TestMessage";
};

struct Sample {
  static constexpr std::string_view kTypeName = "Sample";
  std::int64_t timestamp = 0;
  std::vector<float> values;
  std::array<std::uint8_t, 4> key{};
  // An unordered_map has no fixed iteration order, so a record with several entries is compared
  // after a round trip and not byte for byte.
  std::unordered_map<std::string, std::uint32_t> counts;
  std::tuple<std::uint64_t, bool> pair{};
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("timestamp", r.timestamp);
    v("values", r.values);
    v("key", r.key);
    v("counts", r.counts);
    v("pair", r.pair);
  }
  friend bool operator==(const Sample&, const Sample&) = default;
};

constexpr std::string_view kTrailing = "client message contains trailing bytes";

template <typename T>
DecodeResult<T> decode_service(const Bytes& bytes) {
  // Uses the service's budget, and any bytes left after the value become an error with the
  // kTrailing text.
  return decode_message<T>(bytes, ChargeSchedule::service(), kTrailing);
}

struct MessageCase {
  const char* name;
  TestMessage message;
  Bytes want;
};

TEST(Record, MessagesEncodeToTheirWireBytes) {
  // Pid 300 is the index 01, the marker FB and 2C 01. The mask has bit 64 set, so after the marker
  // FE come sixteen bytes, low byte first, with the 1 in the ninth.
  const MessageCase cases[] = {
      {"unit_variant_is_its_index", KeepAlive{}, {0x00}},
      {"pid_300", Pid{300}, {0x01, 0xFB, 0x2C, 0x01}},
      {"mask_of_processor_64",
       SetGameMask{.pid = 4, .kind = MaskKind::Affinity, .mask = static_cast<u128>(1) << 64, .name = "a"},
       {0x02, 0x04, 0x01, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 'a'}},
      {"empty_key_list", SetTrackedProcessKeys{}, {0x03, 0x00}},
      {"two_keys", SetTrackedProcessKeys{{"a", "bc"}}, {0x03, 0x02, 0x01, 'a', 0x02, 'b', 'c'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = encode_to_vec(c.message);
    EXPECT_EQ(bytes, c.want);
    EXPECT_EQ(encoded_size(c.message), c.want.size());
    EXPECT_EQ(bytes.capacity(), bytes.size()) << "size pass sizes the buffer exactly";
    auto back = decode_service<TestMessage>(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().debug_text();
    EXPECT_TRUE(*back == c.message);
  }
}

TEST(Record, LongFormIndexDecodesLikeTheShortOne) {
  // FB 00 00 spells index 0 in the two-byte form. The decoder accepts the longer spelling, so
  // different bytes can stand for the same message.
  auto got = decode_service<TestMessage>({0xFB, 0x00, 0x00});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<KeepAlive>(*got));
}

struct RefusedCase {
  const char* name;
  Bytes bytes;
  DecodeError want;
};

TEST(Record, MalformedMessagesAreRefusedWithTheirError) {
  // The numbers in the errors are exact: index 4 lies outside 0 to 3, and mask kind 2 outside 0 to
  // 1. The list that is cut short promises two keys, holds "a", and lacks the length byte of the
  // second.
  const RefusedCase cases[] = {
      {"empty", {}, DecodeError::unexpected_end(1)},
      {"unknown_index", {0x04}, DecodeError::unexpected_variant("TestMessage", 0, 3, 4)},
      {"trailing_byte", {0x00, 0x00}, DecodeError::other(std::string(kTrailing))},
      {"enum_out_of_range", {0x02, 0x04, 0x02, 0x01, 0x00}, DecodeError::unexpected_variant("MaskKind", 0, 1, 2)},
      {"pid_with_u64_marker", {0x01, 0xFD}, DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"key_not_utf8", {0x03, 0x01, 0x01, 0xFF}, DecodeError::utf8(0)},
      {"list_cut_short", {0x03, 0x02, 0x01, 'a'}, DecodeError::unexpected_end(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_service<TestMessage>(c.bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text();
  }
}

TEST(Record, OptionTagOtherThanZeroOrOneNamesTheOptionalType) {
  // 01 is the event code, then 02 stands where the message's tag should be 0 or 1. The error names
  // the optional type and not the record.
  auto got = decode_service<CrashEvent>({0x01, 0x02});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DecodeError::unexpected_variant("Option<String>", 0, 1, 2));
}

TEST(Record, EmptyMotherboardIsNineBytesAndChargesSixteen) {
  const Bytes bytes = encode_to_vec(Motherboard{});
  // Eight absent options and an empty list, one zero byte each.
  EXPECT_EQ(bytes, Bytes(9, 0x00));
  Decoder d(bytes, ChargeSchedule::service());
  auto got = decode_value<Motherboard>(d);
  ASSERT_TRUE(got.has_value());
  // The budget does not count wire bytes here: the count takes one byte of input but is charged as
  // 8, so nine bytes cost 8 + 8 = 16.
  EXPECT_EQ(d.charged(), 16u);  // eight tags and one count
  EXPECT_EQ(d.remaining(), 0u);
}

// `prefix_tags` absent options (1 byte each) charged before a driver map of `count` entries.
Bytes driver_map_after_tags(std::size_t prefix_tags, std::uint64_t count) {
  Bytes out(prefix_tags, 0x00);
  Encoder e(out);
  // Only the count is written, never an entry. A count that fits the budget therefore fails later
  // with UnexpectedEnd, and this tells the two outcomes apart without building a megabyte of data.
  e.length(count);
  return out;
}

struct DriverBudgetCase {
  const char* name;
  std::size_t tags_before;
  std::uint64_t count;
  DecodeErrorKind want;
};

TEST(Record, ServiceBudgetRefusesTheFirstDriverMapThatDoesNotFit) {
  // 72 reserved per entry: 14563 × 72 + 8 for the count leaves exactly 32 bytes of the 1 MiB.
  const DriverBudgetCase cases[] = {
      {"largest_that_fits_after_five_tags", 5, 14563, DecodeErrorKind::UnexpectedEnd},
      {"first_that_does_not", 5, 14564, DecodeErrorKind::LimitExceeded},
      {"fits_after_32_bytes", 32, 14563, DecodeErrorKind::UnexpectedEnd},
      {"refused_after_33_bytes", 33, 14563, DecodeErrorKind::LimitExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = driver_map_after_tags(c.tags_before, c.count);
    Decoder d(bytes, ChargeSchedule::service());
    // Each tag is read as a plain byte and charges 1, which brings the decoder to the state it has
    // inside a record when it reaches the map.
    for (std::size_t i = 0; i < c.tags_before; ++i) ASSERT_TRUE(d.u8().has_value());
    std::map<std::string, std::pair<std::string, std::string>> drivers;
    // The 72 is passed by hand because no field list is involved; it is the same value that
    // DetailsHead gives for its drivers.
    auto r = read(d, drivers, 72);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.want) << r.error().debug_text();
  }
  // Through the record: five absent options, then the count.
  auto got = decode_service<DetailsHead>(driver_map_after_tags(5, 14564));
  EXPECT_EQ(got.error(), DecodeError::limit_exceeded());
}

TEST(Record, ServiceBudgetRefusesTheFirstKeyListThatDoesNotFit) {
  // Index (4) and count (8) are charged first; 43690 × 24 fits what is left, 43691 × 24 does not.
  for (const auto& [count, want] :
       {std::pair{43690ull, DecodeErrorKind::UnexpectedEnd}, std::pair{43691ull, DecodeErrorKind::LimitExceeded}}) {
    SCOPED_TRACE(count);
    Bytes bytes{0x03};
    Encoder e(bytes);
    e.length(count);
    auto got = decode_service<TestMessage>(bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, want);
  }
}

TEST(Record, DesktopBudgetReservesTheInMemorySizeOfAnItem) {
  // 256 MiB minus index and count, in items of sizeof(std::string).
  const std::uint64_t fits = (268'435'456ull - 12) / sizeof(std::string);
  for (const auto& [count, want] :
       {std::pair{fits, DecodeErrorKind::UnexpectedEnd}, std::pair{fits + 1, DecodeErrorKind::LimitExceeded}}) {
    SCOPED_TRACE(count);
    Bytes bytes{0x03};
    Encoder e(bytes);
    e.length(count);
    auto got = decode_message<TestMessage>(bytes, ChargeSchedule::desktop(), "server message contains trailing bytes");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, want);
  }
}

TEST(Record, ListItemsGiveBackTheirReservationAndChargeTheirReads) {
  const SetTrackedProcessKeys keys{{"ab", "cde"}};
  const Bytes bytes = encode_to_vec(keys);
  Decoder d(bytes, ChargeSchedule::service());
  ASSERT_TRUE(decode_value<SetTrackedProcessKeys>(d).has_value());
  // 8 for the count, then 8 for the length and the characters of each key: 8 + 10 + 11 = 29. The
  // 24 reserved per key is handed back before the key is read; if it were kept, the total would be
  // 48 higher.
  EXPECT_EQ(d.charged(), 8u + (8 + 2) + (8 + 3));
}

TEST(Record, RecordsWithEveryFieldKindRoundTripInBothForms) {
  // The values force different widths: 70000 needs more than 16 bits, 1 << 40 more than 32, and
  // the timestamp is negative.
  Sample sample{.timestamp = -5,
                .values = {1.5f, -0.0f},
                .key = {1, 2, 3, 4},
                .counts = {{"x", 7}, {"y", 70000}},
                .pair = {1ull << 40, true}};
  for (IntForm form : {IntForm::Varint, IntForm::Fixed}) {
    const Bytes bytes = encode_to_vec(sample, form);
    EXPECT_EQ(bytes.size(), encoded_size(sample, form));
    // The bytes do not say which integer form they use, so the decoder has to be given the same
    // form as the encoder.
    auto back = decode_message<Sample>(bytes, ChargeSchedule::recording_file(), "trailing", form);
    ASSERT_TRUE(back.has_value()) << back.error().debug_text();
    EXPECT_EQ(*back, sample);
  }
}

TEST(Record, FixedFormRecordLayout) {
  const CrashEvent event{.event_code = 0x0102, .message = std::nullopt, .time_generated = "t"};
  // The fixed form writes the event code as two bytes, low byte first, and the text length as
  // eight, 12 bytes in total. The varint form below needs the marker FB for 0x0102 but a single
  // byte for the length, 6 in total.
  EXPECT_EQ(encode_to_vec(event, IntForm::Fixed), (Bytes{0x02, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 't'}));
  EXPECT_EQ(encode_to_vec(event), (Bytes{0xFB, 0x02, 0x01, 0x00, 0x01, 't'}));
}

TEST(Record, RepeatedMapKeyKeepsTheLaterValue) {
  Bytes bytes;
  Encoder e(bytes);
  // The count says two entries, both with the key "k". The repetition is not an error, and the map
  // ends up with one entry.
  e.length(2);
  e.str("k");
  e.u32(1);
  e.str("k");
  e.u32(2);
  Decoder d(bytes, ChargeSchedule::service());
  std::map<std::string, std::uint32_t> m;
  ASSERT_TRUE(read(d, m).has_value());
  EXPECT_EQ(m, (std::map<std::string, std::uint32_t>{{"k", 2}}));
}

TEST(Record, HugeCountInShortInputReservesNoLargeStorage) {
  // A list of 40000 u8 fits the service budget but the input holds 3 items: the decoder must not
  // reserve 40000 items up front (the fuzzers watch allocations; here we check the error only).
  Bytes bytes;
  Encoder e(bytes);
  e.length(40000);
  // Three one-byte numbers, so the fourth read finds the input empty and is the one that fails.
  bytes.insert(bytes.end(), {1, 2, 3});
  Decoder d(bytes, ChargeSchedule::service());
  std::vector<std::uint16_t> items;
  auto r = read(d, items);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), DecodeError::unexpected_end(1));
  EXPECT_LE(items.capacity(), 8u) << "storage follows the bytes present, not the count";
}

// Lists of numbers are written and read in one copy where each item takes its natural width; the
// bytes, the budget left, the position and every error are those of the item-by-item path.
template <typename T>
void expect_list_matches_item_by_item(const std::vector<T>& items, IntForm form) {
  // The reference bytes, written one item at a time. encode_to_vec and encoded_size, which take
  // the list as a whole, have to agree with them.
  Bytes bytes;
  {
    Encoder e(bytes, form);
    e.length(items.size());
    for (const T& item : items) write(e, item);
  }
  EXPECT_EQ(encode_to_vec(items, form), bytes);
  EXPECT_EQ(encoded_size(items, form), bytes.size());
  struct Case {
    std::size_t cut;  // bytes left off the end
    ChargeSchedule schedule;
    std::uint64_t declared;
  };
  // 8 for the count plus the items at their natural width; four floats give 24. The limits one
  // below and one above it, 23 and 25, put the budget check on either side of the boundary.
  const std::uint64_t tight = 8 + items.size() * sizeof(T);
  for (const Case c : {Case{0, ChargeSchedule::service(), 0}, Case{0, ChargeSchedule::recording_file(), 16},
                       Case{0, ChargeSchedule::service(), 1}, Case{1, ChargeSchedule::service(), 0},
                       Case{sizeof(T) + 1, ChargeSchedule::desktop(), 0},
                       Case{0, ChargeSchedule{tight - 1, ChargeSchedule::ItemCharge::Declared}, 0},
                       Case{0, ChargeSchedule{tight + 1, ChargeSchedule::ItemCharge::Declared}, 1}}) {
    SCOPED_TRACE(testing::Message() << "cut " << c.cut << " limit " << c.schedule.limit << " declared " << c.declared);
    // The cut is capped at the size of the input. An empty list in the varint form is one byte,
    // and cutting sizeof(float) + 1 = 5 from it would wrap the unsigned subtraction.
    const std::span<const std::uint8_t> input(bytes.data(), bytes.size() - std::min(c.cut, bytes.size()));
    // A list read into one that already holds items (more than are read) holds only those read.
    for (const std::size_t held : {std::size_t{0}, std::size_t{9}}) {
      SCOPED_TRACE(testing::Message() << "held " << held);
      Decoder fast(input, c.schedule, form);
      Decoder slow(input, c.schedule, form);
      // Nine old items are more than the longest list used here, so anything left over from before
      // would make the comparison fail.
      std::vector<T> fast_items(held, T{1});
      std::vector<T> slow_items;
      auto fast_read = read(fast, fast_items, c.declared);
      // The slow side calls list() with a reader for one item, which fixes the behaviour that
      // read() on a whole vector must match.
      auto slow_read = slow.list(slow_items, c.declared, [](Decoder& d, T& item) { return read(d, item); });
      ASSERT_EQ(fast_read.has_value(), slow_read.has_value());
      if (fast_read) {
        EXPECT_EQ(fast_items, items);
      } else {
        // After a failure the contents of the two lists are not compared, but the errors must be
        // equal.
        EXPECT_EQ(fast_read.error(), slow_read.error());
      }
      // Checked on success and on failure: the one-copy path must also stop with the same charge
      // and at the same byte when the input is cut or the budget runs out.
      EXPECT_EQ(fast.charged(), slow.charged());
      EXPECT_EQ(fast.consumed(), slow.consumed());
    }
  }
}

TEST(Record, ListsOfNumbersReadInOneCopyAsItemByItem) {
  // The form decides which lists have items of equal width: integers vary in length as varints and
  // take their natural width in the fixed form.
  for (IntForm form : {IntForm::Varint, IntForm::Fixed}) {
    SCOPED_TRACE(form == IntForm::Fixed ? "fixed" : "varint");
    expect_list_matches_item_by_item<float>({1.5f, -0.0f, 3e38f, 7.0f}, form);
    expect_list_matches_item_by_item<double>({0.1, -2.5e300}, form);
    expect_list_matches_item_by_item<std::uint64_t>({0, 1ull << 40, ~0ull}, form);
    expect_list_matches_item_by_item<std::int32_t>({-1, 300, 0x7FFFFFFF}, form);
    expect_list_matches_item_by_item<std::uint16_t>({0xFFFF, 2, 250}, form);
    // With no items there is nothing to copy, and the count alone must still be charged and
    // consumed in the same way.
    expect_list_matches_item_by_item<float>({}, form);
  }
}

TEST(Record, DebugTextShowsNamesFieldsAndValues) {
  EXPECT_EQ(debug::debug_string(CrashEvent{.event_code = 41, .message = "a \"b\"\n", .time_generated = "t"}),
            "CrashEvent { event_code: 41, message: Some(\"a \\\"b\\\"\\n\"), time_generated: \"t\" }");
  // A message prints as the alternative it holds, without the name TestMessage; a record without
  // fields prints its bare name.
  EXPECT_EQ(debug::debug_string(TestMessage{KeepAlive{}}), "KeepAlive");
  EXPECT_EQ(debug::debug_string(TestMessage{Pid{7}}), "Pid { pid: 7 }");
  // The enum shows the name from its codec_enum and the 128-bit mask is printed as a decimal
  // number.
  EXPECT_EQ(debug::debug_string(TestMessage{SetGameMask{.pid = 1, .kind = MaskKind::Affinity, .mask = 3, .name = ""}}),
            "SetGameMask { pid: 1, kind: affinity, mask: 3, name: \"\" }");
  EXPECT_EQ(debug::debug_string(std::optional<float>{1.0f}), "Some(1.0)");
  EXPECT_EQ(debug::debug_string(std::vector<float>{0.1f, -2.5f}), "[0.1, -2.5]");
  EXPECT_EQ(debug::debug_string(std::optional<std::uint16_t>{}), "None");
  EXPECT_EQ(debug::debug_string(std::map<std::string, std::uint32_t>{{"a", 1}}), "{\"a\": 1}");
  EXPECT_EQ(debug::debug_string(std::tuple<std::uint64_t, bool>{2, true}), "(2, true)");
}

struct Dword {
  static constexpr std::string_view kTypeName = "Dword";
  // Makes the debug text Dword(0), where a record without this flag shows its field names in
  // braces.
  static constexpr bool kDebugTuple = true;
  std::uint32_t value = 0;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("value", r.value);
  }
};

TEST(Record, DebugTextFollowsTheOneDiagnosticWriter) {
  EXPECT_EQ(debug::debug_string(Dword{0}), "Dword(0)");
  // 1e16 switches to the exponent form while 1e15 is written out, and 0.00001 becomes 1e-5. Zero
  // keeps its sign, and whole numbers outside the exponent form end in .0.
  EXPECT_EQ(debug::debug_string(std::vector<double>{1e16, 0.00001, 0.000015, -0.0, 1e15}),
            "[1e16, 1e-5, 1.5e-5, -0.0, 1000000000000000.0]");
  EXPECT_EQ(debug::debug_string(std::optional<float>{0.1f}), "Some(0.1)");
  // The bytes CC 81 are the combining accent U+0301, which is escaped just like the control
  // character 7F, while the letter before it stays as it is.
  EXPECT_EQ(debug::debug_string(std::string("e\xCC\x81\x7f")), "\"e\\u{301}\\u{7f}\"");
  EXPECT_EQ(debug::debug_string(std::array<std::uint8_t, 3>{86, 69, 88}), "[86, 69, 88]");
  EXPECT_EQ(debug::debug_string(u128{1} << 100), "1267650600228229401496703205376");
}

TEST(ServerEncodeBuffer, LargeEncodeReturnsAllBytesAndFallsBackToInitialCapacity) {
  ServerEncodeBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 16384u);
  const Bytes big(100000 - 5, 0xAB);  // with its 5-byte length prefix: 100000 bytes
  const Bytes block = buffer.encode(big);
  EXPECT_EQ(block.size(), 100000u);
  EXPECT_EQ(block[99999], 0xAB);
  // The storage that grew to 100000 bytes is not kept, so a single large message does not hold its
  // memory afterwards. The size of 0 goes with the fresh storage.
  EXPECT_EQ(buffer.capacity(), 16384u);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(ServerEncodeBuffer, GrowthUpTo64KiBIsKept) {
  ServerEncodeBuffer buffer;
  const Bytes block = buffer.encode(Bytes(40000, 1));
  // 40000 needs a three-byte length, the marker and two bytes, which makes 40003. The storage had
  // to grow past its initial 16384 but stayed within 64 KiB, so it is kept.
  EXPECT_EQ(block.size(), 40003u);
  EXPECT_GT(buffer.capacity(), 16384u);
  EXPECT_LE(buffer.capacity(), 65536u);
}

TEST(ServerEncodeBuffer, CapacityOfExactly64KiBIsKeptAndOneByteMoreIsReplaced) {
  // 65533 bytes with their 3-byte length prefix fill 65536 bytes exactly.
  ServerEncodeBuffer kept(65536);
  EXPECT_EQ(kept.encode(Bytes(65533, 7)).size(), 65536u);
  EXPECT_EQ(kept.capacity(), 65536u);
  EXPECT_EQ(kept.size(), 65536u) << "storage kept as written, cleared by the next encode";

  // The initial capacity itself is above the bound here, so even a two-byte result causes a
  // replacement. The fresh storage has that same capacity of 65537 again, which is why the size of
  // 0, and not the capacity, shows that it was replaced.
  ServerEncodeBuffer replaced(65537);
  EXPECT_EQ(replaced.encode(Bytes(1, 7)).size(), 2u);
  EXPECT_EQ(replaced.capacity(), 65537u);
  EXPECT_EQ(replaced.size(), 0u) << "storage above 64 KiB is replaced by a fresh one";
}

TEST(ServerEncodeBuffer, BlocksAreIndependentOfLaterEncodes) {
  ServerEncodeBuffer buffer;
  const Bytes first = buffer.encode(TestMessage{Pid{1}});
  // The second encode writes into the buffer that produced `first`. The block was handed out as
  // its own vector, so it still reads 01 01 afterwards.
  const Bytes second = buffer.encode(TestMessage{KeepAlive{}});
  EXPECT_EQ(first, (Bytes{0x01, 0x01}));
  EXPECT_EQ(second, (Bytes{0x00}));
}

}  // namespace
}  // namespace vexa::codec::test
