/*
 * Checks how single options are read from a database and turned into overlay text. Each test gets
 * its own database file in a fresh folder, stores raw bytes under option keys and compares the
 * result of a read. The statistic test also feeds in made-up system and GPU readings.
 */
#include "src/options/option_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "src/options/option_database.h"
#include "src/options/option_store.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;

class OptionAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps runs that overlap in time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("vexa-option-access-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
    auto opened = open_option_database(folder_ / "options.db");
    ASSERT_TRUE(opened.has_value());
    db_.emplace(std::move(*opened));
  }
  void TearDown() override {
    // Closes the database before its folder is deleted, since some platforms refuse to remove an
    // open file. The error code overload keeps a failed cleanup from throwing.
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  void put(std::string_view key, std::string value) { ASSERT_TRUE(db_->tree.insert(key, value).has_value()); }
  // Four bytes, lowest first, whatever the host's own byte order: 70000 is 0x00011170 and is
  // stored as 70 11 01 00.
  static std::string u32(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  }
  std::filesystem::path folder_;
  std::optional<OptionDatabase> db_;
};

TEST_F(OptionAccessTest, TheAutomaticChoiceReadsOnlyItsOwnServer) {
  EXPECT_EQ(read_selected_vpn_server(db_->tree), std::nullopt);
  put("selectedVpnServer", u32(7));
  EXPECT_EQ(read_selected_vpn_server(db_->tree), 7u);
  // With the automatic flag set, the manual choice of 7 no longer counts, not even as a fallback
  // while no automatic server is stored.
  put("vpnSelectAutomatic", std::string("\x01", 1));
  EXPECT_EQ(read_selected_vpn_server(db_->tree), std::nullopt) << "no automatic choice stored";
  put("automaticSelectedVpnServer", u32(70000));
  EXPECT_EQ(read_selected_vpn_server(db_->tree), 70000u);
}

TEST_F(OptionAccessTest, StatisticTextsFollowTheirSourceAndTheTemperatureUnit) {
  system::System latest;
  latest.cpu.current_temperature = 50;
  latest.cpu.current_load = 42.6;
  // The clock shown is the fastest core's, as the graph overlay and Home show it, not the mean.
  latest.cpu.current_frequency = 2900;
  latest.cpu.current_maximum_frequency = 3600;
  latest.cpu.current_voltage = 1.254;
  latest.ram.usage = 71.2;
  system::Gpu gpu;
  gpu.load.core = 99.4;
  gpu.clock.core = 1875;
  gpu.core_voltage = 0.9;
  struct Case {
    OverlayDataSource source;
    const system::Gpu* gpu;
    std::optional<std::string> want;
  };
  // Values are rounded: 42.6 gives 43, and 1875 MHz gives 1.88 GHz. An unknown GPU temperature
  // shows a dash, but the load of a missing GPU gives no text at all.
  const Case cases[] = {
      {OverlayDataSource::CpuTemperature, nullptr, "50°C"},
      {OverlayDataSource::CpuLoad, nullptr, "43"},
      {OverlayDataSource::CpuFrequency, nullptr, "3.60 GHz"},
      {OverlayDataSource::CpuVoltage, nullptr, "1.25 V"},
      {OverlayDataSource::RamLoad, nullptr, "71"},
      {OverlayDataSource::GpuTemperature, &gpu, "\u2014"},
      {OverlayDataSource::GpuTemperature, nullptr, "\u2014"},
      {OverlayDataSource::GpuLoad, &gpu, "99"},
      {OverlayDataSource::GpuLoad, nullptr, std::nullopt},
      {OverlayDataSource::GpuFrequency, &gpu, "1.88 GHz"},
      {OverlayDataSource::GpuVoltage, &gpu, "0.90 V"},
      {OverlayDataSource::Fps, &gpu, std::nullopt},
      {OverlayDataSource::VpnIndicator, &gpu, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(overlay::kOverlayDataSourceNames[static_cast<std::size_t>(c.source)]));
    EXPECT_EQ(format_overlay_statistic_text(c.source, db_->tree, latest, c.gpu), c.want);
  }
  struct Unit {
    std::string stored;
    std::string want;
  };
  // 50 °C is 50 × 9 / 5 + 32 = 122 °F. Case and surrounding white space are ignored, wide and
  // no-break spaces included; an unknown word falls back to Celsius.
  const Unit units[] = {{"  Degrees FAHRENHEIT ", "122°F"},
                        {"°F", "122°F"},
                        {"deg f", "122°F"},
                        {"\u00a0f\u3000", "122°F"},
                        {"celsius", "50°C"},
                        {"kelvin", "50°C"},
                        {"fahrenheit!", "50°C"}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.stored);
    put("temperatureUnit", u.stored);
    EXPECT_EQ(format_overlay_statistic_text(OverlayDataSource::CpuTemperature, db_->tree, latest, nullptr), u.want);
  }
}

}  // namespace
}  // namespace vexa::app
