#include "service/vexa-service/src/main/unavailable_answers.h"

#include <string>
#include <type_traits>
#include <variant>

namespace vexa::service {
namespace {

ipc::OptimizerFailureContext unavailable(std::string_view operation) {
  return ipc::OptimizerFailureContext{
      .operation = std::string(operation),
      .severity = ipc::OptimizerErrorSeverity::Transient,
      .message_id = std::string(kNotAvailableMessageId),
      .technical_details = std::string(kNotAvailable),
  };
}

ipc::ServerMessage failed_run(const std::string& run_id, std::string_view operation) {
  return ipc::ServerMessage{ipc::server::RestrictedActionUpdate{
      .run_id = run_id, .event = ipc::RestrictedActionEvent{ipc::action_event::Failed{unavailable(operation)}}}};
}

}  // namespace

std::vector<ipc::ServerMessage> optimizer_unavailable_answers(const ipc::OptimizerRequest& request) {
  using namespace ipc::optimizer;
  return std::visit(
      [](const auto& r) -> std::vector<ipc::ServerMessage> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RunOptimizer>)
          return {failed_run(r.run_id, "run_optimizer")};
        else if constexpr (std::is_same_v<R, RunFileVerifier>)
          return {failed_run(r.run_id, "run_file_verifier")};
        else if constexpr (std::is_same_v<R, DeleteTemporaryFiles>)
          return {failed_run(r.run_id, "delete_temp_files")};
        else if constexpr (std::is_same_v<R, RemoveOneDrive>)
          return {failed_run(r.run_id, "remove_onedrive")};
        else if constexpr (std::is_same_v<R, InstallUpdates>)
          return {failed_run(r.run_id, "install_updates")};
        else if constexpr (std::is_same_v<R, DiskCleanup>)
          return {failed_run(r.run_id, "disk_cleanup")};
        else if constexpr (std::is_same_v<R, DisableGameMode>)
          return {failed_run(r.run_id, "disable_game_mode")};
        else if constexpr (std::is_same_v<R, NetworkAdmin>)
          return {failed_run(r.run_id, "network_admin_request")};
        else if constexpr (std::is_same_v<R, OptimizerPing>)
          return {ipc::ServerMessage{ipc::server::OptimizerRequestAck{.token = r.token, .ready = false}}};
        else if constexpr (std::is_same_v<R, ContractVerification>)
          return {ipc::ServerMessage{ipc::server::VerificationReply{
              .request_id = r.request_id,
              .result = ipc::VerificationResult{
                  ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::Unsupported}}}}};
        else if constexpr (std::is_same_v<R, WindowsCustomizeAdmin>)
          return {ipc::ServerMessage{ipc::server::AdminOperationReply{
              .request_id = r.request_id,
              .result = ipc::AdminOperationResult{ipc::admin_result::Err{unavailable("windows_customize_admin")}}}}};
        else if constexpr (std::is_same_v<R, ClearEventLogs>)
          return {ipc::ServerMessage{ipc::server::OptimizerFailed{unavailable("clear_event_logs")}},
                  ipc::ServerMessage{ipc::server::TaskFinished{"clear_event_logs"}}};
        else if constexpr (std::is_same_v<R, ResyncTime>)
          return {ipc::ServerMessage{ipc::server::OptimizerFailed{unavailable("resync_time")}},
                  ipc::ServerMessage{ipc::server::TaskFinished{"resync_time"}}};
        else
          return {};
      },
      static_cast<const ipc::OptimizerRequest::variant&>(request));
}

ipc::ServerMessage vpn_unavailable_answer(const ipc::VpnRequest& request) {
  if (const auto* update = std::get_if<ipc::vpn::UpdateSplitTunnel>(&request)) {
    return ipc::ServerMessage{ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::SplitTunnelUpdateError{
        .request_id = update->request_id,
        .context = ipc::SplitTunnelFailureContext{.operation = "apply",
                                                  .message_id = "ERROR_SPLIT_TUNNEL_GENERIC",
                                                  .technical_details = std::string(kNotAvailable),
                                                  .interpolation_values = std::nullopt}}}}};
  }
  return ipc::ServerMessage{ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::Error{std::string(kNotAvailable)}}}};
}

}  // namespace vexa::service
