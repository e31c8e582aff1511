#include "src/optimizer/action_lifecycle.h"

#include <algorithm>

#include "common/recording/recording_id.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/contract/status_records.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::string_view kShutdownMessageId = "ERROR_SERVICE_SHUTDOWN";
constexpr std::string_view kShutdownDetails = "Service connection closed during a restricted action";

float clamp_progress(float value) { return std::clamp(value, 0.0f, 100.0f); }

std::string progress_payload(float value, bool done) {
  json::Writer w;
  w.begin_array().f32(value).boolean(done).end_array();
  return std::move(w).take();
}

std::string string_payload(std::string_view text) {
  json::Writer w;
  w.string(text);
  return std::move(w).take();
}

}  // namespace

void log_optimizer_failure(const ipc::OptimizerFailureContext& failure) {
  if (!log::enabled(log::Level::Warn, kActionLifecycleTarget)) return;
  log::warn(kActionLifecycleTarget, "[OptimizerFailed] operation={} severity={} message_id={} technical_details={}",
            log::escape_controls(failure.operation), contract::name_of(failure.severity),
            log::escape_controls(failure.message_id), log::escape_controls(failure.technical_details));
}

std::string_view service_request_error_text(ActionRequestError error) {
  switch (error) {
    case ActionRequestError::AlreadyActive: return "Action already active";
    case ActionRequestError::NotConnected: return "service not connected";
    case ActionRequestError::InterruptedByDisconnect: return "action interrupted by service disconnect";
    case ActionRequestError::SendFailed: return "failed to send message";
    case ActionRequestError::RequestMismatch: return "request does not match the reserved action";
  }
  return "failed to send message";
}

std::string render_action_runs_snapshot(const ActionRunsSnapshot& snapshot) {
  return contract::serialize_action_runs_snapshot(
      {snapshot.version, contract::action_run_value(snapshot.active), contract::action_run_value(snapshot.settled)});
}

// ---- reservation -----------------------------------------------------------------------------------

ActionReservation::ActionReservation(ActionRunTable* table, std::string lifecycle_id, std::string operation,
                                     std::optional<std::string> run_id)
    : table_(table),
      lifecycle_id_(std::move(lifecycle_id)),
      operation_(std::move(operation)),
      run_id_(std::move(run_id)) {}

ActionReservation::ActionReservation(ActionReservation&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      lifecycle_id_(std::move(other.lifecycle_id_)),
      operation_(std::move(other.operation_)),
      run_id_(std::move(other.run_id_)),
      committed_(other.committed_) {}

ActionReservation::~ActionReservation() { (void)abort(); }

std::optional<ActionRunRecord> ActionReservation::abort() {
  if (table_ == nullptr || committed_) return std::nullopt;
  committed_ = true;
  return std::exchange(table_, nullptr)->abort_reserved_run(lifecycle_id_);
}

// ---- table -----------------------------------------------------------------------------------------

ActionRunTable::ActionRunTable(ActionRunEmitter emit, std::function<std::string()> new_uuid)
    : emit_(std::move(emit)), new_uuid_(new_uuid ? std::move(new_uuid) : [] { return recording::new_uuid_v4(); }) {}

ActionRunRecord ActionRunTable::record_of(const ActiveRun& run) {
  return ActionRunRecord{run.lifecycle_id, run.operation, run.run_id, run.progress, run.stage};
}

bool ActionRunTable::matches_accepted(std::uint64_t epoch, std::string_view lifecycle_id) const {
  return active_ && active_->kind == ActionRunKind::Service && active_->accepted && active_->epoch == epoch &&
         active_->lifecycle_id == lifecycle_id;
}

std::expected<ActionReservation, ActionRequestError> ActionRunTable::begin_run(std::string operation,
                                                                               std::optional<std::string> run_id,
                                                                               ActionRunKind kind) {
  std::string lifecycle_id;
  {
    std::lock_guard lock(mu_);
    ++version_;
    if (active_) return std::unexpected(ActionRequestError::AlreadyActive);
    if (readiness_.state != ServiceReadiness::State::Ready) return std::unexpected(ActionRequestError::NotConnected);
    lifecycle_id = new_uuid_();
    if (run_id) settled_.reset();
    active_ = ActiveRun{kind, readiness_.epoch, lifecycle_id, operation, run_id, 0, std::nullopt, false};
  }
  return ActionReservation(this, std::move(lifecycle_id), std::move(operation), std::move(run_id));
}

std::optional<ActionRunRecord> ActionRunTable::abort_reserved_run(std::string_view lifecycle_id) {
  std::lock_guard lock(mu_);
  ++version_;
  if (!active_ || active_->lifecycle_id != lifecycle_id || active_->accepted) return std::nullopt;
  ActiveRun run = std::move(*active_);
  active_.reset();
  const bool current_connection =
      readiness_.state != ServiceReadiness::State::Disconnected && readiness_.epoch == run.epoch;
  if (run.kind == ActionRunKind::Local || current_connection) return record_of(run);
  return std::nullopt;
}

std::optional<ActionRunRecord> ActionRunTable::take_active_run(std::string_view lifecycle_id) {
  std::lock_guard lock(mu_);
  ++version_;
  if (!active_ || active_->lifecycle_id != lifecycle_id || active_->kind != ActionRunKind::Local) return std::nullopt;
  ActionRunRecord record = record_of(*active_);
  active_.reset();
  return record;
}

std::expected<void, ActionRequestError> ActionRunTable::accept_and_queue(
    ActionReservation& reservation, const runtime::Sender<ipc::ClientMessage>& queue, ipc::ClientMessage& message,
    bool& queue_full) {
  queue_full = false;
  std::lock_guard lock(mu_);
  const bool ready = readiness_.state == ServiceReadiness::State::Ready;
  if (!ready || !active_ || active_->kind != ActionRunKind::Service || active_->accepted ||
      active_->lifecycle_id != reservation.lifecycle_id() || active_->epoch != readiness_.epoch)
    return std::unexpected(ActionRequestError::InterruptedByDisconnect);
  // The queue's own lock nests inside the table's; nothing takes them the other way round.
  auto sent = queue.try_send(std::move(message));
  if (!sent) {
    if (sent.error() == runtime::TrySendError::Closed) return std::unexpected(ActionRequestError::SendFailed);
    queue_full = true;
    return {};
  }
  active_->accepted = true;
  reservation.commit();
  return {};
}

void ActionRunTable::settle(const ActionRunRecord& record, const ActionCompletion& completion) {
  if (!record.run_id) return;
  contract::ActionRun settled{record.operation, record.run_id, contract::ActionRunStatus::Succeeded, 100, record.stage,
                              std::nullopt,     std::nullopt};
  if (const auto* ok = std::get_if<ActionSucceeded>(&completion)) {
    settled.outcome = ok->outcome;
  } else {
    settled.status = contract::ActionRunStatus::Failed;
    settled.progress = record.progress;
    settled.failure = std::get<ActionFailed>(completion).context;
  }
  settled_ = std::move(settled);
}

std::expected<void, std::string> ActionRunTable::update_action_run_locked(const ActionRunRecord& record,
                                                                          const ActionCompletion& completion) {
  {
    std::lock_guard lock(mu_);
    ++version_;
    settle(record, completion);
  }
  return announce_action_run_result(record, completion);
}

std::expected<void, std::string> ActionRunTable::announce_action_run_result(const ActionRunRecord& record,
                                                                            const ActionCompletion& completion) {
  if (auto sent = emit_snapshot(); !sent) return sent;
  if (std::holds_alternative<ActionSucceeded>(completion))
    return emit_(record.operation + "_finished", string_payload(record.run_id.value_or("")));
  const auto& context = std::get<ActionFailed>(completion).context;
  log_optimizer_failure(context);
  return emit_(kOptimizerFailedEvent, contract::optimizer_failed_payload(context, record.run_id));
}

std::expected<void, std::string> ActionRunTable::apply_action_run_event(std::uint64_t epoch,
                                                                        std::string_view lifecycle_id,
                                                                        const ipc::RestrictedActionEvent& event) {
  if (const auto* progress = std::get_if<ipc::action_event::Progress>(&event)) {
    std::optional<std::string> run_id;
    {
      std::lock_guard lock(mu_);
      ++version_;
      if (!matches_accepted(epoch, lifecycle_id)) return {};
      active_->progress = clamp_progress(active_->progress + progress->increment);
      run_id = active_->run_id;
    }
    if (!run_id)
      if (auto sent = emit_(progress->progress_event, progress_payload(progress->increment, false)); !sent) return sent;
    return emit_snapshot();
  }
  if (const auto* stage = std::get_if<ipc::action_event::Stage>(&event)) {
    {
      std::lock_guard lock(mu_);
      ++version_;
      if (!matches_accepted(epoch, lifecycle_id)) return {};
      active_->stage = stage->stage;
    }
    return emit_snapshot();
  }
  if (const auto* finished = std::get_if<ipc::action_event::Finished>(&event)) {
    const ActionCompletion completion = ActionSucceeded{finished->outcome};
    auto record = take_accepted_run(epoch, lifecycle_id, completion);
    if (!record) return {};
    if (finished->progress_event && !record->run_id)
      if (auto sent = emit_(*finished->progress_event, progress_payload(0, true)); !sent) return sent;
    return announce_action_run_result(*record, completion);
  }
  const ActionCompletion completion = ActionFailed{std::get<ipc::action_event::Failed>(event).context};
  auto record = take_accepted_run(epoch, lifecycle_id, completion);
  if (!record) return {};
  return announce_action_run_result(*record, completion);
}

std::expected<void, std::string> ActionRunTable::set_local_action_stage(const ActionRunHandle& handle,
                                                                        ipc::ActionStage stage) {
  {
    std::lock_guard lock(mu_);
    ++version_;
    if (!active_ || active_->kind != ActionRunKind::Local || active_->lifecycle_id != handle.lifecycle_id) return {};
    active_->stage = stage;
  }
  return emit_snapshot();
}

std::expected<void, std::string> ActionRunTable::add_local_action_progress(const ActionRunHandle& handle,
                                                                           float increment) {
  std::optional<std::string> run_id;
  {
    std::lock_guard lock(mu_);
    ++version_;
    if (!active_ || active_->kind != ActionRunKind::Local || active_->lifecycle_id != handle.lifecycle_id) return {};
    active_->progress = clamp_progress(active_->progress + increment);
    run_id = active_->run_id;
  }
  if (!run_id)
    if (auto sent = emit_(kRedistProgressEvent, progress_payload(increment, false)); !sent) return sent;
  return emit_snapshot();
}

bool ActionRunTable::is_action_busy() {
  std::lock_guard lock(mu_);
  return active_.has_value() || readiness_.state == ServiceReadiness::State::Probing;
}

std::string ActionRunTable::start_readiness_probe(std::uint64_t epoch) {
  std::string token = new_uuid_();
  std::lock_guard lock(mu_);
  readiness_ = ServiceReadiness{ServiceReadiness::State::Probing, token, epoch};
  return token;
}

bool ActionRunTable::confirm_readiness_probe(std::uint64_t epoch, std::string_view token) {
  std::lock_guard lock(mu_);
  if (readiness_.state != ServiceReadiness::State::Probing || readiness_.epoch != epoch ||
      readiness_.probe_token != token)
    return false;
  readiness_ = ServiceReadiness{ServiceReadiness::State::Ready, {}, epoch};
  return true;
}

void ActionRunTable::fail_action_run_on_disconnect(std::uint64_t epoch) {
  std::optional<ActionRunRecord> failed;
  ipc::OptimizerFailureContext context;
  {
    std::lock_guard lock(mu_);
    ++version_;
    if (readiness_.state == ServiceReadiness::State::Disconnected || readiness_.epoch != epoch) return;
    readiness_ = ServiceReadiness{ServiceReadiness::State::Disconnected, {}, epoch};
    // A run not yet accepted stays: its reservation's holder removes it when its send fails.
    if (!active_ || active_->kind != ActionRunKind::Service || active_->epoch != epoch || !active_->accepted) return;
    failed = record_of(*active_);
    active_.reset();
    context = ipc::OptimizerFailureContext{failed->operation, ipc::OptimizerErrorSeverity::Transient,
                                           std::string(kShutdownMessageId), std::string(kShutdownDetails)};
  }
  (void)update_action_run_locked(*failed, ActionFailed{std::move(context)});
}

std::optional<ActionRunRecord> ActionRunTable::peek_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id) {
  std::lock_guard lock(mu_);
  if (!matches_accepted(epoch, lifecycle_id)) return std::nullopt;
  return record_of(*active_);
}

std::optional<ActionRunRecord> ActionRunTable::take_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id,
                                                                 const ActionCompletion& completion) {
  std::lock_guard lock(mu_);
  ++version_;
  if (!matches_accepted(epoch, lifecycle_id)) return std::nullopt;
  ActionRunRecord record = record_of(*active_);
  active_.reset();
  settle(record, completion);
  return record;
}

void ActionRunTable::drop_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id) {
  std::lock_guard lock(mu_);
  ++version_;
  if (matches_accepted(epoch, lifecycle_id)) active_.reset();
}

ActionRunsSnapshot ActionRunTable::snapshot() {
  std::lock_guard lock(mu_);
  ActionRunsSnapshot out;
  out.version = version_;
  if (active_)
    out.active = contract::ActionRun{active_->operation, active_->run_id, contract::ActionRunStatus::Running,
                                     active_->progress,  active_->stage,  std::nullopt,
                                     std::nullopt};
  out.settled = settled_;
  return out;
}

std::expected<void, std::string> ActionRunTable::acknowledge_action_run(std::string_view run_id) {
  {
    std::lock_guard lock(mu_);
    ++version_;
    if (settled_ && settled_->run_id && *settled_->run_id == run_id) settled_.reset();
  }
  return emit_snapshot();
}

std::expected<void, std::string> ActionRunTable::emit_snapshot() {
  return emit_(kActionRunsChangedEvent, render_action_runs_snapshot(snapshot()));
}

ServiceReadiness ActionRunTable::readiness() {
  std::lock_guard lock(mu_);
  return readiness_;
}

// ---- sending ---------------------------------------------------------------------------------------

std::optional<RunRequestIdentity> run_request_identity(const ipc::OptimizerRequest& request) {
  return std::visit(
      [](const auto& r) -> std::optional<RunRequestIdentity> {
        using T = std::decay_t<decltype(r)>;
        namespace o = ipc::optimizer;
        if constexpr (std::is_same_v<T, o::RunOptimizer>)
          return RunRequestIdentity{"run_optimizer", r.run_id};
        else if constexpr (std::is_same_v<T, o::RunFileVerifier>)
          return RunRequestIdentity{"run_file_verifier", r.run_id};
        else if constexpr (std::is_same_v<T, o::DeleteTemporaryFiles>)
          return RunRequestIdentity{"delete_temp_files", r.run_id};
        else if constexpr (std::is_same_v<T, o::RemoveOneDrive>)
          return RunRequestIdentity{"remove_onedrive", r.run_id};
        else if constexpr (std::is_same_v<T, o::InstallUpdates>)
          return RunRequestIdentity{"install_updates", r.run_id};
        else if constexpr (std::is_same_v<T, o::DiskCleanup>)
          return RunRequestIdentity{"disk_cleanup", r.run_id};
        else if constexpr (std::is_same_v<T, o::DisableGameMode>)
          return RunRequestIdentity{"disable_game_mode", r.run_id};
        else if constexpr (std::is_same_v<T, o::NetworkAdmin>)
          return RunRequestIdentity{"network_admin_request", r.run_id};
        else
          return std::nullopt;
      },
      static_cast<const ipc::OptimizerRequest::variant&>(request));
}

asio::awaitable<std::expected<void, ActionRequestError>> send_reserved_action_request(
    ActionReservation& reservation, ipc::OptimizerRequest request, runtime::Sender<ipc::ClientMessage> queue,
    runtime::TimeSource& clock, std::chrono::milliseconds full_retry) {
  const auto identity = run_request_identity(request);
  if (!identity || identity->operation != reservation.operation() ||
      identity->lifecycle_id != reservation.lifecycle_id())
    co_return std::unexpected(ActionRequestError::RequestMismatch);
  if (reservation.table() == nullptr) co_return std::unexpected(ActionRequestError::InterruptedByDisconnect);
  ipc::ClientMessage message = ipc::client::Optimizer{std::move(request)};
  for (;;) {
    if (queue.is_closed()) co_return std::unexpected(ActionRequestError::SendFailed);
    bool full = false;
    // A rejected message is still ours: try_send moves only on success.
    auto accepted = reservation.table()->accept_and_queue(reservation, queue, message, full);
    if (!accepted) co_return std::unexpected(accepted.error());
    if (!full) co_return std::expected<void, ActionRequestError>{};
    co_await clock.sleep(full_retry);
  }
}

}  // namespace vexa::app::optimizer
