#pragma once
// Host names, addresses and networks of the split-tunnel configuration as routes: static entries
// are validated, host names resolved (all at once, one deadline), their answers kept for a grace
// period after the last success, and every route created is tracked so that clean-up removes
// exactly those. A periodic task re-resolves the names and keeps the routes (and, in exclude
// mode, the kill switch's hostname permits) in step with the answers.
//
// `HostnameRouteState` belongs to the split-tunnel controller and is used from the VPN host's
// actor thread; the periodic task runs on the service's async runtime and shares the tracked
// routes, the answer cache, the permitted addresses, the permit ids and the generation counter
// with it, each behind its own mutex (never nested). Every step that supersedes a task increments
// the generation first; a task's later work changes nothing once the counter moved.
// Log target `kHostnameResolverLogTarget`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "common/ipc/vpn.h"
#include "libs/platform/filtering_engine.h"
#include "libs/platform/host_resolver.h"
#include "libs/platform/ip_helper.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/networks.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

inline constexpr std::string_view kHostnameResolverLogTarget =
    "vexa_service::vpn_service::platform::windows::split_tunnel::hostname_resolver";

using Clock = runtime::Clock;
using AddressSet = std::set<platform::IpAddress>;

struct HostnameDurations {
  std::chrono::milliseconds resolution_deadline{5000};  // the first pass of an apply or task
  std::chrono::seconds answer_grace{600};               // an answer's life after it arrived
  std::chrono::seconds period{300};                     // the re-resolution interval
  std::chrono::milliseconds stop_wait{5000};            // how long stop_periodic_task waits
};

// What the resolver core and the periodic tasks run on.
struct HostnameEnvironment {
  std::shared_ptr<platform::HostResolver> resolver;
  std::shared_ptr<platform::IpHelper> ip_helper;
  std::shared_ptr<platform::FilteringEngine> filtering;  // the permit updates open their own handle
  std::shared_ptr<runtime::TimeSource> clock;
  asio::any_io_executor executor;             // the service's async runtime
  runtime::BlockingPool* blocking = nullptr;  // its pool for blocking work
  HostnameDurations durations;
  // Called by a periodic task after each event its loop handled and at the task's end; tests wait
  // on it. Any thread; must not block.
  std::function<void()> on_loop_event;
};

struct ResolvedHost {
  std::string host;
  Clock::time_point resolved_at;
  AddressSet addresses;
};
struct ResolutionOutcome {
  std::vector<ResolvedHost> resolved;  // in completion order
  std::vector<std::string> failed;
};

struct CachedAnswer {
  AddressSet addresses;
  Clock::time_point expires_at;
};
using AnswerMap = std::map<std::string, CachedAnswer>;  // host name -> its last answer
struct AnswerCache {
  std::mutex mutex;
  AnswerMap answers;
};

// destination -> the row handed to CreateIpForwardEntry2 (deleted with the same row)
using TrackedRouteMap = std::map<IpNetwork, platform::ForwardRow, IpNetworkLess>;
struct TrackedRoutes {
  std::mutex mutex;
  TrackedRouteMap routes;
};
struct PermittedAddresses {
  std::mutex mutex;
  AddressSet addresses;
};
struct HostnameFilterIds {
  std::mutex mutex;
  firewall::FilterIds ids;
};

struct NextHops {
  std::uint32_t if_index = 0;
  platform::Ipv4Address v4{};
  platform::Ipv6Address v6{};
  friend bool operator==(const NextHops&, const NextHops&) = default;
};
struct ReresolveContext {
  std::vector<ipc::SplitTunnelRouteEntry> routes;  // the active entries
  NextHops next_hops;
};

struct HostnameRouteState {
  std::optional<ReresolveContext> reresolve_context;
  runtime::CancellationToken cancel_token;
  std::shared_ptr<TrackedRoutes> tracked_routes = std::make_shared<TrackedRoutes>();
  std::shared_ptr<AnswerCache> answer_cache = std::make_shared<AnswerCache>();
  std::shared_ptr<PermittedAddresses> resolved_addresses = std::make_shared<PermittedAddresses>();
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<runtime::TaskHandle<void>> periodic_task;
  std::optional<NextHops> installed_next_hops;
  std::shared_ptr<HostnameFilterIds> hostname_filter_ids = std::make_shared<HostnameFilterIds>();
};

// The valid networks of the active IpAddress and Network entries (a WARN per rejected entry).
[[nodiscard]] IpNetworkSet collect_static_routes(const std::vector<ipc::SplitTunnelRouteEntry>& routes);
[[nodiscard]] std::vector<IpNetwork> static_route_list(const std::vector<ipc::SplitTunnelRouteEntry>& routes);

// A deep copy of the answers, taken under the cache's lock.
[[nodiscard]] AnswerMap snapshot_answer_cache(AnswerCache& cache);
[[nodiscard]] AddressSet cached_addresses(const AnswerMap& answers);

// Replaces every tracked route by routes for the configuration's active entries through
// `if_index` and the next hops; aborts a running periodic task. Blocks for the resolution pass.
// Result: the resolved host addresses.
[[nodiscard]] std::expected<AddressSet, SplitTunnelError> block_on_hostname_routes(
    HostnameRouteState& state, const HostnameEnvironment& env, const ipc::SplitTunnelConfig& config,
    std::uint32_t if_index, platform::Ipv4Address gateway_v4, platform::Ipv6Address gateway_v6);

// Include mode: installs the routes on-link on the VPN interface, then starts the route-only
// periodic task. Result: the number of desired routes tracked.
[[nodiscard]] std::expected<std::size_t, SplitTunnelError> start_periodic_reresolve_blocking(
    HostnameRouteState& state, const HostnameEnvironment& env, const ipc::SplitTunnelConfig& config,
    std::uint32_t if_index);

// Exclude mode: starts the periodic task that also keeps the hostname permits; adopts the routes
// `block_on_hostname_routes` just installed when nothing changed.
[[nodiscard]] std::expected<void, SplitTunnelError> start_periodic_reresolve_with_firewall(
    HostnameRouteState& state, const HostnameEnvironment& env, const ipc::SplitTunnelConfig& config,
    std::uint32_t if_index, platform::Ipv4Address gateway_v4, const firewall::EngineHandle& engine,
    std::vector<IpNetwork> explicit_ips);

// Waits at most the stop wait for the periodic task to end; true when there was none or it ended
// (it is neither cancelled nor aborted here).
[[nodiscard]] bool stop_periodic_task(HostnameRouteState& state, const HostnameEnvironment& env);

// Deletes every tracked route ("not found" counts as deleted) and resets the state's routing part.
[[nodiscard]] std::expected<void, SplitTunnelError> remove_tracked_routes(HostnameRouteState& state,
                                                                          platform::IpHelper& ip_helper);

// Deletes every hostname permit listed, in one transaction; the list is empty afterwards, or
// holds the ids again when the transaction failed. Result: the failing status.
[[nodiscard]] firewall::WfpResult<void> remove_hostname_firewall_filters(const firewall::EngineHandle& engine,
                                                                         HostnameFilterIds& filter_ids);

}  // namespace vexa::service::vpn_service::split_tunnel
