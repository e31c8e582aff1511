#pragma once
// The optimizer host: one task for the life of the service that takes the desktop's optimizer
// requests from the pipe server, one at a time, runs each on the optimizer runner with system
// rights in worker tasks, forwards progress, stages and details without loss, and answers with
// results, run reports, observations or error records. A contract verification does not block the
// inbox: what arrives meanwhile waits in a pending queue of 16 (a RunOptimizer supersedes the
// verification); what meets a full queue is answered busy. At its end (shutdown, or the inbox
// closed, or a reply that could not be sent) everything still queued is answered as aborted
// ("shutdown already requested") or busy.
//
// A new session only replaces the client identity; it interrupts nothing. When it meets a full
// pending queue the queued requests are answered as at the end and the queue emptied, and the
// host runs on (stopping for good there would let any client switch the optimizer off).
//
// What a request does on the machine is `OptimizerWork`'s (the runner through the platform on
// this machine, fakes in tests); durations come from `OptimizerHostDurations`.
//
// Threads: the host is one coroutine on the service's runtime and the only reader of its inbox;
// blocking work goes to the blocking pool, forwarders and asynchronous work are tasks of the
// host's executor. Log target vexa_service::platform::windows::optimizer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/optimizer/errors.h"
#include "common/optimizer/pass.h"
#include "common/optimizer/progress.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/optimizer_host/reports.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::optimizer_host {

inline constexpr std::size_t kPendingQueueLimit = 16;

struct OptimizerHostDurations {
  std::chrono::nanoseconds optimizer_shutdown_grace = std::chrono::seconds(1);
  std::chrono::nanoseconds disk_cleanup_shutdown_grace = std::chrono::seconds(10);
  // A WindowsCustomizeAdmin request older than this on the tick count is refused.
  std::chrono::milliseconds customize_expiry{5000};
};

// One optimizer pass as the runner is handed it, on a blocking-pool thread. The runner consumes
// the senders (dropping them closes the event channels) and cancels `run` itself when the first
// restore point cannot be made.
struct OptimizerPassJob {
  ipc::OptimizerConfig config;
  std::string user_sid;
  runtime::Sender<float> progress;
  runtime::Sender<std::string> details;
  runtime::CancellationToken shutdown;
  runtime::CancellationToken run;
};

using ActionUpdates = runtime::Sender<optimizer::ActionProgressEvent>;
using DiskCleanupResult = std::expected<std::optional<std::uint64_t>, optimizer::DiskCleanupError>;

// The work behind each request. Blocking functions run on a blocking-pool thread; the
// coroutines on the host's executor.
struct OptimizerWork {
  std::function<std::expected<optimizer::OptimizerPassOutcome, optimizer::OptimizerRunError>(OptimizerPassJob)>
      run_optimizer_pass;
  std::function<ipc::VerificationObservations(std::vector<ipc::VerificationExpectation>)> check_contract;
  std::function<asio::awaitable<OperationResult<ipc::FileVerifierResult>>(ActionUpdates, runtime::CancellationToken)>
      run_file_verifier;
  std::function<asio::awaitable<DiskCleanupResult>(ActionUpdates, runtime::CancellationToken)> run_disk_cleanup;
  std::function<OperationResult<void>(SharedClientIdentity, std::string local_data_dir)> delete_temp_files;
  std::function<OperationResult<void>(SharedClientIdentity, std::string data_dir, std::string local_data_dir)>
      remove_onedrive;
  std::function<OperationResult<void>()> install_updates;
  std::function<OperationResult<void>(std::string user_sid)> disable_game_mode;
  std::function<OperationResult<void>()> resync_time;
  std::function<asio::awaitable<OperationResult<void>>(ipc::NetworkAdminRequest)> network_admin;
  std::function<std::expected<void, std::string>(std::string user_sid, ipc::WindowsCustomizeAdminOp)> windows_customize;
  // The host's own calls: EvtClearLog of one channel and GetTickCount64.
  std::function<platform::WinResult<void>(std::string_view channel)> clear_event_log;
  std::function<std::uint64_t()> tick_count_ms;
};

struct OptimizerHostInputs {
  runtime::Receiver<OptimizerInboxItem> requests;
  Outgoing outgoing;
  runtime::Notify event_logs_cleared;
  runtime::CancellationToken shutdown;
  std::shared_ptr<const OptimizerWork> work;
  runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<runtime::TimeSource> clock;  // the shutdown graces and the run's elapsed time
  OptimizerHostDurations durations;
  // Cancelled as the host ends, on every way out: each answer it made is then on the outgoing
  // queue, which the pipe server goes on sending until then at a shutdown.
  runtime::CancellationToken ended;
};

// Success when the loop ended normally; the first reply that could not be sent stops it (what is
// queued is still answered, each with its log line) and is its result.
[[nodiscard]] asio::awaitable<SendResult> run_optimizer_host(OptimizerHostInputs inputs);

// The body of one RunOptimizer task (blocking): the pass, then, unless shutdown was requested
// meanwhile, the contract check of its expectations, trimmed by the observation filter.
[[nodiscard]] OperationResult<ipc::OptimizerVerifiedRunOutcome> run_optimizer_task(const OptimizerWork& work,
                                                                                   OptimizerPassJob job);

}  // namespace vexa::service::optimizer_host
