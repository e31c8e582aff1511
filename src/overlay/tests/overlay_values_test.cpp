#include "src/overlay/overlay_values.h"

#include <gtest/gtest.h>

#include <cmath>

#include "libs/system/telemetry.h"
#include "src/options/option_access.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using overlay::LiveBoostStatus;
using overlay::OverlayDataSource;

contract::GameBoostStatus game(std::string id, bool boosted, std::optional<contract::MaskKind> kind,
                               std::optional<codec::u128> mask) {
  contract::GameBoostStatus g;
  g.game_id = std::move(id);
  g.is_boosted = boosted;
  g.mask_kind = kind;
  g.mask = mask;
  return g;
}

TEST(LiveBoostOverlayValues, StatusFollowsTheDecisionOrder) {
  struct Case {
    std::string_view name;
    bool enabled;
    bool boosted;
    bool control_active;
    std::size_t stopped;
    bool isolation_active;
    std::size_t isolated;
    std::uint64_t unresolved;
    LiveBoostStatus want;
  };
  const Case cases[] = {
      {"off, nothing engaged", false, false, false, 0, false, 0, 0, LiveBoostStatus::Disabled},
      {"on, nothing engaged", true, false, false, 0, false, 0, 0, LiveBoostStatus::Inactive},
      {"on, a boosted game", true, true, false, 0, false, 0, 0, LiveBoostStatus::Active},
      {"off while isolation is active", false, false, false, 0, true, 0, 0, LiveBoostStatus::Disabled},
      {"off with unresolved processes", false, false, false, 0, false, 0, 3, LiveBoostStatus::Releasing},
      {"services still stopped", false, false, false, 2, false, 0, 0, LiveBoostStatus::Releasing},
      {"services stopped, on and engaged", true, true, false, 2, false, 0, 0, LiveBoostStatus::Active},
      {"isolated processes left, on, not engaged", true, false, false, 0, false, 1, 0, LiveBoostStatus::Releasing},
      {"on with unresolved processes", true, false, false, 0, false, 0, 3, LiveBoostStatus::Releasing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveBoostInputs in;
    in.enabled = c.enabled;
    if (c.boosted) in.games.push_back(game("a", true, std::nullopt, std::nullopt));
    in.service_control.active = c.control_active;
    in.service_control.stopped.assign(c.stopped, "svc");
    in.isolation.active = c.isolation_active;
    in.isolation.isolated.assign(c.isolated, "p.exe");
    in.isolation.unresolved_count = c.unresolved;
    const auto snapshot = build_live_boost_overlay_values(in);
    EXPECT_EQ(snapshot.live_boost, c.want);
    EXPECT_EQ(snapshot.background_control.paused_services, c.stopped);
    EXPECT_EQ(snapshot.background_control.isolated_processes, c.isolated);
  }
}

TEST(LiveBoostOverlayValues, CoreDirectorListsBoostedGamesWithUsableMasksById) {
  LiveBoostInputs in;
  in.named_masks = {{"CCD 0", 0x00ff}, {"P-cores", 0x5550}};
  in.games = {game("b", true, contract::MaskKind::Affinity, 0xff),
              game("a", true, contract::MaskKind::CpuSet, 0x5550),
              game("c", false, contract::MaskKind::CpuSet, 0x1),
              game("d", true, contract::MaskKind::CpuSet, 0),
              game("e", true, contract::MaskKind::CpuSet, codec::u128(1) << 64),
              game("f", true, std::nullopt, 0x3)};
  const auto apps = build_live_boost_overlay_values(in).core_director.applications;
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0], (overlay::CoreDirectorApplication{overlay::CoreDirectorMode::CpuSet, "5550", "P-cores"}));
  EXPECT_EQ(apps[1], (overlay::CoreDirectorApplication{overlay::CoreDirectorMode::Affinity, "ff", "CCD 0"}));
}

class SensorValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_option_database(folder_.path() / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    db_.emplace(*opened);
    system_.cpu.current_temperature = 54.5;
    system_.cpu.current_load = 37.4;
    system_.cpu.current_frequency = 3100;
    system_.cpu.current_maximum_frequency = 4200;
    system_.cpu.current_voltage = 1.104;
    system_.ram.usage = 61.6;
  }
  std::optional<std::string> text(OverlayDataSource source, const system::Gpu* gpu = nullptr) {
    return format_overlay_statistic_text(source, db_->tree, system_, gpu);
  }
  TempFolder folder_{"vexa-overlay-values"};
  std::optional<OptionDatabase> db_;
  system::System system_;
};

TEST_F(SensorValueTest, FormatsEachSensorAsTheOverlayShowsIt) {
  EXPECT_EQ(text(OverlayDataSource::CpuTemperature), "55\u00b0C");
  EXPECT_EQ(text(OverlayDataSource::CpuLoad), "37");
  EXPECT_EQ(text(OverlayDataSource::CpuFrequency), "4.20 GHz");
  EXPECT_EQ(text(OverlayDataSource::CpuVoltage), "1.10 V");
  EXPECT_EQ(text(OverlayDataSource::RamLoad), "62");
  EXPECT_EQ(text(OverlayDataSource::GpuTemperature), "\u2014");
  EXPECT_EQ(text(OverlayDataSource::GpuLoad), std::nullopt);
  EXPECT_EQ(text(OverlayDataSource::Fps), std::nullopt);
  ASSERT_TRUE(db_->tree.insert("temperatureUnit", " Degrees Fahrenheit "));
  EXPECT_EQ(text(OverlayDataSource::CpuTemperature), "130\u00b0F");
}

TEST_F(SensorValueTest, TheGpuWithTheMostMemoryIsShownAndTheFirstWinsATie) {
  system_.gpus.resize(3);
  system_.gpus[0].memory.total = std::nan("");
  system_.gpus[1].memory.total = 8192;
  system_.gpus[1].load.core = 11;
  system_.gpus[2].memory.total = 8192;
  system_.gpus[2].load.core = 99;
  EXPECT_EQ(system::primary_gpu(system_), &system_.gpus[1]);
  OverlayValueInputs in;
  in.telemetry = &system_;
  in.options = &db_->tree;
  EXPECT_EQ(overlay_item_value(OverlayDataSource::GpuLoad, in), overlay::OverlayValue(overlay::value::String{"11"}));
  in.sensors_wanted = false;
  EXPECT_EQ(overlay_item_value(OverlayDataSource::GpuLoad, in), std::nullopt);
  in.recording = true;
  EXPECT_EQ(overlay_item_value(OverlayDataSource::RecordingIndicator, in),
            overlay::OverlayValue(overlay::value::String{"Active"}));
  EXPECT_EQ(overlay_item_value(OverlayDataSource::VpnIndicator, in),
            overlay::OverlayValue(overlay::value::String{"Inactive"}));
}

}  // namespace
}  // namespace vexa::app
