#pragma once
// The VPN host's error, `VpnHostError`, with its two printable forms, and the small records the
// VPN host writes into its log:
//
//   message text   `vpn_host_error_message`: what the VPN host logs after its own prefixes and
//                  what the desktop receives as the text of the `Error` and `CleanupRequired`
//                  answers ("Handshake TimedOut", "Win32: 5", "A; cleanup also failed: B").
//   diagnostic     `debug_text` (libs/runtime/debug_text.h): `HandshakeTerminated(TimedOut)`,
//                  `Cleanup { operation: .., cleanup: .. }`.
//
// None of these values carries a key: VPN keys never reach a log line or an answer text.
// Built by the VPN host; plain values, any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/diagnostics/io_error.h"
#include "libs/runtime/debug_text.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service {

// The result of waiting for the first WireGuard handshake, in index order.
enum class HandshakeOutcome : std::uint8_t {
  Established,
  TimedOut,
  Stalled,
  Cancelled,
  RemoveRequested,
  ConfigurationLost
};
[[nodiscard]] std::string_view handshake_outcome_name(HandshakeOutcome outcome);
void debug_text(debug::DebugWriter& w, HandshakeOutcome outcome);

// The longest adapter name the WireGuard driver library accepts.
inline constexpr std::size_t kWireGuardMaxNameLength = 256;

// An error of the binding to the WireGuard driver library.
struct WireGuardAdapterError {
  enum class Kind : std::uint8_t { Driver, Null, NameTooLarge, Windows };
  Kind kind = Kind::NameTooLarge;
  diagnostics::WindowsError os;  // Driver, Windows
  std::string context;           // Windows: what the binding was doing
  std::size_t nul_position = 0;  // Null: where the refused text holds its NUL

  // Driver: the OS error's text; Null: "invalid string: invalid nul value found at position 3";
  // NameTooLarge: "name too large (max 256)"; Windows: "<context>: <OS error's text>".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const WireGuardAdapterError&, const WireGuardAdapterError&) = default;
};
void debug_text(debug::DebugWriter& w, const WireGuardAdapterError& e);

struct VpnHostError {
  // Index order is fixed: both forms switch on it.
  enum class Kind : std::uint8_t {
    AdapterConfigurationLost,
    AdapterBringupCancelled,
    HandshakeTerminated,       // outcome
    Cleanup,                   // operation, cleanup
    Wireguard,                 // wireguard
    Windows,                   // windows
    Wmi,                       // windows: the WMI client's HRESULT and message
    LibLoading,                // text
    RetriesExceeded,           // text
    Win32Status,               // status
    SplitTunnel,               // split_tunnel
    Firewall,                  // firewall
    ServicePermitUnavailable,  // split_tunnel
  };
  Kind kind = Kind::AdapterConfigurationLost;
  HandshakeOutcome outcome = HandshakeOutcome::Established;
  std::shared_ptr<const VpnHostError> operation;  // Cleanup: the error that started the clean-up
  std::shared_ptr<const VpnHostError> cleanup;    // Cleanup: the clean-up's own failure
  std::optional<WireGuardAdapterError> wireguard;
  std::optional<diagnostics::WindowsError> windows;
  std::string text;
  std::uint32_t status = 0;
  std::optional<SplitTunnelError> split_tunnel;
  std::optional<FirewallError> firewall;

  [[nodiscard]] static VpnHostError adapter_configuration_lost() { return of(Kind::AdapterConfigurationLost); }
  [[nodiscard]] static VpnHostError adapter_bringup_cancelled() { return of(Kind::AdapterBringupCancelled); }
  [[nodiscard]] static VpnHostError handshake_terminated(HandshakeOutcome outcome);
  [[nodiscard]] static VpnHostError cleanup_failed(VpnHostError operation, VpnHostError cleanup);
  [[nodiscard]] static VpnHostError from_wireguard(WireGuardAdapterError e);
  [[nodiscard]] static VpnHostError from_windows(diagnostics::WindowsError e);
  [[nodiscard]] static VpnHostError from_wmi(diagnostics::WindowsError e);
  [[nodiscard]] static VpnHostError lib_loading(std::string text);
  [[nodiscard]] static VpnHostError retries_exceeded(std::string text);
  [[nodiscard]] static VpnHostError win32_status(std::uint32_t status);
  [[nodiscard]] static VpnHostError from_split_tunnel(SplitTunnelError e);
  [[nodiscard]] static VpnHostError from_firewall(FirewallError e);
  [[nodiscard]] static VpnHostError service_permit_unavailable(SplitTunnelError e);

  friend bool operator==(const VpnHostError& a, const VpnHostError& b);

 private:
  [[nodiscard]] static VpnHostError of(Kind kind) {
    VpnHostError e;
    e.kind = kind;
    return e;
  }
};

// The message text. Payload texts go in as they are (no quotes); a caller's width or fill
// request never applies to it.
[[nodiscard]] std::string vpn_host_error_message(const VpnHostError& e);
void debug_text(debug::DebugWriter& w, const VpnHostError& e);

// Identifies one WireGuard adapter instance in the VPN host's adapter lines.
struct AdapterIdentity {
  std::uint32_t process_id = 0;
  std::uint64_t lifetime = 0;
  std::uint64_t native_handle = 0;  // the adapter handle's value
  std::uint64_t luid = 0;
  std::optional<std::string> requested_guid;
  std::optional<std::string> guid_at_acquisition;
  std::uint32_t guid_lookup_status = 0;

  static constexpr std::string_view kRecordName = "AdapterIdentity";
  static constexpr auto kRecordFields =
      std::tuple{debug::field("process_id", &AdapterIdentity::process_id),
                 debug::field("lifetime", &AdapterIdentity::lifetime),
                 debug::field("native_handle", &AdapterIdentity::native_handle),
                 debug::field("luid", &AdapterIdentity::luid),
                 debug::field("requested_guid", &AdapterIdentity::requested_guid),
                 debug::field("guid_at_acquisition", &AdapterIdentity::guid_at_acquisition),
                 debug::field("guid_lookup_status", &AdapterIdentity::guid_lookup_status)};
  friend bool operator==(const AdapterIdentity&, const AdapterIdentity&) = default;
};

// The GUID of the tunnel adapter's interface:
// `InterfaceGuid(6B29FC40-CA47-1067-B31D-00DD010662DA)`, every group zero-padded.
struct InterfaceGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const InterfaceGuid&, const InterfaceGuid&) = default;
};
// The GUID without braces, upper-case.
[[nodiscard]] std::string guid_text(const InterfaceGuid& guid);
void debug_text(debug::DebugWriter& w, const InterfaceGuid& guid);

// Why the route lookup that pins the route to the VPN endpoint failed.
struct EndpointRouteError {
  enum class Kind : std::uint8_t { Os, NoRoute, Ambiguous, Inconsistent, UnsupportedScope };
  Kind kind = Kind::NoRoute;
  std::string stage;         // Os: the failing call
  std::uint32_t status = 0;  // Os

  friend bool operator==(const EndpointRouteError&, const EndpointRouteError&) = default;
};
void debug_text(debug::DebugWriter& w, const EndpointRouteError& e);

}  // namespace vexa::service::vpn_service
