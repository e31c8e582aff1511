// Wire form of the inventory and telemetry records: round trips, exact sizes, byte fixtures, the
// decode faults and the decode budget under the service's and the desktop's schedules.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/record.h"
#include "libs/system/cpu_info.h"
#include "libs/system/inventory.h"
#include "libs/system/system_codec.h"
#include "libs/system/telemetry.h"
#include "libs/system/tests/record_generator.h"

namespace vexa::system {
namespace {

using codec::ChargeSchedule;
using codec::DecodeError;
using codec::DecodeErrorKind;
using codec::Decoder;
using codec::IntegerType;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes encode(const T& v) {
  return codec::encode_to_vec(v);
}

// Decodes one whole value from the bytes. Leftover input is turned into an error, so a decoder
// that stops too early fails the tests that use this helper. Tests that expect bytes to remain
// work with a Decoder directly.
template <typename T>
codec::DecodeResult<T> decode(const Bytes& bytes, ChargeSchedule schedule = ChargeSchedule::service()) {
  Decoder d(bytes, schedule);
  auto v = codec::decode_value<T>(d);
  if (v && d.remaining() != 0) return std::unexpected(DecodeError::other("trailing bytes"));
  return v;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Round trips of every record, by the size pass and the write pass, under both schedules.

template <typename T>
class RecordRoundTrip : public ::testing::Test {};

using AllRecords =
    ::testing::Types<Motherboard, CpuThread, CpuCore, Cpu, Load, Memory, Clock, Gpu, Ram, Storage, NetworkAdapter,
                     Driver, CrashEvent, ReliabilityEvent, Details, System, CpuInventory, RamInventory, GpuInventory,
                     StorageInventory, NetworkInventory, SystemInventory, IncomingTelemetry, IncomingSystem,
                     NamedCpuMask, GroupProcessor, GroupAwareCpuTopology, CpuInfo>;
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

// The size pass and the write pass are separate computations that must agree, so each generated
// value checks one against the other. The same bytes are then decoded under both schedules, which
// must accept them and give equal values.
TYPED_TEST(RecordRoundTrip, EncodesToItsExactSizeAndDecodesToAnEqualValue) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    // Histories stay empty here by default. They take no bytes, so a filled one would come back
    // empty and the comparison would fail.
    testing::RecordGenerator gen(seed);
    const auto value = gen.template make<TypeParam>();
    const Bytes bytes = encode(value);
    EXPECT_EQ(codec::encoded_size(value), bytes.size());
    for (auto schedule : {ChargeSchedule::service(), ChargeSchedule::desktop()}) {
      auto back = decode<TypeParam>(bytes, schedule);
      ASSERT_TRUE(back.has_value()) << back.error().text();
      EXPECT_TRUE(*back == value) << debug::debug_string(value);
    }
  }
}

TEST(SystemCodec, SizePassMatchesTheEncoderForGeneratedSystems) {
  for (std::uint64_t seed = 100; seed < 160; ++seed) {
    testing::RecordGenerator gen(seed);
    const auto system = gen.make<System>();
    Bytes out = {0xAA};  // the encoder appends
    encode_system(system, out);
    // The extra 1 is the 0xAA byte already in the buffer. The size covers the record alone, and
    // the next check shows that the earlier content survives.
    EXPECT_EQ(system_encoded_size(system) + 1, out.size());
    EXPECT_EQ(out[0], 0xAA);
    // The record starts behind the 0xAA byte, so the decoder is given the span from offset 1.
    Decoder d(std::span<const std::uint8_t>(out).subspan(1), ChargeSchedule::service());
    auto back = decode_system_record(d);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, system);
  }
}

TEST(SystemCodec, HistoriesTakeNoBytesAndDecodeEmpty) {
  testing::RecordGenerator with_histories(7, /*fill_histories=*/true);
  System full = with_histories.make<System>();
  // Set by hand because the generator may draw a length of zero, and the test needs histories that
  // surely hold samples.
  full.cpu.power_history = {1.0, 2.0, 3.0};
  full.cpu.cores = {CpuCore{{CpuThread{std::nullopt, {4.0, 5.0}, 1.0, {6.0}, 2.0, {7.0}, 3.0}}, {}}};
  testing::RecordGenerator without_histories(7);
  System bare = full;
  bare.cpu.power_history.clear();
  for (auto& core : bare.cpu.cores)
    for (auto& t : core.threads) t.frequency_history.clear(), t.load_history.clear(), t.voltage_history.clear();
  for (auto& g : bare.gpus) g.hotspot_temperature_history.clear(), g.power_history.clear();
  bare.ram.temperature_history.clear();
  for (auto& s : bare.disks) s.temperature_history.clear();

  // Equality does look at histories. Without this check, equal bytes below could simply mean that
  // the two records never differed.
  ASSERT_NE(full, bare);
  EXPECT_EQ(encode(full), encode(bare));
  EXPECT_EQ(system_encoded_size(full), system_encoded_size(bare));
  auto back = decode<System>(encode(full));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, bare);
  EXPECT_TRUE(back->cpu.power_history.empty());
}

// ---------------------------------------------------------------------------------------------
// Byte fixtures.

TEST(SystemCodec, DefaultRecordsEncodeAsZeroBytes) {
  // Each absent option, zero number, empty text and empty list here comes out as zero bytes, so
  // only the length tells the records apart. RamInventory's 5 bytes, for example, are channels,
  // speed, configured speed, the length of the type text and the overclock flag.
  EXPECT_EQ(encode(Motherboard{}), Bytes(9, 0));
  EXPECT_EQ(encode(GpuInventory{}), Bytes(11, 0));
  EXPECT_EQ(encode(StorageInventory{}), Bytes(15, 0));
  EXPECT_EQ(encode(NetworkInventory{}), Bytes(8, 0));
  EXPECT_EQ(encode(RamInventory{}), Bytes(5, 0));
}

// The size is 1 byte for the absent tag plus three 8-byte doubles, 25 in all. A present
// temperature adds its own 8 bytes and gives 33. The sample pushed into the load history must not
// show up in either size.
TEST(SystemCodec, CpuThreadWithoutTemperatureIs25Bytes) {
  CpuThread t;
  t.frequency = 1.0;
  // Negative zero compares equal to zero, so only its bytes can show that the sign was kept: the
  // 0x80 at the end of the second double.
  t.load = -0.0;
  t.voltage = 2.5;
  t.load_history.push(9.0);
  const Bytes want = {0x00,                                             // temperature absent
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,   // 1.0
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,   // -0.0
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40};  // 2.5
  EXPECT_EQ(encode(t), want);
  t.temperature = 40.0;
  EXPECT_EQ(encode(t).size(), 33u);
}

// One thread without a temperature is 25 bytes. A core is 1 for the thread count, 50 for two
// threads and 88 for the residency, 139 in all. Two cores and the 1-byte core count make 2 * 139 +
// 1 = 279.
TEST(SystemCodec, TwoCoresOfTwoThreadsTake279Bytes) {
  std::vector<CpuCore> cores(2, CpuCore{std::vector<CpuThread>(2), {}});
  EXPECT_EQ(codec::encoded_size(cores), 279u);
  EXPECT_EQ(codec::encoded_size(CStateResidency{}), 88u);
}

TEST(SystemCodec, SmallFieldFixtures) {
  NetworkAdapter a;
  a.link_speed = std::pair<std::uint64_t, std::uint64_t>{1000, 1000};
  // 1000 is 0x03E8, written as the 0xFB marker and then the low byte first. The pair adds no
  // length or tag of its own, so its two numbers follow the option tag directly.
  EXPECT_EQ(codec::encode_to_vec(a.link_speed), (Bytes{0x01, 0xFB, 0xE8, 0x03, 0xFB, 0xE8, 0x03}));
  a.link_speed.reset();
  EXPECT_EQ(codec::encode_to_vec(a.link_speed), Bytes{0x00});

  std::optional<std::vector<std::uint32_t>> order;
  EXPECT_EQ(codec::encode_to_vec(order), Bytes{0x00});
  // A present but empty list keeps its tag and a zero count, so it stays distinct from an absent
  // list.
  order.emplace();
  EXPECT_EQ(codec::encode_to_vec(order), (Bytes{0x01, 0x00}));

  RamInventory ram;
  ram.channels = 2;
  ram.speed = 6000;
  // 251 is the smallest value that cannot be a single byte, because 0xFB is itself the marker. It
  // is written as 0xFB 0xFB 0x00, next to 6000 as 0xFB 0x70 0x17.
  ram.configured_speed = 251;
  ram.overclock_detected = true;
  EXPECT_EQ(encode(ram), (Bytes{0x02, 0xFB, 0x70, 0x17, 0xFB, 0xFB, 0x00, 0x00, 0x01}));
}

TEST(SystemCodec, IndexMapFixtures) {
  SystemInventory inv;
  const Bytes head = encode(inv);
  ASSERT_GE(head.size(), 3u);
  EXPECT_EQ(Bytes(head.end() - 3, head.end()), (Bytes{0x00, 0x00, 0x00}));  // three empty maps

  GpuInventory first;
  first.name = "A";
  GpuInventory second;
  second.resizable_bar_support = true;
  // The expected bytes are one map entry, key 3, a deque of two, and then both records in deque
  // order without separators.
  inv.gpus[3] = {first, second};
  const Bytes map_bytes = codec::encode_to_vec(inv.gpus);
  EXPECT_EQ(map_bytes, concat({{0x01, 0x03, 0x02}, encode(first), encode(second)}));
}

// An absent inventory and absent details still cost one zero tag each. The outer IncomingSystem
// puts an index in front: 0 for a bare System, 1 for telemetry.
TEST(SystemCodec, TelemetryWithoutInventoryOrDetailsEndsInTwoZeroTags) {
  IncomingTelemetry t;
  t.live.cpu.logical_processor_count = 16;
  EXPECT_EQ(encode(t), concat({encode(t.live), {0x00, 0x00}}));

  IncomingSystem snapshot{t.live};
  EXPECT_EQ(encode(snapshot), concat({{0x00}, encode(t.live)}));
  IncomingSystem telemetry{t};
  EXPECT_EQ(encode(telemetry), concat({{0x01}, encode(t)}));
  EXPECT_EQ(incoming_system_encoded_size(telemetry), encode(telemetry).size());
}

// ---------------------------------------------------------------------------------------------
// Decode faults.

Bytes default_system_bytes() { return encode(System{}); }

TEST(SystemCodec, EmptyInputIsAnUnexpectedEnd) {
  auto got = decode<System>({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, DecodeErrorKind::UnexpectedEnd);
}

TEST(SystemCodec, OptionTagTwoInMotherboardNameNamesTheOptionalText) {
  Bytes bytes = default_system_bytes();
  // The motherboard's name is the first field written, so its option tag is the very first byte of
  // the record.
  bytes[0] = 2;  // motherboard.name
  auto got = decode<System>(bytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DecodeError::unexpected_variant("Option<String>", 0, 1, 2));
}

TEST(SystemCodec, RefusesMalformedRamInventoryFields) {
  struct Case {
    const char* name;
    Bytes bytes;  // channels, speed, configured_speed, type, overclock_detected
    DecodeError want;
  };
  // Every row places its fault in one field, after valid bytes for the fields before it. The
  // integer errors name the width expected and the width that the marker announced. 0xC3 opens a
  // two-byte UTF-8 sequence that 0x28 cannot continue, so the text is valid up to offset 0. In the
  // last row the length says 4 but only two bytes follow, so 2 are missing.
  const Case cases[] = {
      {"u16 with the 32-bit marker",
       {0xFC, 1, 0, 0, 0, 0x00, 0x00, 0x00, 0x00},
       DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::U32)},
      {"u16 with the reserved marker",
       {0xFF, 0x00, 0x00, 0x00, 0x00},
       DecodeError::invalid_integer_type(IntegerType::U16, IntegerType::Reserved)},
      {"u64 with the 128-bit marker",
       {0x00, 0xFE, 0x00, 0x00, 0x00, 0x00},
       DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"bool holding 2", {0x00, 0x00, 0x00, 0x00, 0x02}, DecodeError::invalid_boolean(2)},
      {"text not UTF-8", {0x00, 0x00, 0x00, 0x02, 0xC3, 0x28, 0x00}, DecodeError::utf8(0)},
      {"cut inside the text", {0x00, 0x00, 0x00, 0x04, 'D', 'D'}, DecodeError::unexpected_end(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode<RamInventory>(c.bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text();
  }
}

// The error counts the bytes still missing, not those present: 8 needed and 3 left gives 5.
TEST(SystemCodec, F64CutShortAsksForTheMissingBytes) {
  Bytes bytes = encode(Load{});
  bytes.resize(bytes.size() - 5);  // 3 bytes of the last f64 left
  auto got = decode<Load>(bytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DecodeError::unexpected_end(5));
}

// A value need not use its shortest form. The number 2 behind a 16-bit marker and 1 behind a
// 64-bit marker both decode, since neither marker is wider than the field that holds it.
TEST(SystemCodec, AcceptsWideButPermittedVarints) {
  // channels as 251 + two bytes, speed as 253 + eight bytes.
  const Bytes bytes = {0xFB, 0x02, 0x00, 0xFD, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00};
  auto got = decode<RamInventory>(bytes);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->channels, 2);
  EXPECT_EQ(got->speed, 1u);
}

// The value is 1 and would fit, but the marker alone decides: a 64-bit form in a 32-bit field is
// refused whatever number it holds.
TEST(SystemCodec, ReliabilityEventIdentifierWithThe64BitMarkerIsRefused) {
  const Bytes bytes = {0xFD, 1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00};
  auto got = decode<ReliabilityEvent>(bytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64));
}

TEST(SystemCodec, NanAndInfinitiesDecodeUnchanged) {
  System s;
  // A quiet NaN with extra low bits set. If decoding replaced it with a standard NaN, the
  // comparison of bits below would notice, where a comparison of values could not.
  const std::uint64_t nan_bits = 0x7FF8'0000'0000'1234ull;
  s.system_errors = std::bit_cast<double>(nan_bits);
  s.cpu.pbo_scalar = std::numeric_limits<float>::infinity();
  const Bytes bytes = encode(s);
  auto back = decode<System>(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back->system_errors), nan_bits);
  EXPECT_TRUE(std::isinf(*back->cpu.pbo_scalar));
  EXPECT_FALSE(*back == s);  // a record holding a NaN equals nothing
  // Equality cannot confirm a record that holds a NaN, so the round trip is confirmed by encoding
  // it again and comparing bytes.
  EXPECT_EQ(encode(*back), bytes);
}

// Equality compares floats as numbers, not as stored bits, so even an untouched copy is unequal.
// Code that compares records to detect a change will see one whenever a NaN is present.
TEST(SystemCodec, StorageWithNanIsNotEqualToItsCopy) {
  Storage s;
  s.nvme_version = std::numeric_limits<float>::quiet_NaN();
  const Storage copy = s;
  EXPECT_FALSE(copy == s);
}

TEST(SystemCodec, RepeatedMapKeyKeepsTheLaterValue) {
  // drivers: two entries under "gpu".
  Bytes details = {0x00, 0x00, 0x00, 0x00, 0x00, 0x02};
  for (const char* version : {"1", "2"}) {
    details.insert(details.end(), {0x03, 'g', 'p', 'u', 0x01, static_cast<std::uint8_t>(version[0]), 0x00});
  }
  details.insert(details.end(), {0x00, 0x00, 0x00, 0x00});
  auto got = decode<Details>(details);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->drivers.size(), 1u);
  EXPECT_EQ(got->drivers.at("gpu").version, "2");
}

// A record carries no end mark, so the decoder has to stop by its fields alone. The extra 0x7E
// must stay unread for whoever reads next.
TEST(SystemCodec, DecoderStopsAfterTheRecord) {
  Bytes bytes = default_system_bytes();
  const std::size_t record_size = bytes.size();
  bytes.push_back(0x7E);
  Decoder d(bytes, ChargeSchedule::service());
  auto got = decode_system_record(d);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(d.consumed(), record_size);
  EXPECT_EQ(d.remaining(), 1u);
}

TEST(SystemCodec, CpuRecordEndsWithHasAverageTemperatureAfterCorePerformanceOrder) {
  Cpu cpu;
  cpu.core_performance_order = std::vector<std::uint32_t>{3, 1};
  cpu.power_history = {5.0};
  cpu.has_average_temperature = true;
  const Bytes bytes = encode(cpu);
  ASSERT_GE(bytes.size(), 5u);
  // The tail is the option tag, the count 2, the elements 3 and 1, and then the flag. The filled
  // power history must leave no trace among these bytes.
  EXPECT_EQ(Bytes(bytes.end() - 5, bytes.end()), (Bytes{0x01, 0x02, 0x03, 0x01, 0x01}));
}

// ---------------------------------------------------------------------------------------------
// Inventory maps and the optional members of telemetry.

Bytes inventory_with_gpu_keys(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> key_and_count) {
  // Builds an inventory by hand, since an encoded std::map could show neither unsorted nor
  // repeated keys. The map count, the keys and the deque counts are each pushed as a single byte,
  // which is a valid encoding only up to 250.
  SystemInventory empty;
  Bytes bytes = encode(empty);
  bytes.resize(bytes.size() - 3);  // drop the three empty maps
  bytes.push_back(static_cast<std::uint8_t>(key_and_count.size()));
  // Names run a, b, c across all keys in the order written, so a test can tell which record ended
  // up where.
  std::uint8_t marker = 0;
  for (auto [key, count] : key_and_count) {
    bytes.push_back(key);
    bytes.push_back(count);
    for (std::uint8_t i = 0; i < count; ++i) {
      GpuInventory g;
      g.name = std::string(1, static_cast<char>('a' + marker++));
      const Bytes rec = encode(g);
      bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
  }
  bytes.insert(bytes.end(), {0x00, 0x00});  // disks, network
  return bytes;
}

TEST(SystemCodec, InventoryMapKeysInAnyOrderDecodeAscendingAndReencodeAscending) {
  // Key 5 is written first and gets the record named "a", and key 2 gets "b". The checks below
  // show that sorting the keys does not mix up their records.
  auto got = decode<SystemInventory>(inventory_with_gpu_keys({{5, 1}, {2, 1}}));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->gpus.size(), 2u);
  EXPECT_EQ(got->gpus.begin()->first, 2u);
  EXPECT_EQ(got->gpus.at(5).front().name, "a");
  EXPECT_EQ(got->gpus.at(2).front().name, "b");
  const Bytes again = codec::encode_to_vec(got->gpus);
  // Byte 0 is the entry count, so byte 1 is the first key written.
  EXPECT_EQ(again[1], 2);  // key 2 first
}

// The first entry holds "a" and the second "b" and "c". The later deque replaces the earlier one
// whole. If they were joined instead, there would be three records.
TEST(SystemCodec, RepeatedInventoryKeyKeepsTheSecondDeque) {
  auto got = decode<SystemInventory>(inventory_with_gpu_keys({{3, 1}, {3, 2}}));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->gpus.size(), 1u);
  const auto& deque = got->gpus.at(3);
  ASSERT_EQ(deque.size(), 2u);
  EXPECT_EQ(deque[0].name, "b");
  EXPECT_EQ(deque[1].name, "c");
}

TEST(SystemCodec, OptionalTagsOfTelemetryAndTheSystemIndexAreChecked) {
  const Bytes live = default_system_bytes();
  {
    const Bytes bytes = concat({live, {0x02}});
    Decoder d(bytes, ChargeSchedule::service());
    auto got = decode_incoming_telemetry(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::unexpected_variant("Option<SystemInventory>", 0, 1, 2));
  }
  {
    // The zero tag for the absent inventory lets decoding go on to the details tag, and that is
    // the one refused, with 3 as the index found.
    const Bytes bytes = concat({live, {0x00, 0x03}});
    Decoder d(bytes, ChargeSchedule::desktop());
    auto got = decode_incoming_telemetry(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::unexpected_variant("Option<Details>", 0, 1, 3));
  }
  {
    const Bytes bytes = concat({{0x02}, live});
    Decoder d(bytes, ChargeSchedule::desktop());
    auto got = decode_incoming_system(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::unexpected_variant("IncomingSystem", 0, 1, 2));
    // The refusal comes right after the index, before any byte of the record behind it is read.
    EXPECT_EQ(d.consumed(), 1u);
  }
  {
    // Index 0 in its three-byte form. It is longer than needed but within 32 bits, so it still
    // selects the snapshot.
    const Bytes wide_index = concat({{0xFB, 0x00, 0x00}, live});
    Decoder d(wide_index, ChargeSchedule::desktop());
    auto got = decode_incoming_system(d);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->is_snapshot());
    EXPECT_EQ(d.charged() >= 4, true);
  }
  {
    // This index is also zero, but its 64-bit marker is wider than the 32-bit index allows.
    const Bytes too_wide = concat({{0xFD, 0, 0, 0, 0, 0, 0, 0, 0}, live});
    Decoder d(too_wide, ChargeSchedule::desktop());
    auto got = decode_incoming_system(d);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64));
  }
}

TEST(SystemCodec, TelemetryCarriesInventoryAndDetailsWhenPresent) {
  testing::RecordGenerator gen(3);
  IncomingTelemetry t;
  t.live = gen.make<System>();
  t.inventory = gen.make<SystemInventory>();
  t.details = gen.make<Details>();
  Bytes bytes = encode(IncomingSystem{t});
  Decoder d(bytes, ChargeSchedule::desktop());
  auto got = decode_incoming_system(d);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_FALSE(got->is_snapshot());
  // Covers the case where both optional parts are present, so the inventory and details must be
  // read in the same order as they were written.
  EXPECT_EQ(got->telemetry(), t);
  EXPECT_EQ(d.remaining(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Text maps compare by content.

TEST(SystemCodec, TextMapsCompareByContentWhateverTheirOrder) {
  Details a;
  Details b;
  // The larger bucket count and the reversed insertion below give b another iteration order than
  // a, although both hold the same entries.
  b.drivers.reserve(64);
  const char* names[] = {"Audio", "Network", "Display", "Storage", "USB"};
  for (const char* n : names) a.drivers.emplace(n, Driver{std::string(n) + " 1.0", "2024-01-02"});
  for (auto it = std::rbegin(names); it != std::rend(names); ++it)
    b.drivers.emplace(*it, Driver{std::string(*it) + " 1.0", "2024-01-02"});
  a.reliability_events["Game"] = {ReliabilityEvent{1001, "stopped", "Source", "Game", "20240102"}};
  // A key with an empty list is still an entry and takes part in the comparison.
  a.reliability_events["Tool"] = {};
  b.reliability_events["Tool"] = {};
  b.reliability_events["Game"] = {ReliabilityEvent{1001, "stopped", "Source", "Game", "20240102"}};

  EXPECT_EQ(a, b);
  const Bytes bytes_a = encode(a);
  const Bytes bytes_b = encode(b);
  EXPECT_NE(bytes_a, bytes_b);  // the hash maps iterate differently here; equality must not care
  // Order moves bytes around but adds none, so the same entries need the same size.
  EXPECT_EQ(bytes_a.size(), bytes_b.size());
  auto back_a = decode<Details>(bytes_a);
  auto back_b = decode<Details>(bytes_b);
  ASSERT_TRUE(back_a && back_b);
  // Each decoded record is compared with the other original, so equality has to hold across the
  // wire as well as between the two maps in memory.
  EXPECT_EQ(*back_a, b);
  EXPECT_EQ(*back_b, a);

  // One changed value under an existing key must be enough to make the records differ. The number
  // of entries and the keys stay the same, so comparing those alone would miss it.
  b.drivers["USB"].date = "2024-01-03";
  EXPECT_NE(a, b);
}

TEST(SystemCodec, GpuNumberMapsCompareByContent) {
  Gpu a;
  Gpu b;
  a.pcie_errors = {{"correctable", 1.0}, {"fatal", 0.0}, {"non_fatal", 2.0}};
  b.pcie_errors.reserve(32);
  b.pcie_errors.emplace("non_fatal", 2.0);
  b.pcie_errors.emplace("fatal", 0.0);
  b.pcie_errors.emplace("correctable", 1.0);
  EXPECT_EQ(a, b);
  // Decoding b and comparing with a joins both conditions: another insertion order and a trip
  // through the codec.
  auto back = decode<Gpu>(encode(b));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, a);
}

}  // namespace
}  // namespace vexa::system
