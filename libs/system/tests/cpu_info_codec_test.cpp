// Wire form of `CpuInfo` (`ServerMessage` 17) and its group-aware topology.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/system/cpu_info.h"
#include "libs/system/system_codec.h"

namespace vexa::system {
namespace {

using codec::ChargeSchedule;
using codec::DecodeError;
using codec::Decoder;
using codec::IntegerType;
using Bytes = std::vector<std::uint8_t>;

// The length goes out as one byte, so s must stay short: the cast would cut a size above 255, and
// bytes such as 0xFD and 0xFE are markers that open wider integers. text("m") gives 0x01 0x6D.
Bytes text(std::string_view s) {
  Bytes out = {static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CpuInfoCodec, WritesFieldsInDeclarationOrder) {
  CpuInfo info;
  info.manufacturer = Manufacturer::Intel;
  info.logical_processor_names = {"P-Core 0 T0"};
  info.cpu_masks = {{"P-Cores", 3}};
  info.two_efficiency_classes = true;
  // In order: manufacturer 1, one name, its text, one mask, its text and value 3, the two class
  // flags as 1 and 0, then tag 0 for the absent topology.
  const Bytes want = concat({{0x01, 0x01}, text("P-Core 0 T0"), {0x01}, text("P-Cores"), {0x03, 0x01, 0x00, 0x00}});
  Bytes out;
  encode_cpu_info(info, out);
  EXPECT_EQ(out, want);
  // The size comes from a separate function, so a field added to the encoder alone shows up here.
  EXPECT_EQ(cpu_info_encoded_size(info), want.size());

  Decoder d(out, ChargeSchedule::desktop());
  auto back = decode_cpu_info(d);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, info);
  EXPECT_EQ(d.remaining(), 0u);
}

TEST(CpuInfoCodec, TopologyTravelsAsAnOption) {
  CpuInfo info;
  info.manufacturer = Manufacturer::Amd;
  GroupAwareCpuTopology topology;
  topology.logical_processor_count = 3;
  // Mask values take as few bytes as they need: 0b1011 is 11 and travels as the single byte 0x0B,
  // while the all-ones value needs the 0xFE marker and 16 bytes.
  topology.named_masks = {{"All", 0b1011}, {"Wide", ~codec::u128{0}}};
  topology.processors = {{0, 0}, {0, 1}, {1, 3}};
  info.group_aware_topology = topology;
  // Five zero bytes (manufacturer, two empty lists, two flags) precede tag 1; then come the
  // processor count 3, the mask count 2 and the masks, and last a count of 3 with two bytes per
  // processor pair.
  const Bytes want = concat({{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x02},
                             text("All"),
                             {0x0B},
                             text("Wide"),
                             {0xFE},
                             Bytes(16, 0xFF),
                             {0x03, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03}});
  Bytes out;
  encode_cpu_info(info, out);
  EXPECT_EQ(out, want);
  Decoder d(out, ChargeSchedule::service());
  auto back = decode_cpu_info(d);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, info);
}

TEST(CpuInfoCodec, AcceptsAndRefusesAsTheDesktopReaderMust) {
  const Bytes tail = {0x00, 0x00, 0x00, 0x00, 0x00};  // names, masks, flags, topology
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<DecodeError> want;  // none: decodes
  };
  // The marker cases show that the declared width decides, not the value: a manufacturer of 0 is
  // refused behind a 64-bit marker and a mask of 0 behind a 128-bit one, yet a 64-bit mask of all
  // ones decodes.
  const Case cases[] = {
      {"manufacturer 2 is Other", concat({{0x02}, tail}), std::nullopt},
      {"manufacturer 3", concat({{0x03}, tail}), DecodeError::unexpected_variant("Manufacturer", 0, 2, 3)},
      {"manufacturer with the 64-bit marker", concat({{0xFD, 0, 0, 0, 0, 0, 0, 0, 0}, tail}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"mask with the 64-bit marker",
       concat({{0x00, 0x00, 0x01}, text("m"), {0xFD}, Bytes(8, 0xFF), {0x00, 0x00, 0x00}}), std::nullopt},
      {"mask with the 128-bit marker",
       concat({{0x00, 0x00, 0x01}, text("m"), {0xFE}, Bytes(16, 0x00), {0x00, 0x00, 0x00}}),
       DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"first flag 2", {0x00, 0x00, 0x00, 0x02}, DecodeError::invalid_boolean(2)},
      {"topology tag 2",
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
       DecodeError::unexpected_variant("Option<GroupAwareCpuTopology>", 0, 1, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(c.bytes, ChargeSchedule::desktop());
    auto got = decode_cpu_info(d);
    if (!c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(d.remaining(), 0u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.want);
    }
  }
  // The table only proves that variant 2 decodes; this checks which manufacturer it becomes.
  const Bytes other = concat({{0x02}, tail});
  Decoder d(other, ChargeSchedule::desktop());
  EXPECT_EQ(decode_cpu_info(d)->manufacturer, Manufacturer::Other);
}

TEST(CpuInfoCodec, AbsentTopologyLeavesTheReaderRightAfterItsTag) {
  // The seventh byte, 0xAB, belongs to whatever follows the record: the decoder must stop after
  // six bytes and neither read it nor fail on it.
  const Bytes bytes = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB};
  Decoder d(bytes, ChargeSchedule::desktop());
  auto got = decode_cpu_info(d);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->group_aware_topology.has_value());
  EXPECT_EQ(d.consumed(), 6u);
}

}  // namespace
}  // namespace vexa::system
