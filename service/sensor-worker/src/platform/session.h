#pragma once
// `run_worker_session`: the whole life of one sensor worker after its command line was read. It
// opens the worker pipe the service created, checks the service's handshake envelope and answers
// with its own only on a match, loads and initialises the vendor sensor library and reports
// `InitSuccess` or `InitFailure`, then runs one loop until the service says goodbye: sensor updates
// on a schedule that follows the desktop connection state (none while the machine sleeps), one
// `Telemetry` message after every update but the first, a `Heartbeat` every 5 s and in answer to
// `Ping`, and once, right after the first telemetry message, the XML report task. The worker never
// reconnects: when the pipe ends, the session ends.
//
// Threads: the session is one task that owns all of its state. The binding and the `System` record
// move into blocking tasks (sensor update, XML report) and come back with their results; while a
// sensor update runs the session waits for it, while the XML report runs polls are skipped.
//
// Exit codes of a failed session: 2 when the vendor library cannot be loaded or initialised, 1 for
// every other failure. Success: `Shutdown`, the end of the pipe, or a pipe read error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "libs/platform/known_folders.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/sensor_library.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/timer.h"
#include "libs/system/deque.h"
#include "service/sensor-worker/src/platform/worker_args.h"
#include "service/sensor-worker/src/platform/worker_hooks.h"

namespace vexa::sensor_worker {

// The session's times: the monotonic time that schedules polls, heartbeats and the handshake
// deadlines, and the wall time of the update timestamps, both read from the session's clock.
using SteadyTime = runtime::Clock::time_point;
using WallTime = runtime::WallTime;

struct SessionDurations {
  std::chrono::nanoseconds handshake_wait = std::chrono::seconds{5};     // for the service's envelope, from the connect
  std::chrono::nanoseconds reply_wait = std::chrono::seconds{5};         // for writing the worker's envelope
  std::chrono::nanoseconds heartbeat_period = std::chrono::seconds{5};   // first tick one period after the loop starts
  std::chrono::nanoseconds poll_connected = std::chrono::seconds{1};     // while a desktop client is connected
  std::chrono::nanoseconds poll_disconnected = std::chrono::seconds{5};  // otherwise
};

inline constexpr std::uint32_t kBaseInitFlags = 0x184C0;     // bits 6, 7, 10, 15 and 16
inline constexpr std::uint64_t kDisableNvmlFlag = 0x400000;  // bit 22
inline constexpr std::size_t kHistoryLength = 64;

struct SessionFailure {
  int code = 1;
  std::string message;
  friend bool operator==(const SessionFailure&, const SessionFailure&) = default;
};
using SessionResult = std::expected<void, SessionFailure>;

struct SessionDeps {
  platform::NamedPipes& pipes;
  platform::SensorLibraryLoader& library_loader;
  platform::KnownFolders& known_folders;
  runtime::TimeSource& clock;  // the steady clock; a manual one in tests
  runtime::BlockingPool& blocking;
  std::unique_ptr<LiveCollector> live;
  ReportHooks report;
  SessionDurations durations;
};

[[nodiscard]] asio::awaitable<SessionResult> run_worker_session(WorkerArgs args, SessionDeps deps);

// The extra initialisation bits: the `--flags` value (0 when absent) with bit 22 for
// `--disable-nvml`. The library gets 0x184C0 OR the low 32 bits of it.
[[nodiscard]] std::uint64_t extra_init_bits(const WorkerArgs& args);
[[nodiscard]] std::uint32_t vendor_init_flags(std::uint64_t extra_bits);

// The update timestamp: the wall clock in ms since 1970 (0 before it), but never less than the
// previous timestamp plus the monotonic time since the previous update, so a clock set back does
// not make the history go back.
struct UpdateTimestamps {
  std::optional<SteadyTime> previous_instant;
  std::uint64_t previous_ms = 0;
  [[nodiscard]] std::uint64_t next(SteadyTime now, WallTime wall);
};

// Puts `timestamp_ms` at the front of a newest-first history of at most 64 entries whose values
// rise strictly from the oldest to the newest.
void push_history_timestamp(system::Deque<std::uint64_t>& history, std::uint64_t timestamp_ms);

}  // namespace vexa::sensor_worker
