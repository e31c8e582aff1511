/*
 * Encodes a telemetry message straight from the system record, sending the inventory and the
 * details only when they changed or a full refresh is due, and sends the other worker messages.
 * The tracker remembers what the last successfully built message was compared with, so building
 * has to happen once per message and in order.
 */
#include "service/sensor-worker/src/platform/telemetry_tracker.h"

#include <utility>

#include "libs/codec/encoder.h"
#include "libs/codec/record.h"

namespace vexa::sensor_worker {
namespace {

// Written by hand ahead of the fields, so it must match the position of the telemetry alternative
// that the receiver decodes.
constexpr std::uint32_t kTelemetryIndex = 4;

// Puts the parts taken out by `split_inventory` and the details back, whatever happened meanwhile.
class RestoreSystem {
 public:
  RestoreSystem(system::System& system, system::SystemInventory& inventory, system::Details& details)
      : system_(system), inventory_(inventory), details_(details) {}
  RestoreSystem(const RestoreSystem&) = delete;
  RestoreSystem& operator=(const RestoreSystem&) = delete;
  ~RestoreSystem() {
    system_.details = std::move(details_);
    system::merge_inventory(system_, std::move(inventory_));
  }

 private:
  system::System& system_;
  system::SystemInventory& inventory_;
  system::Details& details_;
};

}  // namespace

// Takes the inventory and details out of `system`, so that writing it covers just the rest, and
// puts them back on every return.
std::expected<std::vector<std::uint8_t>, WorkerSendError> build_telemetry_message(TelemetryTracker& tracker,
                                                                                  system::System& system,
                                                                                  TelemetryEncodeBuffer& buffer) {
  system::SystemInventory inventory = system::split_inventory(system);
  system::Details details = std::exchange(system.details, system::Details{});
  // Declared after the two locals it refers to, so it is destroyed first and can still move them
  // back.
  RestoreSystem restore(system, inventory, details);

  // A full message sets the countdown to `kFullRefreshEvery - 1`; that many messages then go by
  // change alone until it reaches 0 again.
  const bool full = tracker.full_refresh_countdown == 0;
  const bool inventory_changed = !tracker.last_inventory || !(*tracker.last_inventory == inventory);
  const bool details_changed = !tracker.last_details || !(*tracker.last_details == details);
  const bool send_inventory = full || inventory_changed;
  const bool send_details = full || details_changed;

  // Texts the receiver would refuse are caught before anything is written.
  ipc::TextCheckingSizeCounter check;
  codec::write(check, system);
  if (send_inventory) codec::write(check, inventory);
  if (send_details) codec::write(check, details);
  if (!check.texts_valid())
    return std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::Encode, .encode = ipc::EncodeError{}});

  buffer.bytes.clear();
  codec::Encoder encoder(buffer.bytes);
  encoder.variant_index(kTelemetryIndex);
  codec::write(encoder, system);
  // The tag is written even when the part is left out, since it tells the receiver whether the
  // part follows.
  encoder.option_tag(send_inventory);
  if (send_inventory) codec::write(encoder, inventory);
  encoder.option_tag(send_details);
  if (send_details) codec::write(encoder, details);

  // Copied, not moved, so the buffer keeps its capacity for the next message; one grown beyond the
  // limit is replaced to give its memory back.
  std::vector<std::uint8_t> message(buffer.bytes.begin(), buffer.bytes.end());
  if (buffer.bytes.capacity() > kEncodeBufferKeepBytes) buffer = TelemetryEncodeBuffer{};
  if (message.size() > kWorkerFrameLimit)
    return std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::FrameTooLarge, .length = message.size()});

  // Reached only once the message is accepted. After an encoding or size error the tracker is
  // unchanged, so the next build still counts the same parts as changed or due.
  tracker.full_refresh_countdown = full ? kFullRefreshEvery - 1 : tracker.full_refresh_countdown - 1;
  // These must be copies, because the originals go back into `system` on return.
  if (inventory_changed) tracker.last_inventory = inventory;
  if (details_changed) tracker.last_details = details;
  return message;
}

asio::awaitable<std::expected<void, WorkerSendError>> send_worker_message(
    FrameWriter& writer, const ipc::worker_link::WorkerMessage& message) {
  auto encoded = ipc::worker_link::encode_worker_message(message);
  if (!encoded)
    co_return std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::Encode, .encode = encoded.error()});
  // Checked before the write, so an oversized message puts nothing on the pipe.
  if (encoded->size() > kWorkerFrameLimit)
    co_return std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::FrameTooLarge, .length = encoded->size()});
  auto sent = co_await writer.send(std::move(*encoded));
  if (!sent) co_return std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::Write, .io = sent.error()});
  co_return std::expected<void, WorkerSendError>{};
}

}  // namespace vexa::sensor_worker
