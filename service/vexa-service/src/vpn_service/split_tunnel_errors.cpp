/*
 * Builds the split tunnel, firewall and driver installer errors and renders them for three
 * readers: message texts, diagnostic log forms and the report sent to the desktop. The factories
 * fill only the fields their kind uses, and each renderer picks the same fields back out by kind.
 * A RecoveryFailed error wraps a primary error plus a list of failed recovery steps, so message,
 * debug_text, equality and the report all recurse through it. Two name tables are indexed directly
 * by enum value and must stay in step with the enums in the header.
 */
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

#include <fmt/core.h>

namespace vexa::service::vpn_service {
namespace {

// The two spellings of a step: name goes to diagnostics, text goes into messages.
struct StepNames {
  std::string_view name;
  std::string_view text;
};

// By index of RecoveryStep.
constexpr StepNames kSteps[] = {
    {"CleanupHostnameFilters", "cleanup hostname filters"},
    {"CleanupSplitTunnelApps", "cleanup split-tunnel apps"},
    {"CleanupVexaServiceApp", "cleanup VEXA service app"},
    {"CleanupSplitTunnelIps", "cleanup split-tunnel IPs"},
    {"CleanupSplitDns", "cleanup split DNS"},
    {"CleanupCallouts", "cleanup callouts"},
    {"CleanupRoutes", "cleanup routes"},
    {"CleanupHostnameRoutes", "cleanup hostname routes"},
    {"CleanupDriver", "cleanup driver"},
    {"RollbackCleanup", "rollback cleanup"},
    {"RollbackReapply", "rollback re-apply"},
    {"ReapplyCleanup", "cleanup after failed rollback re-apply"},
    {"KillSwitchFallback", "kill-switch fallback"},
    {"FirewallDeactivation", "firewall deactivation after failed activation"},
};

// Shared base of the factories. Fields not passed here keep their defaults, so attempts,
// elapsed_ms, primary and recovery are set afterwards by the factories that need them.
SplitTunnelError with(SplitTunnelError::Kind kind, std::string text = {}, std::uint32_t code = 0) {
  SplitTunnelError e;
  e.kind = kind;
  e.text = std::move(text);
  e.code = code;
  return e;
}

}  // namespace

// The lookup has no range check, so step must be a declared enumerator. CleanupRoutes has value 6
// and so reads row 6, "cleanup routes"; inserting an enumerator without a row at the same position
// would shift the names after it.
std::string_view recovery_step_name(RecoveryStep step) { return kSteps[static_cast<std::size_t>(step)].name; }
std::string_view recovery_step_text(RecoveryStep step) { return kSteps[static_cast<std::size_t>(step)].text; }
void debug_text(debug::DebugWriter& w, RecoveryStep step) { w.raw(recovery_step_name(step)); }

SplitTunnelError SplitTunnelError::app_id_conversion(std::string path, std::uint32_t code) {
  return with(Kind::AppIdConversion, std::move(path), code);
}
SplitTunnelError SplitTunnelError::callout_filter(std::string operation, std::uint32_t code) {
  return with(Kind::CalloutFilter, std::move(operation), code);
}
SplitTunnelError SplitTunnelError::route_management(std::string operation, std::uint32_t code) {
  return with(Kind::RouteManagement, std::move(operation), code);
}
SplitTunnelError SplitTunnelError::driver_start_failed(std::string reason) {
  return with(Kind::DriverStartFailed, std::move(reason));
}
SplitTunnelError SplitTunnelError::driver_init_timeout(std::uint32_t attempts, std::uint64_t elapsed_ms,
                                                       std::string message) {
  auto e = with(Kind::DriverInitTimeout, std::move(message));
  e.attempts = attempts;
  e.elapsed_ms = elapsed_ms;
  return e;
}
SplitTunnelError SplitTunnelError::driver_cleanup_failed(std::string reason) {
  return with(Kind::DriverCleanupFailed, std::move(reason));
}
SplitTunnelError SplitTunnelError::hostname_resolver_shutdown_timeout() {
  return with(Kind::HostnameResolverShutdownTimeout);
}
// The primary moves to shared, constant storage because the struct cannot contain itself by value.
// Copies of the resulting error share that one primary.
SplitTunnelError SplitTunnelError::recovery_failed(SplitTunnelError primary, std::vector<RecoveryFailure> recovery) {
  auto e = with(Kind::RecoveryFailed);
  e.primary = std::make_shared<const SplitTunnelError>(std::move(primary));
  e.recovery = std::move(recovery);
  return e;
}

// Compares primaries by value, not by pointer, so two separately built errors with equal content
// are equal. Comparing the recovery lists comes back here for each step's error.
bool operator==(const SplitTunnelError& a, const SplitTunnelError& b) {
  if (a.kind != b.kind || a.text != b.text || a.code != b.code || a.attempts != b.attempts ||
      a.elapsed_ms != b.elapsed_ms || a.recovery != b.recovery) {
    return false;
  }
  // With at least one pointer null, the errors match only if both are null; past this line both
  // can be dereferenced.
  if (!a.primary || !b.primary) return a.primary == b.primary;
  return *a.primary == *b.primary;
}

// Renders the fields that belong to the kind. The switch has no default, and the bare
// "SplitTunnel" at the end covers a kind value outside the enum.
std::string SplitTunnelError::message() const {
  switch (kind) {
    case Kind::AppIdConversion: return fmt::format("SplitTunnel AppIdConversionFailed(path={}, code={})", text, code);
    case Kind::CalloutFilter: return fmt::format("SplitTunnel CalloutFilterFailed(op={}, code={})", text, code);
    case Kind::RouteManagement: return fmt::format("SplitTunnel RouteManagementFailed(op={}, code={})", text, code);
    case Kind::DriverStartFailed: return fmt::format("SplitTunnel DriverStartFailed(reason={})", text);
    case Kind::DriverInitTimeout:
      return fmt::format("SplitTunnel DriverInitTimeout(attempts={}, elapsed_ms={}ms, message={})", attempts,
                         elapsed_ms, text);
    case Kind::DriverCleanupFailed: return fmt::format("SplitTunnel DriverCleanupFailed(reason={})", text);
    case Kind::HostnameResolverShutdownTimeout: return "SplitTunnel HostnameResolverShutdownTimeout";
    // Recurses into the primary, then through format_split_tunnel_errors into each step's error. A
    // route failure with code 1168 whose route cleanup failed too gives "SplitTunnel
    // RouteManagementFailed(op=add route, code=1168) [recovery failed: cleanup routes: ...]". A
    // null primary contributes an empty string.
    case Kind::RecoveryFailed:
      return fmt::format("{} [recovery failed: {}]", primary ? primary->message() : std::string(),
                         format_split_tunnel_errors(recovery));
  }
  return "SplitTunnel";
}

void debug_text(debug::DebugWriter& w, const SplitTunnelError& e) {
  using Kind = SplitTunnelError::Kind;
  switch (e.kind) {
    case Kind::AppIdConversion: w.tuple("AppIdConversion").field(e.text).field(e.code).finish(); return;
    case Kind::CalloutFilter: w.tuple("CalloutFilter").field(e.text).field(e.code).finish(); return;
    case Kind::RouteManagement: w.tuple("RouteManagement").field(e.text).field(e.code).finish(); return;
    case Kind::DriverStartFailed: w.tuple("DriverStartFailed").field(e.text).finish(); return;
    case Kind::DriverInitTimeout:
      w.record("DriverInitTimeout")
          .field("attempts", e.attempts)
          .field("elapsed_ms", e.elapsed_ms)
          .field("message", e.text)
          .finish();
      return;
    case Kind::DriverCleanupFailed: w.tuple("DriverCleanupFailed").field(e.text).finish(); return;
    case Kind::HostnameResolverShutdownTimeout: w.raw("HostnameResolverShutdownTimeout"); return;
    case Kind::RecoveryFailed: {
      auto r = w.record("RecoveryFailed");
      // A null primary is left out of the record altogether, whereas message() shows it as empty
      // text.
      if (e.primary) r.field("primary", *e.primary);
      r.field("recovery", e.recovery).finish();
      return;
    }
  }
}

std::string format_split_tunnel_errors(std::span<const RecoveryFailure> failures) {
  std::string out;
  for (const auto& f : failures) {
    // The separator goes in before every entry but the first, so there is no trailing "; ". An
    // entry always adds at least ": ", which makes a non-empty string a reliable sign that one
    // came before.
    if (!out.empty()) out += "; ";
    out += recovery_step_text(f.step);
    out += ": ";
    out += f.error.message();
  }
  return out;
}

// The deactivation code appears only for ActivationCleanupFailed; for Win32 it is unused and stays
// out of the text.
std::string FirewallError::message() const {
  if (kind == Kind::Win32) return fmt::format("Win32: {}", activation);
  return fmt::format("Win32: {} (firewall deactivation after the failed activation also failed: Win32: {})", activation,
                     deactivation);
}

void debug_text(debug::DebugWriter& w, const FirewallError& e) {
  if (e.kind == FirewallError::Kind::Win32) {
    w.tuple("Win32").field(e.activation).finish();
  } else {
    w.record("ActivationCleanupFailed")
        .field("activation", e.activation)
        .field("deactivation", e.deactivation)
        .finish();
  }
}

namespace {

// Pairs the diagnostic variant name with the opening of the message. Rows follow the order of
// DriverManagerError::Kind, and both users index without a range check.
struct DriverNames {
  std::string_view name;
  std::string_view message_prefix;
};

// By index of DriverManagerError::Kind.
constexpr DriverNames kDriverNames[] = {
    {"SystemDirectory", "Failed to get system directory: "},  {"FileWrite", "Failed to write driver file: "},
    {"ServiceInstall", "Failed to install driver service: "}, {"ServiceStart", "Failed to start driver service: "},
    {"ServiceStop", "Failed to stop driver service: "},       {"ServiceQuery", "Failed to check driver status: "},
};

}  // namespace

std::string DriverManagerError::message() const {
  const auto& names = kDriverNames[static_cast<std::size_t>(kind)];
  std::string out(names.message_prefix);
  // FileWrite takes its detail from io and ignores text; the other kinds do the reverse. If io is
  // absent, the message is just the prefix.
  if (kind == Kind::FileWrite) {
    if (io) out += io->text();
  } else {
    out += text;
  }
  return out;
}

void debug_text(debug::DebugWriter& w, const DriverManagerError& e) {
  auto t = w.tuple(kDriverNames[static_cast<std::size_t>(e.kind)].name);
  if (e.kind == DriverManagerError::Kind::FileWrite) {
    // Without io the tuple is finished with no field.
    if (e.io) t.field(*e.io);
  } else {
    t.field(e.text);
  }
  t.finish();
}

void debug_text(debug::DebugWriter& w, CleanupMode mode) {
  w.raw(mode == CleanupMode::AdapterTeardown ? "AdapterTeardown" : "SplitTunnelOnly");
}

// Lets callers pass their collected failures unconditionally: an empty list hands the primary back
// unwrapped, so a RecoveryFailed made here always has at least one failure.
SplitTunnelError with_recovery(SplitTunnelError primary, std::vector<RecoveryFailure> recovery) {
  if (recovery.empty()) return primary;
  return SplitTunnelError::recovery_failed(std::move(primary), std::move(recovery));
}

// For label "firewall.set_split_dns", activation 5 and deactivation 1062, the primary is
// CalloutFilter with that label and code 5. The single recovery failure is CalloutFilter
// "firewall.set_split_dns: firewall.deactivate_layers" with code 1062. A plain Win32 error yields
// the primary alone.
SplitTunnelError firewall_error_to_split_tunnel_error(std::string_view label, const FirewallError& error) {
  auto primary = SplitTunnelError::callout_filter(std::string(label), error.activation);
  if (error.kind != FirewallError::Kind::ActivationCleanupFailed) return primary;
  std::vector<RecoveryFailure> recovery;
  recovery.push_back(RecoveryFailure{
      RecoveryStep::FirewallDeactivation,
      SplitTunnelError::callout_filter(fmt::format("{}: firewall.deactivate_layers", label), error.deactivation)});
  return SplitTunnelError::recovery_failed(std::move(primary), std::move(recovery));
}

// Maps each kind to an operation, a message id and technical details. These details are worded
// separately from message(), so changing one text does not change the other.
ipc::SplitTunnelFailureContext split_tunnel_error_report(const SplitTunnelError& e) {
  using K = SplitTunnelError::Kind;
  ipc::SplitTunnelFailureContext c;
  switch (e.kind) {
    case K::AppIdConversion:
      c.operation = "app_id_conversion";
      c.message_id = "ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION";
      c.technical_details = fmt::format("AppIdConversion failed for path={}, code={}", e.text, e.code);
      // The only kind that supplies interpolation values, here the application path under the key
      // "path".
      c.interpolation_values = std::unordered_map<std::string, std::string>{{"path", e.text}};
      break;
    case K::CalloutFilter:
      c.operation = "callout_filter";
      c.message_id = "ERROR_SPLIT_TUNNEL_CALLOUT_FILTER";
      // This code is printed in hexadecimal, unlike the others: 5 appears as 0x5 here but as 5 in
      // message().
      c.technical_details = fmt::format("CalloutFilter failed: op={}, code={:#x}", e.text, e.code);
      break;
    case K::RouteManagement:
      c.operation = "route_management";
      c.message_id = "ERROR_SPLIT_TUNNEL_ROUTE_MANAGEMENT";
      c.technical_details = fmt::format("RouteManagement failed: op={}, code={}", e.text, e.code);
      break;
    case K::DriverStartFailed:
      c.operation = "driver_start";
      c.message_id = "ERROR_SPLIT_TUNNEL_DRIVER_START_FAILED";
      c.technical_details = fmt::format("DriverStartFailed: {}", e.text);
      break;
    case K::DriverInitTimeout:
      c.operation = "driver_init";
      c.message_id = "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT";
      c.technical_details =
          fmt::format("DriverInitTimeout: attempts={}, elapsed_ms={}, message={}", e.attempts, e.elapsed_ms, e.text);
      break;
    case K::DriverCleanupFailed:
      c.operation = "driver_cleanup";
      c.message_id = "ERROR_SPLIT_TUNNEL_DRIVER_CLEANUP_FAILED";
      c.technical_details = fmt::format("DriverCleanupFailed: {}", e.text);
      break;
    case K::HostnameResolverShutdownTimeout:
      c.operation = "hostname_resolver_shutdown";
      c.message_id = "ERROR_SPLIT_TUNNEL_HOSTNAME_RESOLVER_SHUTDOWN_TIMEOUT";
      c.technical_details = "Hostname resolver task did not stop before cleanup deadline";
      break;
    case K::RecoveryFailed: {
      // Takes over the primary's whole report, so the operation, message id and interpolation
      // values name the original failure and not the recovery. If the primary is itself a
      // RecoveryFailed, the recursion continues down to the innermost one, and each level appends
      // its own recovery list on the way back.
      c = e.primary ? split_tunnel_error_report(*e.primary) : ipc::SplitTunnelFailureContext{};
      // The new string is complete before it is assigned, so reading the old details inside the
      // call is fine.
      c.technical_details =
          fmt::format("{} [recovery failed: {}]", c.technical_details, format_split_tunnel_errors(e.recovery));
      break;
    }
  }
  return c;
}

}  // namespace vexa::service::vpn_service
