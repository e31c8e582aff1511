#include "src/overlay/overlay_runtime.h"

#include <gtest/gtest.h>

#include "libs/shell/headless/headless_backend.h"
#include "src/context/app_context.h"
#include "src/overlay/overlay_settings.h"
#include "src/setup/option_database.h"
#include "src/state/shared_state.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayItem;
using overlay::OverlayMessage;
namespace msg = overlay::message;

// The pushes of the service pipe client into the overlay queue and the association reset outbox,
// against a headless shell holding the statistics overlay's state.
class OverlayRuntimePushes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = shell::Shell::create(generate_context({}), shell::make_headless_backend({folder_.path(), false}));
    ASSERT_TRUE(created.has_value());
    shell_ = std::move(*created);
    auto opened = open_option_database(folder_.path() / "vexa.db");
    ASSERT_TRUE(opened.has_value());
    auto db = std::make_shared<OptionDatabase>(*opened);
    const std::vector<OverlayItem> items = {{1, "REC", OverlayDataSource::RecordingIndicator, 0},
                                            {2, "VPN", OverlayDataSource::VpnIndicator, 1},
                                            {3, "FPS", OverlayDataSource::Fps, 2},
                                            {4, "PING", OverlayDataSource::GameLatency, 3},
                                            {5, "CPU", OverlayDataSource::CpuLoad, 4}};
    ASSERT_TRUE(persist_overlay_items(db->database, db->tree, items));
    shell_->manage(db);
    overlay_ = std::make_shared<StatisticsOverlay>();
    (void)overlay_->bind_game(3, "game.exe");
    shell_->manage(overlay_);
    shell_->manage(std::make_shared<OverlayMessageSender>(OverlayMessageSender{queue_.first}));
    shell_->manage(std::make_shared<OverlayAssociationResetOutbox>(OverlayAssociationResetOutbox{resets_.first}));
    shell_->manage(std::make_shared<RecordingsMap>());
    vpn_ = std::make_shared<VpnStateSlot>();
    shell_->manage(vpn_);
  }
  std::vector<OverlayMessage> sent() {
    std::vector<OverlayMessage> out;
    while (auto m = queue_.second.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  static OverlayMessage text_update(std::int32_t id, std::string text) {
    return msg::UpdateItem{{{id, overlay::OverlayValue(overlay::value::String{std::move(text)})}}};
  }

  TempFolder folder_{"vexa-overlay-runtime"};
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<StatisticsOverlay> overlay_;
  std::shared_ptr<VpnStateSlot> vpn_;
  std::pair<runtime::Sender<OverlayMessage>, runtime::Receiver<OverlayMessage>> queue_ =
      runtime::make_channel<OverlayMessage>(64);
  std::pair<runtime::Sender<AssociationReset>, runtime::Receiver<AssociationReset>> resets_ =
      runtime::make_channel<AssociationReset>(64);
};

TEST_F(OverlayRuntimePushes, AnIndicatorChangeUpdatesThatIndicatorsItemsOnly) {
  push_overlay_indicator_values(*shell_, OverlayDataSource::RecordingIndicator);
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(1, "Inactive")});
  {
    std::lock_guard lock(vpn_->mu);
    vpn_->state.active = true;
  }
  push_overlay_indicator_values(*shell_, OverlayDataSource::VpnIndicator);
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(2, "Active")});
}

TEST_F(OverlayRuntimePushes, TheGamesRegistryResetsTheGameItemsThatFollowAGame) {
  queue_game_item_association_reset(*shell_);
  auto reset = resets_.second.try_recv();
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(*reset, (AssociationReset{{OverlayItem{3, "FPS", OverlayDataSource::Fps, 2}, std::nullopt}}));
  EXPECT_FALSE(resets_.second.try_recv().has_value());
  // Nothing follows a game: nothing is queued.
  overlay_->edit_item_games([](std::map<std::int32_t, std::string>& games) { games.clear(); });
  queue_game_item_association_reset(*shell_);
  EXPECT_FALSE(resets_.second.try_recv().has_value());
}

}  // namespace
}  // namespace vexa::app
