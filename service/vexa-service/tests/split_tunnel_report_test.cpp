/*
 * Checks how split-tunnel errors turn into what the service reports. Errors come from the
 * SplitTunnelError factories or from a converted firewall error, can be wrapped with the failures
 * of their recovery steps, and then go through split_tunnel_error_report. The expected strings are
 * literal, so a change of wording or number format has to be made here too. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service {
namespace {

using Values = std::unordered_map<std::string, std::string>;

TEST(SplitTunnelReport, EveryKindReportsItsOperationMessageIdAndDetails) {
  struct Case {
    SplitTunnelError error;
    std::string_view operation;
    std::string_view message_id;
    std::string_view details;
    // Only the app-id row carries values, here the path. The others expect nullopt, which does not
    // compare equal to an optional holding an empty map.
    std::optional<Values> values;
  };
  // The number format differs by kind: a callout filter code is reported in hex (0x80320001),
  // while route and app-id codes stay decimal (5 and 2).
  const Case cases[] = {
      {SplitTunnelError::app_id_conversion("C:\\g.exe", 2), "app_id_conversion", "ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION",
       "AppIdConversion failed for path=C:\\g.exe, code=2", Values{{"path", "C:\\g.exe"}}},
      {SplitTunnelError::callout_filter("firewall.set_split_dns", 0x80320001), "callout_filter",
       "ERROR_SPLIT_TUNNEL_CALLOUT_FILTER", "CalloutFilter failed: op=firewall.set_split_dns, code=0x80320001",
       std::nullopt},
      {SplitTunnelError::route_management("CreateIpForwardEntry2(bound 0/0)", 5), "route_management",
       "ERROR_SPLIT_TUNNEL_ROUTE_MANAGEMENT", "RouteManagement failed: op=CreateIpForwardEntry2(bound 0/0), code=5",
       std::nullopt},
      {SplitTunnelError::driver_start_failed("no driver"), "driver_start", "ERROR_SPLIT_TUNNEL_DRIVER_START_FAILED",
       "DriverStartFailed: no driver", std::nullopt},
      {SplitTunnelError::driver_init_timeout(3, 1500, "callouts missing"), "driver_init",
       "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT",
       "DriverInitTimeout: attempts=3, elapsed_ms=1500, message=callouts missing", std::nullopt},
      {SplitTunnelError::driver_cleanup_failed("busy"), "driver_cleanup", "ERROR_SPLIT_TUNNEL_DRIVER_CLEANUP_FAILED",
       "DriverCleanupFailed: busy", std::nullopt},
      {SplitTunnelError::hostname_resolver_shutdown_timeout(), "hostname_resolver_shutdown",
       "ERROR_SPLIT_TUNNEL_HOSTNAME_RESOLVER_SHUTDOWN_TIMEOUT",
       "Hostname resolver task did not stop before cleanup deadline", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const auto r = split_tunnel_error_report(c.error);
    EXPECT_EQ(r.operation, c.operation);
    EXPECT_EQ(r.message_id, c.message_id);
    EXPECT_EQ(r.technical_details, c.details);
    EXPECT_EQ(r.interpolation_values, c.values);
  }
  // The display text keeps the code in decimal.
  EXPECT_EQ(SplitTunnelError::callout_filter("firewall.set_split_dns", 0x80320001).message(),
            "SplitTunnel CalloutFilterFailed(op=firewall.set_split_dns, code=2150760449)");
}

TEST(SplitTunnelReport, FailedRecoveryReportsAsItsPrimaryWithTheRecoveryListNested) {
  const auto route = SplitTunnelError::route_management("CreateIpForwardEntry2(bound 0/0)", 5);
  const auto filters = SplitTunnelError::callout_filter("remove_hostname_firewall_filters", 5);
  const auto inner = with_recovery(route, {RecoveryFailure{RecoveryStep::CleanupHostnameFilters, filters}});
  EXPECT_EQ(inner.message(),
            route.message() + " [recovery failed: cleanup hostname filters: " + filters.message() + "]");
  // Here a recovery failure is itself an error with a recovery list. The outer values must still
  // come from the app-id primary, not from the nested route error.
  const auto outer = with_recovery(SplitTunnelError::app_id_conversion("C:\\g.exe", 2),
                                   {RecoveryFailure{RecoveryStep::CleanupRoutes, inner}});
  // Wrapping inner again must not hide the route error: operation and id are still the route's,
  // and the two recovery notes follow each other in brackets, older first. The primary is written
  // in its report form, the recovery errors in their message() form.
  auto r = split_tunnel_error_report(with_recovery(inner, {RecoveryFailure{RecoveryStep::RollbackReapply, filters}}));
  EXPECT_EQ(r.operation, "route_management");
  EXPECT_EQ(r.message_id, "ERROR_SPLIT_TUNNEL_ROUTE_MANAGEMENT");
  EXPECT_EQ(r.technical_details,
            "RouteManagement failed: op=CreateIpForwardEntry2(bound 0/0), code=5 [recovery failed: cleanup hostname "
            "filters: " +
                filters.message() + "] [recovery failed: rollback re-apply: " + filters.message() + "]");
  EXPECT_EQ(split_tunnel_error_report(outer).interpolation_values, (Values{{"path", "C:\\g.exe"}}));
  // An empty list adds no wrapper, so the result equals the plain error.
  EXPECT_EQ(with_recovery(route, {}), route);
}

TEST(SplitTunnelReport, FirewallErrorsBecomeCalloutFilterErrorsUnderTheirLabel) {
  EXPECT_EQ(firewall_error_to_split_tunnel_error("firewall.set_split_dns", FirewallError::win32(5)),
            SplitTunnelError::callout_filter("firewall.set_split_dns", 5));
  // Two codes come in: 5 becomes the primary error and 1062 a FirewallDeactivation recovery
  // failure, whose label is the caller's label with the deactivation step appended.
  const auto both = firewall_error_to_split_tunnel_error("firewall.set_kill_switch_enabled(include)",
                                                         FirewallError::activation_cleanup_failed(5, 1062));
  // Stops the test before primary is dereferenced on an error that has none.
  ASSERT_EQ(both.kind, SplitTunnelError::Kind::RecoveryFailed);
  EXPECT_EQ(*both.primary, SplitTunnelError::callout_filter("firewall.set_kill_switch_enabled(include)", 5));
  ASSERT_EQ(both.recovery.size(), 1u);
  EXPECT_EQ(both.recovery[0].step, RecoveryStep::FirewallDeactivation);
  EXPECT_EQ(both.recovery[0].error, SplitTunnelError::callout_filter(
                                        "firewall.set_kill_switch_enabled(include): firewall.deactivate_layers", 1062));
}

}  // namespace
}  // namespace vexa::service::vpn_service
