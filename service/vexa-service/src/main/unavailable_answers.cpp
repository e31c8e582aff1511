#include "service/vexa-service/src/main/unavailable_answers.h"

#include <string>

namespace vexa::service {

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
