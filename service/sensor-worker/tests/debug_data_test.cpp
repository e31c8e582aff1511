#include "service/sensor-worker/src/debug_data/raw_sensor_dump.h"

#include <gtest/gtest.h>

#include "service/sensor-worker/tests/fake_vendor.h"

namespace vexa::sensor_worker {
namespace {

using testing::FakeVendor;

std::string label_text(const SensorReadResult& r) { return read_sdk_text_field(r); }

TEST(RawSensorDump, NoSensorsIsOneZeroByte) {
  FakeVendor vendor;
  EXPECT_EQ(encode_raw_sensor_dump(gather_raw_sensor_records(vendor, label_text)), std::vector<std::uint8_t>{0});
  vendor.count = -3;
  EXPECT_EQ(encode_raw_sensor_dump(gather_raw_sensor_records(vendor, label_text)), std::vector<std::uint8_t>{0});
  EXPECT_TRUE(vendor.reads.empty());
}

TEST(RawSensorDump, OneTemperatureReadingByteForByte) {
  FakeVendor vendor;
  vendor.add(0, 0, {.label = "T1", .type = ReadingKind::Temp});
  const auto bytes = encode_raw_sensor_dump(gather_raw_sensor_records(vendor, label_text));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 2, 'T', '1'}));
  // Every type but CURRENT and NONE, every index 0..255, in the fixed type order.
  ASSERT_EQ(vendor.reads.size(), 7u * 256u);
  EXPECT_EQ(std::get<0>(vendor.reads[0]), 7u);
  EXPECT_EQ(std::get<0>(vendor.reads[256]), 6u);
  EXPECT_EQ(std::get<0>(vendor.reads[512]), 1u);
  EXPECT_EQ(std::get<2>(vendor.reads[255]), 255);
}

TEST(RawSensorDump, RecordsAreOrderedAndCodedByTheTypeAskedFor) {
  FakeVendor vendor;
  vendor.count = 6;
  vendor.add(1, 200, {.label = "a", .type = ReadingKind::Temp});
  vendor.add(1, 125, {.label = "b", .type = ReadingKind::Usage});
  // Answered under USAGE but saying OTHER: coded 6, the type asked for.
  auto other = testing::make_reading(0, {.label = "c", .type = ReadingKind::Other});
  vendor.readings[{7u, 0, 3}] = other;
  vendor.add(2, 0, {.label = "never", .type = ReadingKind::Current});
  auto unset = testing::make_reading(3, {.label = "unset"});
  unset.tSensorInfo.tReadingType.eType = -1;
  vendor.readings[{1u, 3, 0}] = unset;
  vendor.add(6, 0, {.label = "beyond the count", .type = ReadingKind::Temp});
  vendor.count = 6;

  const auto records = gather_raw_sensor_records(vendor, label_text);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (RawSensorRecord{0, 6, 3, "c"}));
  EXPECT_EQ(records[1], (RawSensorRecord{1, 6, 125, "b"}));
  EXPECT_EQ(records[2], (RawSensorRecord{1, 0, 200, "a"}));
  const auto bytes = encode_raw_sensor_dump(records);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{3,                                  //
                                              0, 6, 6, 1, 'c',                    // sensor 0, USAGE, index 3
                                              2, 6, 0xFA, 1, 'b',                 // index 125: one byte
                                              2, 0, 0xFB, 0x90, 0x01, 1, 'a'}));  // index 200: zig-zag 400
}

TEST(RawSensorDump, ReadingTypeCodes) {
  EXPECT_EQ(reading_type_code(ReadingKind::Temp), 0);
  EXPECT_EQ(reading_type_code(ReadingKind::Other), 7);
  EXPECT_EQ(reading_type_code(ReadingKind::None), 8);
  EXPECT_EQ(reading_type_code(ReadingKind::Usage), 6);
}

}  // namespace
}  // namespace vexa::sensor_worker
