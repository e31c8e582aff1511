#pragma once
// The failure codes of the VPN commands, one list for the connect flow and the rest of the command
// group, with the text the front-end is answered with for each.

#include <cstdint>
#include <string_view>

namespace vexa::app::vpn {

enum class VpnErrorCode : std::uint8_t {
  CleanupRequired,
  ServiceNotConnected,
  AuthStateMissing,
  VpnNotEnabled,
  NoTargetGroup,
  NoNodes,
  EmptyNodes,
  BackendIssue,
  InvalidAddressFormat,
  InvalidAddressIp,
  InvalidAddressCidr,
  InvalidPublicKeyBase64,
  InvalidPublicKeyLength,
  InvalidPresharedKeyBase64,
  InvalidPresharedKeyLength,
  BadEndpointIp,
  SplitTunnelLimit,  // answered with the limit's own code
  SendFailed,
  Account,  // answered with the account failure's own code
};

// The front-end's text of a code; the two codes answered with their cause's own code have none
// of their own here and read "remote_failure".
[[nodiscard]] constexpr std::string_view vpn_error_code_text(VpnErrorCode code) {
  using C = VpnErrorCode;
  switch (code) {
    case C::CleanupRequired: return "cleanup_required";
    case C::ServiceNotConnected: return "service not connected";
    case C::AuthStateMissing: return "auth_state_missing";
    case C::VpnNotEnabled: return "vpn_not_enabled";
    case C::NoTargetGroup: return "no_target_group";
    case C::NoNodes: return "no_nodes";
    case C::EmptyNodes: return "empty_nodes";
    case C::BackendIssue: return "backend_issue";
    case C::InvalidAddressFormat: return "invalid_address_format";
    case C::InvalidAddressIp: return "invalid_address_ip";
    case C::InvalidAddressCidr: return "invalid_address_cidr";
    case C::InvalidPublicKeyBase64: return "invalid_public_key_base64";
    case C::InvalidPublicKeyLength: return "invalid_public_key_length";
    case C::InvalidPresharedKeyBase64: return "invalid_preshared_key_base64";
    case C::InvalidPresharedKeyLength: return "invalid_preshared_key_length";
    case C::BadEndpointIp: return "bad_endpoint_ip";
    case C::SendFailed: return "failed to send message";
    case C::SplitTunnelLimit:
    case C::Account: break;
  }
  return "remote_failure";
}

}  // namespace vexa::app::vpn
