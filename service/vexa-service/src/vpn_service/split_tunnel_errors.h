#pragma once
// Failures of the split tunnel, the kill-switch firewall and the callout-driver installer, with
// their message texts (what the VPN host sends to the desktop inside its answers) and their
// diagnostic forms (what the logs show):
//
//   SplitTunnelError   "SplitTunnel RouteManagementFailed(op=add route, code=1168)"
//                      RouteManagement("add route", 1168)
//   FirewallError      "Win32: 5"                        Win32(5)
//   DriverManagerError "Failed to start driver service: ..."  ServiceStart("...")
//
// The split tunnel builds these values; plain values, any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/ipc/vpn_response.h"
#include "libs/runtime/debug_text.h"

namespace vexa::service::vpn_service {

// The steps of a split-tunnel recovery, in index order; the diagnostic form is the bare name.
enum class RecoveryStep : std::uint8_t {
  CleanupHostnameFilters,
  CleanupSplitTunnelApps,
  CleanupVexaServiceApp,
  CleanupSplitTunnelIps,
  CleanupSplitDns,
  CleanupCallouts,
  CleanupRoutes,
  CleanupHostnameRoutes,
  CleanupDriver,
  RollbackCleanup,
  RollbackReapply,
  ReapplyCleanup,
  KillSwitchFallback,
  FirewallDeactivation,
};
[[nodiscard]] std::string_view recovery_step_name(RecoveryStep step);
// "cleanup routes", "rollback re-apply", ...
[[nodiscard]] std::string_view recovery_step_text(RecoveryStep step);
void debug_text(debug::DebugWriter& w, RecoveryStep step);

struct RecoveryFailure;

struct SplitTunnelError {
  // Index order is fixed.
  enum class Kind : std::uint8_t {
    AppIdConversion,      // text: the application path; code
    CalloutFilter,        // text: the operation; code
    RouteManagement,      // text: the operation; code
    DriverStartFailed,    // text: the reason
    DriverInitTimeout,    // attempts, elapsed_ms, text: the message
    DriverCleanupFailed,  // text: the reason
    HostnameResolverShutdownTimeout,
    RecoveryFailed,  // primary, recovery
  };
  Kind kind = Kind::HostnameResolverShutdownTimeout;
  std::string text;
  std::uint32_t code = 0;
  std::uint32_t attempts = 0;
  std::uint64_t elapsed_ms = 0;
  std::shared_ptr<const SplitTunnelError> primary;  // never changed once built
  std::vector<RecoveryFailure> recovery;

  [[nodiscard]] static SplitTunnelError app_id_conversion(std::string path, std::uint32_t code);
  [[nodiscard]] static SplitTunnelError callout_filter(std::string operation, std::uint32_t code);
  [[nodiscard]] static SplitTunnelError route_management(std::string operation, std::uint32_t code);
  [[nodiscard]] static SplitTunnelError driver_start_failed(std::string reason);
  [[nodiscard]] static SplitTunnelError driver_init_timeout(std::uint32_t attempts, std::uint64_t elapsed_ms,
                                                            std::string message);
  [[nodiscard]] static SplitTunnelError driver_cleanup_failed(std::string reason);
  [[nodiscard]] static SplitTunnelError hostname_resolver_shutdown_timeout();
  [[nodiscard]] static SplitTunnelError recovery_failed(SplitTunnelError primary,
                                                        std::vector<RecoveryFailure> recovery);

  // "SplitTunnel CalloutFilterFailed(op=..., code=5)"; a failed recovery:
  // "<primary's message> [recovery failed: cleanup routes: <message>; ...]".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const SplitTunnelError& a, const SplitTunnelError& b);
};
void debug_text(debug::DebugWriter& w, const SplitTunnelError& e);

struct RecoveryFailure {
  RecoveryStep step = RecoveryStep::CleanupHostnameFilters;
  SplitTunnelError error;

  static constexpr std::string_view kRecordName = "RecoveryFailure";
  static constexpr auto kRecordFields =
      std::tuple{debug::field("step", &RecoveryFailure::step), debug::field("error", &RecoveryFailure::error)};
  friend bool operator==(const RecoveryFailure&, const RecoveryFailure&) = default;
};

// The recovery failures as "<step text>: <message>" joined by "; " ("" for none).
[[nodiscard]] std::string format_split_tunnel_errors(std::span<const RecoveryFailure> failures);

// The kill-switch firewall's activation failure.
struct FirewallError {
  enum class Kind : std::uint8_t { Win32, ActivationCleanupFailed };
  Kind kind = Kind::Win32;
  std::uint32_t activation = 0;    // the failed activation's status code
  std::uint32_t deactivation = 0;  // ActivationCleanupFailed: the deactivation tried after it

  [[nodiscard]] static FirewallError win32(std::uint32_t code) { return {Kind::Win32, code}; }
  [[nodiscard]] static FirewallError activation_cleanup_failed(std::uint32_t activation, std::uint32_t deactivation) {
    return {Kind::ActivationCleanupFailed, activation, deactivation};
  }

  // "Win32: 5", or "Win32: 5 (firewall deactivation after the failed activation also failed: Win32: 1062)".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const FirewallError&, const FirewallError&) = default;
};
void debug_text(debug::DebugWriter& w, const FirewallError& e);

// `RecoveryFailed` {primary, recovery} for a non-empty list; the primary itself for an empty one.
[[nodiscard]] SplitTunnelError with_recovery(SplitTunnelError primary, std::vector<RecoveryFailure> recovery);

// A failed firewall operation under its label ("firewall.set_split_dns"): `CalloutFilter`
// {label, status}; an activation whose deactivation failed too also carries that deactivation as a
// `FirewallDeactivation` recovery failure "<label>: firewall.deactivate_layers".
[[nodiscard]] SplitTunnelError firewall_error_to_split_tunnel_error(std::string_view label, const FirewallError& error);

// The failure report the desktop program receives for a failed split-tunnel update. A failed
// recovery reports as its primary, with the recovery list appended to the technical details.
[[nodiscard]] ipc::SplitTunnelFailureContext split_tunnel_error_report(const SplitTunnelError& error);

// One application whose path could not be turned into a firewall application id.
struct AppIdConversionFailure {
  std::string path;
  std::uint32_t code = 0;

  static constexpr std::string_view kRecordName = "AppIdConversionFailure";
  static constexpr auto kRecordFields = std::tuple{debug::field("path", &AppIdConversionFailure::path),
                                                   debug::field("code", &AppIdConversionFailure::code)};
  friend bool operator==(const AppIdConversionFailure&, const AppIdConversionFailure&) = default;
};

// The callout-driver installer's failure; every variant renders in tuple form.
struct DriverManagerError {
  enum class Kind : std::uint8_t {
    SystemDirectory,
    FileWrite,
    ServiceInstall,
    ServiceStart,
    ServiceStop,
    ServiceQuery
  };
  Kind kind = Kind::ServiceQuery;
  std::string text;                        // every variant but FileWrite
  std::optional<diagnostics::IoError> io;  // FileWrite

  // "Failed to get system directory: ...", "Failed to write driver file: ...", ...
  [[nodiscard]] std::string message() const;

  friend bool operator==(const DriverManagerError&, const DriverManagerError&) = default;
};
void debug_text(debug::DebugWriter& w, const DriverManagerError& e);

// The scope of a split-tunnel clean-up; renders as its bare name.
enum class CleanupMode : std::uint8_t { AdapterTeardown, SplitTunnelOnly };
void debug_text(debug::DebugWriter& w, CleanupMode mode);

}  // namespace vexa::service::vpn_service
