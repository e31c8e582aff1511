#pragma once
// The action-run table: the one process-wide record of the single health or optimizer action that
// runs at a time, of whether the service connection may take such an action, and of the last run
// the front-end tagged with a run id.
//
// Who touches it: command tasks reserve, send and settle runs; the pipe client's connection task
// drives the readiness (probe, ready, disconnected) and applies the service's events; a local run's
// worker reports stage and progress through its `ActionRunHandle`; the drift-check scheduler asks
// `is_action_busy`. One mutex guards everything, held only for short sections that never wait; the
// events (`action_runs_changed`, "<operation>_finished", `optimizer_failed`, the progress events)
// are emitted after it is released, so two concurrent changes may emit their snapshots in either
// order, each carrying the `version` it was taken at.
//
// A run has two ids: the lifecycle id (a fresh UUID made here, sent to the service, named by every
// service event of the run) and the front-end's optional run id. Service events count only for the
// accepted run they name and only when they arrive over the connection (epoch) it was accepted on.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "common/ipc/client_message.h"
#include "common/ipc/optimizer_events.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "src/contract/optimizer_records.h"

namespace vexa::app::optimizer {

inline constexpr std::string_view kActionLifecycleTarget = "VEXA::optimizer::action_lifecycle";
inline constexpr std::string_view kActionRunsChangedEvent = "action_runs_changed";
inline constexpr std::string_view kOptimizerFailedEvent = "optimizer_failed";
inline constexpr std::string_view kRedistProgressEvent = "redist_progress";

enum class ActionRunKind : std::uint8_t { Local, Service };

// WARN "[OptimizerFailed] operation=… severity=… message_id=… technical_details=…" on the action
// lifecycle's target; the three texts come from the service and are written with their control
// characters escaped, so one failure stays one line.
void log_optimizer_failure(const ipc::OptimizerFailureContext& failure);

enum class ActionRequestError : std::uint8_t {
  AlreadyActive,
  NotConnected,
  InterruptedByDisconnect,
  SendFailed,
  RequestMismatch,
};
[[nodiscard]] std::string_view service_request_error_text(ActionRequestError error);

struct ActionSucceeded {
  std::optional<ipc::ActionOutcome> outcome;
};
struct ActionFailed {
  ipc::OptimizerFailureContext context;
};
using ActionCompletion = std::variant<ActionSucceeded, ActionFailed>;

// A run taken out of the active slot, to be settled and announced.
struct ActionRunRecord {
  std::string lifecycle_id;
  std::string operation;
  std::optional<std::string> run_id;
  float progress = 0;
  std::optional<ipc::ActionStage> stage;
};

struct ServiceReadiness {
  enum class State : std::uint8_t { Disconnected, Probing, Ready };
  State state = State::Disconnected;
  std::string probe_token;  // Probing only
  std::uint64_t epoch = 0;  // the last connection's, kept in every state
};

struct ActionRunsSnapshot {
  std::uint64_t version = 0;
  std::optional<contract::ActionRun> active;
  std::optional<contract::ActionRun> settled;
};
// {"version":N,"active":run|null,"settled":run|null}
[[nodiscard]] std::string render_action_runs_snapshot(const ActionRunsSnapshot& snapshot);

// Sends one event to every window: the name and the rendered JSON payload; the error's text.
using ActionRunEmitter = std::function<std::expected<void, std::string>(std::string_view event, std::string payload)>;

class ActionRunTable;

// What `begin_run` hands out. Dropping it uncommitted aborts the run (silently: no event).
class ActionReservation {
 public:
  ActionReservation(ActionReservation&& other) noexcept;
  ActionReservation& operator=(ActionReservation&&) = delete;
  ActionReservation(const ActionReservation&) = delete;
  ~ActionReservation();

  [[nodiscard]] const std::string& lifecycle_id() const { return lifecycle_id_; }
  [[nodiscard]] const std::string& operation() const { return operation_; }
  [[nodiscard]] const std::optional<std::string>& run_id() const { return run_id_; }
  [[nodiscard]] bool committed() const { return committed_; }
  [[nodiscard]] ActionRunTable* table() const { return table_; }
  // Marks the run as handed over (a local run's worker ends it itself).
  void commit() { committed_ = true; }
  // Aborts now; the run record comes back when its holder may settle it (see `abort_reserved_run`).
  [[nodiscard]] std::optional<ActionRunRecord> abort();

 private:
  friend class ActionRunTable;
  ActionReservation(ActionRunTable* table, std::string lifecycle_id, std::string operation,
                    std::optional<std::string> run_id);
  ActionRunTable* table_;
  std::string lifecycle_id_;
  std::string operation_;
  std::optional<std::string> run_id_;
  bool committed_ = false;
};

// What a local run's worker holds.
struct ActionRunHandle {
  std::string lifecycle_id;
};

class ActionRunTable {
 public:
  // `new_uuid` makes lifecycle ids and probe tokens (lower-case hyphenated UUID v4).
  explicit ActionRunTable(ActionRunEmitter emit, std::function<std::string()> new_uuid = {});

  // Reservation ---------------------------------------------------------------------------------
  [[nodiscard]] std::expected<ActionReservation, ActionRequestError> begin_run(std::string operation,
                                                                               std::optional<std::string> run_id,
                                                                               ActionRunKind kind);
  // Removes the reserved, not yet accepted run; hands it back for a local run, or for a service
  // run whose connection is still the current one.
  [[nodiscard]] std::optional<ActionRunRecord> abort_reserved_run(std::string_view lifecycle_id);
  // Takes the local run out for its worker's settle; nothing for a service run or another id.
  [[nodiscard]] std::optional<ActionRunRecord> take_active_run(std::string_view lifecycle_id);

  // Puts `message` on `queue` and marks the run accepted, in one step under the mutex, but only
  // while the service connection the run began on is ready.
  [[nodiscard]] std::expected<void, ActionRequestError> accept_and_queue(
      ActionReservation& reservation, const runtime::Sender<ipc::ClientMessage>& queue, ipc::ClientMessage& message,
      bool& queue_full);

  // Settling and events -------------------------------------------------------------------------
  std::expected<void, std::string> update_action_run_locked(const ActionRunRecord& record,
                                                            const ActionCompletion& completion);
  std::expected<void, std::string> announce_action_run_result(const ActionRunRecord& record,
                                                              const ActionCompletion& completion);
  std::expected<void, std::string> apply_action_run_event(std::uint64_t epoch, std::string_view lifecycle_id,
                                                          const ipc::RestrictedActionEvent& event);
  std::expected<void, std::string> set_local_action_stage(const ActionRunHandle& handle, ipc::ActionStage stage);
  std::expected<void, std::string> add_local_action_progress(const ActionRunHandle& handle, float increment);
  [[nodiscard]] bool is_action_busy();

  // Readiness (the pipe client) -----------------------------------------------------------------
  [[nodiscard]] std::string start_readiness_probe(std::uint64_t epoch);
  bool confirm_readiness_probe(std::uint64_t epoch, std::string_view token);
  void fail_action_run_on_disconnect(std::uint64_t epoch);
  [[nodiscard]] std::optional<ActionRunRecord> peek_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id);
  [[nodiscard]] std::optional<ActionRunRecord> take_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id,
                                                                 const ActionCompletion& completion);
  // The run's report could not be stored: the run leaves the slot without a settle or an event.
  void drop_accepted_run(std::uint64_t epoch, std::string_view lifecycle_id);

  // The front-end's commands -------------------------------------------------------------------
  [[nodiscard]] ActionRunsSnapshot snapshot();
  // Clears `settled` when it is that run, then emits a snapshot in every case.
  std::expected<void, std::string> acknowledge_action_run(std::string_view run_id);
  std::expected<void, std::string> emit_snapshot();

  [[nodiscard]] ServiceReadiness readiness();

 private:
  struct ActiveRun {
    ActionRunKind kind = ActionRunKind::Service;
    std::uint64_t epoch = 0;
    std::string lifecycle_id;
    std::string operation;
    std::optional<std::string> run_id;
    float progress = 0;
    std::optional<ipc::ActionStage> stage;
    bool accepted = false;
  };
  [[nodiscard]] bool matches_accepted(std::uint64_t epoch, std::string_view lifecycle_id) const;
  [[nodiscard]] static ActionRunRecord record_of(const ActiveRun& run);
  void settle(const ActionRunRecord& record, const ActionCompletion& completion);

  ActionRunEmitter emit_;
  std::function<std::string()> new_uuid_;
  std::mutex mu_;
  std::optional<ActiveRun> active_;             // guarded by mu_
  std::optional<contract::ActionRun> settled_;  // guarded by mu_
  ServiceReadiness readiness_;                  // guarded by mu_
  std::uint64_t version_ = 0;                   // guarded by mu_
};

// Sends `request` for the reserved run: it must be the run request of the reservation's operation
// carrying its lifecycle id; waits while `queue` is full (checking every `full_retry`); commits the
// reservation when the request is queued.
[[nodiscard]] asio::awaitable<std::expected<void, ActionRequestError>> send_reserved_action_request(
    ActionReservation& reservation, ipc::OptimizerRequest request, runtime::Sender<ipc::ClientMessage> queue,
    runtime::TimeSource& clock = *runtime::steady_clock(),
    std::chrono::milliseconds full_retry = std::chrono::milliseconds(5));

// The operation name and lifecycle id of a run request (wire indices 1 to 6, 9 and 11).
struct RunRequestIdentity {
  std::string_view operation;
  std::string_view lifecycle_id;
};
[[nodiscard]] std::optional<RunRequestIdentity> run_request_identity(const ipc::OptimizerRequest& request);

}  // namespace vexa::app::optimizer
