// The vendor binding: the load order of the ordinals, its errors and their texts, the sensor update
// calls, the release on drop, and the text forms of the vendor records.

#include "service/sensor-worker/src/platform/hwinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "service/sensor-worker/tests/fake_sensor_library.h"

namespace vexa::sensor_worker {
namespace {

using testing::FakeLibraryState;
using testing::FakeLoader;

TEST(Hwinfo, LoadResolvesTheOrdinalsInItsOrderAndCallsNothing) {
  auto state = std::make_shared<FakeLibraryState>();
  FakeLoader loader(state);
  auto hwinfo = Hwinfo::load(loader, kHwinfoOrdinals);
  ASSERT_TRUE(hwinfo.has_value());
  EXPECT_EQ(state->take_calls(),
            (std::vector<std::string>{"load HWiNFO64.dll", "resolve 334", "resolve 764", "resolve 815", "resolve 320",
                                      "resolve 283", "resolve 997", "resolve 241", "resolve 506"}));
  { Hwinfo dropped = std::move(*hwinfo); }
  EXPECT_EQ(state->take_calls(), (std::vector<std::string>{"shutdown", "unload"}));
}

struct LoadCase {
  std::string_view name;
  std::optional<std::uint32_t> load_error;
  std::set<std::uint16_t> missing;
  std::uint32_t resolve_error;
  std::string want;
};

TEST(Hwinfo, LoadFailuresNameTheLoaderCallAndItsCode) {
  const LoadCase cases[] = {
      {"library_absent", 126, {}, 127, "LibLoading(LoadLibraryExW { source: 126 })"},
      {"load_without_code", 0, {}, 127, "LibLoading(LoadLibraryExWUnknown)"},
      {"unused_ordinal_997_missing", std::nullopt, {997}, 127, "LibLoading(GetProcAddress { source: 127 })"},
      {"334_and_506_missing_reports_334", std::nullopt, {334, 506}, 127, "LibLoading(GetProcAddress { source: 127 })"},
      {"resolve_without_code", std::nullopt, {241}, 0, "LibLoading(GetProcAddressUnknown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakeLibraryState>();
    state->load_error = c.load_error;
    state->missing_exports = c.missing;
    state->resolve_error = c.resolve_error;
    FakeLoader loader(state);
    auto hwinfo = Hwinfo::load(loader, kHwinfoOrdinals);
    ASSERT_FALSE(hwinfo.has_value());
    EXPECT_EQ(hwinfo.error().text(), c.want);
    const auto calls = state->take_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "shutdown"), 0) << "a failed load is never shut down";
    if (!c.load_error) {
      EXPECT_EQ(calls.back(), "unload");
    }
    if (c.missing.contains(334)) {
      EXPECT_EQ(calls[1], "resolve 334");
    }
  }
}

TEST(Hwinfo, StatusAndReportLengthErrorTexts) {
  EXPECT_EQ((HwinfoError{HwinfoError::Kind::Status, {}, -1}.text()), "Status(-1)");
  EXPECT_EQ((HwinfoError{HwinfoError::Kind::InvalidReportLength, {}, 0}.text()), "InvalidReportLength(0)");
}

TEST(Hwinfo, RefreshSensorsSkipsIndicesAtOrAboveTheCount) {
  auto state = std::make_shared<FakeLibraryState>();
  state->sensor_count = 5;
  FakeLoader loader(state);
  auto hwinfo = std::move(Hwinfo::load(loader, kHwinfoOrdinals).value());
  state->take_calls();
  refresh_sensors(hwinfo, {0, 5, 2});
  EXPECT_EQ(state->take_calls(),
            (std::vector<std::string>{"refresh", "count", "refresh_sensor 0", "refresh_sensor 2"}));
  refresh_sensors(hwinfo, {});
  EXPECT_EQ(state->take_calls(), (std::vector<std::string>{"refresh", "count"}));
}

TEST(Hwinfo, MovingABindingIntoAFullSlotReleasesTheOldOneFirst) {
  auto first_state = std::make_shared<FakeLibraryState>();
  auto second_state = std::make_shared<FakeLibraryState>();
  FakeLoader first_loader(first_state);
  FakeLoader second_loader(second_state);
  std::optional<Hwinfo> slot = std::move(Hwinfo::load(first_loader, kHwinfoOrdinals).value());
  auto second = std::move(Hwinfo::load(second_loader, kHwinfoOrdinals).value());
  first_state->take_calls();
  second_state->take_calls();
  slot = std::move(second);
  EXPECT_EQ(first_state->take_calls(), (std::vector<std::string>{"shutdown", "unload"}));
  EXPECT_TRUE(second_state->take_calls().empty());
}

vendor::Text text_of(std::string_view s) {
  vendor::Text t{};
  std::memcpy(t.data(), s.data(), std::min(s.size(), t.size()));
  return t;
}

TEST(HwinfoTextForms, VendorTextsStopAtZeroAndMustBeUtf8) {
  EXPECT_EQ(vendor_text_of(text_of("CPU Package")), "CPU Package");
  vendor::Text full;
  full.fill('a');
  EXPECT_EQ(vendor_text_of(full), std::string(128, 'a'));
  EXPECT_EQ(vendor_text_of(text_of("\xff\xfe")), "");
}

TEST(HwinfoTextForms, ReadResultIsOneLineWithNamedKinds) {
  vendor::SENSOR_READ_RESULT r{};
  r.IsValid = 2;
  r.value = 45;
  r.tSensorInfo.tSensorLocation.eSensorLocation = 11;
  r.tSensorInfo.tSensorLocation.eSensorLocation2 = 7;
  r.tSensorInfo.tSensorLocation.iLocationIndex = -1;
  r.tSensorInfo.tSensorLocation.szLocationName = text_of("CPU \"0\"\t");
  r.tSensorInfo.tReadingLocation.eReadingLocation = 1002;
  r.tSensorInfo.tReadingLocation.szLocationName = text_of("Core\\1");
  r.tSensorInfo.tReadingType.eType = 9;
  EXPECT_EQ(text_form(r),
            "SENSOR_READ_RESULT { IsValid: true, value: 45.0, tSensorInfo: SENSOR_INFO { tSensorLocation: "
            "SENSOR_LOCATION { eSensorLocation: SENSOR_LOC_CPU, eSensorLocation2: , iLocationIndex: -1, "
            "szLocationName: \"CPU \\\"0\\\"\\t\", szLocationName2: \"\" }, tReadingLocation: READING_LOCATION { "
            "eReadingLocation: READING_LOC_EXT, iLocationIndex: 0, iLocationIndex2: 0, szLocationName: "
            "\"Core\\\\1\" }, tReadingType: READING_TYPE { eType: NONE } } }");
}

TEST(HwinfoTextForms, KindNamesAndValues) {
  EXPECT_EQ(reading_location_kind_name(5), "");
  EXPECT_EQ(reading_location_kind_name(45), "READING_LOC_AUX");
  EXPECT_EQ(reading_location_kind_name(251), "READING_LOC_RAIL_12VHPWR");
  EXPECT_EQ(reading_location_kind_name(908), "READING_LOC_RADIATOR");
  EXPECT_EQ(sensor_location_kind_name(200), "SENSOR_LOC_AUX");
  EXPECT_EQ(sensor_location_kind_name(103), "SENSOR_LOC_VRM_AUX");
  EXPECT_EQ(text_form(vendor::READING_TYPE{1}), "READING_TYPE { eType: TEMP }");
  vendor::SENSOR_READ_RESULT r{};
  for (const auto& [value, want] :
       std::vector<std::pair<double, std::string>>{{1e16, "1e16"},
                                                   {2.5e-5, "2.5e-5"},
                                                   {std::nan(""), "NaN"},
                                                   {-std::numeric_limits<double>::infinity(), "-inf"},
                                                   {0.1, "0.1"}}) {
    r.value = value;
    EXPECT_NE(text_form(r).find("value: " + want + ","), std::string::npos) << text_form(r);
  }
}

}  // namespace
}  // namespace vexa::sensor_worker
