#include "src/overlay/overlay_runtime.h"

#include <algorithm>
#include <future>
#include <limits>

#include <gtest/gtest.h>

#include "libs/runtime/runtime.h"
#include "libs/runtime/task.h"
#include "libs/shell/headless/headless_backend.h"
#include "src/context/app_context.h"
#include "src/frame_monitor/recordings.h"
#include "src/options/option_database.h"
#include "src/options/overlay_settings.h"
#include "src/state/shared_state.h"
#include "src/vpn/vpn_state.h"
#include "tests/support/temp_folder.h"

namespace vexa::app {
namespace {

using overlay::OverlayDataSource;
using overlay::OverlayItem;
using overlay::OverlayMessage;
namespace msg = overlay::message;

// The pushes of the service pipe client into the overlay queue and the association reset outbox,
// with an overlay context holding the statistics overlay's state.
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
    overlay_ = std::make_shared<StatisticsOverlay>();
    (void)overlay_->bind_game(3, "game.exe");
    vpn_ = std::make_shared<VpnStateSlot>();
    ctx_ = std::make_shared<OverlayContext>(OverlayContext{
        .shell = *shell_,
        .options = db,
        .statistics = overlay_,
        .messages = std::make_shared<OverlayMessageSender>(OverlayMessageSender{queue_.first}),
        .association_resets =
            std::make_shared<OverlayAssociationResetOutbox>(OverlayAssociationResetOutbox{resets_.first}),
        .recordings = std::make_shared<RecordingsMap>(),
        .vpn = vpn_,
    });
  }
  // The running games, by process key.
  void run_games(const std::vector<std::string_view>& keys) {
    auto& active = ctx_->active_games;
    if (!active) active = std::make_shared<ActiveGameState>();
    std::lock_guard lock(active->mu);
    active->games = json::Value::object();
    for (auto key : keys) active->games[std::string(key)] = json::Value{{"title", std::string(key)}};
  }
  std::map<std::int32_t, std::string> bindings() const { return overlay_->item_games(); }
  std::vector<OverlayMessage> sent() {
    std::vector<OverlayMessage> out;
    while (auto m = queue_.second.try_recv()) out.push_back(std::move(*m));
    return out;
  }
  static OverlayMessage text_update(std::int32_t id, std::string text) {
    return msg::UpdateItem{{{id, overlay::OverlayValue(overlay::value::String{std::move(text)})}}};
  }

  std::shared_ptr<OptionDatabase> db() { return ctx_->options; }

  TempFolder folder_{"vexa-overlay-runtime"};
  std::unique_ptr<shell::Shell> shell_;
  std::shared_ptr<OverlayContext> ctx_;
  std::shared_ptr<StatisticsOverlay> overlay_;
  std::shared_ptr<VpnStateSlot> vpn_;
  std::pair<runtime::Sender<OverlayMessage>, runtime::Receiver<OverlayMessage>> queue_ =
      runtime::make_channel<OverlayMessage>(64);
  std::pair<runtime::Sender<AssociationReset>, runtime::Receiver<AssociationReset>> resets_ =
      runtime::make_channel<AssociationReset>(64);
};

TEST_F(OverlayRuntimePushes, AnIndicatorChangeUpdatesThatIndicatorsItemsOnly) {
  push_overlay_indicator_values(*ctx_, OverlayDataSource::RecordingIndicator);
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(1, "Inactive")});
  {
    std::lock_guard lock(vpn_->mu);
    vpn_->state.active = true;
  }
  push_overlay_indicator_values(*ctx_, OverlayDataSource::VpnIndicator);
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(2, "Active")});
}

TEST_F(OverlayRuntimePushes, TheGamesRegistryResetsTheGameItemsThatFollowAGame) {
  queue_game_item_association_reset(*ctx_);
  auto reset = resets_.second.try_recv();
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(*reset, (AssociationReset{{OverlayItem{3, "FPS", OverlayDataSource::Fps, 2}, std::nullopt}}));
  EXPECT_FALSE(resets_.second.try_recv().has_value());
  // Nothing follows a game: nothing is queued.
  overlay_->edit_item_games([](std::map<std::int32_t, std::string>& games) { games.clear(); });
  queue_game_item_association_reset(*ctx_);
  EXPECT_FALSE(resets_.second.try_recv().has_value());
}

TEST_F(OverlayRuntimePushes, FrameRatesAndLatenciesGoToTheItemsBoundToARunningGame) {
  run_games({"game.exe", "other.exe"});
  overlay_->edit_item_games([](std::map<std::int32_t, std::string>& games) { games[4] = "other.exe"; });
  // Rounded to whole numbers; only the game each item is bound to counts.
  push_game_values(*ctx_, true, {{"game.exe", 143.6f}, {"other.exe", 60.0f}});
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(3, "144")});
  push_game_values(*ctx_, false, {{"game.exe", 3.0f}, {"other.exe", 12.4f}});
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{text_update(4, "12")});
  // No value, a value that is not finite, or a value of another game: nothing is sent.
  push_game_values(*ctx_, true, {{"game.exe", std::nullopt}});
  push_game_values(*ctx_, true, {{"game.exe", std::numeric_limits<float>::infinity()}});
  push_game_values(*ctx_, true, {{"other.exe", 30.0f}});
  EXPECT_TRUE(sent().empty());
}

TEST_F(OverlayRuntimePushes, AFullQueueDropsValuesWithoutWaiting) {
  run_games({"game.exe"});
  for (std::size_t i = 0; i < queue_.first.capacity(); ++i)
    ASSERT_TRUE(queue_.first.try_send(OverlayMessage(msg::Quit{})));
  push_game_values(*ctx_, true, {{"game.exe", 50.0f}});
  push_statistics_overlay_values(*ctx_);
  const auto queued = sent();
  EXPECT_EQ(queued.size(), queue_.first.capacity());
  EXPECT_TRUE(std::all_of(queued.begin(), queued.end(),
                          [](const OverlayMessage& m) { return std::holds_alternative<msg::Quit>(m); }));
}

TEST_F(OverlayRuntimePushes, GameItemsFollowTheCurrentGameUntilNoGameRuns) {
  const OverlayItem fps{3, "FPS", OverlayDataSource::Fps, 2};
  const OverlayItem ping{4, "PING", OverlayDataSource::GameLatency, 3};
  struct Step {
    std::vector<std::string_view> running;
    std::map<std::int32_t, std::string> before;
    std::map<std::int32_t, std::string> after;
    std::vector<OverlayItem> reset;  // the items of the association reset queued, none: no reset
  };
  const std::vector<Step> steps = {
      // The first update: item 3's game stopped, item 4 follows nothing; both take the smallest key.
      {{"b.exe", "a.exe"}, {{3, "game.exe"}}, {{3, "a.exe"}, {4, "a.exe"}}, {fps, ping}},
      // A binding to a game that still runs stays; an unbound item is attached only once a period.
      {{"b.exe", "a.exe"}, {{3, "b.exe"}}, {{3, "b.exe"}}, {}},
      // No game runs: every binding goes, with its reset, and a new period begins.
      {{}, {{3, "game.exe"}, {4, "a.exe"}}, {}, {fps, ping}},
      {{}, {}, {}, {}},
      {{"c.exe"}, {}, {{3, "c.exe"}, {4, "c.exe"}}, {fps, ping}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    run_games(step.running);
    overlay_->edit_item_games([&](std::map<std::int32_t, std::string>& games) { games = step.before; });
    bind_game_items_to_current_game(*ctx_);
    EXPECT_EQ(bindings(), step.after) << "step " << i;
    auto reset = resets_.second.try_recv();
    if (step.reset.empty()) {
      EXPECT_FALSE(reset.has_value()) << "step " << i;
      continue;
    }
    ASSERT_TRUE(reset.has_value()) << "step " << i;
    AssociationReset wanted;
    for (const auto& item : step.reset) wanted.push_back({item, std::nullopt});
    EXPECT_EQ(*reset, wanted) << "step " << i;
    EXPECT_FALSE(resets_.second.try_recv().has_value()) << "step " << i;
  }
  EXPECT_TRUE(sent().empty()) << "binding sends no values by itself";
}

TEST_F(OverlayRuntimePushes, ASystemUpdateSendsTheSensorAndIndicatorValuesThatExist) {
  const auto text = [](std::string t) { return overlay::OverlayValue(overlay::value::String{std::move(t)}); };
  // No system yet: the indicators only.
  push_statistics_overlay_values(*ctx_);
  const OverlayMessage indicators = msg::UpdateItem{{{1, text("Inactive")}, {2, text("Inactive")}}};
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{indicators});
  auto last = std::make_shared<LastSystemSnapshot>();
  auto system = std::make_shared<system::System>();
  system->cpu.current_load = 41.7;
  last->system = system;
  ctx_->last_system = last;
  push_statistics_overlay_values(*ctx_);
  const OverlayMessage with_load = msg::UpdateItem{{{1, text("Inactive")}, {2, text("Inactive")}, {5, text("42")}}};
  EXPECT_EQ(sent(), std::vector<OverlayMessage>{with_load});
}

TEST_F(OverlayRuntimePushes, LiveBoostValuesAreTakenOnceTheQueueHasRoom) {
  ASSERT_TRUE(persist_overlay_items(db()->database, db()->tree, {{7, "BG", OverlayDataSource::BackgroundControl, 0}}));
  auto control = std::make_shared<ServiceControlUpdatePayload>();
  auto isolation = std::make_shared<BackgroundIsolationUpdatePayload>();
  ctx_->service_control = control;
  ctx_->background_isolation = isolation;
  auto set_isolated = [&](std::vector<std::string> isolated) {
    isolation->report.lock()->isolated = std::move(isolated);
  };
  const auto isolated_update = [](std::uint64_t count) {
    return OverlayMessage(msg::UpdateItem{
        {{7, overlay::OverlayValue(overlay::value::BackgroundControl{overlay::BackgroundControlSummary{count, 0}})}}});
  };
  auto [queue_tx, queue_rx] = runtime::make_channel<OverlayMessage>(1);
  ASSERT_TRUE(queue_tx.try_send(OverlayMessage(msg::Quit{})));  // full
  auto [signal_tx, signal_rx] = runtime::make_watch<bool>(false);
  runtime::CancellationToken stop;
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "overlay-runtime-test", .worker_threads = 2}};
  auto task = rt.spawn(run_live_boost_overlay_refresh(ctx_, std::move(signal_rx), queue_tx, stop));

  set_isolated({"a.exe"});
  ASSERT_TRUE(signal_tx.send(true).has_value());
  // The state changes again while the refresh waits for room: what goes is the state at that room.
  set_isolated({"a.exe", "b.exe"});
  ASSERT_TRUE(signal_tx.send(true).has_value());
  auto rx = queue_rx;
  auto received = [&rx, &rt]() {
    std::promise<std::optional<OverlayMessage>> got;
    auto future = got.get_future();
    auto reader = rt.spawn([](runtime::Receiver<OverlayMessage> r,
                              std::promise<std::optional<OverlayMessage>>* out) -> asio::awaitable<void> {
      out->set_value(co_await r.recv());
    }(rx, &got));
    return future.get();
  };
  EXPECT_EQ(received(), OverlayMessage(msg::Quit{}));
  EXPECT_EQ(received(), isolated_update(2));
  stop.cancel();
  std::promise<void> joined;
  auto done = joined.get_future();
  auto joiner = rt.spawn([](runtime::TaskHandle<void>& t, std::promise<void>* j) -> asio::awaitable<void> {
    (void)co_await t.join();
    j->set_value();
  }(task, &joined));
  done.get();
  EXPECT_FALSE(queue_rx.try_recv().has_value()) << "one refresh covered both signals";
}

}  // namespace
}  // namespace vexa::app
