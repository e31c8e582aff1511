// The game latency report the monitor queues for the desktop program.
#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "service/vexa-service/src/latency/report.h"

namespace vexa::service::latency {
namespace {

// Without a value the fresh state keeps its initial last_rtt_ms, which the report must turn into
// none.
std::shared_ptr<GameProbeState> state_with(std::optional<float> rtt) {
  auto state = std::make_shared<GameProbeState>();
  if (rtt) state->last_rtt_ms = *rtt;
  return state;
}

// Uses EXPECT because ASSERT can't be used in a function that returns a value. std::get throws if
// the message is of another kind, which fails the calling test.
ipc::GameMetricMap decoded_latency(const OutboundFrame& frame) {
  auto message = ipc::decode_server_message(frame);
  EXPECT_TRUE(message.has_value());
  const auto& metrics = std::get<ipc::server::LatencyOrFps>(*message).metrics;
  return std::get<ipc::game_metric::GameLatency>(metrics).latency_ms;
}

TEST(LatencyReport, OneEntryPerKeyWithNoneUntilTheFirstMeasurement) {
  TrackedGames games;
  games[{"blackdesert64", 10}] = state_with(23.5f);
  games[{"cs2", 11}] = state_with(std::nullopt);
  // Two processes under one key: the one with a value supplies it, whichever comes later.
  games[{"wow", 5}] = state_with(40.0f);
  // Four tracked processes give three entries: this one has no value yet and must not replace the
  // 40.0 of process 5.
  games[{"wow", 6}] = state_with(std::nullopt);
  EXPECT_EQ(latency_values(games),
            (ipc::GameMetricMap{{"blackdesert64", 23.5f}, {"cs2", std::nullopt}, {"wow", 40.0f}}));
  EXPECT_TRUE(latency_values({}).empty());
}

TEST(LatencyReport, QueuesServerMessageTwelveWithLatencyMetric) {
  // Room for four frames, so the single report is queued without waiting for a reader.
  auto [tx, rx] = runtime::make_channel<OutboundFrame>(4);
  codec::ServerEncodeBuffer buffer;
  TrackedGames games;
  games[{"blackdesert64", 10}] = state_with(12.5f);
  auto queued = runtime::LocalSet().block_on(report_game_latency(games, buffer, tx));
  // Two results are nested: the outer one tells whether the task ran to its end, the inner bool
  // whether the queue still has its receiver.
  ASSERT_TRUE(queued.has_value());
  EXPECT_TRUE(*queued);
  auto frame = rx.try_recv();
  ASSERT_TRUE(frame.has_value());
  // index 12, metric 0, one entry: key "blackdesert64", some, 12.5f little-endian.
  const std::vector<std::uint8_t> want{0x0C, 0x00, 0x01, 0x0D, 'b', 'l', 'a',  'c',  'k',  'd',  'e',
                                       's',  'e',  'r',  't',  '6', '4', 0x01, 0x00, 0x00, 0x48, 0x41};
  // 0x0D is the key's length, 13 bytes, and 12.5f is 0x41480000, sent as 00 00 48 41. Comparing
  // raw bytes catches a layout change that encoder and decoder would share and the decoding below
  // would miss.
  EXPECT_EQ(*frame, want);
  EXPECT_EQ(decoded_latency(*frame), (ipc::GameMetricMap{{"blackdesert64", 12.5f}}));
}

TEST(LatencyReport, FailsOnlyWhenTheQueuesReceiverIsGone) {
  // The receiver is moved into an inner scope and destroyed at its end, which closes the channel
  // while the sender lives on.
  auto [tx, rx] = runtime::make_channel<OutboundFrame>(4);
  { auto gone = std::move(rx); }
  codec::ServerEncodeBuffer buffer;
  // Even with no games a report is attempted, so the closed queue is noticed.
  const TrackedGames none;
  auto queued = runtime::LocalSet().block_on(report_game_latency(none, buffer, tx));
  ASSERT_TRUE(queued.has_value());
  EXPECT_FALSE(*queued);
}

TEST(LatencyReport, KeyThatIsNotUtf8IsLoggedAndSkippedAsSuccess) {
  auto [tx, rx] = runtime::make_channel<OutboundFrame>(4);
  codec::ServerEncodeBuffer buffer;
  TrackedGames games;
  // The byte FF never occurs in UTF-8, so this key can't be encoded.
  games[{std::string("bad\xFF"), 1}] = state_with(1.0f);
  auto queued = runtime::LocalSet().block_on(report_game_latency(games, buffer, tx));
  ASSERT_TRUE(queued.has_value());
  // The result must be true, since false means the receiver is gone and would end the monitor over
  // one bad key. Only the empty queue below tells this from a sent report.
  EXPECT_TRUE(*queued);
  EXPECT_EQ(rx.size(), 0u);
}

}  // namespace
}  // namespace vexa::service::latency
