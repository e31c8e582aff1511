#include "service/vexa-service/src/platform/windows/connection_replies.h"

#include <cctype>
#include <type_traits>
#include <variant>

#include "libs/runtime/log.h"

namespace vexa::service::platform_windows {

namespace {
constexpr std::string_view kProcessMonitorTarget = "vexa_service::process_monitor";

ipc::ServerMessage failed_run(const std::string& run_id, std::string_view action_id) {
  return ipc::ServerMessage{ipc::server::RestrictedActionUpdate{
      .run_id = run_id,
      .event = ipc::RestrictedActionEvent{ipc::action_event::Failed{optimizer_channel_full_error(action_id)}}}};
}
}  // namespace

ipc::OptimizerFailureContext optimizer_channel_full_error(std::string_view action_id) {
  return ipc::OptimizerFailureContext{
      .operation = std::string(action_id),
      .severity = ipc::OptimizerErrorSeverity::Transient,
      .message_id = "ERROR_SYSTEM_BUSY",
      .technical_details = "Optimizer message channel full",
  };
}

std::optional<ipc::ServerMessage> to_optimizer_error_reply(const ipc::OptimizerRequest& request) {
  using namespace ipc::optimizer;
  return std::visit(
      [](const auto& r) -> std::optional<ipc::ServerMessage> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RunOptimizer>) return failed_run(r.run_id, "run_optimizer");
        else if constexpr (std::is_same_v<R, RunFileVerifier>) return failed_run(r.run_id, "run_file_verifier");
        else if constexpr (std::is_same_v<R, DeleteTemporaryFiles>) return failed_run(r.run_id, "delete_temp_files");
        else if constexpr (std::is_same_v<R, RemoveOneDrive>) return failed_run(r.run_id, "remove_onedrive");
        else if constexpr (std::is_same_v<R, InstallUpdates>) return failed_run(r.run_id, "install_updates");
        else if constexpr (std::is_same_v<R, DiskCleanup>) return failed_run(r.run_id, "disk_cleanup");
        else if constexpr (std::is_same_v<R, DisableGameMode>) return failed_run(r.run_id, "disable_game_mode");
        else if constexpr (std::is_same_v<R, NetworkAdmin>) return failed_run(r.run_id, "network_admin_request");
        else if constexpr (std::is_same_v<R, OptimizerPing>)
          return ipc::ServerMessage{ipc::server::OptimizerRequestAck{.token = r.token, .ready = false}};
        else return std::nullopt;
      },
      static_cast<const ipc::OptimizerRequest::variant&>(request));
}

ipc::VpnResponse split_tunnel_queue_full_response(std::uint64_t request_id) {
  return ipc::VpnResponse{ipc::vpn_response::SplitTunnelUpdateError{
      .request_id = request_id,
      .context = ipc::SplitTunnelFailureContext{
          .operation = "queue",
          .message_id = "ERROR_SPLIT_TUNNEL_GENERIC",
          .technical_details = "UpdateSplitTunnel not applied: VPN host queue is full",
          .interpolation_values = std::nullopt,
      }}};
}

std::string normalize_path_string(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  auto trim = [&](std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
  };
  std::string_view s = trim(text);
  while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
  s = trim(s);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') continue;
    out.push_back(c == '/' ? '\\' : c);
  }
  return out;
}

void queue_process_monitor_update(const runtime::Sender<OutboundFrame>& loopback, codec::ServerEncodeBuffer& buffer,
                                  const ipc::ServerMessage& message, std::string_view label) {
  auto frame = ipc::encode_server_message(buffer, message);
  if (!frame) {
    log::warn(kProcessMonitorTarget, "failed to encode {}: {}", label, frame.error().text());
    return;
  }
  auto sent = loopback.try_send(std::move(*frame));
  if (sent) return;
  if (sent.error() == runtime::TrySendError::Closed) {
    log::warn(kProcessMonitorTarget, "loopback closed; dropping {}: {}", label, "receiving side is gone");
  } else {
    log::warn(kProcessMonitorTarget, "loopback outbound queue full; dropping {}", label);
  }
}

}  // namespace vexa::service::platform_windows
