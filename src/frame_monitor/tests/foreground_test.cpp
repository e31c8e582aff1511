#include "src/frame_monitor/foreground.h"

#include <gtest/gtest.h>

#include "common/recording/recording_boost.h"

namespace vexa::app::frame_monitor {
namespace {

namespace fm = ipc::frame_monitor;

constexpr std::string_view kFolder = "C:\\Users\\player\\AppData\\Local\\VexaDigital\\FrameMonitor";
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class ForegroundState : public ::testing::Test {
 protected:
  std::shared_ptr<ForegroundGameState> state_ = std::make_shared<ForegroundGameState>();

  // Every item queued on the handle's channel, as the pipe client would write it (nullopt for
  // an item it drops).
  static std::vector<std::optional<ipc::ClientMessage>> drain(const ForegroundConnectionHandle& handle) {
    std::vector<std::optional<ipc::ClientMessage>> out;
    for (auto& item : handle.receiver().drain()) out.push_back(handle.take(std::move(item)));
    return out;
  }
  static std::optional<ipc::ClientMessage> message(ipc::FrameMonitorRequest request) {
    return ipc::ClientMessage(ipc::client::FrameMonitor{std::move(request)});
  }
  static fm::Start start(const std::string& id) { return fm::Start{id, std::string(kFolder), 1'000}; }
};

TEST_F(ForegroundState, ChangesAreSentOnlyWhileARecordingListens) {
  auto handle = state_->attach_foreground_connection();
  state_->publish_foreground(10, 100);
  state_->publish_foreground(11, 200);
  EXPECT_TRUE(drain(handle).empty());

  // The first listener: the current foreground goes first, then its Start.
  EXPECT_FALSE(state_->send_frame_monitor_request(start(kId)));
  state_->publish_foreground(11, 300);  // the same pid: nothing
  state_->publish_foreground(0, 400);   // no usable foreground is a change too
  EXPECT_EQ(drain(handle),
            (std::vector<std::optional<ipc::ClientMessage>>{
                message(fm::ForegroundChanged{11, 200}), message(start(kId)), message(fm::ForegroundChanged{0, 400})}));

  // A stopped recording leaves; without listeners nothing goes out again.
  state_->note_recording_activity(kId, true, std::nullopt);
  state_->publish_foreground(12, 500);
  EXPECT_TRUE(drain(handle).empty());
  EXPECT_EQ(state_->view().pid, 12u);
}

TEST_F(ForegroundState, NoCurrentForegroundIsSentBeforeTheFirstPublication) {
  auto handle = state_->attach_foreground_connection();
  EXPECT_FALSE(state_->send_frame_monitor_request(start(kId)));
  EXPECT_EQ(drain(handle), (std::vector<std::optional<ipc::ClientMessage>>{message(start(kId))}));
}

TEST_F(ForegroundState, AnUndrainedStreamOverflowsOnceAndResumesWithTheLatestForeground) {
  auto handle = state_->attach_foreground_connection();
  ASSERT_FALSE(state_->send_frame_monitor_request(start(kId)));
  (void)drain(handle);
  for (std::uint32_t i = 1; i <= 130; ++i) state_->publish_foreground(i, 1'000 + i);
  EXPECT_TRUE(state_->view().overflowed);
  auto sent = drain(handle);
  ASSERT_EQ(sent.size(), 129u);  // 128 changes and one marker; the 130th change is collapsed
  EXPECT_EQ(sent[127], message(fm::ForegroundChanged{128, 1'128}));
  EXPECT_EQ(sent[128], message(fm::ForegroundSnapshot{130, 1'130}));
  const auto after = state_->view();
  EXPECT_FALSE(after.overflowed);
  EXPECT_EQ(after.in_flight, 0u);
  state_->publish_foreground(7, 2'000);
  EXPECT_EQ(drain(handle), (std::vector<std::optional<ipc::ClientMessage>>{message(fm::ForegroundChanged{7, 2'000})}));
}

TEST_F(ForegroundState, WithoutAConnectionOnlyLoadIsAcceptedAndItIsReplayedAtTheNextAttach) {
  const std::vector<ipc::FrameMonitorRequest> refused = {fm::New{kId, {}}, start(kId), fm::Stop{kId, 5},
                                                         fm::Delete{std::string(kFolder), kId},
                                                         fm::Rename{kId, std::string(kFolder), "t"}};
  for (const auto& r : refused) EXPECT_TRUE(state_->send_frame_monitor_request(r));
  EXPECT_TRUE(state_->view().tracked.empty());

  EXPECT_FALSE(state_->send_frame_monitor_request(fm::Load{kId, std::string(kFolder), true}));
  auto handle = state_->attach_foreground_connection();
  EXPECT_EQ(drain(handle),
            (std::vector<std::optional<ipc::ClientMessage>>{message(fm::Load{kId, std::string(kFolder), true})}));
}

TEST_F(ForegroundState, AFullLoadClearsDetailsOnlyForTheNextReplay) {
  ASSERT_FALSE(state_->send_frame_monitor_request(fm::Load{kId, std::string(kFolder), true}));
  ASSERT_FALSE(state_->send_frame_monitor_request(
      fm::Load{kId, "C:/Users/player/AppData/Local/VexaDigital/FrameMonitor", false}));
  EXPECT_FALSE(state_->view().tracked.at(kId).details_only);
  // Another folder replaces the entry with the request's own values.
  ASSERT_FALSE(state_->send_frame_monitor_request(fm::Load{kId, "D:\\Recordings", true}));
  const auto view = state_->view();
  const auto& entry = view.tracked.at(kId);
  EXPECT_EQ(entry.folder.text(), "D:\\Recordings");
  EXPECT_TRUE(entry.details_only);
}

TEST_F(ForegroundState, APendingRenameOrDeleteIsReplayedAsAFullLoad) {
  {
    auto first = state_->attach_foreground_connection();
    ASSERT_FALSE(state_->send_frame_monitor_request(fm::Load{kId, std::string(kFolder), true}));
    ASSERT_FALSE(state_->send_frame_monitor_request(fm::Rename{kId, std::string(kFolder), "Fight"}));
    ASSERT_FALSE(state_->send_frame_monitor_request(fm::Load{kOther, std::string(kFolder), true}));
    ASSERT_FALSE(state_->send_frame_monitor_request(fm::Delete{std::string(kFolder), kOther}));
    EXPECT_EQ(state_->view().tracked.at(kId).pending, PendingChange(PendingTitle{"Fight"}));
  }
  auto second = state_->attach_foreground_connection();
  auto sent = drain(second);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], message(fm::Load{kId, std::string(kFolder), false}));
  EXPECT_EQ(sent[1], message(fm::Load{kOther, std::string(kFolder), false}));
  EXPECT_EQ(state_->view().tracked.at(kId).pending, PendingChange());
}

TEST_F(ForegroundState, ASecondConnectionDropsTheFirstOnesQueuedChanges) {
  auto first = std::make_unique<ForegroundConnectionHandle>(state_->attach_foreground_connection());
  ASSERT_FALSE(state_->send_frame_monitor_request(start(kId)));
  state_->publish_foreground(5, 10);
  state_->publish_foreground(6, 20);
  auto second = state_->attach_foreground_connection();
  auto old = drain(*first);
  ASSERT_EQ(old.size(), 3u);
  EXPECT_EQ(old[0], message(start(kId)));  // requests still go out on the old connection
  EXPECT_EQ(old[1], std::nullopt);
  EXPECT_EQ(old[2], std::nullopt);
  first.reset();  // releasing the replaced handle leaves the new connection in place
  EXPECT_TRUE(state_->view().connected);
  state_->note_recording_activity(kId, false, std::nullopt);
  EXPECT_EQ(drain(second).size(), 2u);  // replayed Load, then the current foreground for the new listener
}

TEST_F(ForegroundState, ServiceMessagesTrackSettleAndForgetRecordings) {
  auto handle = state_->attach_foreground_connection();
  state_->note_recording_activity(kId, false, platform::WinPath(kFolder));
  EXPECT_EQ(state_->view().subscriptions, std::set<std::string>{kId});
  state_->note_recording_activity(kOther, false, std::nullopt);
  EXPECT_FALSE(state_->view().tracked.contains(kOther));  // no folder: subscribed, not tracked

  ASSERT_FALSE(state_->send_frame_monitor_request(fm::Rename{kId, std::string(kFolder), "Fight"}));
  ipc::Recording finished;
  finished.finished = true;
  finished.summary_floats = {0.0f, 10'000'000.0f};
  recording::encode_boost_summary_floats(finished, "Other", std::nullopt);
  state_->settle_reported_recording(kId, finished);
  EXPECT_EQ(state_->view().tracked.at(kId).pending, PendingChange(PendingTitle{"Fight"}));
  recording::encode_boost_summary_floats(finished, "Fight", std::nullopt);
  state_->settle_reported_recording(kId, finished);
  EXPECT_EQ(state_->view().tracked.at(kId).pending, PendingChange());
  EXPECT_TRUE(state_->view().tracked.contains(kId));  // still reloaded after a reconnection
  EXPECT_FALSE(state_->view().subscriptions.contains(kId));

  state_->forget_recording(kId);
  state_->unsubscribe_recording(kOther);
  EXPECT_TRUE(state_->view().tracked.empty());
  EXPECT_TRUE(state_->view().subscriptions.empty());
}

}  // namespace
}  // namespace vexa::app::frame_monitor
