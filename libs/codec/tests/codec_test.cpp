// Primitive wire forms of the record codec, byte for byte, and the decoder's refusals.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/codec/record.h"

namespace vexa::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs one integer with the exact bytes it must take on the wire. The value is 128 bits wide so
// that a single table can reach every integer marker, and both varint tests below loop over that
// table.
struct UnsignedCase {
  const char* name;
  u128 value;
  Bytes want;
};

// A value up to 250 is its own single byte. From 251 on, a marker byte names the width that
// follows, low byte first: 0xFB for 2 bytes, 0xFC for 4, 0xFD for 8 and 0xFE for 16. So 300, which
// is 0x012C, becomes FB 2C 01. The rows sit on both sides of each change of width, where an
// off-by-one comparison would show.
const UnsignedCase kVarints[] = {
    {"zero", 0, {0x00}},
    {"largest_single_byte_250", 250, {0xFA}},
    {"251_takes_u16_marker", 251, {0xFB, 0xFB, 0x00}},
    {"300", 300, {0xFB, 0x2C, 0x01}},
    {"65535_last_u16", 65535, {0xFB, 0xFF, 0xFF}},
    {"65536_first_u32", 65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
    {"2p32_minus_1_last_u32", 0xFFFF'FFFFull, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"2p32_first_u64", 0x1'0000'0000ull, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {"2p64_minus_1_last_u64",
     std::numeric_limits<std::uint64_t>::max(),
     {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"2p64_first_u128", static_cast<u128>(1) << 64, {0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}},
};

TEST(Codec, VarintsUseShortestFormAtEveryBoundary) {
  for (const auto& c : kVarints) {
    SCOPED_TRACE(c.name);
    Bytes out;
    Encoder e(out);
    e.u128(c.value);
    EXPECT_EQ(out, c.want);

    // SizeCounter must predict what Encoder writes, so it is held to the same expected bytes
    // rather than to the encoder's output.
    SizeCounter size;
    size.u128(c.value);
    EXPECT_EQ(size.size(), c.want.size());

    Decoder d(out, ChargeSchedule::service());
    auto got = d.u128();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_TRUE(*got == c.value);
    EXPECT_EQ(d.remaining(), 0u);
    EXPECT_EQ(d.charged(), 16u);  // natural width, whatever the wire took
  }
}

// The narrower writers must give the same bytes as the 128-bit one, since the width of the source
// type is not recorded on the wire. Each value goes to the narrowest of the two writers that can
// hold it, and the range check before each cast rules out truncation. The 2^64 row fits neither
// and is passed over.
TEST(Codec, U64AndU32WritersMatchTheU128Form) {
  for (const auto& c : kVarints) {
    SCOPED_TRACE(c.name);
    Bytes out;
    Encoder e(out);
    if (c.value <= std::numeric_limits<std::uint32_t>::max()) {
      e.u32(static_cast<std::uint32_t>(c.value));
      EXPECT_EQ(out, c.want);
    } else if (c.value <= std::numeric_limits<std::uint64_t>::max()) {
      e.u64(static_cast<std::uint64_t>(c.value));
      EXPECT_EQ(out, c.want);
    }
  }
}

struct SignedCase {
  const char* name;
  std::int64_t value;
  Bytes want;
};

// Zig-zag maps n to 2n when n is zero or more, and to -2n-1 when it is negative, then writes the
// result as an unsigned varint. Small negatives therefore stay short: -125 becomes 249 and fits
// one byte, while -126 becomes 251 and needs the 0xFB marker. The two 64-bit extremes map to
// 2^64-1 and 2^64-2, so nothing overflows.
const SignedCase kZigZag[] = {
    {"zero", 0, {0x00}},
    {"minus_one", -1, {0x01}},
    {"one", 1, {0x02}},
    {"minus_two", -2, {0x03}},
    {"minus_125_last_single_byte", -125, {0xF9}},
    {"125", 125, {0xFA}},
    {"minus_126_needs_marker", -126, {0xFB, 0xFB, 0x00}},
    {"minus_32768", -32768, {0xFB, 0xFF, 0xFF}},
    {"i64_min", std::numeric_limits<std::int64_t>::min(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"i64_max", std::numeric_limits<std::int64_t>::max(), {0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(Codec, SignedIntegersAreZigZagEncoded) {
  for (const auto& c : kZigZag) {
    SCOPED_TRACE(c.name);
    Bytes out;
    Encoder e(out);
    e.i64(c.value);
    EXPECT_EQ(out, c.want);
    Decoder d(out, ChargeSchedule::service());
    auto got = d.i64();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.value);
  }
  // The 32-bit writer must stay within the 32-bit marker: the smallest i32 maps to 2^32-1, hence
  // 0xFC and four 0xFF bytes. Both writes append to the same buffer.
  Bytes out;
  Encoder e(out);
  e.i32(-1);
  e.i32(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(out, (Bytes{0x01, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// All values go into one buffer with nothing between them, so a wrong width in any one shifts
// everything after it. Floats are raw IEEE 754 bits, low byte first, without a marker: 1.0f is
// 0x3F800000 and ends in 80 3F.
TEST(Codec, FloatsTextsOptionsAndBoolsHaveTheirWireForms) {
  Bytes out;
  Encoder e(out);
  e.f32(1.0f);
  e.f64(-2.5);
  e.boolean(true);
  e.str("abc");
  write(e, std::optional<std::uint16_t>{});
  write(e, std::optional<std::uint16_t>{300});
  e.variant_index(3);
  const Bytes want{0x00, 0x00, 0x80, 0x3F,                          // f32 1.0
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0,  // f64 -2.5
                   0x01,                                            // true
                   0x03, 'a',  'b',  'c',                           // text
                   0x00,                                            // None
                   0x01, 0xFB, 0x2C, 0x01,                          // Some(300)
                   0x03};
  EXPECT_EQ(out, want);
}

TEST(Codec, LongTextLengthTakesTheU16Marker) {
  Bytes out;
  Encoder e(out);
  e.str(std::string(300, 'x'));
  // One marker byte, two length bytes and 300 characters make 303. The assertion stops the test
  // before the indexing below could run past a short buffer.
  ASSERT_EQ(out.size(), 303u);
  EXPECT_EQ(out[0], 251);
  EXPECT_EQ(out[1], 44);
  EXPECT_EQ(out[2], 1);
  // The encoder writes into this same vector, so clearing it lets the encoder be used again from
  // the start.
  out.clear();
  e.str(std::string(250, 'x'));
  EXPECT_EQ(out[0], 250);
  EXPECT_EQ(out.size(), 251u);
}

// Fixed form has no markers and no zig-zag: -1 is eight 0xFF bytes, a variant index takes four
// bytes and a text length eight. The total is 2+4+8+8+4+8+2 = 36 bytes.
TEST(Codec, FixedFormWritesNaturalWidthsAndU64Lengths) {
  Bytes out;
  Encoder e(out, IntForm::Fixed);
  e.u16(0x1234);
  e.u32(7);
  e.u64(1);
  e.i64(-1);
  e.variant_index(1);
  e.str("ab");
  const Bytes want{0x34, 0x12, 0x07, 0x00, 0x00, 0x00, 0x01, 0, 0,    0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0,    0,    0, 0x02, 0, 0, 0, 0, 0, 0,    0,    'a',  'b'};
  EXPECT_EQ(out, want);

  SizeCounter size(IntForm::Fixed);
  size.u16(0x1234);
  size.u32(7);
  size.u64(1);
  size.i64(-1);
  size.variant_index(1);
  size.str("ab");
  EXPECT_EQ(size.size(), want.size());

  // Nothing in the bytes tells which integer form was used, so the decoder must be given the same
  // form as the encoder and read the values in the order they were written.
  Decoder d(out, ChargeSchedule::recording_file(), IntForm::Fixed);
  EXPECT_EQ(*d.u16(), 0x1234);
  EXPECT_EQ(*d.u32(), 7u);
  EXPECT_EQ(*d.u64(), 1u);
  EXPECT_EQ(*d.i64(), -1);
  EXPECT_EQ(*d.variant_index(), 1u);
  EXPECT_EQ(*d.str(), "ab");
  EXPECT_EQ(d.remaining(), 0u);
}

// A marker may be wider than the value needs, as long as it is not wider than the type being read.
// Decoding and encoding again can therefore change the bytes: FB 07 00 reads as 7, which is
// written back as 07.
TEST(Codec, NonMinimalVarintsAreAccepted) {
  const Bytes long_seven{0xFB, 0x07, 0x00};
  Decoder d(long_seven, ChargeSchedule::service());
  EXPECT_EQ(*d.u32(), 7u);
  const Bytes u64_in_u32_marker{0xFC, 0x05, 0x00, 0x00, 0x00};
  Decoder d2(u64_in_u32_marker, ChargeSchedule::service());
  EXPECT_EQ(*d2.u64(), 5u);
}

// Selects the decoder method for a row of the table below. A new enumerator also needs a case in
// the switch of DecoderRefusesMalformedValues.
enum class Read { U16, U32, U64, U128, Bool, Str, Index };

struct BadCase {
  const char* name;
  Read read;
  Bytes bytes;
  DecodeError want;
};

// unexpected_end carries the number of missing bytes: a text of length 5 with two bytes present
// lacks 3. A marker too wide for the type is refused on the marker alone, so a lone 0xFD read as
// u32 is a type error and not a short input, and a zero behind a u32 marker is still no u16. The
// number in utf8 is the offset within the text where the bad sequence starts: 1 when a valid 'a'
// comes first.
const BadCase kBad[] = {
    {"empty_u32", Read::U32, {}, DecodeError::unexpected_end(1)},
    {"u16_marker_missing_one_byte", Read::U16, {0xFB, 0x01}, DecodeError::unexpected_end(1)},
    {"u64_marker_missing_all", Read::U64, {0xFD}, DecodeError::unexpected_end(8)},
    {"u16_with_u32_marker",
     Read::U16,
     {0xFC, 0, 0, 0, 0},
     DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32)},
    {"u32_with_u64_marker", Read::U32, {0xFD}, DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
    {"u32_with_u128_marker", Read::U32, {0xFE}, DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U128)},
    {"u32_reserved_marker",
     Read::U32,
     {0xFF},
     DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::Reserved)},
    {"index_with_u64_marker",
     Read::Index,
     {0xFD},
     DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
    {"u64_with_u128_marker", Read::U64, {0xFE}, DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
    {"u128_reserved_marker",
     Read::U128,
     {0xFF},
     DecodeError::invalid_integer_type(IntegerType::U128, IntegerType::Reserved)},
    {"bool_2", Read::Bool, {0x02}, DecodeError::invalid_boolean(2)},
    {"text_shorter_than_length", Read::Str, {0x05, 'a', 'b'}, DecodeError::unexpected_end(3)},
    {"text_not_utf8", Read::Str, {0x03, 'a', 0xC3, 0x28}, DecodeError::utf8(1)},
    {"text_surrogate", Read::Str, {0x03, 0xED, 0xA0, 0x80}, DecodeError::utf8(0)},
    {"text_overlong", Read::Str, {0x02, 0xC0, 0x80}, DecodeError::utf8(0)},
};

TEST(Codec, DecoderRefusesMalformedValues) {
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    Decoder d(c.bytes, ChargeSchedule::service());
    // Starts as a kind that no row expects, so a row whose read matches no case fails the
    // comparison.
    DecodeError got{DecodeErrorKind::Other};
    switch (c.read) {
      case Read::U16: got = d.u16().error(); break;
      case Read::U32: got = d.u32().error(); break;
      case Read::U64: got = d.u64().error(); break;
      case Read::U128: got = d.u128().error(); break;
      case Read::Bool: got = d.boolean().error(); break;
      case Read::Str: got = d.str().error(); break;
      case Read::Index: got = d.variant_index().error(); break;
    }
    EXPECT_EQ(got, c.want) << got.debug_text();
  }
}

TEST(Codec, ValidUtf8OfEveryLengthIsAccepted) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  Bytes out;
  Encoder e(out);
  e.str(text);
  Decoder d(out, ChargeSchedule::service());
  EXPECT_EQ(*d.str(), text);
}

// The budget counts natural widths, not wire bytes. Each zero byte decodes as one integer, so the
// u64 and the u16 use up 8+2 = 10 of the budget but only two bytes of input. Sixteen bytes are
// supplied so that the third read can fail on the budget alone.
TEST(Codec, BudgetRefusesAChargePastTheLimitAndAllowsReachingIt) {
  const Bytes bytes(16, 0);
  Decoder d(bytes, ChargeSchedule{10, ChargeSchedule::ItemCharge::Declared});
  EXPECT_TRUE(d.u64().has_value());  // 8
  EXPECT_TRUE(d.u16().has_value());  // 10: exactly the limit
  auto over = d.u8();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), DecodeError::limit_exceeded());
  EXPECT_EQ(d.consumed(), 2u) << "a refused read consumes nothing";
}

// The input holds just the nine bytes of the length and no items, so the refusal must come from
// the announced count. If the charge wrapped around instead, a huge count could look cheap.
TEST(Codec, ContainerChargeThatOverflowsIsLimitExceeded) {
  Bytes out;
  Encoder e(out);
  e.length(std::numeric_limits<std::uint64_t>::max());
  Decoder d(out, ChargeSchedule::desktop());
  auto n = d.container(3);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), DecodeError::limit_exceeded());
}

TEST(Codec, TextLengthIsChargedBeforeItsBytesAreRead) {
  // A 2 MiB text announced in a 10-byte input fails on the budget, not on the missing bytes.
  Bytes out;
  Encoder e(out);
  // Only the length prefix is written here; the single 'x' pushed after it is all the text there
  // is.
  e.length(2 * 1024 * 1024);
  out.push_back('x');
  Decoder d(out, ChargeSchedule::service());
  EXPECT_EQ(d.str().error(), DecodeError::limit_exceeded());
}

TEST(Codec, ErrorTextsNameTheirFields) {
  EXPECT_EQ(DecodeError::unexpected_variant("ClientMessage", 0, 16, 17).debug_text(),
            "UnexpectedVariant { type_name: \"ClientMessage\", allowed: Range { min: 0, max: 16 }, found: 17 }");
  EXPECT_EQ(DecodeError::unexpected_variant("ClientMessage", 0, 16, 17).text(),
            "unexpected variant of ClientMessage: found 17, allowed 0 to 16");
  EXPECT_EQ(DecodeError::unexpected_end(3).debug_text(), "UnexpectedEnd { additional: 3 }");
  EXPECT_EQ(DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64).debug_text(),
            "InvalidIntegerType { expected: U32, found: U64 }");
  EXPECT_EQ(DecodeError::invalid_boolean(2).debug_text(), "InvalidBooleanValue(2)");
  EXPECT_EQ(DecodeError::invalid_duration().debug_text(), "InvalidDuration");
  EXPECT_EQ(DecodeError::invalid_duration().text(), "invalid duration");
  EXPECT_EQ(DecodeError::invalid_system_time().debug_text(), "InvalidSystemTime");
  EXPECT_EQ(DecodeError::invalid_system_time().text(), "invalid system time");
  // Equality looks beyond the message: a generic error with the same wording is still a different
  // error.
  EXPECT_NE(DecodeError::invalid_duration(), DecodeError::other("invalid duration"));
  EXPECT_EQ(DecodeError::other("client message contains trailing bytes").text(),
            "client message contains trailing bytes");
  EXPECT_EQ(DecodeError::other_string("prefix length 33 exceeds the address family maximum of 32").debug_text(),
            "OtherString(\"prefix length 33 exceeds the address family maximum of 32\")");
}

}  // namespace
}  // namespace vexa::codec
