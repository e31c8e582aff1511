// Wire forms of the optional desired mask, its legacy form and the optional byte.

#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "libs/system/desired_mask.h"

namespace vexa::system {
namespace {

using codec::ChargeSchedule;
using codec::DecodeError;
using codec::Decoder;
using Bytes = std::vector<std::uint8_t>;

// Each case is checked in both directions against bytes written by hand, so an encoder and a
// decoder that share the same mistake still fail. The first byte says whether a value is present,
// the next picks the form (0 for ids, 1 for a mask), and the rest is that form's own content.
TEST(DesiredMask, EncodesEachFormAndReadsItBack) {
  struct Case {
    const char* name;
    std::optional<DesiredMask> value;
    Bytes bytes;
  };
  // 256 and 257 need the 0xFB marker and two little-endian bytes (256 is 0xFB 0x00 0x01), while 2
  // fits in one byte. The id list starts with its count, here 3. An empty id list is still a
  // present value and must not collapse into the absent form.
  const Case cases[] = {
      {"absent", std::nullopt, {0x00}},
      {"cpu-set ids",
       DesiredMask{CpuSetIds{{256, 257, 2}}},
       {0x01, 0x00, 0x03, 0xFB, 0x00, 0x01, 0xFB, 0x01, 0x01, 0x02}},
      {"no cpu-set ids", DesiredMask{CpuSetIds{}}, {0x01, 0x00, 0x00}},
      {"affinity mask", DesiredMask{Mask{MaskKind::Affinity, 3}}, {0x01, 0x01, 0x01, 0x03}},
      {"full cpu-set mask",
       DesiredMask{Mask{MaskKind::CpuSet, ~0ull}},
       {0x01, 0x01, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    encode_optional_desired_mask(out, c.value);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(optional_desired_mask_encoded_size(c.value), c.bytes.size());
    Decoder d(out, ChargeSchedule::service());
    auto back = decode_optional_desired_mask(d);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.value);
    // An equal value alone would not show that the decoder read the encoding to its end.
    EXPECT_EQ(d.remaining(), 0u);
  }
}

TEST(DesiredMask, RefusesUnknownIndices) {
  struct Case {
    const char* name;
    Bytes bytes;
    DecodeError want;
  };
  // Each row goes wrong one level deeper, after a valid start, so the expected error tells which
  // level refused it. The error holds the type's name, the lowest and highest permitted index and
  // the index found.
  const Case cases[] = {
      {"option tag 2", {0x02}, DecodeError::unexpected_variant("Option<DesiredMask>", 0, 1, 2)},
      {"form index 2", {0x01, 0x02}, DecodeError::unexpected_variant("DesiredMask", 0, 1, 2)},
      {"mask kind 2", {0x01, 0x01, 0x02, 0x03}, DecodeError::unexpected_variant("MaskKind", 0, 1, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(c.bytes, ChargeSchedule::service());
    auto got = decode_optional_desired_mask(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(LegacyDesiredMask, ReadsTagKindAndMaskWithTheirCharges) {
  {
    // 0x55 sits behind the absent tag to show that it is left unread: one byte consumed, one
    // charged.
    const Bytes bytes = {0x00, 0x55};
    Decoder d(bytes, ChargeSchedule::service());
    auto got = decode_optional_legacy_desired_mask(d);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(d.consumed(), 1u);
    EXPECT_EQ(d.charged(), 1u);
  }
  {
    const Bytes bytes = {0x01, 0x01, 0x03};
    Decoder d(bytes, ChargeSchedule::service());
    auto got = decode_optional_legacy_desired_mask(d);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (LegacyDesiredMask{MaskKind::Affinity, 3}));
    // The charge is not the byte count. The three bytes cost 1 for the tag, 4 for the kind and 8
    // for the mask, 13 in all.
    EXPECT_EQ(d.charged(), 1u + 4u + 8u);
  }
  // The legacy form has no form index, so the kind comes straight after the tag.
  const std::pair<Bytes, DecodeError> refused[] = {
      {{0x01, 0x02, 0x03}, DecodeError::unexpected_variant("MaskKind", 0, 1, 2)},
      {{0x02}, DecodeError::unexpected_variant("Option<LegacyDesiredMask>", 0, 1, 2)},
  };
  for (const auto& [bytes, want] : refused) {
    Decoder d(bytes, ChargeSchedule::service());
    auto got = decode_optional_legacy_desired_mask(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), want);
  }
}

TEST(OptionalByte, EncodesTagAndByte) {
  Bytes out;
  encode_optional_byte(out, std::nullopt);
  encode_optional_byte(out, 7);
  // Absent takes one byte and 7 takes two. Both values go into one buffer, so the reads below also
  // prove that each stops exactly where the next begins.
  EXPECT_EQ(out, (Bytes{0x00, 0x01, 0x07}));
  Decoder d(out, ChargeSchedule::service());
  EXPECT_EQ(decode_optional_byte(d).value(), std::nullopt);
  EXPECT_EQ(decode_optional_byte(d).value(), std::optional<std::uint8_t>(7));

  const Bytes bad = {0x02};
  Decoder b(bad, ChargeSchedule::service());
  EXPECT_EQ(decode_optional_byte(b).error(), DecodeError::unexpected_variant("Option<u8>", 0, 1, 2));
}

}  // namespace
}  // namespace vexa::system
