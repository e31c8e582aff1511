// The decode budget of the shared record decoders: the service's 1 MiB with the declared item
// reservations, the desktop's 256 MiB with in-memory item sizes, and the largest container that
// fits against the first that does not.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/system/inventory.h"
#include "libs/system/system_codec.h"

namespace vexa::system {
namespace {

using codec::ChargeSchedule;
using codec::DecodeError;
using codec::DecodeErrorKind;
using codec::Decoder;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kServiceLimit = 1'048'576;

// A varint u64 as the encoder writes it.
Bytes varint(std::uint64_t v) {
  Bytes out;
  codec::Encoder e(out);
  e.u64(v);
  return out;
}

Bytes with(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(DecodeBudget, EmptyMotherboardIsNineBytesCharging16) {
  const Bytes bytes(9, 0);
  Decoder d(bytes, ChargeSchedule::service());
  auto got = decode_motherboard(d);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Motherboard{});
  EXPECT_EQ(d.consumed(), 9u);
  EXPECT_EQ(d.charged(), 16u);  // eight tags, one count
}

TEST(DecodeBudget, EmptyCrashListChargesItsCountOnly) {
  const Bytes before_crashes = {0, 0, 0, 0, 0, /*drivers*/ 0, /*microcode*/ 0};
  const Bytes bytes = with(before_crashes, {/*crash_events*/ 0, /*reliability*/ 0, /*up time*/ 0});
  Decoder d(bytes, ChargeSchedule::service());
  ASSERT_TRUE(decode_details(d).has_value());
  // Seven option tags and three counts of 8: an empty crash list charges nothing beyond its count.
  EXPECT_EQ(d.charged(), 7u + 3 * 8u);
}

TEST(DecodeBudget, DriverCountThatCannotFitFailsBeforeAnyEntry) {
  struct Case {
    const char* name;
    std::uint64_t charged_before;  // by an enclosing decode, before the five absent options
    std::uint64_t count;
    DecodeErrorKind want;
  };
  // 14563 × 72 = 1048536 fits after 5 tags and the 8 of the count; 14564 × 72 = 1048608 never does.
  const Case cases[] = {
      {"largest count that fits", 0, 14563, DecodeErrorKind::UnexpectedEnd},
      {"first count that does not", 0, 14564, DecodeErrorKind::LimitExceeded},
      {"fits with 32 bytes charged before the count", 27, 14563, DecodeErrorKind::UnexpectedEnd},
      {"not with 33", 28, 14563, DecodeErrorKind::LimitExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = with({0, 0, 0, 0, 0}, varint(c.count));
    Decoder d(bytes, ChargeSchedule::service());
    ASSERT_TRUE(d.charge(c.charged_before).has_value());
    auto got = decode_details(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.want);
    EXPECT_EQ(d.remaining(), 0u);  // nothing read past the count
  }
}

TEST(DecodeBudget, DeclaredReservationsOfTheServiceSchedule) {
  struct Case {
    const char* name;
    bool details;           // else a Motherboard
    Bytes prefix;           // the bytes before the container's count
    std::uint64_t charged;  // what they charge
    std::uint64_t each;     // the service's reservation per item
  };
  const Case cases[] = {
      {"motherboard slots", false, {0, 0}, 2, 24},
      {"crash events", true, {0, 0, 0, 0, 0, /*drivers*/ 0, /*microcode*/ 0}, 5 + 8 + 1, 56},
      {"reliability entries", true, {0, 0, 0, 0, 0, 0, 0, /*crashes*/ 0}, 5 + 8 + 1 + 8, 48},
      // One entry "k", then its event list: the entry's 48 is given back before the key is read.
      {"reliability events", true, {0, 0, 0, 0, 0, 0, 0, 0, /*entries*/ 1, 1, 'k'}, 5 + 8 + 1 + 8 + 8 + 8 + 1, 104},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t largest = (kServiceLimit - c.charged - 8) / c.each;
    for (auto [count, want] :
         {std::pair{largest, DecodeErrorKind::UnexpectedEnd}, std::pair{largest + 1, DecodeErrorKind::LimitExceeded}}) {
      const Bytes bytes = with(c.prefix, varint(count));
      Decoder d(bytes, ChargeSchedule::service());
      const auto error = c.details ? decode_details(d).error() : decode_motherboard(d).error();
      EXPECT_EQ(error.kind, want) << count;
      EXPECT_EQ(d.remaining(), 0u);
    }
  }
}

TEST(DecodeBudget, DesktopScheduleChargesInMemoryItemSizes) {
  // The desktop reserves sizeof(std::string) per slot, not the service's 24.
  const std::uint64_t desktop_limit = ChargeSchedule::desktop().limit;
  const std::uint64_t largest = (desktop_limit - 2 - 8) / sizeof(std::string);
  for (auto [count, want] :
       {std::pair{largest, DecodeErrorKind::UnexpectedEnd}, std::pair{largest + 1, DecodeErrorKind::LimitExceeded}}) {
    const Bytes bytes = with({0, 0}, varint(count));
    Decoder d(bytes, ChargeSchedule::desktop());
    EXPECT_EQ(decode_motherboard(d).error().kind, want) << count;
  }
}

TEST(DecodeBudget, GpuCountBeyondTheBudgetFailsBeforeAnyAdapterIsRead) {
  const Bytes head = with(codec::encode_to_vec(Motherboard{}), codec::encode_to_vec(Cpu{}));
  for (auto [schedule, count] : {std::pair{ChargeSchedule::service(), kServiceLimit / sizeof(Gpu) + 1},
                                 std::pair{ChargeSchedule::desktop(), std::uint64_t{1} << 40}}) {
    const Bytes bytes = with(head, varint(count));
    Decoder d(bytes, schedule);
    auto got = decode_system_record(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::limit_exceeded());
  }
}

TEST(DecodeBudget, InventoryMapCountThatCannotFitFailsBeforeAnyEntry) {
  // The `gpus` map of a SystemInventory reserves one entry (key and deque) per count before any
  // entry is read: the largest count that fits runs out of input, the next exceeds the budget.
  using Entry = decltype(SystemInventory::gpus)::value_type;
  Bytes head = codec::encode_to_vec(SystemInventory{});
  head.resize(head.size() - 3);  // drop the three empty maps
  Decoder probe(head, ChargeSchedule::service());
  Motherboard board;
  CpuInventory cpu;
  RamInventory ram;
  ASSERT_TRUE(codec::read(probe, board).has_value());
  ASSERT_TRUE(codec::read(probe, cpu).has_value());
  ASSERT_TRUE(codec::read(probe, ram).has_value());
  ASSERT_EQ(probe.remaining(), 0u);
  const std::uint64_t largest = (kServiceLimit - probe.charged() - 8) / sizeof(Entry);
  for (auto [count, want] :
       {std::pair{largest, DecodeErrorKind::UnexpectedEnd}, std::pair{largest + 1, DecodeErrorKind::LimitExceeded}}) {
    SCOPED_TRACE(count);
    const Bytes bytes = with(head, varint(count));
    Decoder d(bytes, ChargeSchedule::service());
    auto got = decode_system_inventory(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, want);
    EXPECT_EQ(d.remaining(), 0u);  // nothing read past the count
  }
}

TEST(DecodeBudget, TotalOfExactlyOneMebibyteSucceedsOneByteMoreFails) {
  // The last text of a System is the up time, followed only by an f64 and a count: the running
  // total peaks at the end, so its length sets the final total exactly.
  System probe;
  probe.details.system_up_time = "";
  const Bytes probe_bytes = codec::encode_to_vec(probe);
  Decoder p(probe_bytes, ChargeSchedule::service());
  ASSERT_TRUE(decode_system_record(p).has_value());
  const std::uint64_t base = p.charged();

  System at_limit = probe;
  at_limit.details.system_up_time = std::string(kServiceLimit - base, 'u');
  const Bytes bytes = codec::encode_to_vec(at_limit);
  Decoder d(bytes, ChargeSchedule::service());
  auto got = decode_system_record(d);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(d.charged(), kServiceLimit);
  EXPECT_EQ(*got, at_limit);

  System over = probe;
  over.details.system_up_time = std::string(kServiceLimit - base + 1, 'u');
  const Bytes over_bytes = codec::encode_to_vec(over);
  Decoder o(over_bytes, ChargeSchedule::service());
  auto refused = decode_system_record(o);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), DecodeError::limit_exceeded());

  // The desktop's budget takes the same record.
  Decoder desktop(over_bytes, ChargeSchedule::desktop());
  EXPECT_TRUE(decode_system_record(desktop).has_value());
}

TEST(DecodeBudget, ArraysChargeTheirWholeSizeUpFront) {
  // An optional-f32 pair reserves 16 before its first tag; with 15 bytes of budget left it fails
  // although its bytes (two absent tags) would need only 2.
  Cpu cpu;
  const Bytes bytes = codec::encode_to_vec(cpu.package_power_tracking);
  ASSERT_EQ(bytes, (Bytes{0, 0}));
  Decoder d(bytes, ChargeSchedule::service());
  ASSERT_TRUE(d.charge(kServiceLimit - 15).has_value());
  OptionalF32Pair pair;
  EXPECT_EQ(codec::read(d, pair).error(), DecodeError::limit_exceeded());

  Decoder fits(bytes, ChargeSchedule::service());
  ASSERT_TRUE(fits.charge(kServiceLimit - 16).has_value());
  EXPECT_TRUE(codec::read(fits, pair).has_value());
}

}  // namespace
}  // namespace vexa::system
