#pragma once
// Telemetry change tracking: what the worker last sent of the rarely changing parts of the `System`
// (the static inventory and the system details), so that each `Telemetry` message carries them only
// when they changed, on the first message of a session and on every 64th (a periodic full refresh).
// For the receiver, a message without `inventory` or `details` means "unchanged since the last
// message that carried it".
//
// Owned by the session's one task; nothing here is shared or locked.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/ipc/worker_link.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"
#include "service/sensor-worker/src/platform/worker_transport.h"

namespace vexa::sensor_worker {

// Every 64th message is full: after a full message the countdown restarts at 63.
inline constexpr std::uint64_t kFullRefreshEvery = 64;
inline constexpr std::size_t kEncodeBufferInitialBytes = 16384;
inline constexpr std::size_t kEncodeBufferKeepBytes = 65536;

struct TelemetryTracker {
  std::optional<system::SystemInventory> last_inventory;
  std::optional<system::Details> last_details;
  std::uint64_t full_refresh_countdown = 0;  // 0: the next message is a full one; always 0 to 63
};

// The session's reusable scratch buffer for telemetry messages.
struct TelemetryEncodeBuffer {
  TelemetryEncodeBuffer() { bytes.reserve(kEncodeBufferInitialBytes); }
  std::vector<std::uint8_t> bytes;
};

// Encodes one `Telemetry` message (WorkerMessage 4) from `system`: the live record with every
// inventory field at its default and empty details, then `inventory` and `details` each only when
// the message is full or the part changed. Returns exactly the encoded bytes, or `Encode` (a text
// that is not UTF-8) or `FrameTooLarge` (over 1,048,576 bytes; the tracker is then left as it was).
// `system` is changed while this runs and is exactly as it was on every return path.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, WorkerSendError> build_telemetry_message(
    TelemetryTracker& tracker, system::System& system, TelemetryEncodeBuffer& buffer);

// Encodes any other message into a buffer of exactly its size and writes it as one frame.
[[nodiscard]] asio::awaitable<std::expected<void, WorkerSendError>> send_worker_message(
    FrameWriter& writer, const ipc::worker_link::WorkerMessage& message);

}  // namespace vexa::sensor_worker
