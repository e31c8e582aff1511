#pragma once
// Connecting the VPN: the device's WireGuard key pair (its private key in the credential store as
// canonical Base64 under "VEXA-vpn-private-key", the public key X25519 of it), the account API's
// `init_vpn_connection` (sealed body: access token, public key, node host name; answer: preshared
// key, tunnel address, DNS text), the tunnel configuration built from that answer, and the connect
// flow behind `enable_vpn`, `switch_vpn` and the auto-connect at start.
//
// The flow ends once `CreateInterface` / `SwitchInterface` is queued for the service; the answer
// reaches `VpnState` through the VPN response handler. Key material is wiped when a flow ends and
// never logged. Two flows started together are not serialised: the front-end's `changing` state
// guards against that, and the service refuses a second create.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "common/ipc/vpn.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/store.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_error.h"
#include "src/auth/session.h"
#include "src/contract/vpn_server_list.h"
#include "src/options/option_store.h"
#include "src/vpn/utils.h"
#include "src/vpn/vpn_error.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {

inline constexpr std::string_view kVpnPrivateKeyUser = "VEXA-vpn-private-key";
inline constexpr std::uint16_t kDefaultEndpointPort = 443;
inline constexpr std::uint16_t kDefaultPersistentKeepalive = 25;
inline constexpr int kAutoConnectAttempts = 5;

// --- Key pair ------------------------------------------------------------------------------------

struct WireGuardKeyPair {
  std::array<std::uint8_t, 32> private_key{};
  std::array<std::uint8_t, 32> public_key{};
  void wipe();
};
// Zeroes the private and preshared keys of a CreateInterface or SwitchInterface request (every
// other request holds none).
void wipe_vpn_request_keys(ipc::VpnRequest& request);

// Standard Base64 exactly as a canonical encoder writes it (padding, no white space, unused bits 0).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_canonical_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& private_key);

struct VpnContext;

[[nodiscard]] WireGuardKeyPair load_or_generate_keypair(const VpnContext& vpn);
[[nodiscard]] WireGuardKeyPair force_generate_keypair(const VpnContext& vpn);

// --- The account API's connection request --------------------------------------------------------

struct VpnConnectionAnswer {
  std::string preshared_key;  // Base64 of 32 bytes; never logged
  std::string address;        // "<address>/<prefix>"
  std::string dns;            // handed to the service unchanged
};
// The request body before sealing and the answer after opening.
[[nodiscard]] std::vector<std::uint8_t> encode_connection_request(std::string_view access_token,
                                                                  std::span<const std::uint8_t> public_key,
                                                                  std::string_view hostname);
[[nodiscard]] std::expected<VpnConnectionAnswer, auth::AuthError> decode_connection_answer(std::string_view payload);

[[nodiscard]] asio::awaitable<std::expected<VpnConnectionAnswer, auth::AuthError>> init_vpn_connection(
    const VpnContext& vpn, auth::SessionSnapshot snapshot, std::string hostname,
    std::array<std::uint8_t, 32> public_key);

// --- The tunnel configuration ---------------------------------------------------------------------

// The failure kinds of the connect flow; the front-end texts are `vpn_connect_error_text`'s.
struct VpnConnectError {
  using Kind = VpnErrorCode;
  Kind kind = Kind::SendFailed;
  std::optional<SplitTunnelLimitError> limit;  // SplitTunnelLimit
  std::optional<auth::AuthError> account;      // Account
};
// What `enable_vpn` / `switch_vpn` answer.
[[nodiscard]] std::string vpn_connect_error_text(const VpnConnectError& error);
// What log lines print: the front-end text, but the account error's and the limit's own texts.
[[nodiscard]] std::string vpn_connect_error_display(const VpnConnectError& error);

[[nodiscard]] std::expected<ipc::VpnInterfaceConfig, VpnConnectError> build_vpn_interface_config(
    const VpnConnectionAnswer& answer, const contract::ServerGroup& group, const contract::ServerNode& node,
    const WireGuardKeyPair& keys, bool local_network_access, const OptionDatabase& options,
    const std::vector<std::string>& provider_urls);

// --- The flow --------------------------------------------------------------------------------------

enum class ConnectMode : std::uint8_t { Connect, Switch };

// Part of `VpnState`'s change rule: a connect marks `changing`, a switch `changing` and `switching`.
void mark_vpn_connecting(VpnState& s);
void mark_vpn_switching(VpnState& s);

[[nodiscard]] asio::awaitable<std::expected<void, VpnConnectError>> initiate_vpn_connection(
    const VpnContext& vpn, std::optional<contract::ServerGroup> group, ConnectMode mode,
    std::optional<bool> local_network_access);

[[nodiscard]] asio::awaitable<void> enable_vpn_command(shell::Invocation inv, const VpnContext& vpn);
[[nodiscard]] asio::awaitable<void> switch_vpn_command(shell::Invocation inv, const VpnContext& vpn);

// 2 s in the program; tests hand shorter ones (`VpnContext`).
struct AutoConnectDurations {
  std::chrono::milliseconds retry_delay{2000};
};
// Up to five connects while the service is not yet connected, on the account area's clock; ends
// on the token.
[[nodiscard]] asio::awaitable<void> vpn_on_startup(const VpnContext& vpn, runtime::CancellationToken stop);

}  // namespace vexa::app::vpn
