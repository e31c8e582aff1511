// Wire bytes and diagnostic forms of the sensor-worker link's messages.

#include "common/worker_link/messages.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "libs/codec/decoder.h"
#include "libs/runtime/debug_text.h"

namespace vexa::worker_link {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ServiceMessage, WireBytesAndDiagnosticForms) {
  struct Case {
    const char* name;
    ServiceMessage message;
    Bytes bytes;
    std::string_view debug;
  };
  const Case cases[] = {
      {"shutdown", service_message::Shutdown{}, {0}, "Shutdown"},
      {"ping", service_message::Ping{}, {1}, "Ping"},
      {"connected", service_message::SetConnectionState{true}, {2, 1}, "SetConnectionState { connected: true }"},
      {"awake", service_message::SetSleepState{false}, {3, 0}, "SetSleepState { sleeping: false }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec::encode_to_vec(c.message), c.bytes);
    EXPECT_EQ(debug::debug_string(c.message), c.debug);
  }
}

TEST(WorkerMessage, InitSuccessIsZigZagAndFormsNameTheirFields) {
  auto decoded = codec::decode_message<WorkerMessage>(Bytes{0, 3}, codec::ChargeSchedule::service(),
                                                      kWorkerTrailingBytesText);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<worker_message::InitSuccess>(*decoded).num_sensors, -2);
  EXPECT_EQ(debug::debug_string(*decoded), "InitSuccess { num_sensors: -2 }");
  EXPECT_EQ(debug::debug_string(WorkerMessage{worker_message::InitFailure{"no \"driver\""}}),
            R"(InitFailure { error: "no \"driver\"" })");
  EXPECT_EQ(debug::debug_string(WorkerMessage{worker_message::Heartbeat{}}), "Heartbeat");
  EXPECT_TRUE(debug::debug_string(WorkerMessage{worker_message::Telemetry{}})
                  .starts_with("Telemetry(IncomingTelemetry { live: System { "));

  auto trailing = codec::decode_message<WorkerMessage>(Bytes{3, 0}, codec::ChargeSchedule::service(),
                                                       kWorkerTrailingBytesText);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "worker message contains trailing bytes");
}

}  // namespace
}  // namespace vexa::worker_link
