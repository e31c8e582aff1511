#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/route_manager.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = kRouteManagerLogTarget;
constexpr std::uint32_t kErrorObjectAlreadyExists = 5010;

bool already_exists(std::uint32_t code) {
  return code == platform::win::kAlreadyExists || code == kErrorObjectAlreadyExists;
}

platform::ForwardRow ipv4_row(std::uint32_t if_index, platform::Ipv4Address destination, std::uint8_t prefix,
                              platform::Ipv4Address next_hop, std::uint32_t metric) {
  platform::ForwardRow row;
  row.if_index = if_index;
  row.destination = destination;
  row.prefix_length = prefix;
  row.next_hop = next_hop;
  row.metric = metric;
  return row;
}

std::string ipv4_text(const platform::IpAddress& a) { return platform::ip_address_text(a); }

}  // namespace

bool same_route(const platform::ForwardRow& a, const platform::ForwardRow& b) {
  return a.if_index == b.if_index && a.prefix_length == b.prefix_length && a.next_hop == b.next_hop;
}

bool is_default_route(const platform::ForwardRow& row) { return row.prefix_length <= 1; }

RouteManager::RouteManager(std::shared_ptr<platform::IpHelper> ip_helper) : ip_helper_(std::move(ip_helper)) {}

bool RouteManager::is_bound_route(const platform::ForwardRow& row) const {
  return bound_route_.has_value() && same_route(row, *bound_route_);
}

SplitTunnelResult RouteManager::add_bound_route(std::uint32_t vpn_if_index, std::uint32_t metric) {
  if (bound_route_) {
    log::debug(kTarget, "[SplitTunnel] Bound route already exists for vpn_if_index={}, skipping", vpn_if_index);
    return {};
  }
  log::debug(kTarget, "[SplitTunnel] Adding on-link bound route 0.0.0.0/0 on vpn_if_index={} with metric={}",
             vpn_if_index, metric);
  auto row = ipv4_row(vpn_if_index, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, metric);
  auto created = ip_helper_->create_ip_forward_entry(row);
  if (!created && !already_exists(created.error().code)) {
    log::warn(kTarget, "[SplitTunnel] CreateIpForwardEntry2(bound 0/0) failed: error=0x{:X}", created.error().code);
    return std::unexpected(
        SplitTunnelError::route_management("CreateIpForwardEntry2(bound 0/0)", created.error().code));
  }
  log::info(kTarget, "[SplitTunnel] Successfully added on-link bound route 0.0.0.0/0 on vpn_if_index={} with metric={}",
            vpn_if_index, metric);
  bound_route_ = row;
  return {};
}

SplitTunnelResult RouteManager::add_reserved_route(std::uint32_t vpn_if_index, platform::Ipv4Address gateway) {
  if (reserved_route_) {
    log::debug(kTarget, "[SplitTunnel] Reserved route already exists for vpn_if_index={}, skipping", vpn_if_index);
    return {};
  }
  const auto gateway_text = ipv4_text(gateway);
  log::debug(kTarget, "[SplitTunnel] Adding reserved route 10.255.255.0/24 on vpn_if_index={} with gateway={}",
             vpn_if_index, gateway_text);
  auto row = ipv4_row(vpn_if_index, kReservedRouteNetwork, kReservedRoutePrefix, gateway, 0);
  auto created = ip_helper_->create_ip_forward_entry(row);
  if (created) {
    log::info(kTarget,
              "[SplitTunnel] Successfully added reserved route 10.255.255.0/24 on vpn_if_index={} with gateway={}",
              vpn_if_index, gateway_text);
    reserved_route_ = row;
    return {};
  }
  if (already_exists(created.error().code)) {
    log::info(kTarget,
              "[SplitTunnel] Reserved route 10.255.255.0/24 already exists on vpn_if_index={} with gateway={}; "
              "treating as idempotent no-op and not taking ownership",
              vpn_if_index, gateway_text);
    return {};
  }
  log::warn(kTarget, "[SplitTunnel] CreateIpForwardEntry2(reserved 10.255.255.0/24) failed: error=0x{:X}",
            created.error().code);
  return std::unexpected(
      SplitTunnelError::route_management("CreateIpForwardEntry2(reserved 10.255.255.0/24)", created.error().code));
}

SplitTunnelResult RouteManager::delete_default_vpn_routes(std::uint32_t vpn_if_index) {
  log::info(kTarget, "[SplitTunnel] delete_default_vpn_routes: scanning for default routes on vpn_if_index={}",
            vpn_if_index);
  auto table = ip_helper_->get_ip_forward_table(platform::iphlp::kAfInet);
  if (!table)
    return std::unexpected(SplitTunnelError::route_management("GetIpForwardTable2(AF_INET)", table.error().code));
  log::debug(kTarget, "[SplitTunnel] delete_default_vpn_routes: scanning {} total routes in routing table",
             table->size());
  std::size_t found = 0;
  std::vector<platform::ForwardRow> deleted;
  for (const auto& row : *table) {
    if (row.if_index != vpn_if_index || !is_default_route(row) || is_bound_route(row)) continue;
    ++found;
    if (auto d = ip_helper_->delete_ip_forward_entry(row); !d) {
      log::warn(kTarget, "[SplitTunnel] Failed to delete /{} route on vpn_if_index={}: error=0x{:X}", row.prefix_length,
                vpn_if_index, d.error().code);
      continue;
    }
    log::debug(kTarget, "[SplitTunnel] Deleted default route (/{}) on vpn_if_index={}, metric={}", row.prefix_length,
               vpn_if_index, row.metric);
    deleted.push_back(row);
  }
  if (!deleted.empty()) {
    deleted_routes_.insert(deleted_routes_.end(), deleted.begin(), deleted.end());
    log::info(kTarget, "[SplitTunnel] delete_default_vpn_routes: deleted {}/{} default routes on vpn_if_index={}",
              deleted.size(), found, vpn_if_index);
  } else if (found > 0) {
    log::error(kTarget,
               "[SplitTunnel] delete_default_vpn_routes: found {} routes but failed to delete any on vpn_if_index={}",
               found, vpn_if_index);
  } else {
    log::warn(
        kTarget,
        "[SplitTunnel] delete_default_vpn_routes: NO default routes found on vpn_if_index={}. If previous session "
        "routes were not restored, traffic may route incorrectly. Current tracked routes: {}",
        vpn_if_index, deleted_routes_.size());
  }
  return {};
}

bool RouteManager::vpn_default_routes_present(std::uint32_t vpn_if_index) {
  auto table = ip_helper_->get_ip_forward_table(platform::iphlp::kAfInet);
  if (!table) {
    log::warn(kTarget,
              "[SplitTunnel] vpn_default_routes_present: route-table query failed (GetIpForwardTable2 error 0x{:X}); "
              "assuming routes present (safety-first fallback to force deletion attempt)",
              table.error().code);
    return true;
  }
  for (const auto& row : *table)
    if (!is_bound_route(row) && row.if_index == vpn_if_index && is_default_route(row)) return true;
  log::debug(kTarget, "[SplitTunnel] vpn_default_routes_present: routes confirmed absent for vpn_if_index={}",
             vpn_if_index);
  return false;
}

SplitTunnelResult RouteManager::restore_routes() {
  // Every split-tunnel update without a tunnel comes here with nothing to do; only work is worth a
  // line at INFO.
  const bool work = !deleted_routes_.empty() || bound_route_ || reserved_route_;
  log::log(work ? log::Level::Info : log::Level::Debug, kTarget,
           "[SplitTunnel] restore_routes: attempting to restore {} deleted routes and remove include-mode added routes",
           deleted_routes_.size());
  std::vector<SplitTunnelError> errors;

  struct Added {
    std::optional<platform::ForwardRow>& row;
    std::string_view name;
    std::string_view op;
  };
  for (Added added : {Added{bound_route_, "bound", "DeleteIpForwardEntry2(bound 0/0)"},
                      Added{reserved_route_, "reserved", "DeleteIpForwardEntry2(reserved 10.255.255.0/24)"}}) {
    if (!added.row) {
      log::debug(kTarget, "[SplitTunnel] restore_routes: no {} route to remove", added.name);
      continue;
    }
    auto d = ip_helper_->delete_ip_forward_entry(*added.row);
    if (d || d.error().code == platform::win::kNotFound) {
      log::debug(kTarget, "[SplitTunnel] restore_routes: successfully removed {} route", added.name);
      added.row.reset();
    } else {
      log::warn(kTarget, "[SplitTunnel] restore_routes: failed to remove {} route: error=0x{:X}", added.name,
                d.error().code);
      errors.push_back(SplitTunnelError::route_management(std::string(added.op), d.error().code));
    }
  }

  if (deleted_routes_.empty()) {
    log::debug(kTarget, "[SplitTunnel] restore_routes: no deleted routes to restore");
  } else {
    auto rows = std::exchange(deleted_routes_, {});
    const std::size_t total = rows.size();
    std::size_t restored = 0, if_gone = 0, deferred = 0;
    std::vector<platform::ForwardRow> failed;
    for (auto& row : rows) {
      if (is_bound_route(row)) {
        log::warn(
            kTarget,
            "[SplitTunnel] restore_routes: retaining original /{} route on if_index={} until bound helper removal "
            "succeeds",
            row.prefix_length, row.if_index);
        ++deferred;
        deleted_routes_.push_back(row);
        continue;
      }
      auto c = ip_helper_->create_ip_forward_entry(row);
      if (c) {
        ++restored;
        log::debug(kTarget, "[SplitTunnel] restore_routes: successfully restored /{} route on if_index={}, metric={}",
                   row.prefix_length, row.if_index, row.metric);
      } else if (already_exists(c.error().code)) {
        ++restored;
        log::debug(kTarget, "[SplitTunnel] restore_routes: /{} route on if_index={} already exists (metric={})",
                   row.prefix_length, row.if_index, row.metric);
      } else if (c.error().code == platform::win::kNotFound) {
        ++if_gone;
        log::debug(kTarget,
                   "[SplitTunnel] restore_routes: VPN interface gone for /{} route (if_index={}), treating as success",
                   row.prefix_length, row.if_index);
      } else {
        log::error(kTarget,
                   "[SplitTunnel] restore_routes: FAILED to restore /{} route on if_index={}, metric={}: error=0x{:X}. "
                   "This may indicate the VPN interface is being torn down.",
                   row.prefix_length, row.if_index, row.metric, c.error().code);
        failed.push_back(row);
        deleted_routes_.push_back(row);
      }
    }
    log::info(kTarget,
              "[SplitTunnel] restore_routes: completed - restored={}, if_gone={}, failed={}, deferred={}, total={}",
              restored, if_gone, failed.size(), deferred, total);
    if (!failed.empty()) {
      std::string list = "[";
      for (std::size_t i = 0; i < failed.size(); ++i)
        list += fmt::format("{}({}, {})", i == 0 ? "" : ", ", failed[i].prefix_length, failed[i].if_index);
      list += "]";
      log::error(kTarget,
                 "[SplitTunnel] restore_routes: {} route(s) failed to restore: {}. Unrestored originals retained for "
                 "retry.",
                 failed.size(), list);
      errors.push_back(SplitTunnelError::route_management(
          fmt::format("Failed to restore {} of {} routes (VPN interface may be shutting down)", failed.size(), total),
          static_cast<std::uint32_t>(failed.size())));
    } else if (errors.empty()) {
      log::info(kTarget, "[SplitTunnel] restore_routes: all routes handled successfully, tracked state cleared");
    }
  }

  if (errors.empty()) return {};
  if (errors.size() == 1) return std::unexpected(std::move(errors.front()));
  std::vector<RecoveryFailure> recovery;
  for (std::size_t i = 1; i < errors.size(); ++i)
    recovery.push_back({RecoveryStep::CleanupRoutes, std::move(errors[i])});
  return std::unexpected(SplitTunnelError::recovery_failed(std::move(errors.front()), std::move(recovery)));
}

}  // namespace vexa::service::vpn_service::split_tunnel
