#include "service/vexa-service/src/optimizer_host/host.h"

#include <deque>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/optimizer/scan.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "service/vexa-service/src/optimizer_host/validation.h"

namespace vexa::service::optimizer_host {
namespace {

constexpr std::string_view kTarget = kOptimizerTarget;
constexpr std::string_view kOptimizerProgress = "optimizer_progress";
constexpr std::string_view kOptimizerDetails = "optimizer_details";
constexpr std::string_view kVerifierProgress = "verifier_progress";
constexpr std::string_view kCleanupProgress = "cleanup_progress";

using Request = ipc::OptimizerRequest;
namespace req = ipc::optimizer;

std::string task_end_text(const runtime::TaskResult<void>& ended) {
  return ended ? "Ok(())" : "Err(" + debug::debug_string(ended.error()) + ")";
}

ipc::ServerMessage verification_reply(std::uint64_t request_id, const ipc::VerificationResult& result) {
  return ipc::ServerMessage{ipc::server::VerificationReply{.request_id = request_id, .result = result}};
}

ipc::VerificationResult transport_error(ipc::OptimizerVerificationTransportError error) {
  return ipc::VerificationResult{ipc::verification_result::Err{error}};
}

// A running verification whose answer the host still owes.
struct Verification {
  std::uint64_t request_id = 0;
  runtime::TaskHandle<ipc::VerificationObservations> task;
  std::uint64_t task_id = 0;
};

class Host {
 public:
  explicit Host(OptimizerHostInputs in) : in_(std::move(in)) {}

  asio::awaitable<SendResult> run() {
    for (;;) {
      if (in_.shutdown.is_cancelled()) break;
      std::optional<OptimizerInboxItem> item;
      if (!pending_.empty()) {
        item.emplace(std::move(pending_.front()));
        pending_.pop_front();
      } else {
        if (closed_) break;
        auto event = co_await runtime::select(in_.shutdown.on_cancelled(), in_.requests.on_recv());
        if (event.index() == 0) {
          log::info(kTarget, "optimizer message handler received shutdown");
          break;
        }
        auto& received = std::get<1>(event);
        if (!received) {
          closed_ = true;
          continue;
        }
        item.emplace(std::move(*received));
      }
      if (in_.shutdown.is_cancelled()) {
        pending_.push_front(std::move(*item));
        break;
      }
      auto handled = co_await handle(std::move(*item));
      if (!handled) {
        failed_ = handled;
        break;
      }
    }
    co_return co_await drain();
  }

 private:
  // Stopping: the inbox takes nothing more, and what is queued is answered in order. At shutdown
  // the pipe server keeps the outgoing queue, and sends it to the desktop, until the host has
  // ended (`ended`, bounded by its join grace); should the queue be gone all the same, every answer
  // is still made (its log line is the record of what was refused) and the first failed send is
  // the result.
  asio::awaitable<SendResult> drain() {
    in_.requests.close();
    while (!pending_.empty()) {
      auto item = std::move(pending_.front());
      pending_.pop_front();
      auto sent = co_await answer_left(std::move(item));
      if (!sent && failed_) failed_ = sent;
    }
    for (auto& item : in_.requests.drain()) {
      auto sent = co_await answer_left(std::move(item));
      if (!sent && failed_) failed_ = sent;
    }
    co_return failed_;
  }

  // The answer to a host message that will not be served.
  asio::awaitable<SendResult> answer_left(OptimizerInboxItem item) {
    auto* request = std::get_if<Request>(&item);
    if (request == nullptr) co_return SendResult{};
    if (in_.shutdown.is_cancelled()) {
      if (auto run = action_run_of(*request)) {
        std::string run_id = *run->run_id;
        co_return co_await report_operation_aborted(run->action_id, AbortReason::ShutdownAlreadyRequested,
                                                    std::move(run_id), in_.outgoing);
      }
    }
    if (auto reply = to_optimizer_error_reply(*request))
      co_return co_await send_server_message(std::move(*reply), in_.outgoing);
    co_return SendResult{};
  }

  asio::awaitable<SendResult> handle(OptimizerInboxItem item) {
    if (auto* session = std::get_if<OptimizerNewClient>(&item)) {
      session_lines_.info(kTarget, "[Service][Optimizer] New client session");
      identity_ = std::move(session->identity);
      co_return SendResult{};
    }
    auto& request = std::get<Request>(item);
    if (auto* r = std::get_if<req::RunOptimizer>(&request)) co_return co_await run_optimizer(std::move(*r));
    if (auto* r = std::get_if<req::RunFileVerifier>(&request))
      co_return co_await run_file_verifier(std::move(r->run_id));
    if (auto* r = std::get_if<req::DiskCleanup>(&request)) co_return co_await disk_cleanup(std::move(r->run_id));
    if (auto* r = std::get_if<req::DeleteTemporaryFiles>(&request)) co_return co_await delete_temp_files(std::move(*r));
    if (auto* r = std::get_if<req::RemoveOneDrive>(&request)) co_return co_await remove_onedrive(std::move(*r));
    if (auto* r = std::get_if<req::InstallUpdates>(&request)) co_return co_await install_updates(std::move(r->run_id));
    if (auto* r = std::get_if<req::DisableGameMode>(&request))
      co_return co_await disable_game_mode(std::move(r->run_id));
    if (std::holds_alternative<req::ResyncTime>(request)) co_return co_await resync_time();
    if (std::holds_alternative<req::ClearEventLogs>(request)) co_return co_await clear_event_logs();
    if (auto* r = std::get_if<req::NetworkAdmin>(&request)) co_return co_await network_admin(std::move(*r));
    if (auto* r = std::get_if<req::WindowsCustomizeAdmin>(&request))
      co_return co_await windows_customize(std::move(*r));
    if (auto* r = std::get_if<req::OptimizerPing>(&request)) {
      ipc::ServerMessage ack{
          ipc::server::OptimizerRequestAck{.token = std::move(r->token), .ready = !in_.shutdown.is_cancelled()}};
      co_return co_await send_server_message(std::move(ack), in_.outgoing);
    }
    if (auto* r = std::get_if<req::ContractVerification>(&request)) co_return co_await verify_contract(std::move(*r));
    co_return SendResult{};  // ListPrograms belongs to the program updater
  }

  // An operation task on the blocking pool, numbered for its join text.
  template <typename T>
  struct PoolTask {
    runtime::TaskHandle<OperationResult<T>> handle;
    std::uint64_t id = 0;
  };
  // Not a coroutine: g++ 12 destroys a temporary of a co_await expression (a lambda with its
  // captures, here) twice, so the work is started first and awaited by name.
  template <typename F>
  auto start_on_pool(F fn) {
    using R = std::invoke_result_t<F&>;
    return PoolTask<typename R::value_type>{in_.pool->spawn(std::move(fn)), next_task_id_++};
  }
  // The task's result with its join outcome folded in.
  template <typename T>
  asio::awaitable<OperationResult<T>> finish(PoolTask<T>& task) {
    auto joined = co_await task.handle.join();
    co_return map_task_join_result<T>(std::move(joined), task.id);
  }

  // RunOptimizer ---------------------------------------------------------------------------------

  asio::awaitable<SendResult> run_optimizer(req::RunOptimizer request) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: RunOptimizer");
    std::string run_id = std::move(request.run_id);
    auto sid = user_sid_text(identity_);
    if (!sid)
      co_return co_await report_operation_aborted(action_id::kRunOptimizer, AbortReason::MissingUserSid,
                                                  std::move(run_id), in_.outgoing);
    if (auto refused = refused_optimizer_item(request.config)) {
      log::warn(kTarget, "[Service][Optimizer] refusing RunOptimizer: {}", log::escape_controls(*refused));
      ipc::RestrictedActionEvent event{
          ipc::action_event::Failed{ipc::OptimizerFailureContext{.operation = std::string(action_id::kRunOptimizer),
                                                                 .severity = ipc::OptimizerErrorSeverity::Critical,
                                                                 .message_id = std::string(kInvalidOptimizerRequest),
                                                                 .technical_details = std::move(*refused)}}};
      co_return co_await send_action_event(std::move(event), std::move(run_id), in_.outgoing);
    }
    auto [progress_tx, progress_rx] = runtime::make_channel<float>(kEventChannelCapacity);
    auto [details_tx, details_rx] = runtime::make_channel<std::string>(kEventChannelCapacity);
    log::info(kTarget,
              "[Service][Optimizer] Spawning optimizer tasks (debloat.count={}, scheduler.count={}, services.total={})",
              request.config.debloat.size(), request.config.scheduler.size(), request.config.services.size());
    runtime::CancellationToken run_token;
    const auto executor = co_await asio::this_coro::executor;
    auto progress_forwarder =
        runtime::spawn(executor, send_progress(run_id, std::move(progress_rx), in_.outgoing, kOptimizerProgress));
    auto details_forwarder =
        runtime::spawn(executor, send_details(std::move(details_rx), in_.outgoing, kOptimizerDetails));
    const auto started = in_.clock->now();
    auto runner = in_.pool->spawn([work = in_.work, job = OptimizerPassJob{.config = std::move(request.config),
                                                                           .user_sid = std::move(*sid),
                                                                           .progress = std::move(progress_tx),
                                                                           .details = std::move(details_tx),
                                                                           .shutdown = in_.shutdown,
                                                                           .run = run_token}]() mutable {
      return run_optimizer_task(*work, std::move(job));
    });
    const auto runner_id = next_task_id_++;
    log::info(kTarget, "waiting on optimizer tasks");
    auto first = co_await runtime::select(in_.shutdown.on_cancelled(), runner.on_done());
    const std::string user_sid = identity_ ? identity_->sid : std::string();

    if (first.index() == 1) {
      auto joined = std::move(std::get<1>(first));
      log::info(kTarget, "{}", runner_finished_line(joined));
      auto result = map_task_join_result<ipc::OptimizerVerifiedRunOutcome>(std::move(joined), runner_id);
      if (!result) {
        run_token.cancel();
        co_await stop_forwarders(progress_forwarder, details_forwarder);
        OperationResult<void> failed = std::unexpected(std::move(result.error()));
        co_return co_await report_operation_result(std::move(failed), action_id::kRunOptimizer, std::move(run_id),
                                                   in_.outgoing);
      }
      const bool aborted = std::holds_alternative<ipc::run_outcome::Aborted>(*result);
      auto sent = co_await send_run_report(run_id, started, std::move(*result));
      if (!sent) co_return sent;
      auto progress_end = co_await progress_forwarder.join();
      auto details_end = co_await details_forwarder.join();
      log::info(kTarget, "[Service][Optimizer] optimizer send tasks finished: ({}, {})", task_end_text(progress_end),
                task_end_text(details_end));
      if (aborted) {
        OperationResult<void> cancelled = std::unexpected(optimizer::OptimizerRunError::cancelled());
        co_return co_await report_operation_result(std::move(cancelled), action_id::kRunOptimizer, std::move(run_id),
                                                   in_.outgoing);
      }
      std::optional<ipc::ActionOutcome> no_outcome;
      co_return co_await report_action_completed(std::move(no_outcome), std::move(run_id), kOptimizerProgress,
                                                 in_.outgoing);
    }

    log::info(kTarget, "shutdown requested; cancelling optimizer tasks");
    run_token.cancel();
    co_await stop_forwarders(progress_forwarder, details_forwarder);
    auto late = co_await runtime::with_timeout(*in_.clock, in_.durations.optimizer_shutdown_grace, runner.on_done());
    if (!late) {
      log::warn(kTarget, "optimizer runner shutdown timed out; skipping aborted-run report");
    } else {
      auto result = map_task_join_result<ipc::OptimizerVerifiedRunOutcome>(std::move(*late), runner_id);
      if (!result) {
        log::error(kTarget, "optimizer runner failed during shutdown: {}", result.error().message());
      } else {
        // The outcome of a stopped pass is what was applied before the stop.
        if (auto* done = std::get_if<ipc::run_outcome::Completed>(&*result))
          *result = ipc::OptimizerVerifiedRunOutcome{ipc::run_outcome::Aborted{std::move(done->runtime_results)}};
        auto sent = co_await send_run_report(run_id, started, std::move(*result));
        if (!sent) co_return sent;
      }
    }
    OperationResult<void> cancelled = std::unexpected(optimizer::OptimizerRunError::cancelled());
    co_return co_await report_operation_result(std::move(cancelled), action_id::kRunOptimizer, std::move(run_id),
                                               in_.outgoing);
  }

  asio::awaitable<void> stop_forwarders(runtime::TaskHandle<void>& progress, runtime::TaskHandle<void>& details) {
    progress.abort();
    details.abort();
    (void)co_await progress.join();
    (void)co_await details.join();
  }

  asio::awaitable<SendResult> send_run_report(const std::string& run_id, runtime::Clock::time_point started,
                                              ipc::OptimizerVerifiedRunOutcome outcome) {
    const auto elapsed = in_.clock->now() - started;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    ipc::ServerMessage report{ipc::server::VerifiedOptimizerReport{
        .run_id = run_id,
        .user_sid = identity_ ? identity_->sid : std::string(),
        .elapsed_seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9,
        .outcome = std::move(outcome)}};
    co_return co_await send_server_message(std::move(report), in_.outgoing);
  }

  // RunFileVerifier and DiskCleanup --------------------------------------------------------------

  asio::awaitable<SendResult> run_file_verifier(std::string run_id) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: RunFileVerifier");
    const auto executor = co_await asio::this_coro::executor;
    auto forwarding = spawn_update_forwarder(executor, in_.outgoing, run_id, kVerifierProgress);
    auto& forwarder = forwarding.forwarder;
    auto verifier = runtime::spawn(executor, in_.work->run_file_verifier(std::move(forwarding.updates), in_.shutdown));
    const auto verifier_id = next_task_id_++;
    auto result = map_task_join_result<ipc::FileVerifierResult>(co_await verifier.join(), verifier_id);
    auto forwarder_end = co_await forwarder.join();
    log::info(kTarget, "[Service][Optimizer] verifier send tasks finished: {}", task_end_text(forwarder_end));
    const bool cancelled =
        result ? in_.shutdown.is_cancelled() : result.error().kind == optimizer::OptimizerRunError::Kind::Cancelled;
    if (cancelled)
      co_return co_await report_operation_aborted(action_id::kRunFileVerifier, AbortReason::OperationCancelled,
                                                  std::move(run_id), in_.outgoing);
    if (!result) {
      OperationResult<void> failed = std::unexpected(std::move(result.error()));
      co_return co_await report_operation_result(std::move(failed), action_id::kRunFileVerifier, std::move(run_id),
                                                 in_.outgoing);
    }
    std::optional<ipc::ActionOutcome> outcome{ipc::action_outcome::FileVerifier{std::move(*result)}};
    co_return co_await report_action_completed(std::move(outcome), std::move(run_id), kVerifierProgress, in_.outgoing);
  }

  asio::awaitable<SendResult> disk_cleanup(std::string run_id) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: DiskCleanup");
    const auto executor = co_await asio::this_coro::executor;
    auto forwarding = spawn_update_forwarder(executor, in_.outgoing, run_id, kCleanupProgress);
    auto& forwarder = forwarding.forwarder;
    auto cleanup = runtime::spawn(executor, in_.work->run_disk_cleanup(std::move(forwarding.updates), in_.shutdown));
    const auto cleanup_id = next_task_id_++;
    log::info(kTarget, "waiting for cleanup tasks");
    auto first = co_await runtime::select(in_.shutdown.on_cancelled(), cleanup.on_done());
    std::optional<runtime::TaskResult<DiskCleanupResult>> joined;
    if (first.index() == 1) {
      joined.emplace(std::move(std::get<1>(first)));
    } else {
      log::info(kTarget, "shutdown requested; cancelling cleanup tasks");
      auto late =
          co_await runtime::with_timeout(*in_.clock, in_.durations.disk_cleanup_shutdown_grace, cleanup.on_done());
      if (late) {
        joined.emplace(std::move(*late));
      } else {
        cleanup.abort();
        joined.emplace(co_await cleanup.join());
      }
    }
    OperationResult<std::optional<std::uint64_t>> result = std::unexpected(optimizer::OptimizerRunError::cancelled());
    if (*joined) {
      if (**joined) {
        result = std::move(***joined);
      } else if ((**joined).error().kind != optimizer::DiskCleanupError::Kind::Cancelled) {
        result = std::unexpected(optimizer::OptimizerRunError::disk_cleanup_failed(std::move((**joined).error())));
      }
    } else if (joined->error().is_panic()) {
      result = std::unexpected(optimizer::OptimizerRunError::with_text(optimizer::OptimizerRunError::Kind::TaskPanicked,
                                                                       join_panic_text(cleanup_id, joined->error())));
    }
    if (!result) forwarder.abort();
    auto forwarder_end = co_await forwarder.join();
    log::info(kTarget, "cleanup update sender stopped: {}", task_end_text(forwarder_end));
    if (result) {
      std::optional<ipc::ActionOutcome> outcome{ipc::action_outcome::DiskCleanup{.freed_bytes = *result}};
      co_return co_await report_action_completed(std::move(outcome), std::move(run_id), kCleanupProgress, in_.outgoing);
    }
    if (result.error().kind == optimizer::OptimizerRunError::Kind::Cancelled)
      co_return co_await report_operation_aborted(action_id::kDiskCleanup, AbortReason::OperationCancelled,
                                                  std::move(run_id), in_.outgoing);
    OperationResult<void> failed = std::unexpected(std::move(result.error()));
    co_return co_await report_operation_result(std::move(failed), action_id::kDiskCleanup, std::move(run_id),
                                               in_.outgoing);
  }

  // One-shot requests ----------------------------------------------------------------------------

  asio::awaitable<SendResult> delete_temp_files(req::DeleteTemporaryFiles request) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: DeleteTemporaryFiles");
    if (!identity_)
      co_return co_await report_operation_aborted(action_id::kDeleteTempFiles, AbortReason::MissingUserSid,
                                                  std::move(request.run_id), in_.outgoing);
    auto task =
        start_on_pool([work = in_.work, identity = identity_, folder = std::move(request.local_data_dir)]() mutable {
          return work->delete_temp_files(std::move(identity), std::move(folder));
        });
    auto result = co_await finish(task);
    co_return co_await report_operation_result(std::move(result), action_id::kDeleteTempFiles,
                                               std::move(request.run_id), in_.outgoing);
  }

  asio::awaitable<SendResult> remove_onedrive(req::RemoveOneDrive request) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: RemoveOneDrive");
    if (!identity_)
      co_return co_await report_operation_aborted(action_id::kRemoveOneDrive, AbortReason::MissingUserSid,
                                                  std::move(request.run_id), in_.outgoing);
    const auto session = lookup_explorer_session(identity_);
    auto task = start_on_pool([work = in_.work, identity = identity_, data = std::move(request.data_dir),
                               local = std::move(request.local_data_dir)]() mutable {
      return work->remove_onedrive(std::move(identity), std::move(data), std::move(local));
    });
    auto result = co_await finish(task);
    if (result && session) {
      ipc::ServerMessage notice{ipc::server::RestartExplorer{*session}};
      auto sent = co_await send_server_message(std::move(notice), in_.outgoing);
      if (!sent) co_return sent;
    }
    co_return co_await report_operation_result(std::move(result), action_id::kRemoveOneDrive, std::move(request.run_id),
                                               in_.outgoing);
  }

  asio::awaitable<SendResult> install_updates(std::string run_id) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: InstallUpdates");
    auto task = start_on_pool([work = in_.work] { return work->install_updates(); });
    auto result = co_await finish(task);
    co_return co_await report_operation_result(std::move(result), action_id::kInstallUpdates, std::move(run_id),
                                               in_.outgoing);
  }

  asio::awaitable<SendResult> disable_game_mode(std::string run_id) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: DisableGameMode");
    auto sid = user_sid_text(identity_);
    if (!sid)
      co_return co_await report_operation_aborted(action_id::kDisableGameMode, AbortReason::MissingUserSid,
                                                  std::move(run_id), in_.outgoing);
    auto task = start_on_pool(
        [work = in_.work, sid = std::move(*sid)]() mutable { return work->disable_game_mode(std::move(sid)); });
    auto result = co_await finish(task);
    co_return co_await report_operation_result(std::move(result), action_id::kDisableGameMode, std::move(run_id),
                                               in_.outgoing);
  }

  asio::awaitable<SendResult> resync_time() {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: ResyncTime");
    if (in_.shutdown.is_cancelled()) {
      log::info(kTarget, "shutdown already requested; ignoring ResyncTime");
      co_return SendResult{};
    }
    auto task = start_on_pool([work = in_.work] { return work->resync_time(); });
    auto result = co_await finish(task);
    if (result)
      log::info(kTarget, "Successfully resynced time");
    else
      log::error(kTarget, "failed to resync time: {}", result.error().message());
    co_return SendResult{};
  }

  asio::awaitable<SendResult> clear_event_logs() {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: ClearEventLogs");
    // Erasing the machine's logs hides what happened on it from every user: administrators only.
    if (!identity_ || !identity_->is_admin) {
      log::warn(kTarget, "refusing ClearEventLogs from a non-administrator client");
      co_return SendResult{};
    }
    for (const std::string_view channel : {std::string_view("Application"), std::string_view("System")}) {
      if (auto cleared = in_.work->clear_event_log(channel); !cleared)
        log::error(kTarget, "failed to clear event channel: {}", platform::windows_error_text(cleared.error()));
    }
    in_.event_logs_cleared.notify_one();
    co_return SendResult{};
  }

  asio::awaitable<SendResult> network_admin(req::NetworkAdmin request) {
    auto result = co_await in_.work->network_admin(request.request);
    co_return co_await report_operation_result(std::move(result), action_id::kNetworkAdminRequest,
                                               std::move(request.run_id), in_.outgoing);
  }

  asio::awaitable<SendResult> windows_customize(req::WindowsCustomizeAdmin request) {
    log::info(kTarget, "[Service][Optimizer] Received optimizer request: WindowsCustomizeAdmin");
    const std::uint64_t now = in_.work->tick_count_ms();
    const std::uint64_t age_ms = now > request.issued_at_ms ? now - request.issued_at_ms : 0;
    if (age_ms > static_cast<std::uint64_t>(in_.durations.customize_expiry.count())) {
      log::warn(kTarget, "refusing expired windows_customize_admin request {}", request.request_id);
      std::optional<ipc::OptimizerFailureContext> expired = windows_customize_expired_error();
      co_return co_await send_request_reply(request.request_id, std::move(expired), in_.outgoing);
    }
    if (in_.shutdown.is_cancelled()) {
      std::optional<ipc::OptimizerFailureContext> aborted =
          map_optimizer_error_code(action_id::kWindowsCustomizeAdmin, AbortReason::ShutdownAlreadyRequested);
      co_return co_await send_request_reply(request.request_id, std::move(aborted), in_.outgoing);
    }
    if (!identity_) {
      log::warn(kTarget, "sid is None at WindowsCustomizeAdmin");
      std::optional<ipc::OptimizerFailureContext> missing =
          map_optimizer_error_code(action_id::kWindowsCustomizeAdmin, AbortReason::MissingUserSid);
      co_return co_await send_request_reply(request.request_id, std::move(missing), in_.outgoing);
    }
    // A machine startup entry named by the client runs for every user: administrators only.
    if (std::holds_alternative<ipc::admin_op::MachineStartupItem>(request.op) && !identity_->is_admin) {
      log::warn(kTarget, "refusing windows_customize_admin request {} from a non-administrator client",
                request.request_id);
      std::optional<ipc::OptimizerFailureContext> refused =
          ipc::OptimizerFailureContext{.operation = std::string(action_id::kWindowsCustomizeAdmin),
                                       .severity = ipc::OptimizerErrorSeverity::Critical,
                                       .message_id = "ERROR_WINDOWS_CUSTOMIZE_ADMIN_FAILED",
                                       .technical_details = "administrator rights required"};
      co_return co_await send_request_reply(request.request_id, std::move(refused), in_.outgoing);
    }
    auto task = start_on_pool(
        [work = in_.work, sid = identity_->sid, op = std::move(request.op)]() mutable -> OperationResult<void> {
          auto applied = work->windows_customize(std::move(sid), std::move(op));
          if (!applied)
            return std::unexpected(optimizer::OptimizerRunError::with_text(
                optimizer::OptimizerRunError::Kind::WindowsCustomizeAdminFailed, std::move(applied.error())));
          return {};
        });
    auto result = co_await finish(task);
    std::optional<ipc::OptimizerFailureContext> failure;
    if (!result) {
      log::error(kTarget, "failed to apply Windows customization: {}", result.error().message());
      failure = optimizer_error_message(action_id::kWindowsCustomizeAdmin, result.error());
    }
    co_return co_await send_request_reply(request.request_id, std::move(failure), in_.outgoing);
  }

  // Contract verification ------------------------------------------------------------------------

  asio::awaitable<SendResult> verify_contract(req::ContractVerification request) {
    const auto request_id = request.request_id;
    if (!identity_) {
      {
        const ipc::VerificationResult answer = transport_error(ipc::OptimizerVerificationTransportError::ServiceBusy);
        co_return co_await answer_verification(request_id, answer);
      }
    }
    if (!validate_verification_contract(request.contract.expectations, identity_->sid)) {
      {
        const ipc::VerificationResult answer =
            transport_error(ipc::OptimizerVerificationTransportError::InvalidContract);
        co_return co_await answer_verification(request_id, answer);
      }
    }
    auto task = in_.pool->spawn([work = in_.work, expectations = std::move(request.contract.expectations)]() mutable {
      return work->check_contract(std::move(expectations));
    });
    const auto task_id = next_task_id_++;
    for (;;) {
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "contract verification interrupted by service shutdown");
        co_return SendResult{};
      }
      std::optional<runtime::TaskResult<ipc::VerificationObservations>> ended;
      if (auto done = task.try_join()) {
        ended.emplace(std::move(*done));
      } else {
        auto event = co_await runtime::select(in_.shutdown.on_cancelled(), task.on_done(),
                                              runtime::when(!closed_, in_.requests.on_recv()));
        if (event.index() == 0) continue;
        if (event.index() == 1) {
          ended.emplace(std::move(std::get<1>(event)));
        } else {
          auto& received = std::get<2>(event);
          if (!received) {
            closed_ = true;
            continue;
          }
          if (in_.shutdown.is_cancelled()) {
            pending_.push_back(std::move(*received));
            continue;
          }
          auto admitted = co_await admit(std::move(*received));
          if (!admitted) co_return std::unexpected(admitted.error());
          if (*admitted == Admission::Superseded) {
            log::info(kTarget, "contract verification superseded by a new optimizer request");
            {
              const ipc::VerificationResult answer =
                  transport_error(ipc::OptimizerVerificationTransportError::ServiceBusy);
              co_return co_await answer_verification(request_id, answer);
            }
          }
          continue;
        }
      }
      if (!*ended) {
        log::error(kTarget, "contract verification task failed: {}", join_panic_text(task_id, ended->error()));
        {
          const ipc::VerificationResult answer = transport_error(ipc::OptimizerVerificationTransportError::ServiceBusy);
          co_return co_await answer_verification(request_id, answer);
        }
      }
      auto observations = std::move(**ended);
      optimizer::filter_contract_observations(observations);
      const ipc::VerificationResult answer{ipc::verification_result::Ok{std::move(observations)}};
      co_return co_await answer_verification(request_id, answer);
    }
  }

  // The answer is dropped when shutdown comes first; the host then stops.
  asio::awaitable<SendResult> answer_verification(std::uint64_t request_id, const ipc::VerificationResult& result) {
    auto frame = ipc::encode_server_message_to_vec(verification_reply(request_id, result));
    if (!frame)
      co_return std::unexpected(OptimizerResponseError{.kind = OptimizerResponseError::Kind::EncodingFailed,
                                                       .encode = EncodeError{EncodeError::Kind::InvalidText}});
    auto event = co_await runtime::select(in_.shutdown.on_cancelled(), in_.outgoing.on_send(std::move(*frame)));
    if (event.index() == 0 || in_.shutdown.is_cancelled()) co_return SendResult{};
    if (!std::get<1>(event))
      co_return std::unexpected(
          OptimizerResponseError{.kind = OptimizerResponseError::Kind::SendingFailed, .send = SendError::Closed});
    co_return SendResult{};
  }

  enum class Admission : std::uint8_t { Queued, Rejected, Superseded };

  // A host message that arrived while a verification runs.
  asio::awaitable<std::expected<Admission, OptimizerResponseError>> admit(OptimizerInboxItem item) {
    if (pending_.size() < kPendingQueueLimit) {
      const bool supersedes =
          std::holds_alternative<Request>(item) && std::holds_alternative<req::RunOptimizer>(std::get<Request>(item));
      pending_.push_back(std::move(item));
      co_return supersedes ? Admission::Superseded : Admission::Queued;
    }
    if (auto* session = std::get_if<OptimizerNewClient>(&item)) {
      log::error(kTarget, "optimizer pending queue full during a new session; answering the queued requests");
      while (!pending_.empty()) {
        auto queued = std::move(pending_.front());
        pending_.pop_front();
        auto sent = co_await answer_left(std::move(queued));
        if (!sent) co_return std::unexpected(sent.error());
      }
      session_lines_.info(kTarget, "[Service][Optimizer] New client session");
      identity_ = std::move(session->identity);
      co_return Admission::Rejected;
    }
    const auto& request = std::get<Request>(item);
    if (action_run_of(request)) {
      log::warn(kTarget, "optimizer pending queue full; rejecting restricted request");
    } else if (std::holds_alternative<req::WindowsCustomizeAdmin>(request)) {
      log::error(kTarget, "optimizer pending queue full; rejecting windows_customize_admin");
    } else if (std::holds_alternative<req::ClearEventLogs>(request) ||
               std::holds_alternative<req::ResyncTime>(request)) {
      log::error(kTarget, "optimizer pending queue full; rejecting non-restricted operation");
    }
    for (auto& reply : queue_full_replies(request)) {
      auto sent = co_await send_server_message(std::move(reply), in_.outgoing);
      if (!sent) co_return std::unexpected(sent.error());
    }
    co_return Admission::Rejected;
  }

  OptimizerHostInputs in_;
  SharedClientIdentity identity_;
  std::deque<OptimizerInboxItem> pending_;
  // A client that reconnects in a loop makes the session line a few times a minute at most.
  log::LogRateLimiter session_lines_{5, log::LogRateLimiter::kDefaultWindow, "optimizer session"};
  bool closed_ = false;
  std::uint64_t next_task_id_ = 1;
  SendResult failed_;  // the first reply that could not be sent
};

}  // namespace

asio::awaitable<SendResult> run_optimizer_host(OptimizerHostInputs inputs) {
  struct CancelOnExit {
    runtime::CancellationToken token;
    ~CancelOnExit() { token.cancel(); }
  } ended{inputs.ended};
  Host host(std::move(inputs));
  co_return co_await host.run();
}

OperationResult<ipc::OptimizerVerifiedRunOutcome> run_optimizer_task(const OptimizerWork& work, OptimizerPassJob job) {
  log::info(kTarget, "[Service][Optimizer] entering optimizer runner");
  const auto shutdown = job.shutdown;
  auto pass = work.run_optimizer_pass(std::move(job));
  if (!pass) return std::unexpected(std::move(pass.error()));
  ipc::OptimizerVerifiedRunOutcome outcome{ipc::run_outcome::Aborted{std::move(pass->runtime_results)}};
  if (pass->kind == optimizer::OptimizerPassOutcome::Kind::Completed && !shutdown.is_cancelled()) {
    auto observations = work.check_contract(std::move(pass->expectations));
    optimizer::filter_contract_observations(observations);
    auto& results = std::get<ipc::run_outcome::Aborted>(outcome).runtime_results;
    outcome = ipc::OptimizerVerifiedRunOutcome{
        ipc::run_outcome::Completed{.runtime_results = std::move(results), .observations = std::move(observations)}};
  }
  log::info(kTarget, "[Service][Optimizer] exiting optimizer runner");
  return outcome;
}

}  // namespace vexa::service::optimizer_host
