// Exact message texts and diagnostic forms of the service's VPN, split-tunnel, worker-link,
// event-tracing and optimizer-host values, and the VPN address and list operations.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "libs/runtime/debug_text.h"
#include "service/vexa-service/src/optimizer_host/errors.h"
#include "service/vexa-service/src/process_monitor/etw_errors.h"
#include "service/vexa-service/src/system_monitor/worker_link_errors.h"
#include "service/vexa-service/src/vpn_service/address_lists.h"
#include "service/vexa-service/src/vpn_service/errors.h"

namespace vexa::service {
namespace {

using debug::debug_string;
using diagnostics::IoError;
using diagnostics::WindowsError;
using namespace vpn_service;

// Each row owns the produced text, because most rows render a temporary value. The expected side
// is a view, so it has to point at a literal or at a named string that outlives the table.
struct FormCase {
  const char* name;
  std::string got;
  std::string_view want;
};

// Compares whole strings, so a changed space, quote or field order fails a row. The check is
// EXPECT rather than ASSERT, and the trace carries the row's name, so one run reports every row
// that differs.
void expect_all(std::span<const FormCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// Builds a primary failure together with one failed recovery step. The two errors have different
// operations and codes (Y with 5, Z with 2), so a rendering that swapped primary and recovery
// would show up in the text. The VPN host error test wraps the same value.
SplitTunnelError callout_with_failed_route_cleanup() {
  return SplitTunnelError::recovery_failed(
      SplitTunnelError::callout_filter("Y", 5),
      {RecoveryFailure{RecoveryStep::CleanupRoutes, SplitTunnelError::route_management("Z", 2)}});
}

// Two renderings are kept apart here. The debug form names variants and fields and escapes
// strings, while message() writes the raw text: the path C:\a"b appears as "C:\\a\"b" in the first
// and unchanged in the second.
TEST(SplitTunnelForms, DiagnosticFormsAndMessages) {
  // The rows cover the shapes a recovery error can take: an empty recovery list still prints as
  // [], and a recovery error used as the primary of another prints nested in full. In the message
  // form a failed step is appended in brackets after the primary text. A FileWrite driver error
  // shows its I/O error, and the empty message passed with it does not appear.
  const FormCase cases[] = {
      {"route", debug_string(SplitTunnelError::route_management("X", 1168)), R"(RouteManagement("X", 1168))"},
      {"init_timeout", debug_string(SplitTunnelError::driver_init_timeout(3, 15000, "")),
       R"(DriverInitTimeout { attempts: 3, elapsed_ms: 15000, message: "" })"},
      {"bare", debug_string(SplitTunnelError::hostname_resolver_shutdown_timeout()), "HostnameResolverShutdownTimeout"},
      {"recovery", debug_string(callout_with_failed_route_cleanup()),
       R"(RecoveryFailed { primary: CalloutFilter("Y", 5), recovery: [RecoveryFailure { step: CleanupRoutes, error: RouteManagement("Z", 2) }] })"},
      {"empty_recovery",
       debug_string(SplitTunnelError::recovery_failed(SplitTunnelError::driver_start_failed("r"), {})),
       R"(RecoveryFailed { primary: DriverStartFailed("r"), recovery: [] })"},
      {"nested_recovery", debug_string(SplitTunnelError::recovery_failed(callout_with_failed_route_cleanup(), {})),
       R"(RecoveryFailed { primary: RecoveryFailed { primary: CalloutFilter("Y", 5), recovery: [RecoveryFailure { step: CleanupRoutes, error: RouteManagement("Z", 2) }] }, recovery: [] })"},
      {"escaped_path", debug_string(SplitTunnelError::app_id_conversion(R"(C:\a"b)", 2)),
       R"(AppIdConversion("C:\\a\"b", 2))"},
      {"message_unescaped", SplitTunnelError::app_id_conversion(R"(C:\a"b)", 2).message(),
       R"(SplitTunnel AppIdConversionFailed(path=C:\a"b, code=2))"},
      {"message_timeout", SplitTunnelError::driver_init_timeout(3, 15000, "no reply").message(),
       "SplitTunnel DriverInitTimeout(attempts=3, elapsed_ms=15000ms, message=no reply)"},
      {"message_recovery", callout_with_failed_route_cleanup().message(),
       "SplitTunnel CalloutFilterFailed(op=Y, code=5) [recovery failed: cleanup routes: "
       "SplitTunnel RouteManagementFailed(op=Z, code=2)]"},
      {"app_failures", debug_string(std::vector<AppIdConversionFailure>{{R"(C:\Games\x.exe)", 2}}),
       R"([AppIdConversionFailure { path: "C:\\Games\\x.exe", code: 2 }])"},
      {"firewall_one", FirewallError::win32(5).message(), "Win32: 5"},
      {"firewall_two", FirewallError::activation_cleanup_failed(5, 1062).message(),
       "Win32: 5 (firewall deactivation after the failed activation also failed: Win32: 1062)"},
      {"firewall_debug", debug_string(FirewallError::activation_cleanup_failed(5, 1062)),
       "ActivationCleanupFailed { activation: 5, deactivation: 1062 }"},
      {"driver_manager", debug_string(DriverManagerError{DriverManagerError::Kind::ServiceStart, "busy"}),
       R"(ServiceStart("busy"))"},
      {"driver_manager_message", DriverManagerError{DriverManagerError::Kind::ServiceQuery, "busy"}.message(),
       "Failed to check driver status: busy"},
      {"driver_file", debug_string(DriverManagerError{DriverManagerError::Kind::FileWrite, "", IoError::from_os(5)}),
       R"(FileWrite(Os { code: 5, kind: PermissionDenied, message: "Access is denied." }))"},
      {"cleanup_line",
       fmt::format("previous_mode={}, cleanup_mode={}", debug::dbg(std::optional<ipc::SplitTunnelMode>{}),
                   debug::dbg(CleanupMode::SplitTunnelOnly)),
       "previous_mode=None, cleanup_mode=SplitTunnelOnly"},
      {"mode", debug_string(std::optional<ipc::SplitTunnelMode>{ipc::SplitTunnelMode::Include}), "Some(Include)"},
  };
  // All texts were produced while the table was being built, so a row that throws during rendering
  // ends the test before any row is compared.
  expect_all(cases);
}

// A VPN host error wraps errors of several other types. The message form mostly passes the inner
// text through, as with the firewall's "Win32: 5", or puts a short prefix before it, while the
// debug form always shows the wrapping variant, as in Firewall(Win32(5)).
TEST(VpnHostErrorForms, MessagesAndDiagnosticForms) {
  const auto a = VpnHostError::win32_status(5);
  const auto b = VpnHostError::lib_loading("wireguard.dll");
  const auto c = VpnHostError::handshake_terminated(HandshakeOutcome::Stalled);
  // The cleanup slot holds another cleanup error, so both renderings have to recurse. The message
  // joins the three texts in order with "; cleanup also failed: " and shows no grouping; the debug
  // form keeps the nesting visible through its braces.
  const auto nested = VpnHostError::cleanup_failed(a, VpnHostError::cleanup_failed(b, c));
  const auto split = callout_with_failed_route_cleanup();
  // The text needs a name because the table stores its expected side as a view. A temporary
  // returned by message() would be gone before expect_all reads the row. Comparing with this text
  // also ties the wrapped message to the split-tunnel error's own message.
  const std::string split_message = split.message();
  // The position is set separately from the kind and ends up in the message, as "found at position
  // 3".
  WireGuardAdapterError null_name{WireGuardAdapterError::Kind::Null};
  null_name.nul_position = 3;
  // Windows error 5 is shown as an HRESULT: the Win32 facility bits 0x80070000 combined with 5
  // give 0x80070005. The operation text precedes the system's text in the message and comes first
  // in the debug form.
  WireGuardAdapterError windows{WireGuardAdapterError::Kind::Windows, diagnostics::windows_error(platform::WinError{5}),
                                "set configuration"};
  // The rows that pass {} rely on a default-built adapter error being NameTooLarge, so changing
  // that default changes their expected texts. The empty library name shows that the prefix
  // "LibLoading: " stays, trailing space included, when there is nothing to put after it.
  const FormCase cases[] = {
      {"lost", vpn_host_error_message(VpnHostError::adapter_configuration_lost()),
       "WireGuard adapter lost configured peers during initial handshake"},
      {"timed_out", vpn_host_error_message(VpnHostError::handshake_terminated(HandshakeOutcome::TimedOut)),
       "Handshake TimedOut"},
      {"timed_out_debug", debug_string(VpnHostError::handshake_terminated(HandshakeOutcome::TimedOut)),
       "HandshakeTerminated(TimedOut)"},
      {"established", vpn_host_error_message(VpnHostError::handshake_terminated(HandshakeOutcome::Established)),
       "Handshake Established"},
      {"nested_cleanup", vpn_host_error_message(nested),
       "Win32: 5; cleanup also failed: LibLoading: wireguard.dll; cleanup also failed: Handshake Stalled"},
      {"nested_cleanup_debug", debug_string(nested),
       R"(Cleanup { operation: Win32Status(5), cleanup: Cleanup { operation: LibLoading("wireguard.dll"), cleanup: HandshakeTerminated(Stalled) } })"},
      {"firewall_and_status_text", vpn_host_error_message(VpnHostError::from_firewall(FirewallError::win32(5))),
       "Win32: 5"},
      {"firewall_debug", debug_string(VpnHostError::from_firewall(FirewallError::win32(5))), "Firewall(Win32(5))"},
      {"status_debug", debug_string(a), "Win32Status(5)"},
      {"empty_lib", vpn_host_error_message(VpnHostError::lib_loading("")), "LibLoading: "},
      {"split", vpn_host_error_message(VpnHostError::from_split_tunnel(SplitTunnelError::route_management("X", 1168))),
       "SplitTunnel RouteManagementFailed(op=X, code=1168)"},
      {"split_recovery", vpn_host_error_message(VpnHostError::from_split_tunnel(split)), split_message},
      {"permit",
       vpn_host_error_message(VpnHostError::service_permit_unavailable(SplitTunnelError::driver_start_failed("r"))),
       "VEXA service firewall permit unavailable: SplitTunnel DriverStartFailed(reason=r)"},
      {"permit_debug",
       debug_string(VpnHostError::service_permit_unavailable(SplitTunnelError::driver_start_failed("r"))),
       R"(ServicePermitUnavailable(DriverStartFailed("r")))"},
      {"windows", vpn_host_error_message(VpnHostError::from_windows(diagnostics::windows_error(platform::WinError{5}))),
       "Windows: Access is denied. (0x80070005)"},
      {"wireguard_null", vpn_host_error_message(VpnHostError::from_wireguard(null_name)),
       "Wireguard: invalid string: invalid nul value found at position 3"},
      {"wireguard_name", vpn_host_error_message(VpnHostError::from_wireguard({})),
       "Wireguard: name too large (max 256)"},
      {"wireguard_name_debug", debug_string(VpnHostError::from_wireguard({})), "Wireguard(NameTooLarge)"},
      {"wireguard_windows", vpn_host_error_message(VpnHostError::from_wireguard(windows)),
       "Wireguard: set configuration: Access is denied. (0x80070005)"},
      {"wireguard_windows_debug", debug_string(windows),
       R"(Windows("set configuration", Error { code: HRESULT(0x80070005), message: "Access is denied." }))"},
  };
  expect_all(cases);
}

// Follows a host error from its message through encoding and decoding of a server message, to show
// that the nested cleanup text arrives unchanged in the error answer.
TEST(VpnHostErrorForms, MessageReachesTheDesktopAsTheErrorAnswerText) {
  const auto error = VpnHostError::cleanup_failed(VpnHostError::handshake_terminated(HandshakeOutcome::TimedOut),
                                                  VpnHostError::from_firewall(FirewallError::win32(1062)));
  const std::string text = "Failed to reconnect VPN after resume: " + vpn_host_error_message(error);
  const auto bytes = ipc::encode_server_message_to_vec(
      ipc::ServerMessage{ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::Error{text}}}});
  // The next step dereferences the bytes, so the test has to stop here if encoding failed. The
  // decoded result is guarded in the same way, with the decoder's own text added to the failure.
  ASSERT_TRUE(bytes.has_value());
  const auto received = ipc::decode_server_message(*bytes);
  ASSERT_TRUE(received.has_value()) << received.error().text();
  // std::get throws if the message or the response came back as another alternative, which fails
  // the test. Both references point into the decoded value, so it has to stay alive until the last
  // check.
  const auto& vpn = std::get<ipc::server::Vpn>(*received);
  const auto& answer = std::get<ipc::vpn_response::Error>(vpn.response);
  EXPECT_EQ(answer.message,
            "Failed to reconnect VPN after resume: Handshake TimedOut; cleanup also failed: Win32: 1062");
}

// Covers the debug forms of an optional record, a GUID and a route error. In the route error the
// Os kind prints its stage and status, while Ambiguous prints as a bare name.
TEST(VpnRecordForms, AdapterIdentityGuidAndRouteError) {
  // The values are given by position. The process id, lifetime, handle and LUID all differ, so a
  // changed member order would show up as a number under the wrong name in the expected text.
  AdapterIdentity identity{4120, 3, 1424, 77, std::nullopt, std::nullopt, 0};
  // The values have leading zeros on purpose: 0x0B29FC40, 0x0A47 and the bytes 0x00, 0x01 and 0x06
  // have to keep their full width. The last eight bytes are split after the second one, giving
  // B31D-00DD010662DA.
  InterfaceGuid guid{0x0B29FC40, 0x0A47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  const FormCase cases[] = {
      {"absent", debug_string(std::optional<AdapterIdentity>{}), "None"},
      {"present", debug_string(std::optional<AdapterIdentity>{identity}),
       "Some(AdapterIdentity { process_id: 4120, lifetime: 3, native_handle: 1424, luid: 77, requested_guid: None, "
       "guid_at_acquisition: None, guid_lookup_status: 0 })"},
      {"guid", debug_string(guid), "InterfaceGuid(0B29FC40-0A47-1067-B31D-00DD010662DA)"},
      {"route_os", debug_string(EndpointRouteError{EndpointRouteError::Kind::Os, "GetBestRoute2", 1168}),
       R"(Os { stage: "GetBestRoute2", status: 1168 })"},
      {"route_bare", debug_string(EndpointRouteError{EndpointRouteError::Kind::Ambiguous}), "Ambiguous"},
  };
  expect_all(cases);
  // A GUID that is present has to print quoted inside Some(...), next to the None seen above. The
  // search looks for this one field, so the rest of the record is left to the row that spells it
  // out.
  identity.requested_guid = "{0B29FC40}";
  EXPECT_NE(debug_string(identity).find(R"(requested_guid: Some("{0B29FC40}"))"), std::string::npos);
}

ipc::IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return ipc::ip::V4{{a, b, c, d}}; }

// Converts masks to networks and back. The forward direction is checked field by field and the way
// back by equality with the input, so a lost entry, a changed order or a swapped family is
// noticed.
TEST(VpnAddresses, MaskConversionKeepsOrderFamilyAndPrefix) {
  EXPECT_TRUE(convert_ip_addr_masks({}).empty());
  ipc::ip::V6 v6;
  // No single IPv6 octet is checked below. Filling all sixteen with a nonzero value lets the round
  // trip through convert_ipnets reveal a truncated or zeroed address.
  v6.octets.fill(0xFE);
  // Both results are dereferenced unchecked, which relies on 32 and 128 being accepted: they are
  // the full address lengths of IPv4 and IPv6 and so the upper ends of the valid range.
  const std::vector<IpAddrMask> masks{*make_ip_addr_mask(v4(10, 0, 0, 2), 32), *make_ip_addr_mask(v6, 128)};
  const auto networks = convert_ip_addr_masks(masks);
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(networks[0].family, AddressFamily::V4);
  EXPECT_EQ(networks[0].cidr, 32);
  EXPECT_EQ(networks[0].address[3], 2);
  EXPECT_EQ(networks[1].family, AddressFamily::V6);
  EXPECT_EQ(networks[1].cidr, 128);
  EXPECT_EQ(convert_ipnets(networks), masks);

  // 33 is one past the longest IPv4 prefix. The maker returns an error that names both the value
  // given and the limit for that family, instead of clamping the prefix.
  const auto refused = make_ip_addr_mask(v4(10, 0, 0, 0), 33);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(debug_string(refused.error()), "InvalidPrefixLength { cidr: 33, max: 32 }");
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so keep that suffix if
// the suite is renamed.
TEST(VpnAddressesDeathTest, MaskBreakingItsInvariantStopsTheConversion) {
  // Aggregate initialisation goes around make_ip_addr_mask, which refuses an IPv4 prefix of 33 in
  // the test above. That is how a mask with prefix 40 can exist here at all.
  const std::vector<IpAddrMask> broken{IpAddrMask{v4(10, 0, 0, 0), 40}};
  // The conversion has to end the process, not return an error. The statement runs in a child
  // process, whose error output is matched against the text, so rewording the invariant's message
  // means changing this line as well.
  EXPECT_DEATH((void)convert_ip_addr_masks(broken), "IpAddrMask prefix fits its address family");
}

// The expected lists describe a symmetric difference: entries of a that b lacks, then entries of b
// that a lacks, each group in its own order and with duplicates kept.
TEST(SplitTunnelLists, AppDifferenceIgnoresAsciiCaseOnly) {
  using L = std::vector<std::string>;
  struct Case {
    const char* name;
    L a, b, want;
  };
  // In the duplicates row, a is {a, a, b} and b is {b, c}: b occurs on both sides and drops out,
  // both copies of a stay, and c follows, giving {a, a, c}. The two non-ASCII names differ in a
  // byte that ASCII case folding leaves alone, so both count as missing from the other list.
  const Case cases[] = {
      {"drive_letter_case", {R"(C:\x.exe)"}, {R"(c:\X.EXE)"}, {}},
      {"non_ascii_case", {"\xC3\x89.exe"}, {"\xC3\xA9.exe"}, {"\xC3\x89.exe", "\xC3\xA9.exe"}},
      {"same_entries_other_order", {"a", "b"}, {"B", "A"}, {}},
      {"empty_a", {}, {"x", "y"}, {"x", "y"}},
      {"duplicates_stay", {"a", "a", "b"}, {"b", "c"}, {"a", "a", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app_list_difference(c.a, c.b), c.want);
  }
}

// Route values are compared with their case, unlike the app paths above, so Example.com and
// example.com make two different lists.
TEST(SplitTunnelLists, RouteListsCompareExactly) {
  using ipc::RouteType;
  const std::vector<ipc::SplitTunnelRouteEntry> a{{RouteType::Hostname, "Example.com", true, false}};
  auto b = a;
  EXPECT_TRUE(route_lists_equal(a, b));
  b[0].value = "example.com";
  EXPECT_FALSE(route_lists_equal(a, b));
  // Starting again from a leaves the system flag as the sole difference; otherwise the changed
  // host name would already explain the result.
  b = a;
  b[0].system = true;
  EXPECT_FALSE(route_lists_equal(a, b));
}

// Every row changes one aspect of a copy of the applied configuration and states whether the two
// still count as the same.
TEST(SplitTunnelLists, ConfigsDifferWhenAnyFieldOrTheRouteListDiffers) {
  using ipc::RouteType;
  ipc::SplitTunnelConfig applied;
  applied.enabled = true;
  applied.apps = {{"Game", R"(C:\Games\game.exe)", true}};
  // Two different routes are needed: removing the last one has to leave an equal first part, and
  // swapping them has to change the order alone.
  applied.routes = {{RouteType::Hostname, "example.com", true, false}, {RouteType::IpAddress, "10.0.0.1", true, false}};
  struct Case {
    std::string_view name;
    std::function<void(ipc::SplitTunnelConfig&)> change;
    bool same;
  };
  // The added and removed rows would get past a comparison that stops at the end of the shorter
  // list. The mode rows rely on a default-built configuration holding neither Include nor
  // FollowAppRules, as otherwise the change would alter nothing and the row would fail.
  const Case cases[] = {
      {"copy", [](auto&) {}, true},
      {"route_added_after_equal_prefix",
       [](auto& c) {
         c.routes.push_back({RouteType::Network, "10.1.0.0/16", true, false});
       },
       false},
      {"route_removed_at_end", [](auto& c) { c.routes.pop_back(); }, false},
      {"routes_emptied", [](auto& c) { c.routes.clear(); }, false},
      {"route_text_case", [](auto& c) { c.routes[0].value = "Example.com"; }, false},
      {"route_inactive", [](auto& c) { c.routes[1].active = false; }, false},
      {"routes_reordered", [](auto& c) { std::swap(c.routes[0], c.routes[1]); }, false},
      {"app_inactive", [](auto& c) { c.apps[0].active = false; }, false},
      {"mode", [](auto& c) { c.mode = ipc::SplitTunnelMode::Include; }, false},
      {"dns_mode", [](auto& c) { c.dns_mode = ipc::SplitTunnelDnsMode::FollowAppRules; }, false},
      {"disabled", [](auto& c) { c.enabled = false; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's change from leaking into the next.
    auto next = applied;
    c.change(next);
    EXPECT_EQ(same_split_tunnel_config(applied, next), c.same);
    // The reversed call swaps which list is longer, so a comparison that walks just one side's
    // routes fails in one of the two directions.
    EXPECT_EQ(same_split_tunnel_config(next, applied), c.same);
  }
  EXPECT_FALSE(same_route_lists(applied.routes, {}));
  EXPECT_TRUE(same_route_lists({}, {}));

  // A field added to the configuration needs its place in the comparison.
  int fields = 0;
  // The visitor takes whatever it is handed and counts calls, so the total is the number of fields
  // the configuration reports, whatever their types.
  auto count = [&fields](auto&&...) { ++fields; };
  ipc::SplitTunnelConfig::fields(count, applied);
  // The five are enabled, apps, routes, mode and dns_mode, each changed by at least one row above.
  // When the number grows, extend the comparison and add a row for the new field before raising it
  // here.
  EXPECT_EQ(fields, 5);
}

// A WorkerError is one record shared by many kinds. Each value below fills the members its kind
// prints, and the expected text shows which ones those are.
TEST(WorkerLinkForms, DiagnosticForms) {
  using system_monitor::WorkerError;
  WorkerError mismatch{WorkerError::Kind::ProtocolMismatch};
  // The first argument is the local side and the second the remote one, so versions 1 and 2 appear
  // as local: 1, remote: 2. The two version strings below are equal, which shows they are printed
  // independently of the protocol numbers.
  mismatch.comparison =
      codec::compare_handshake(codec::HandshakeEnvelope{.version = 1}, codec::HandshakeEnvelope{.version = 2});
  mismatch.local_version = "1.2.3";
  mismatch.remote_version = "1.2.3";
  WorkerError restart{WorkerError::Kind::RestartLimitExceeded};
  restart.attempts = 5;
  restart.consecutive_failures = 3;
  WorkerError init{WorkerError::Kind::InitFailed};
  // The same member serves two kinds: here it is the failure text of InitFailed, and for
  // PipeCreationFailed it is printed as pipe_name. The quotes in it have to come out escaped.
  init.name = "no \"sensors\"";
  WorkerError pipe{WorkerError::Kind::PipeCreationFailed};
  pipe.name = R"(\\.\pipe\vexa-sensor-worker-7)";
  pipe.io = IoError::from_os(5);
  WorkerError decode{WorkerError::Kind::DecodeError};
  decode.decode = codec::DecodeError::unexpected_end(4);
  // Just the remote magic differs, so the result has to be a magic mismatch and not a version
  // mismatch. The rendering lists both sides as eight single bytes, local first.
  codec::HandshakeComparison magic =
      codec::compare_handshake(codec::HandshakeEnvelope{}, codec::HandshakeEnvelope{.magic = 0});
  // The size row uses 1200000 bytes against the limit of 1048576 that its text quotes. The row
  // after it builds the error with no arguments, so it depends on the default kind being the
  // general "unable to store" one.
  const FormCase cases[] = {
      {"protocol", debug_string(mismatch),
       R"(ProtocolMismatch { comparison: VersionMismatch { local: 1, remote: 2 }, local_version: "1.2.3", remote_version: "1.2.3" })"},
      {"restart", debug_string(restart), "RestartLimitExceeded { attempts: 5, consecutive_failures: 3 }"},
      {"init", debug_string(init), R"(InitFailed("no \"sensors\""))"},
      {"pipe", debug_string(pipe),
       R"(PipeCreationFailed { pipe_name: "\\\\.\\pipe\\vexa-sensor-worker-7", source: Os { code: 5, kind: PermissionDenied, message: "Access is denied." } })"},
      {"decode", debug_string(decode), "DecodeError(UnexpectedEnd { additional: 4 })"},
      {"bare", debug_string(WorkerError{WorkerError::Kind::WorkerNotFound}), "WorkerNotFound"},
      {"match", debug_string(codec::compare_handshake(codec::HandshakeEnvelope{}, codec::HandshakeEnvelope{})),
       "Match"},
      {"magic", debug_string(magic),
       "MagicMismatch { local: [86, 69, 88, 65, 72, 83, 72, 75], remote: [0, 0, 0, 0, 0, 0, 0, 0] }"},
      {"too_large",
       system_monitor::StoredSystemError{system_monitor::StoredSystemError::Kind::TooLarge, 1'200'000}.text(),
       "lastSystem needs 1200000 bytes and exceeds 1048576 bytes after trimming events"},
      {"store", system_monitor::StoredSystemError{}.text(), "unable to store lastSystem"},
  };
  expect_all(cases);
  // A pipe error whose I/O error is an unexpected end of file gets the class PipeEOF instead of
  // its kind's name. The restart error shows the plain case, where the class equals the kind's
  // name.
  WorkerError eof{WorkerError::Kind::PipeError};
  eof.io = IoError::custom(diagnostics::IoErrorKind::UnexpectedEof, "pipe closed");
  EXPECT_EQ(eof.error_class(), "PipeEOF");
  EXPECT_EQ(restart.error_class(), "RestartLimitExceeded");
}

TEST(EtwForms, MessagesAndDiagnosticForms) {
  using process_monitor::EtwError;
  using process_monitor::ProcessEventDecodeError;
  EtwError windows{EtwError::Kind::Windows, "StartTraceW", diagnostics::windows_error(platform::WinError{5})};
  // The event count is left at its default, and both renderings still have to print it as 0 beside
  // the 5 buffers.
  EtwError loss{EtwError::Kind::Loss};
  loss.buffers = 5;
  const FormCase cases[] = {
      {"windows", windows.text(), "ETW StartTraceW failed: Access is denied. (0x80070005)"},
      {"windows_debug", debug_string(windows),
       R"(Windows { operation: "StartTraceW", source: Error { code: HRESULT(0x80070005), message: "Access is denied." } })"},
      {"loss", loss.text(), "ETW lost 0 events and 5 buffers"},
      {"loss_debug", debug_string(loss), "Loss { events: 0, buffers: 5 }"},
      {"size", EtwError{EtwError::Kind::PropertiesSize}.text(),
       "ETW properties allocation exceeds the Windows size limit"},
      {"schema", ProcessEventDecodeError{ProcessEventDecodeError::Kind::UnsupportedSchema, 1, 3}.text(),
       "unsupported process event schema: id 1, version 3"},
      {"empty", ProcessEventDecodeError{ProcessEventDecodeError::Kind::EmptyImage}.text(), "empty process image"},
  };
  expect_all(cases);
  // A loss has no underlying system error, so its source is empty. For the Windows kind the source
  // is the system's text alone, without the "ETW StartTraceW failed" part that text() puts before
  // it.
  EXPECT_FALSE(loss.source_text().has_value());
  EXPECT_EQ(windows.source_text(), "Access is denied. (0x80070005)");
}

TEST(OptimizerHostForms, FailureTextsAndTheRunnerFinishedLine) {
  using namespace optimizer_host;
  // A joined run has two layers: the outer one says whether the task could be joined, the inner
  // one whether the run succeeded. A cancelled run therefore reads Ok(Err(Cancelled)) and a
  // cancelled join Err(Cancelled). The encode rows name no cause, so LimitExceeded there comes
  // from the default.
  const FormCase cases[] = {
      {"send", debug_string(OptimizerHostError{OptimizerHostError::Kind::Send, SendError::ReceiveClosed}),
       "Send(ReceiveClosed)"},
      {"encode", debug_string(OptimizerHostError{OptimizerHostError::Kind::Encode}), "Encode(LimitExceeded)"},
      {"response_send",
       OptimizerResponseError{OptimizerResponseError::Kind::SendingFailed, {}, SendError::ReceiveClosed}.text(),
       "optimizer response send failed: ReceiveClosed"},
      {"response_encode", OptimizerResponseError{OptimizerResponseError::Kind::EncodingFailed}.text(),
       "optimizer response encode failed: LimitExceeded"},
      {"aborted",
       runner_finished_line(
           JoinedOptimizerRun{OptimizerRunResult{ipc::OptimizerVerifiedRunOutcome{ipc::run_outcome::Aborted{}}}}),
       "[Service][Optimizer] optimizer runner finished: Ok(Ok(Aborted { runtime_results: OptimizerRuntimeResults { "
       "debloat_results: [], application_diagnostics: [] } }))"},
      {"cancelled_run",
       runner_finished_line(
           JoinedOptimizerRun{OptimizerRunResult{std::unexpected(optimizer::OptimizerRunError::cancelled())}}),
       "[Service][Optimizer] optimizer runner finished: Ok(Err(Cancelled))"},
      {"cancelled_join", runner_finished_line(JoinedOptimizerRun{std::unexpected(runtime::cancelled_task_failure())}),
       "[Service][Optimizer] optimizer runner finished: Err(Cancelled)"},
  };
  expect_all(cases);
}

TEST(OptimizerHostForms, RunnerProgressResultsItemsAndVerifierOutcomes) {
  namespace fv = ipc::file_verifier;
  namespace dt = ipc::diagnostic_target;
  // One entry in each list shows how elements are rendered; the aborted row in the test above
  // covers the same record with both lists empty.
  ipc::OptimizerRuntimeResults results{
      .debloat_results = {"Microsoft.BingNews"},
      .application_diagnostics = {{.target = dt::Service{"WSearch"}, .message = "denied"}}};
  // The repair source code 2148468767 is larger than a signed 32-bit value can hold, so it would
  // print as a negative number if it were treated as signed. A repair failure without a code
  // prints None, whereas outcomes that carry no data print as a bare name.
  const FormCase cases[] = {
      {"stage", debug_string(ipc::ActionStage::CleanupHandlers), "CleanupHandlers"},
      {"first_stage", debug_string(ipc::ActionStage::SystemFileScan), "SystemFileScan"},
      {"tweak", debug_string(ipc::OptimizerApplicationDiagnosticTarget{dt::Tweak{ipc::OptimizerTweak::GameModeDvr}}),
       "Tweak(GameModeDvr)"},
      {"operation",
       debug_string(ipc::OptimizerApplicationDiagnosticTarget{
           dt::Operation{ipc::OptimizerApplicationOperation::ScheduledTasks}}),
       "Operation(ScheduledTasks)"},
      {"results", debug_string(results),
       "OptimizerRuntimeResults { debloat_results: [\"Microsoft.BingNews\"], application_diagnostics: "
       "[OptimizerApplicationDiagnostic { target: Service(\"WSearch\"), message: \"denied\" }] }"},
      {"verified", debug_string(ipc::FileVerifierResult{fv::Verified{}}), "Verified"},
      {"restart", debug_string(ipc::FileVerifierResult{fv::RestartRequired{}}), "RestartRequired"},
      {"source", debug_string(ipc::FileVerifierResult{fv::RepairSourceUnavailable{2148468767u}}),
       "RepairSourceUnavailable { code: 2148468767 }"},
      {"failed", debug_string(ipc::FileVerifierResult{fv::RepairFailed{std::nullopt}}), "RepairFailed { code: None }"},
      {"timed_out", debug_string(ipc::FileVerifierResult{fv::RepairTimedOut{}}), "RepairTimedOut"},
  };
  expect_all(cases);
}

}  // namespace
}  // namespace vexa::service
