/*
 * Checks reading protobuf data from a byte buffer: varints, length-delimited texts and skipping a
 * field by its wire type. A reader keeps a position that successful reads move forward, so calls
 * on one reader have to follow the layout of its bytes. The varint tables give each case a fresh
 * reader, and errors are compared by their text or by their kind.
 */
#include "libs/codec/proto_reader.h"

#include <vector>

#include <gtest/gtest.h>

namespace vexa::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct VarintCase {
  std::string_view name;
  Bytes bytes;
  std::uint64_t want;
  // Bytes consumed. In the case of 300 the 0x55 behind the number must stay unread.
  std::size_t position;
};

// Seven bits per byte, lowest group first: AC 02 is 0x2C + (2 << 7) = 44 + 256 = 300. The tenth
// byte is shifted by 63, so just its lowest bit fits; with 0x7F the other bits are dropped and the
// result is 1 << 63.
const VarintCase kVarints[] = {
    {"one_byte", {0x01}, 1, 1},
    {"three_hundred", {0xAC, 0x02, 0x55}, 300, 2},
    {"max", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~std::uint64_t{0}, 10},
    {"tenth_byte_only_lowest_bit", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, 1ull << 63, 10},
};

TEST(ProtoReader, ReadsVarints) {
  for (const auto& c : kVarints) {
    SCOPED_TRACE(c.name);
    ProtoReader reader{c.bytes};
    auto got = read_protobuf_varint(reader);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(reader.position, c.position);
  }
}

struct ErrorCase {
  std::string_view name;
  Bytes bytes;
  std::string_view want;
};

// Ten continuation bytes are too long only if an eleventh byte follows. When the input stops
// there, the error is the truncation.
const ErrorCase kBadVarints[] = {
    {"empty", {}, "truncated payload"},
    {"ends_in_continuation", {0x80}, "truncated payload"},
    {"ten_continuations_then_more",
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
     "varint exceeds 64 bits"},
    {"ten_continuations_at_end", Bytes(10, 0xFF), "truncated payload"},
};

TEST(ProtoReader, RefusesBadVarints) {
  for (const auto& c : kBadVarints) {
    SCOPED_TRACE(c.name);
    ProtoReader reader{c.bytes};
    auto got = read_protobuf_varint(reader);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(proto_error_text(got.error()), c.want);
  }
}

TEST(ProtoReader, TextsAreLossyAndBoundedByTheBuffer) {
  // The length 4 covers a, FF, b and C3. The stray FF and the unfinished C3 are each replaced by
  // U+FFFD, so a bad text does not fail the read.
  const Bytes text = {0x04, 'a', 0xFF, 'b', 0xC3};
  ProtoReader reader{text};
  auto got = read_protobuf_bytes(reader);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  const Bytes past_end = {0x05, 'a'};
  ProtoReader short_reader{past_end};
  EXPECT_EQ(read_protobuf_bytes(short_reader).error(), ProtoError{ProtoErrorKind::Truncated});
  // A length of 2^64 - 1. Added to the position it would wrap around, yet it must still be
  // reported as running past the end.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  ProtoReader huge_reader{huge};
  EXPECT_EQ(read_protobuf_bytes(huge_reader).error(), ProtoError{ProtoErrorKind::Truncated});
}

TEST(ProtoReader, SkipsEachWireType) {
  // Four fields without their tags: a two-byte varint, eight fixed bytes, a text of length 2, and
  // four fixed bytes, 2 + 8 + 3 + 4 = 17 in total.
  const Bytes bytes = {0x96, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x02, 'x', 'y', 1, 2, 3, 4};
  ProtoReader reader{bytes};
  ASSERT_TRUE(skip_protobuf_field(reader, kWireVarint).has_value());
  EXPECT_EQ(reader.position, 2u);
  ASSERT_TRUE(skip_protobuf_field(reader, kWireFixed64).has_value());
  ASSERT_TRUE(skip_protobuf_field(reader, kWireLengthDelimited).has_value());
  ASSERT_TRUE(skip_protobuf_field(reader, kWireFixed32).has_value());
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(skip_protobuf_field(reader, kWireFixed32).error(), ProtoError{ProtoErrorKind::Truncated});
  // 3 and 4 are protobuf's group markers, 6 and 7 are not defined. All four are refused by number,
  // since the reader cannot tell how many bytes to skip.
  for (const std::uint64_t wire : {3, 4, 6, 7}) {
    ProtoReader other{bytes};
    auto got = skip_protobuf_field(other, wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(proto_error_text(got.error()), "unsupported wire type " + std::to_string(wire));
  }
}

}  // namespace
}  // namespace vexa::codec
