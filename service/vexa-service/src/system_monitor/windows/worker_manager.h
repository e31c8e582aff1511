#pragma once
// The service's end of the sensor-worker link: the `WorkerManager` record and the operations on it.
//
//   start_sensor_worker               one attempt: program check, first-instance pipe, process,
//                                     connection, handshake (the service speaks first), first message
//   start_sensor_worker_with_cleanup  the same; a failure closes the link before it is returned
//   send_to_worker                    one ServiceMessage as one frame, under the send deadline
//   kill_sensor_worker                terminate (exit code 1) and wait, never fails
//   close_worker_link                 pipe, process and health clock back to idle
//   next_worker_event                 the next frame of a running worker, decoded
//   shutdown_sensor_worker            Shutdown, a bounded wait for the exit, then a kill
//
// Only the spawned child may hold the pipe: a client whose process id is not the child's is
// refused, logged, and the pipe made anew for the child within the same connection wait. The
// program is only ever the one beside the service's executable, never one found by a search.
//
// Frames on the link: 4-byte big-endian length, at most 1 MiB, no cipher (codec::kWorkerFrames).
// Once a worker runs, one reader task reads its frames into a one-slot queue, so that a frame is
// never cut in half when the system monitor turns to another event.
//
// Threads: the record belongs to the system monitor's task; every operation runs there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/ipc/worker_link.h"
#include "libs/platform/file_system.h"
#include "libs/platform/named_pipe.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/system_monitor/worker_link_errors.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

namespace vexa::service::system_monitor {

inline constexpr auto kWorkerManagerTarget = "vexa_service::system_monitor::windows::worker_manager";
inline constexpr std::string_view kWorkerPipePrefix = "\\\\.\\pipe\\vexa-sensor-worker-";
inline constexpr std::string_view kWorkerFileName = "sensor_worker.exe";
inline constexpr std::uint32_t kMaxRestartAttempts = 10;

struct WorkerLinkDurations {
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds handshake_send_timeout = std::chrono::seconds(2);
  std::chrono::nanoseconds handshake_reply_timeout = std::chrono::seconds(5);
  std::chrono::nanoseconds init_timeout = std::chrono::seconds(60);
  std::chrono::nanoseconds send_timeout = std::chrono::seconds(2);
  std::chrono::nanoseconds shutdown_wait = std::chrono::seconds(5);
  // How often a wait for the worker's exit looks at the process (real time: a polling rhythm,
  // not a limit).
  std::chrono::nanoseconds exit_poll = std::chrono::milliseconds(10);
};

// What the link reaches of the system.
struct WorkerLinkPlatform {
  std::shared_ptr<platform::NamedPipes> pipes;
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<platform::FileSystem> files;
};

// One read of the worker pipe: a frame, the end of the stream (nullopt), or the read's error.
using WorkerFrameRead = std::expected<std::optional<std::vector<std::uint8_t>>, PipeIoError>;

struct WorkerManager {
  WorkerLinkPlatform platform;
  WorkerLinkDurations durations;
  asio::any_io_executor executor;
  // Every limit, back-off and age of the link and of its supervision is measured on it.
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  // Cancelled at service shutdown: every wait of a start ends at once.
  runtime::CancellationToken stop;

  std::shared_ptr<platform::PipeServer> pipe_server;             // created, no client yet
  std::shared_ptr<platform::PipeServer> pipe;                    // connected: the frame reader and writer share it
  bool write_codec = false;                                      // frames may be written to `pipe`
  std::optional<runtime::Receiver<WorkerFrameRead>> read_codec;  // frames of a running worker
  std::optional<runtime::TaskHandle<void>> reader;
  std::unique_ptr<platform::ChildProcess> child;
  std::optional<std::uint32_t> exit_code;  // the child was reaped with this code

  std::string pipe_name;
  // Beside the service's executable; nothing when that path is unknown (no worker is started).
  std::optional<platform::WinPath> worker_path;

  std::optional<runtime::Clock::time_point> last_restart_at;
  std::optional<runtime::Clock::time_point> last_heartbeat_at;
  std::optional<runtime::Clock::time_point> last_report_at;
  std::optional<runtime::Clock::time_point> ping_sent_at;
  std::optional<runtime::Clock::time_point> started_at;
  // When the health check last ran: a check that comes later than its period after it tells how
  // long the service itself did not look at the worker.
  std::optional<runtime::Clock::time_point> last_health_check_at;
  std::uint64_t total_reports_received = 0;
  std::uint32_t backoff_count = 0;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t total_restarts = 0;
  std::uint32_t max_attempts = kMaxRestartAttempts;
  bool disable_nvml = false;

  WorkerManager() = default;
  WorkerManager(WorkerManager&&) = default;
  WorkerManager& operator=(WorkerManager&&) = default;
  ~WorkerManager();
};

// "\\.\pipe\vexa-sensor-worker-<pid>".
[[nodiscard]] std::string worker_pipe_name(std::uint32_t pid);
// The folder of `service_exe` joined with "sensor_worker.exe"; nothing without a folder (a bare
// name would leave the choice of program to a search of the program path).
[[nodiscard]] std::optional<platform::WinPath> worker_path_beside(const std::optional<platform::WinPath>& service_exe);
// The record of a fresh service run: pipe name from the service's process id, worker path beside
// its executable; logs "sensor worker not found at {}" when there is no file there.
[[nodiscard]] WorkerManager make_worker_manager(WorkerLinkPlatform platform, WorkerLinkDurations durations,
                                                asio::any_io_executor executor,
                                                std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock());

[[nodiscard]] asio::awaitable<std::expected<std::int32_t, WorkerError>> start_sensor_worker(
    WorkerManager& manager, runtime::Clock::time_point attempt_started);
[[nodiscard]] asio::awaitable<std::expected<std::int32_t, WorkerError>> start_sensor_worker_with_cleanup(
    WorkerManager& manager);

[[nodiscard]] asio::awaitable<std::expected<void, WorkerError>> send_to_worker(
    WorkerManager& manager, const ipc::worker_link::ServiceMessage& message);
[[nodiscard]] asio::awaitable<std::expected<void, WorkerError>> send_connection_state(WorkerManager& manager,
                                                                                      bool connected);
[[nodiscard]] asio::awaitable<std::expected<void, WorkerError>> send_sleep_state(WorkerManager& manager, bool sleeping);

[[nodiscard]] asio::awaitable<void> kill_sensor_worker(WorkerManager& manager);
[[nodiscard]] asio::awaitable<void> close_worker_link(WorkerManager& manager);
// Releases the reader, the pipe halves and the pipe (not the child).
void release_worker_pipe(WorkerManager& manager);

// The worker's exit code once it has ended (recorded, handles kept for the record), else nothing.
[[nodiscard]] std::optional<std::uint32_t> query_worker_exit_status(WorkerManager& manager);
void record_worker_heartbeat(WorkerManager& manager);

// The next event of a running worker's pipe.
struct WorkerPipeClosed {};
using WorkerEvent = std::variant<ipc::worker_link::WorkerMessage, WorkerPipeClosed, WorkerError>;
// Turns one read of the reader queue into an event, logging as the pipe event does.
[[nodiscard]] WorkerEvent worker_event_from(std::optional<WorkerFrameRead> read);

// Shutdown, a wait of at most `shutdown_wait` for the exit, a kill after it; then the pipe is
// released. Fails only when the wait itself fails.
[[nodiscard]] asio::awaitable<std::expected<void, WorkerError>> shutdown_sensor_worker(WorkerManager& manager);

// "Some(1.5s)" / "None": an optional age as the log lines give it.
[[nodiscard]] std::string optional_age(const std::optional<runtime::Clock::time_point>& since,
                                       runtime::Clock::time_point now);
// Lower-case hex of the first 64 bytes.
[[nodiscard]] std::string first_64_hex(const std::vector<std::uint8_t>& frame);

}  // namespace vexa::service::system_monitor
