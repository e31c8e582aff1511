// Telemetry change tracking: which messages carry the inventory and the details, that the live
// record goes out without them, that the `System` comes back unchanged on every path, and the
// frame limit.

#include "service/sensor-worker/src/platform/telemetry_tracker.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/ipc/worker_link.h"
#include "libs/system/system_codec.h"

namespace vexa::sensor_worker {
namespace {

namespace link = ipc::worker_link;

// Gives each test a system with static fields, details and live data filled in, so that a part
// left out of a message can be told from one that was empty from the start.
system::System sample_system() {
  system::System s;
  s.cpu.name = "Test CPU";
  s.cpu.logical_processor_count = 8;
  auto& gpu_a = s.gpus.emplace_back();
  gpu_a.index = 0;
  gpu_a.name = "GPU A";
  auto& gpu_b = s.gpus.emplace_back();
  // Both GPUs have index 0 on purpose: the inventory groups by index and has to keep the two apart
  // within one group.
  gpu_b.index = 0;
  gpu_b.name = "GPU B";
  s.disks.emplace_back().index = 1;
  s.details.operating_system = "Windows 11";
  s.details.drivers["a"].version = "1";
  s.details.drivers["b"].version = "2";
  s.history_timestamps_ms.push_back(5);
  return s;
}

system::IncomingTelemetry decode(const std::vector<std::uint8_t>& bytes) {
  auto message = link::decode_worker_message(bytes);
  EXPECT_TRUE(message.has_value()) << message.error().text();
  // std::get throws if the message is of another kind, which fails the calling test.
  return std::get<link::Telemetry>(*message).telemetry;
}

TEST(TelemetryTracker, FirstAndEvery64thMessageCarryBothParts) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  // Full messages come 64 apart, at 1, 65 and 129. Running to 130 covers two whole periods and one
  // message after the third full one.
  for (int n = 1; n <= 130; ++n) {
    SCOPED_TRACE(n);
    auto bytes = build_telemetry_message(tracker, system, buffer);
    ASSERT_TRUE(bytes.has_value());
    const auto t = decode(*bytes);
    const bool full = n == 1 || n == 65 || n == 129;
    EXPECT_EQ(t.inventory.has_value(), full);
    EXPECT_EQ(t.details.has_value(), full);
    if (!full) {
      // Pins the encoded form: a message with neither part ends in two zero bytes.
      EXPECT_EQ(std::vector<std::uint8_t>(bytes->end() - 2, bytes->end()), (std::vector<std::uint8_t>{0, 0}));
    }
  }
}

TEST(TelemetryTracker, LiveRecordLeavesTheStaticPartsOutAndTheSystemComesBackUnchanged) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  // The builder works on the caller's own object and not on a copy, so this snapshot is what shows
  // that everything is put back after encoding.
  const auto before = system;
  auto t = decode(build_telemetry_message(tracker, system, buffer).value());
  EXPECT_EQ(system, before);
  EXPECT_FALSE(t.live.cpu.name.has_value());
  // A number left out of the live record decodes as its default 0, whereas an optional name
  // decodes as absent.
  EXPECT_EQ(t.live.cpu.logical_processor_count, 0u);
  EXPECT_EQ(t.live.details, system::Details{});
  ASSERT_EQ(t.live.gpus.size(), 2u);
  EXPECT_FALSE(t.live.gpus[0].name.has_value());
  ASSERT_TRUE(t.inventory.has_value());
  ASSERT_EQ(t.inventory->gpus.at(0).size(), 2u);
  // GPUs that share an index keep the order they have in the system.
  EXPECT_EQ(t.inventory->gpus.at(0)[0].name, "GPU A");
  EXPECT_EQ(t.inventory->gpus.at(0)[1].name, "GPU B");
  EXPECT_EQ(t.details, before.details);
  EXPECT_EQ(t.live.history_timestamps_ms, before.history_timestamps_ms);
}

TEST(TelemetryTracker, AChangedStaticFieldSendsTheInventoryOnce) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  (void)build_telemetry_message(tracker, system, buffer);
  // The whole test sends four messages, well short of the 65th, so a part that appears from here
  // on is there because of a change and not because of the periodic refresh.
  system.gpus[1].name = "GPU B (renamed)";
  auto t = decode(build_telemetry_message(tracker, system, buffer).value());
  EXPECT_TRUE(t.inventory.has_value());
  EXPECT_FALSE(t.details.has_value());
  // The previous message made the renamed GPU the new reference, so an unchanged system sends
  // neither part.
  t = decode(build_telemetry_message(tracker, system, buffer).value());
  EXPECT_FALSE(t.inventory.has_value());
  EXPECT_FALSE(t.details.has_value());
  system.details.name = "PC";
  t = decode(build_telemetry_message(tracker, system, buffer).value());
  EXPECT_FALSE(t.inventory.has_value());
  EXPECT_TRUE(t.details.has_value());
}

TEST(TelemetryTracker, ANaNInTheInventoryAlwaysCountsAsChanged) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  // NaN compares unequal to itself, so the inventory never equals the one sent last. The first of
  // the three messages would carry it anyway; the other two are the ones that show the effect.
  system.cpu.thermal_design_power = std::nanf("");
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(decode(build_telemetry_message(tracker, system, buffer).value()).inventory);
}

TEST(TelemetryTracker, DetailsMapsInAnotherOrderAreUnchanged) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  (void)build_telemetry_message(tracker, system, buffer);
  system::Details reordered;
  reordered.operating_system = "Windows 11";
  // The same two drivers are inserted in the opposite order, so the comparison has to go by
  // content and not by insertion order.
  reordered.drivers["b"].version = "2";
  reordered.drivers["a"].version = "1";
  system.details = reordered;
  EXPECT_FALSE(decode(build_telemetry_message(tracker, system, buffer).value()).details);
}

TEST(TelemetryTracker, OversizedMessageIsRefusedAndMovesNothing) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  (void)build_telemetry_message(tracker, system, buffer);
  // Taken after one successful message, so these values are the state that a refused message must
  // leave alone.
  const auto countdown = tracker.full_refresh_countdown;
  const auto last_details = tracker.last_details;
  // The text alone is 1,100,000 bytes, above the 1,048,576-byte limit, whatever the rest of the
  // message adds.
  system.details.operating_system = std::string(1'100'000, 'x');
  const auto before = system;
  auto bytes = build_telemetry_message(tracker, system, buffer);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, WorkerSendError::Kind::FrameTooLarge);
  EXPECT_GT(bytes.error().length, kWorkerFrameLimit);
  EXPECT_EQ(tracker.full_refresh_countdown, countdown);
  EXPECT_EQ(tracker.last_details, last_details);
  EXPECT_EQ(system, before);
  EXPECT_LE(buffer.bytes.capacity(), kEncodeBufferKeepBytes) << "a grown buffer is replaced";
  // The change is still pending: the next message that fits carries the details.
  system.details.operating_system = "Windows 12";
  EXPECT_TRUE(decode(build_telemetry_message(tracker, system, buffer).value()).details);
}

TEST(TelemetryTracker, TextThatIsNotUtf8IsAnEncodeErrorAndLeavesTheSystem) {
  TelemetryTracker tracker;
  TelemetryEncodeBuffer buffer;
  auto system = sample_system();
  // The byte 0xff cannot occur in UTF-8, so encoding fails partway, when static parts may already
  // have been taken out of the system.
  system.gpus[0].name = "\xff";
  const auto before = system;
  auto bytes = build_telemetry_message(tracker, system, buffer);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().kind, WorkerSendError::Kind::Encode);
  EXPECT_EQ(system, before);
  // No message has succeeded yet, so the countdown still has its starting value.
  EXPECT_EQ(tracker.full_refresh_countdown, 0u);
}

TEST(TelemetryTracker, SendErrorTexts) {
  // One byte over the limit: 1048577 against 1048576. Each kind uses its own field, `length` here
  // and `io` for a failed write.
  EXPECT_EQ((WorkerSendError{.kind = WorkerSendError::Kind::FrameTooLarge, .length = 1048577}.text()),
            "worker message encodes to 1048577 bytes, over the 1048576-byte frame limit");
  EXPECT_EQ(
      (WorkerSendError{.kind = WorkerSendError::Kind::Write, .io = "The pipe is being closed. (os error 232)"}.text()),
      "failed to write worker message: The pipe is being closed. (os error 232)");
}

}  // namespace
}  // namespace vexa::sensor_worker
