#pragma once
// Errors of the optimizer host: its task's failure (`Send(ReceiveClosed)`,
// `Encode(LimitExceeded)`), the failure to hand one answer to the desktop ("optimizer response
// send failed: ReceiveClosed"), the line it writes when a run has been joined
// ("[Service][Optimizer] optimizer runner finished: Ok(Ok(Aborted { .. }))"), and the failure
// records the desktop receives: for an operation that ran and failed (`optimizer_error_message`),
// one refused or stopped before it ran (`map_optimizer_error_code`) and a request that found the
// host's queue full (`optimizer_channel_full_error`, `to_optimizer_error_reply`, shared by the pipe
// connection and the host's own pending queue). Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/server_message.h"
#include "common/optimizer/errors.h"
#include "libs/codec/decode_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/task.h"

namespace vexa::service::optimizer_host {

// Why sending into the response channel failed.
enum class SendError : std::uint8_t { Closed, ReceiveClosed };
[[nodiscard]] std::string_view send_error_name(SendError e);
void debug_text(debug::DebugWriter& w, SendError e);

// The record codec's encode failure, in its structured form (`LimitExceeded`, `InvalidText`).
struct EncodeError {
  enum class Kind : std::uint8_t { LimitExceeded, InvalidText };
  Kind kind = Kind::LimitExceeded;
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};
void debug_text(debug::DebugWriter& w, const EncodeError& e);

// What the optimizer host's task ends with when it fails: `Send(Closed)`, `Encode(LimitExceeded)`.
struct OptimizerHostError {
  enum class Kind : std::uint8_t { Send, Encode };
  Kind kind = Kind::Send;
  SendError send = SendError::Closed;
  EncodeError encode;
  friend bool operator==(const OptimizerHostError&, const OptimizerHostError&) = default;
};
void debug_text(debug::DebugWriter& w, const OptimizerHostError& e);

// Failure to hand one optimizer answer to the desktop; its text is its display form.
struct OptimizerResponseError {
  enum class Kind : std::uint8_t { EncodingFailed, SendingFailed };
  Kind kind = Kind::SendingFailed;
  EncodeError encode;
  SendError send = SendError::Closed;

  // "optimizer response encode failed: LimitExceeded", "optimizer response send failed: ReceiveClosed".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const OptimizerResponseError&, const OptimizerResponseError&) = default;
};

// One optimizer run's result, and the result of joining the task that performed it.
using OptimizerRunResult = std::expected<ipc::OptimizerVerifiedRunOutcome, optimizer::OptimizerRunError>;
using JoinedOptimizerRun = runtime::TaskResult<OptimizerRunResult>;

inline constexpr std::string_view kRunnerFinishedPrefix = "[Service][Optimizer] optimizer runner finished: ";
// The INFO line under vexa_service::platform::windows::optimizer after a run was joined.
[[nodiscard]] std::string runner_finished_line(const JoinedOptimizerRun& joined);

// Action ids: the `operation` of a failure record and the name of an action in log lines.
namespace action_id {
inline constexpr std::string_view kRunOptimizer = "run_optimizer";
inline constexpr std::string_view kRunFileVerifier = "run_file_verifier";
inline constexpr std::string_view kDeleteTempFiles = "delete_temp_files";
inline constexpr std::string_view kRemoveOneDrive = "remove_onedrive";
inline constexpr std::string_view kInstallUpdates = "install_updates";
inline constexpr std::string_view kDiskCleanup = "disk_cleanup";
inline constexpr std::string_view kDisableGameMode = "disable_game_mode";
inline constexpr std::string_view kNetworkAdminRequest = "network_admin_request";
inline constexpr std::string_view kWindowsCustomizeAdmin = "windows_customize_admin";
inline constexpr std::string_view kUnknown = "unknown";
}  // namespace action_id

// Why an operation is refused or stopped before it runs; its text is logged and carried as the
// record's technical details.
enum class AbortReason : std::uint8_t { ShutdownAlreadyRequested, MissingUserSid, OperationCancelled };
// "shutdown already requested", "missing user sid", "operation cancelled".
[[nodiscard]] std::string_view abort_reason_text(AbortReason reason);

inline constexpr std::string_view kSystemBusy = "ERROR_SYSTEM_BUSY";
inline constexpr std::string_view kChannelFullDetails = "Optimizer message channel full";
inline constexpr std::string_view kExpiredDetails = "Request expired while the service was busy";

// The record of an operation that ran and failed. A cancelled optimizer run carries
// "ERROR_OPTIMIZATION_CANCELLED", as every other path of a cancelled run does.
[[nodiscard]] ipc::OptimizerFailureContext optimizer_error_message(std::string_view action_id,
                                                                   const optimizer::OptimizerRunError& error);
// The record of an operation refused or stopped before it ran (always Transient).
[[nodiscard]] ipc::OptimizerFailureContext map_optimizer_error_code(std::string_view action_id, AbortReason reason);
// {operation: action_id, Transient, "ERROR_SYSTEM_BUSY", "Optimizer message channel full"}.
[[nodiscard]] ipc::OptimizerFailureContext optimizer_channel_full_error(std::string_view action_id);
// {"windows_customize_admin", Transient, "ERROR_SYSTEM_BUSY", "Request expired while the service was busy"}.
[[nodiscard]] ipc::OptimizerFailureContext windows_customize_expired_error();

// The action id of a request that carries a run id, with that run id; nullopt for the others.
struct ActionRun {
  std::string_view action_id;
  const std::string* run_id = nullptr;
};
[[nodiscard]] std::optional<ActionRun> action_run_of(const ipc::OptimizerRequest& request);

// The reply for a request the host's full queue cannot take: a Failed event of the action run for
// action requests, ServerMessage 29 {token, false} for a ping, nothing for the others.
[[nodiscard]] std::optional<ipc::ServerMessage> to_optimizer_error_reply(const ipc::OptimizerRequest& request);
// Every reply a full queue gives `request`, as the pipe connection and the host's pending queue
// send them: the builder's reply; ServerMessage 24 `ServiceBusy` for a contract verification;
// ServerMessage 25 with the channel-full record for a Windows customisation; ServerMessage 9
// ("unknown") then 8 ("unknown") for ClearEventLogs and ResyncTime; nothing for ListPrograms.
[[nodiscard]] std::vector<ipc::ServerMessage> queue_full_replies(const ipc::OptimizerRequest& request);

}  // namespace vexa::service::optimizer_host
