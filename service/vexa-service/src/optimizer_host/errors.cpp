#include "service/vexa-service/src/optimizer_host/errors.h"

#include <type_traits>
#include <variant>

namespace vexa::service::optimizer_host {

std::string_view send_error_name(SendError e) { return e == SendError::Closed ? "Closed" : "ReceiveClosed"; }

void debug_text(debug::DebugWriter& w, SendError e) { w.raw(send_error_name(e)); }

void debug_text(debug::DebugWriter& w, const EncodeError& e) {
  w.raw(e.kind == EncodeError::Kind::LimitExceeded ? "LimitExceeded" : "InvalidText");
}

void debug_text(debug::DebugWriter& w, const OptimizerHostError& e) {
  if (e.kind == OptimizerHostError::Kind::Send) {
    w.tuple("Send").field(e.send).finish();
  } else {
    w.tuple("Encode").field(e.encode).finish();
  }
}

std::string OptimizerResponseError::text() const {
  if (kind == Kind::EncodingFailed) return "optimizer response encode failed: " + debug::debug_string(encode);
  return "optimizer response send failed: " + std::string(send_error_name(send));
}

std::string runner_finished_line(const JoinedOptimizerRun& joined) {
  std::string line(kRunnerFinishedPrefix);
  debug::append_debug(line, joined);
  return line;
}

std::string_view abort_reason_text(AbortReason reason) {
  switch (reason) {
    case AbortReason::ShutdownAlreadyRequested: return "shutdown already requested";
    case AbortReason::MissingUserSid: return "missing user sid";
    case AbortReason::OperationCancelled: return "operation cancelled";
  }
  return "operation cancelled";
}

namespace {

ipc::OptimizerFailureContext record(std::string_view action_id, ipc::OptimizerErrorSeverity severity,
                                    std::string_view code, std::string details) {
  return ipc::OptimizerFailureContext{.operation = std::string(action_id),
                                      .severity = severity,
                                      .message_id = std::string(code),
                                      .technical_details = std::move(details)};
}

}  // namespace

ipc::OptimizerFailureContext optimizer_error_message(std::string_view action_id,
                                                     const optimizer::OptimizerRunError& error) {
  using Kind = optimizer::OptimizerRunError::Kind;
  constexpr auto kTransient = ipc::OptimizerErrorSeverity::Transient;
  constexpr auto kCritical = ipc::OptimizerErrorSeverity::Critical;
  switch (error.kind) {
    case Kind::RestorePointUnavailable:
      return record(action_id, kTransient, "ERROR_RESTORE_POINTS_UNAVAILABLE", "restore_points_unavailable");
    case Kind::TaskPanicked: return record(action_id, kCritical, "ERROR_CRITICAL", "Task panicked: " + error.text);
    case Kind::Cancelled:
      return record(
          action_id, kTransient,
          action_id == action_id::kRunOptimizer ? "ERROR_OPTIMIZATION_CANCELLED" : "ERROR_OPERATION_CANCELLED",
          "Operation cancelled by user or system");
    case Kind::DeleteTempFilesFailed:
      return record(action_id, kTransient, "ERROR_DELETE_TEMP_FILES_FAILED", "IO error: " + error.text);
    case Kind::OneDriveRemovalFailed:
      return record(action_id, kCritical, "ERROR_ONEDRIVE_REMOVAL_FAILED", "Filesystem error: " + error.text);
    case Kind::InstallUpdatesFailed:
      return record(action_id, kTransient, "ERROR_INSTALL_UPDATES_FAILED", "Update install error: " + error.text);
    case Kind::DisableGameModeFailed:
      return record(action_id, kCritical, "ERROR_DISABLE_GAME_MODE_CRITICAL", error.text);
    case Kind::ResyncTimeFailed:
      return record(action_id, kTransient, "ERROR_RESYNC_TIME_FAILED", "Time sync error: " + error.text);
    case Kind::NetworkAdminRequestFailed:
      return record(action_id, kCritical, "ERROR_NETWORK_ADMIN_REQUEST_FAILED",
                    "Network admin request error: " + error.text);
    case Kind::WindowsCustomizeAdminFailed:
      return record(action_id, kCritical, "ERROR_WINDOWS_CUSTOMIZE_ADMIN_FAILED",
                    "Windows customization error: " + error.text);
    case Kind::DiskCleanupFailed:
      return record(action_id, kTransient, "ERROR_DISK_CLEANUP_FAILED",
                    error.disk_cleanup ? optimizer::describe_disk_cleanup_error(*error.disk_cleanup) : error.text);
    case Kind::FileVerificationFailed:
      return record(action_id, kTransient, "ERROR_FILE_VERIFICATION_FAILED", error.io ? error.io->text() : error.text);
  }
  return record(action_id, kCritical, "ERROR_CRITICAL", error.message());
}

ipc::OptimizerFailureContext map_optimizer_error_code(std::string_view action_id, AbortReason reason) {
  const bool missing_sid = reason == AbortReason::MissingUserSid;
  std::string_view code = "ERROR_OPERATION_CANCELLED";
  if (action_id == action_id::kRunOptimizer) {
    code = missing_sid ? "ERROR_MISSING_USER_SID" : "ERROR_OPTIMIZATION_CANCELLED";
  } else if (action_id == action_id::kDisableGameMode) {
    if (missing_sid) code = "ERROR_DISABLE_GAME_MODE_MISSING_SID";
  } else if (action_id == action_id::kWindowsCustomizeAdmin) {
    if (missing_sid) code = "ERROR_MISSING_USER_SID";
  } else if (action_id == action_id::kDiskCleanup) {
    if (!missing_sid) code = "ERROR_DISK_CLEANUP_CANCELLED";
  } else if (action_id == action_id::kRunFileVerifier) {
    if (!missing_sid) code = "ERROR_FILE_VERIFICATION_CANCELLED";
  }
  return record(action_id, ipc::OptimizerErrorSeverity::Transient, code, std::string(abort_reason_text(reason)));
}

ipc::OptimizerFailureContext optimizer_channel_full_error(std::string_view action_id) {
  return record(action_id, ipc::OptimizerErrorSeverity::Transient, kSystemBusy, std::string(kChannelFullDetails));
}

ipc::OptimizerFailureContext windows_customize_expired_error() {
  return record(action_id::kWindowsCustomizeAdmin, ipc::OptimizerErrorSeverity::Transient, kSystemBusy,
                std::string(kExpiredDetails));
}

std::optional<ActionRun> action_run_of(const ipc::OptimizerRequest& request) {
  using namespace ipc::optimizer;
  return std::visit(
      [](const auto& r) -> std::optional<ActionRun> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RunOptimizer>)
          return ActionRun{action_id::kRunOptimizer, &r.run_id};
        else if constexpr (std::is_same_v<R, RunFileVerifier>)
          return ActionRun{action_id::kRunFileVerifier, &r.run_id};
        else if constexpr (std::is_same_v<R, DeleteTemporaryFiles>)
          return ActionRun{action_id::kDeleteTempFiles, &r.run_id};
        else if constexpr (std::is_same_v<R, RemoveOneDrive>)
          return ActionRun{action_id::kRemoveOneDrive, &r.run_id};
        else if constexpr (std::is_same_v<R, InstallUpdates>)
          return ActionRun{action_id::kInstallUpdates, &r.run_id};
        else if constexpr (std::is_same_v<R, DiskCleanup>)
          return ActionRun{action_id::kDiskCleanup, &r.run_id};
        else if constexpr (std::is_same_v<R, DisableGameMode>)
          return ActionRun{action_id::kDisableGameMode, &r.run_id};
        else if constexpr (std::is_same_v<R, NetworkAdmin>)
          return ActionRun{action_id::kNetworkAdminRequest, &r.run_id};
        else
          return std::nullopt;
      },
      static_cast<const ipc::OptimizerRequest::variant&>(request));
}

std::optional<ipc::ServerMessage> to_optimizer_error_reply(const ipc::OptimizerRequest& request) {
  if (const auto run = action_run_of(request)) {
    return ipc::ServerMessage{ipc::server::RestrictedActionUpdate{
        .run_id = *run->run_id,
        .event = ipc::RestrictedActionEvent{ipc::action_event::Failed{optimizer_channel_full_error(run->action_id)}}}};
  }
  if (const auto* ping = std::get_if<ipc::optimizer::OptimizerPing>(&request))
    return ipc::ServerMessage{ipc::server::OptimizerRequestAck{.token = ping->token, .ready = false}};
  return std::nullopt;
}

std::vector<ipc::ServerMessage> queue_full_replies(const ipc::OptimizerRequest& request) {
  if (auto reply = to_optimizer_error_reply(request)) return {std::move(*reply)};
  if (const auto* verify = std::get_if<ipc::optimizer::ContractVerification>(&request)) {
    return {ipc::ServerMessage{ipc::server::VerificationReply{
        .request_id = verify->request_id,
        .result = ipc::VerificationResult{
            ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::ServiceBusy}}}}};
  }
  if (const auto* customize = std::get_if<ipc::optimizer::WindowsCustomizeAdmin>(&request)) {
    return {ipc::ServerMessage{ipc::server::AdminOperationReply{
        .request_id = customize->request_id,
        .result = ipc::AdminOperationResult{
            ipc::admin_result::Err{optimizer_channel_full_error(action_id::kWindowsCustomizeAdmin)}}}}};
  }
  if (std::holds_alternative<ipc::optimizer::ClearEventLogs>(request) ||
      std::holds_alternative<ipc::optimizer::ResyncTime>(request)) {
    return {ipc::ServerMessage{ipc::server::OptimizerFailed{optimizer_channel_full_error(action_id::kUnknown)}},
            ipc::ServerMessage{ipc::server::TaskFinished{std::string(action_id::kUnknown)}}};
  }
  return {};
}

}  // namespace vexa::service::optimizer_host
