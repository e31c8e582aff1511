/*
 * Checks the host's display configuration against a monitor table kept under a temporary root. The
 * fixture stores two displays, one with two modes and HDR, the other with a single mode and no
 * HDR. Tests change modes through displays_ and read the table back from disk, so they see what
 * was stored and not what the object remembers. A display has a current and a persisted mode, and
 * many of the checks turn on which of the two a call moves. The last test also reads the log of
 * calls.
 */
#include "libs/platform/host/host_display_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/host/faults.h"
#include "tests/support/temp_folder.h"

namespace vexa::platform::host {
namespace {

const DisplayDeviceMode k1080p60{1920, 1080, 60};
const DisplayDeviceMode k720p60{1280, 720, 60};

class HostDisplayConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Inside the raw string the backslashes are JSON escapes, so the first name parses to
    // \\.\DISPLAY1, the same text the C++ literals below produce. Positions, the primary flag and
    // the scale are left out for the table to fill in.
    ASSERT_TRUE(set_display_table(root_.path(), nlohmann::json::parse(R"([
      {"name":"\\\\.\\DISPLAY1","adapterLuid":[0,1],"targetId":10,"width":1920,"height":1080,
       "modes":[[1920,1080,60],[1280,720,60]],"hdrSupported":true},
      {"name":"\\\\.\\DISPLAY2","adapterLuid":[0,1],"targetId":11,"width":1920,"height":1080,
       "modes":[[1920,1080,60]]}])")));
    displays_ = make_display_config(root_.path());
  }
  // The counts from buffer_sizes are passed straight back to query_config, paths first and modes
  // second; for this table they are 2 and 4.
  DisplayConfiguration query() {
    auto sizes = displays_->buffer_sizes();
    EXPECT_TRUE(sizes.has_value());
    auto config = displays_->query_config(sizes->first, sizes->second);
    EXPECT_TRUE(config.has_value());
    return config ? *config : DisplayConfiguration{};
  }
  // The first display's source and target modes set to 1280x720 at 60 Hz.
  DisplayConfiguration config_for_720p() {
    // Works on a copy, so nothing changes until the result is passed to set_display_config. A path
    // only points at its modes by index, and the source and target entries have to be changed
    // together, as a pair that disagrees is refused.
    auto config = query();
    auto& path = config.paths[0];
    auto& source = config.modes[path.source_mode_index];
    auto& target = config.modes[path.target_mode_index];
    source.width = target.active_width = 1280;
    source.height = target.active_height = 720;
    return config;
  }
  // Reads the table afresh for each call, so a state taken before a change must not be reused
  // after it.
  HostDisplayState state(std::size_t i) { return read_display_table(root_.path()).at(i); }

  TempFolder root_{"vexa-host-displays"};
  std::shared_ptr<DisplayConfig> displays_;
};

TEST_F(HostDisplayConfigTest, TheTableKeepsTheShellsMembersAndGivesEachPathItsModes) {
  std::ifstream in(root_.path() / "desktop" / "monitors.json");
  auto table = nlohmann::json::parse(in);
  // The table gave no positions: the second display is placed at the right edge of the first,
  // which is 1920 wide.
  EXPECT_EQ(table[1]["x"], 1920);
  EXPECT_EQ(table[0]["primary"], true);
  EXPECT_EQ(table[1]["scale"], 1.0);

  auto config = query();
  ASSERT_EQ(config.paths.size(), 2u);
  // Two paths, each with one source and one target mode.
  ASSERT_EQ(config.modes.size(), 4u);
  const auto& path = config.paths[1];
  EXPECT_EQ(path.target_refresh, (DisplayRational{60, 1}));
  EXPECT_EQ(config.modes[path.source_mode_index].kind, DisplayModeKind::Source);
  EXPECT_EQ(config.modes[path.target_mode_index].kind, DisplayModeKind::Target);
  EXPECT_EQ(config.modes[path.target_mode_index].active_width, 1920u);
  // Room for three modes where four are needed is an error; the list is not cut short.
  EXPECT_FALSE(displays_->query_config(2, 3).has_value());
}

TEST_F(HostDisplayConfigTest, SuppliedConfigurationsChangeOnlyOfferedModes) {
  auto config = config_for_720p();
  ASSERT_TRUE(displays_->set_display_config(config.paths, config.modes, kSdcUseSuppliedDisplayConfig | kSdcApply));
  EXPECT_EQ(state(0).current, k720p60);
  // Without the save flag only the current mode moves.
  EXPECT_EQ(state(0).persisted, k1080p60);

  auto refused = config;
  // The second display's source and target are changed alike, so they agree. The refusal is then
  // about a mode this display does not offer, and its code, 1610, differs from the 87 given below
  // for a pair that disagrees.
  refused.modes[refused.paths[1].source_mode_index].width = 1280;
  refused.modes[refused.paths[1].target_mode_index].active_width = 1280;
  refused.modes[refused.paths[1].source_mode_index].height = 720;
  refused.modes[refused.paths[1].target_mode_index].active_height = 720;
  auto answer = displays_->set_display_config(refused.paths, refused.modes, kSdcUseSuppliedDisplayConfig | kSdcApply);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, 1610u);
  EXPECT_EQ(state(1).current, k1080p60);

  ASSERT_TRUE(displays_->set_display_config(config.paths, config.modes,
                                            kSdcUseSuppliedDisplayConfig | kSdcApply | kSdcSaveToDatabase));
  EXPECT_EQ(state(0).persisted, k720p60);
  auto mismatched = config_for_720p();
  // The source still says 1280 while the target now says 1920.
  mismatched.modes[mismatched.paths[0].target_mode_index].active_width = 1920;
  EXPECT_EQ(displays_->set_display_config(mismatched.paths, mismatched.modes, kSdcUseSuppliedDisplayConfig | kSdcApply)
                .error()
                .code,
            87u);
}

TEST_F(HostDisplayConfigTest, TheDatabaseRestoresThePersistedModes) {
  auto config = config_for_720p();
  ASSERT_TRUE(displays_->set_display_config(config.paths, config.modes, kSdcUseSuppliedDisplayConfig | kSdcApply));
  // Empty lists are accepted here because the database flag names where the modes come from. The
  // same call without that flag is refused below.
  ASSERT_TRUE(displays_->set_display_config({}, {}, kSdcApply | kSdcUseDatabaseCurrent));
  EXPECT_EQ(state(0).current, k1080p60);
  EXPECT_FALSE(displays_->set_display_config({}, {}, kSdcApply).has_value());
}

TEST_F(HostDisplayConfigTest, ModeChangesApplyStoreOrBoth) {
  struct Case {
    std::string_view name;
    std::uint32_t flags;
    DisplayDeviceMode current, persisted;
  };
  const Case cases[] = {
      {"dynamic", 0, k720p60, k1080p60},
      {"stored only", kCdsUpdateRegistry | kCdsNoReset, k1080p60, k720p60},
      {"stored and applied", kCdsUpdateRegistry | kCdsReset, k720p60, k720p60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Together with the next line this undoes the previous round. After "stored only", for
    // instance, the persisted mode is 720p: this call makes it current, and the next stores 1080p
    // again.
    ASSERT_EQ(displays_->change_display_settings(std::nullopt, nullptr, 0), 0);  // back to the stored modes
    ASSERT_EQ(displays_->change_display_settings("\\\\.\\DISPLAY1", &k1080p60, kCdsUpdateRegistry), 0);
    EXPECT_EQ(displays_->change_display_settings("\\\\.\\DISPLAY1", &k720p60, c.flags), 0);
    EXPECT_EQ(state(0).current, c.current);
    EXPECT_EQ(state(0).persisted, c.persisted);
    // Asking for the registry settings gives the persisted mode, even in the rounds where the
    // current one differs.
    EXPECT_EQ(displays_->enum_display_settings("\\\\.\\DISPLAY1", kEnumRegistrySettings), c.persisted);
  }
  // A known display without the mode and an unknown display give different codes.
  EXPECT_EQ(displays_->change_display_settings("\\\\.\\DISPLAY2", &k720p60, 0), kDispChangeBadMode);
  EXPECT_EQ(displays_->change_display_settings("\\\\.\\DISPLAY9", &k720p60, 0), kDispChangeBadParam);
  EXPECT_EQ(state(1).current, k1080p60);
}

TEST_F(HostDisplayConfigTest, HdrSwitchesWhereSupportedAndEveryChangeIsLogged) {
  // The last number is the targetId from the table, so this path is the display with HDR and the
  // next, 11, the one without.
  DisplayPath first{kDisplayPathActive, 1, 0, 10};
  DisplayPath second{kDisplayPathActive, 1, 0, 11};
  ASSERT_TRUE(displays_->set_hdr_state(first, true));
  EXPECT_TRUE(state(0).hdr_enabled);
  EXPECT_EQ(displays_->set_advanced_color_state(second, true).error().code, 50u);
  // The fault applies to one call on DISPLAY1. 0xFFFFFFFF read as a signed 32-bit number is -1,
  // which is how it appears in the log.
  ASSERT_TRUE(FaultTable(root_.path()).set("display", "change_settings", 0xFFFFFFFF, 1, "DISPLAY1"));
  EXPECT_EQ(displays_->change_display_settings("\\\\.\\DISPLAY1", &k720p60, 0), kDispChangeFailed);

  std::vector<std::string> lines;
  // Calls are logged in order, the refused and the failed ones included, each with its result.
  for (const auto& call : read_display_calls(root_.path())) lines.push_back(display_call_text(call));
  EXPECT_EQ(lines,
            (std::vector<std::string>{"DisplayConfigSetDeviceInfo 0:1:10 type=16 on result=0",
                                      "DisplayConfigSetDeviceInfo 0:1:11 type=10 on result=50",
                                      "ChangeDisplaySettingsExW \\\\.\\DISPLAY1 1280x720@60 flags=0x0 result=-1"}));
}

}  // namespace
}  // namespace vexa::platform::host
