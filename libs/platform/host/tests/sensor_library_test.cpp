// The simulated vendor sensor library: loading, ordinals, the call contracts and the state file.

#include "libs/platform/host/sensor_library.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libs/platform/host/faults.h"

namespace vexa::platform::host {
namespace {

namespace vendor = sensor_vendor;

class SensorLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-sensor-library-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    loader_ = make_sensor_library_loader(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write_state(const std::string& json) {
    std::filesystem::create_directories(root_ / "sensors");
    std::ofstream(root_ / kSensorLibraryStateFile) << json;
  }
  SensorEntryPoint entry(SensorLibraryModule& module, std::uint16_t ordinal) {
    auto e = module.resolve_ordinal(ordinal);
    EXPECT_TRUE(e.has_value()) << ordinal;
    return e.value_or(SensorEntryPoint{});
  }

  std::filesystem::path root_;
  std::unique_ptr<SensorLibraryLoader> loader_;
};

constexpr const char* kTwoSensors = R"({
  "sensors": [
    {"name": "CPU [#0]: Test CPU", "location": 11, "readings": [
      {"type": 1, "label": "CPU Package", "location": 10, "value": 45.5},
      {"type": 1, "label": "Core 0", "location": 11, "value": 44.0, "valid": 0},
      {"type": 6, "index": 3, "label": "Core 3 Clock", "value": 4800.0}]},
    {"name": "GPU [#0]", "name2": "serial", "location": 13, "readings": []}
  ]})";

TEST_F(SensorLibraryTest, ServesTheSensorsOfTheStateFileAfterInitialisation) {
  write_state(kTwoSensors);
  auto module = loader_->load("HWiNFO64.dll");
  ASSERT_TRUE(module.has_value());
  auto& m = **module;
  EXPECT_EQ(m.call(entry(m, 815)), 0) << "no sensors before initialisation";
  EXPECT_EQ(m.call_with_flags(entry(m, 764), 0x184C0), 0);
  m.call(entry(m, 320));
  EXPECT_EQ(m.call(entry(m, 815)), 2);

  vendor::SENSOR_READ_RESULT r{};
  ASSERT_EQ(m.call_read(entry(m, 241), vendor::kReadingTemp, 0, 0, &r), 1);
  EXPECT_EQ(r.IsValid, 1);
  EXPECT_EQ(r.value, 45.5);
  EXPECT_STREQ(r.tSensorInfo.tReadingLocation.szLocationName.data(), "CPU Package");
  EXPECT_STREQ(r.tSensorInfo.tSensorLocation.szLocationName.data(), "CPU [#0]: Test CPU");
  EXPECT_EQ(r.tSensorInfo.tSensorLocation.eSensorLocation, 11);
  EXPECT_EQ(r.tSensorInfo.tReadingLocation.eReadingLocation, 10);
  EXPECT_EQ(r.tSensorInfo.tReadingType.eType, vendor::kReadingTemp);

  ASSERT_EQ(m.call_read(entry(m, 241), vendor::kReadingTemp, 0, 1, &r), 1);
  EXPECT_EQ(r.IsValid, 0);
  EXPECT_EQ(m.call_read(entry(m, 241), vendor::kReadingClock, 0, 3, &r), 1);
  EXPECT_EQ(m.call_read(entry(m, 241), vendor::kReadingClock, 0, 0, &r), 0);
  EXPECT_EQ(m.call_read(entry(m, 241), vendor::kReadingTemp, 1, 0, &r), 0);
  EXPECT_EQ(m.call_read(entry(m, 241), vendor::kReadingTemp, 7, 0, &r), 0);
}

TEST_F(SensorLibraryTest, ReadingsCarryTheirSubType) {
  write_state(R"({"sensors": [{"name": "Disk", "location": 15, "readings": [
      {"type": 8, "sub_type": 21, "label": "Read Rate", "value": 1024.0},
      {"type": 7, "sub_type": 6, "label": "Total Activity", "value": 3.0}]}]})");
  auto module = loader_->load("HWiNFO64.dll");
  ASSERT_TRUE(module.has_value());
  auto& m = **module;
  ASSERT_EQ(m.call_with_flags(entry(m, 764), 0x184C0), 0);
  vendor::SENSOR_READ_RESULT r{};
  ASSERT_EQ(m.call_read(entry(m, 241), vendor::kReadingOther, 0, 0, &r), 1);
  EXPECT_EQ(r.tSensorInfo.tReadingType.eSubType, 21);
  ASSERT_EQ(m.call_read(entry(m, 241), vendor::kReadingUsage, 0, 0, &r), 1);
  EXPECT_EQ(r.tSensorInfo.tReadingType.eSubType, 6);
}

TEST_F(SensorLibraryTest, WithoutAStateFileServesThisMachine) {
  auto module = loader_->load("HWiNFO64.dll");
  ASSERT_TRUE(module.has_value());
  auto& m = **module;
  ASSERT_EQ(m.call_with_flags(entry(m, 764), 0x184C0), 0);
  m.call(entry(m, 320));
  const std::int32_t count = m.call(entry(m, 815));
  if (std::filesystem::exists("/proc/cpuinfo")) {
    EXPECT_GT(count, 0);
  }
  std::int32_t length = 0;
  ASSERT_EQ(m.call_with_buffer(entry(m, 506), nullptr, &length), 0);
  EXPECT_GT(length, 0);
}

TEST_F(SensorLibraryTest, ReportIsCopiedOutInTwoCalls) {
  write_state(R"({"report": "<HWINFO>x</HWINFO>"})");
  auto m = std::move(loader_->load("HWiNFO64.dll").value());
  ASSERT_EQ(m->call_with_flags(entry(*m, 764), 0), 0);
  std::int32_t length = 0;
  ASSERT_EQ(m->call_with_buffer(entry(*m, 506), nullptr, &length), 0);
  ASSERT_EQ(length, 18);
  std::string buffer(static_cast<std::size_t>(length), '\0');
  ASSERT_EQ(m->call_with_buffer(entry(*m, 506), reinterpret_cast<std::uint8_t*>(buffer.data()), &length), 0);
  EXPECT_EQ(length, 18);
  EXPECT_EQ(buffer, "<HWINFO>x</HWINFO>");
}

TEST_F(SensorLibraryTest, InitialisationFailureCodeAndReportFailureComeFromTheStateFile) {
  write_state(R"({"init_result": -1, "report_result": 7})");
  auto m = std::move(loader_->load("HWiNFO64.dll").value());
  EXPECT_EQ(m->call_with_flags(entry(*m, 764), 0), -1);
  std::int32_t length = 0;
  EXPECT_NE(m->call_with_buffer(entry(*m, 506), nullptr, &length), 0);
}

TEST_F(SensorLibraryTest, LoadAndResolveFailuresCarryTheLoadersCodes) {
  EXPECT_EQ(loader_->load("other.dll").error().code, 126u);

  write_state(R"({"exports": [764, 334]})");
  auto m = std::move(loader_->load("HWiNFO64.dll").value());
  EXPECT_TRUE(m->resolve_ordinal(334).has_value());
  EXPECT_EQ(m->resolve_ordinal(997).error().code, 127u);

  write_state("{ not json");
  EXPECT_EQ(loader_->load("HWiNFO64.dll").error().code, 193u);

  FaultTable faults(root_);
  ASSERT_TRUE(faults.set("sensor_library", "load", 126, 1));
  EXPECT_EQ(loader_->load("HWiNFO64.dll").error().code, 126u);
  std::filesystem::remove(root_ / kSensorLibraryStateFile);
  auto again = loader_->load("HWiNFO64.dll");
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(faults.set("sensor_library", "resolve", 0, 1, "241"));
  EXPECT_EQ((*again)->resolve_ordinal(241).error().code, 0u);
  EXPECT_TRUE((*again)->resolve_ordinal(241).has_value());
}

}  // namespace
}  // namespace vexa::platform::host
