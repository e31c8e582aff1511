#include "service/vexa-service/src/vpn_service/errors.h"

#include <fmt/core.h>

namespace vexa::service::vpn_service {

std::string_view handshake_outcome_name(HandshakeOutcome outcome) {
  switch (outcome) {
    case HandshakeOutcome::Established: return "Established";
    case HandshakeOutcome::TimedOut: return "TimedOut";
    case HandshakeOutcome::Stalled: return "Stalled";
    case HandshakeOutcome::Cancelled: return "Cancelled";
    case HandshakeOutcome::RemoveRequested: return "RemoveRequested";
    case HandshakeOutcome::ConfigurationLost: return "ConfigurationLost";
  }
  return "Established";
}

void debug_text(debug::DebugWriter& w, HandshakeOutcome outcome) { w.raw(handshake_outcome_name(outcome)); }

std::string WireGuardAdapterError::message() const {
  switch (kind) {
    case Kind::Driver: return os.text();
    case Kind::Null: return fmt::format("invalid string: invalid nul value found at position {}", nul_position);
    case Kind::NameTooLarge: return fmt::format("name too large (max {})", kWireGuardMaxNameLength);
    case Kind::Windows: return context + ": " + os.text();
  }
  return {};
}

void debug_text(debug::DebugWriter& w, const WireGuardAdapterError& e) {
  using Kind = WireGuardAdapterError::Kind;
  switch (e.kind) {
    case Kind::Driver: w.tuple("Driver").field(e.os).finish(); return;
    case Kind::Null:
      // The refused text itself is left out: it may be anything the caller passed.
      w.tuple("Null")
          .field(debug::rendered(
              [&](debug::DebugWriter& inner) { inner.record("NulError").field("position", e.nul_position).finish(); }))
          .finish();
      return;
    case Kind::NameTooLarge: w.raw("NameTooLarge"); return;
    case Kind::Windows: w.tuple("Windows").field(e.context).field(e.os).finish(); return;
  }
}

VpnHostError VpnHostError::handshake_terminated(HandshakeOutcome outcome) {
  auto e = of(Kind::HandshakeTerminated);
  e.outcome = outcome;
  return e;
}
VpnHostError VpnHostError::cleanup_failed(VpnHostError operation, VpnHostError cleanup) {
  auto e = of(Kind::Cleanup);
  e.operation = std::make_shared<const VpnHostError>(std::move(operation));
  e.cleanup = std::make_shared<const VpnHostError>(std::move(cleanup));
  return e;
}
VpnHostError VpnHostError::from_wireguard(WireGuardAdapterError inner) {
  auto e = of(Kind::Wireguard);
  e.wireguard = std::move(inner);
  return e;
}
VpnHostError VpnHostError::from_windows(diagnostics::WindowsError inner) {
  auto e = of(Kind::Windows);
  e.windows = std::move(inner);
  return e;
}
VpnHostError VpnHostError::from_wmi(diagnostics::WindowsError inner) {
  auto e = of(Kind::Wmi);
  e.windows = std::move(inner);
  return e;
}
VpnHostError VpnHostError::lib_loading(std::string text) {
  auto e = of(Kind::LibLoading);
  e.text = std::move(text);
  return e;
}
VpnHostError VpnHostError::retries_exceeded(std::string text) {
  auto e = of(Kind::RetriesExceeded);
  e.text = std::move(text);
  return e;
}
VpnHostError VpnHostError::win32_status(std::uint32_t status) {
  auto e = of(Kind::Win32Status);
  e.status = status;
  return e;
}
VpnHostError VpnHostError::from_split_tunnel(SplitTunnelError inner) {
  auto e = of(Kind::SplitTunnel);
  e.split_tunnel = std::move(inner);
  return e;
}
VpnHostError VpnHostError::from_firewall(FirewallError inner) {
  auto e = of(Kind::Firewall);
  e.firewall = inner;
  return e;
}
VpnHostError VpnHostError::service_permit_unavailable(SplitTunnelError inner) {
  auto e = of(Kind::ServicePermitUnavailable);
  e.split_tunnel = std::move(inner);
  return e;
}

namespace {
bool same_boxed(const std::shared_ptr<const VpnHostError>& a, const std::shared_ptr<const VpnHostError>& b) {
  if (!a || !b) return a == b;
  return *a == *b;
}
}  // namespace

bool operator==(const VpnHostError& a, const VpnHostError& b) {
  return a.kind == b.kind && a.outcome == b.outcome && same_boxed(a.operation, b.operation) &&
         same_boxed(a.cleanup, b.cleanup) && a.wireguard == b.wireguard && a.windows == b.windows && a.text == b.text &&
         a.status == b.status && a.split_tunnel == b.split_tunnel && a.firewall == b.firewall;
}

namespace {

void append_message(std::string& out, const VpnHostError& e) {
  using Kind = VpnHostError::Kind;
  switch (e.kind) {
    case Kind::AdapterConfigurationLost:
      out += "WireGuard adapter lost configured peers during initial handshake";
      return;
    case Kind::AdapterBringupCancelled: out += "WireGuard adapter bring-up cancelled"; return;
    case Kind::HandshakeTerminated:
      out += "Handshake ";
      out += handshake_outcome_name(e.outcome);
      return;
    case Kind::Cleanup:
      if (e.operation) append_message(out, *e.operation);
      out += "; cleanup also failed: ";
      if (e.cleanup) append_message(out, *e.cleanup);
      return;
    case Kind::Wireguard:
      out += "Wireguard: ";
      if (e.wireguard) out += e.wireguard->message();
      return;
    case Kind::Windows:
      out += "Windows: ";
      if (e.windows) out += e.windows->text();
      return;
    case Kind::Wmi:
      out += "WMI: ";
      if (e.windows) out += e.windows->text();
      return;
    case Kind::LibLoading: out += "LibLoading: " + e.text; return;
    case Kind::RetriesExceeded: out += "RetriesExceeded: " + e.text; return;
    case Kind::Win32Status: out += fmt::format("Win32: {}", e.status); return;
    case Kind::SplitTunnel:
      if (e.split_tunnel) out += e.split_tunnel->message();
      return;
    case Kind::Firewall:
      if (e.firewall) out += e.firewall->message();
      return;
    case Kind::ServicePermitUnavailable:
      out += "VEXA service firewall permit unavailable: ";
      if (e.split_tunnel) out += e.split_tunnel->message();
      return;
  }
}

}  // namespace

std::string vpn_host_error_message(const VpnHostError& e) {
  std::string out;
  append_message(out, e);
  return out;
}

void debug_text(debug::DebugWriter& w, const VpnHostError& e) {
  using Kind = VpnHostError::Kind;
  const auto one = [&](std::string_view name, const auto& payload) {
    auto t = w.tuple(name);
    if (payload) t.field(*payload);
    t.finish();
  };
  switch (e.kind) {
    case Kind::AdapterConfigurationLost: w.raw("AdapterConfigurationLost"); return;
    case Kind::AdapterBringupCancelled: w.raw("AdapterBringupCancelled"); return;
    case Kind::HandshakeTerminated: w.tuple("HandshakeTerminated").field(e.outcome).finish(); return;
    case Kind::Cleanup: {
      auto r = w.record("Cleanup");
      if (e.operation) r.field("operation", *e.operation);
      if (e.cleanup) r.field("cleanup", *e.cleanup);
      r.finish();
      return;
    }
    case Kind::Wireguard: one("Wireguard", e.wireguard); return;
    case Kind::Windows: one("Windows", e.windows); return;
    case Kind::Wmi: one("Wmi", e.windows); return;
    case Kind::LibLoading: w.tuple("LibLoading").field(e.text).finish(); return;
    case Kind::RetriesExceeded: w.tuple("RetriesExceeded").field(e.text).finish(); return;
    case Kind::Win32Status: w.tuple("Win32Status").field(e.status).finish(); return;
    case Kind::SplitTunnel: one("SplitTunnel", e.split_tunnel); return;
    case Kind::Firewall: one("Firewall", e.firewall); return;
    case Kind::ServicePermitUnavailable: one("ServicePermitUnavailable", e.split_tunnel); return;
  }
}

std::string guid_text(const InterfaceGuid& g) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.data1, g.data2,
                     g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                     g.data4[7]);
}

void debug_text(debug::DebugWriter& w, const InterfaceGuid& guid) {
  w.raw("InterfaceGuid(").raw(guid_text(guid)).raw(")");
}

void debug_text(debug::DebugWriter& w, const EndpointRouteError& e) {
  using Kind = EndpointRouteError::Kind;
  switch (e.kind) {
    case Kind::Os: w.record("Os").field("stage", e.stage).field("status", e.status).finish(); return;
    case Kind::NoRoute: w.raw("NoRoute"); return;
    case Kind::Ambiguous: w.raw("Ambiguous"); return;
    case Kind::Inconsistent: w.raw("Inconsistent"); return;
    case Kind::UnsupportedScope: w.raw("UnsupportedScope"); return;
  }
}

}  // namespace vexa::service::vpn_service
