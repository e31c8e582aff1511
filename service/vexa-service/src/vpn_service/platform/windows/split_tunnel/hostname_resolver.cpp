/*
 * Resolves the active host names on the blocking pool, keeps their answers for a grace period, and
 * turns those addresses plus the static networks into routes tracked by destination. The entry
 * points that start or rebuild routes first put an end to an earlier periodic task; the spawned
 * task then repeats the lookups, replaces stale routes and, in its firewall form, the permit
 * filters too. State and task share the route map, answer cache and filter ids through shared
 * pointers, each with its own mutex. Raising the generation counter makes leftover work of an
 * earlier task discard itself.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/hostname_resolver.h"

#include <algorithm>
#include <deque>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/runtime/log.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/runtime.h"
#include "libs/runtime/select.h"
#include "service/vexa-service/src/vpn_service/address_lists.h"

namespace vexa::service::vpn_service::split_tunnel {
namespace {

constexpr auto kTarget = kHostnameResolverLogTarget;
constexpr std::string_view kSplitTunnelTarget = firewall::kSplitTunnelLogTarget;
constexpr std::uint32_t kRouteMetric = 25;
// Handled like `kAlreadyExists` when a route is created: the destination is tracked and not
// counted as failed.
constexpr std::uint32_t kErrorObjectAlreadyExists = 5010;

std::string_view route_type_text(ipc::RouteType t) {
  switch (t) {
    case ipc::RouteType::IpAddress: return "IpAddress";
    case ipc::RouteType::Hostname: return "Hostname";
    case ipc::RouteType::Network: return "Network";
  }
  return "IpAddress";
}

// Keeps duplicates: a name listed twice is looked up twice, which is why `resolve_hostnames`
// counts lookups per name.
std::vector<std::string> active_hostnames_in_order(const std::vector<ipc::SplitTunnelRouteEntry>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes)
    if (r.active && r.route_type == ipc::RouteType::Hostname) out.push_back(r.value);
  return out;
}

std::vector<ipc::SplitTunnelRouteEntry> active_entries(const std::vector<ipc::SplitTunnelRouteEntry>& routes) {
  std::vector<ipc::SplitTunnelRouteEntry> out;
  for (const auto& r : routes)
    if (r.active) out.push_back(r);
  return out;
}

std::string names_text(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(fmt::format("\"{}\"", n));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

std::string addresses_text(const AddressSet& set) {
  std::vector<std::string> parts;
  for (const auto& a : set) parts.push_back(platform::ip_address_text(a));
  return fmt::format("{{{}}}", fmt::join(parts, ", "));
}

bool is_unspecified(const platform::IpAddress& a) {
  if (const auto* v4 = std::get_if<platform::Ipv4Address>(&a)) return *v4 == platform::Ipv4Address{};
  return std::get<platform::Ipv6Address>(a) == platform::Ipv6Address{};
}

// One lookup; blocking.
ResolutionOutcome resolve_one_blocking(platform::HostResolver& resolver, runtime::TimeSource& clock,
                                       const std::string& host, std::string_view label) {
  ResolutionOutcome outcome;
  auto answer = [&]() -> platform::WinResult<std::vector<platform::IpAddress>> {
    // A literal is its own answer, without a query.
    if (auto literal = platform::parse_ip_address(host)) return std::vector<platform::IpAddress>{*literal};
    return resolver.resolve(host);
  }();
  if (!answer) {
    log::debug(kTarget, "[SplitTunnel] {}: hostname '{}' failed to resolve: {}", label, host,
               platform::os_error_text(answer.error()));
    outcome.failed.push_back(host);
    return outcome;
  }
  // The time is taken once the answer is there, so the grace period counts from the answer and not
  // from the start of a slow query.
  ResolvedHost resolved{host, clock.now(), {}};
  for (const auto& a : *answer) {
    if (is_unspecified(a)) {
      log::debug(kTarget, "[SplitTunnel] {}: ignoring unspecified address {} from hostname '{}'", label,
                 platform::ip_address_text(a), host);
      continue;
    }
    resolved.addresses.insert(a);
  }
  // A host whose addresses were all ignored still counts as resolved, with an empty set. Storing
  // that answer replaces the earlier addresses of the host.
  outcome.resolved.push_back(std::move(resolved));
  return outcome;
}

// Lookups finished on the blocking pool, waiting for the task that started them.
struct LookupQueue {
  // Guards `done`, which pool threads fill and the waiting task drains.
  std::mutex mutex;
  std::deque<ResolutionOutcome> done;
  runtime::Notify notify;
};

// Queues one outcome per call, holding one host either in `resolved` or in `failed`; the callers'
// counters of running lookups rely on that. The job holds the queue by shared pointer, so a lookup
// that outlasts its caller still has a place to write to.
void start_lookup(const HostnameEnvironment& env, const std::shared_ptr<LookupQueue>& queue, std::string host,
                  std::string label) {
  (void)env.blocking->spawn(
      [resolver = env.resolver, clock = env.clock, queue, host = std::move(host), label = std::move(label)] {
        auto outcome = resolve_one_blocking(*resolver, *clock, host, label);
        {
          std::lock_guard lock(queue->mutex);
          queue->done.push_back(std::move(outcome));
        }
        // Signalled after the lock is released, so that the woken task does not run straight into
        // a held mutex.
        queue->notify.notify_one();
      });
}

// All active host names at once under one deadline; the unanswered count as failed.
asio::awaitable<ResolutionOutcome> resolve_hostnames(HostnameEnvironment env,
                                                     std::vector<ipc::SplitTunnelRouteEntry> routes,
                                                     std::string label) {
  // Fixed before the first lookup starts and shared by all of them, so the wait does not grow with
  // the number of names.
  const auto deadline_at = env.clock->now() + env.durations.resolution_deadline;
  const auto hosts = active_hostnames_in_order(routes);
  ResolutionOutcome outcome;
  if (hosts.empty()) co_return outcome;
  auto queue = std::make_shared<LookupQueue>();
  for (const auto& h : hosts) start_lookup(env, queue, h, label);
  // host name -> lookups of it still running
  std::map<std::string, int> pending;
  // Counts and not a set, because of duplicates. For the names a, a, b this holds a: 2 and b: 1.
  // If one lookup of a answers in time, the deadline adds a and b to `failed` once each.
  for (const auto& h : hosts) ++pending[h];
  std::size_t remaining = hosts.size();
  runtime::Deadline deadline(deadline_at, *env.clock);
  while (remaining > 0) {
    {
      std::lock_guard lock(queue->mutex);
      // Empties the whole queue on each pass, so the count stays right even if several
      // notifications end in a single wake-up.
      while (!queue->done.empty()) {
        auto one = std::move(queue->done.front());
        queue->done.pop_front();
        for (auto& r : one.resolved) {
          --pending[r.host];
          outcome.resolved.push_back(std::move(r));
        }
        for (auto& f : one.failed) {
          --pending[f];
          outcome.failed.push_back(std::move(f));
        }
        --remaining;
      }
    }
    if (remaining == 0) break;
    auto woke = co_await runtime::select(queue->notify.on_notified(), std::move(deadline));
    // The deadline object was moved into `select`, so a new one is made for the same point in
    // time. The total wait stays the same however often the loop wakes.
    deadline = runtime::Deadline(deadline_at, *env.clock);
    if (woke.index() == 1) {
      std::lock_guard lock(queue->mutex);
      // The deadline fired, but a lookup may have finished at the same moment. Another pass counts
      // its answer before the rest is given up.
      if (!queue->done.empty()) continue;
      // The lookups still running are not cancelled. Their outcomes land in a queue that is no
      // longer read and is freed with its last holder.
      for (const auto& [host, count] : pending)
        for (int i = 0; i < count; ++i) outcome.failed.push_back(host);
      break;
    }
  }
  co_return outcome;
}

// Runs `body` on the runtime and blocks the calling thread for its result.
template <typename T>
T block_on(const HostnameEnvironment& env, asio::awaitable<T> body) {
  // Shared between this frame and the coroutine, because `get` can return on the calling thread
  // while `set_value` is still finishing on the other one.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto task = runtime::spawn(env.executor,
                             [](asio::awaitable<T> inner, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
                               p->set_value(co_await std::move(inner));
                             }(std::move(body), promise));
  const runtime::BlockedWorker blocked;
  return future.get();
}

// Replaces the whole entry of a host, so addresses missing from the new answer drop out, and
// restarts its grace period. With a grace of 600 s, an answer from second 100 lasts until second
// 700. Hosts that failed are not in `resolved` and keep their old entry and expiry.
void store_answers(AnswerMap& cache, const std::vector<ResolvedHost>& resolved, std::chrono::seconds grace) {
  for (const auto& r : resolved) cache[r.host] = CachedAnswer{r.addresses, r.resolved_at + grace};
}

void expire_answers(AnswerMap& cache, Clock::time_point now, std::chrono::seconds grace) {
  for (auto it = cache.begin(); it != cache.end();) {
    // An entry expires at the exact instant, which matches the `now >= *expiry` test of the
    // periodic loop. With a strict comparison the loop would take the entry for expired, remove
    // nothing and go round again without waiting.
    if (it->second.expires_at <= now) {
      log::info(kTarget, "[SplitTunnel] Hostname '{}' has not resolved for {}s; removing its {} address(es)", it->first,
                grace.count(), it->second.addresses.size());
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes the answers out of the state and keeps those of hosts that are still active. The state is
// left with a new, empty cache, so the caller has to store the returned map again or the last
// known answers are lost. The old cache object is emptied under its lock, since an earlier task
// may still hold it.
AnswerMap prune_answer_cache(HostnameRouteState& state, const std::vector<ipc::SplitTunnelRouteEntry>& routes) {
  auto old = std::exchange(state.answer_cache, std::make_shared<AnswerCache>());
  AnswerMap taken;
  {
    std::lock_guard lock(old->mutex);
    taken = std::exchange(old->answers, {});
  }
  const auto names = active_hostnames_in_order(routes);
  std::erase_if(taken, [&](const auto& e) { return std::ranges::find(names, e.first) == names.end(); });
  return taken;
}

// The networks to install, with the figures for the log lines. `static_count` is taken before the
// host addresses join `routes`. A host address that is also a static /32 merges with it, so
// `routes` can be smaller than the two counts together.
struct DesiredRouteSet {
  IpNetworkSet routes;
  AddressSet hostname_addresses;
  std::size_t static_count = 0;
};

// Blocks the calling thread for one round of lookups and updates `cache` in place. The set is
// built from the cache and not from the round's answers, so a host that failed this time still
// contributes its last addresses until its grace period ends.
DesiredRouteSet resolve_desired_routes_blocking(const HostnameEnvironment& env, AnswerMap& cache,
                                                const std::vector<ipc::SplitTunnelRouteEntry>& routes,
                                                std::string_view label) {
  auto outcome = block_on(env, resolve_hostnames(env, routes, std::string(label)));
  if (!outcome.failed.empty())
    log::warn(kTarget, "[SplitTunnel] {}: {} hostname(s) failed to resolve and will be retried periodically: {}", label,
              outcome.failed.size(), names_text(outcome.failed));
  // Stored before expiring: a host that has just answered gets a new expiry first and is not
  // dropped on account of its old one.
  store_answers(cache, outcome.resolved, env.durations.answer_grace);
  expire_answers(cache, env.clock->now(), env.durations.answer_grace);
  DesiredRouteSet desired;
  desired.hostname_addresses = cached_addresses(cache);
  desired.routes = collect_static_routes(routes);
  desired.static_count = desired.routes.size();
  for (const auto& a : desired.hostname_addresses) desired.routes.insert(host_network(a));
  return desired;
}

struct RouteInstallCounts {
  std::uint64_t added = 0;
  std::uint64_t already_existed = 0;
  std::uint64_t failed = 0;
};

// The destination is the first address of the network, with the host bits cleared, and the next
// hop is taken from the same address family.
platform::ForwardRow route_row(const IpNetwork& network, const NextHops& hops) {
  platform::ForwardRow row;
  row.if_index = hops.if_index;
  if (is_ipv4(network)) {
    row.destination = ipv4_address(ipv4_range(network).first);
    row.next_hop = hops.v4;
  } else {
    auto address = std::get<ipc::ip::V6>(network.address).octets;
    // Clears the bits after the prefix one by one. For a /61, the first is bit 61: octet 7, mask
    // 0x80 >> 5 = 0x04. Octet 7 keeps its upper five bits and octets 8 to 15 become zero. A /128
    // clears nothing.
    for (std::size_t bit = network.prefix_length; bit < 128; ++bit)
      address[bit / 8] = static_cast<std::uint8_t>(address[bit / 8] & ~(0x80 >> (bit % 8)));
    row.destination = address;
    row.next_hop = hops.v6;
  }
  row.prefix_length = network.prefix_length;
  row.metric = kRouteMetric;
  return row;
}

// Adds the desired networks that are not tracked yet. The caller must hold the mutex of the
// tracked routes. A tracked destination is skipped without comparing its row, so when the next
// hops change the old rows have to be released first.
RouteInstallCounts install_routes(platform::IpHelper& ip_helper, const IpNetworkSet& desired, const NextHops& hops,
                                  TrackedRouteMap& tracked, std::string_view label) {
  RouteInstallCounts counts;
  for (const auto& network : desired) {
    if (tracked.contains(network)) continue;
    const auto row = route_row(network, hops);
    auto created = ip_helper.create_ip_forward_entry(row);
    if (created) {
      tracked.emplace(network, row);
      ++counts.added;
    } else if (created.error().code == platform::win::kAlreadyExists ||
               created.error().code == kErrorObjectAlreadyExists) {
      // A route that was there before is tracked with the row built here, so it is also deleted
      // when its destination is no longer wanted.
      tracked.emplace(network, row);
      ++counts.already_existed;
      log::debug(kTarget, "[SplitTunnel] {}: route for {} already exists (tracking it)", label,
                 ip_network_text(network));
    } else {
      // A failed route stays untracked, which makes the next refresh try it again.
      ++counts.failed;
      log::warn(kTarget, "[SplitTunnel] {}: failed to add route for {} (error: 0x{:X})", label,
                ip_network_text(network), created.error().code);
    }
  }
  return counts;
}

// Deletes the tracked routes that are no longer desired; the caller must hold their mutex. A route
// the system does not know any more counts as deleted. After any other error the row stays tracked
// for a later attempt, the loop goes on, and the first error code is returned at the end.
std::optional<std::uint32_t> retire_stale_routes(platform::IpHelper& ip_helper, TrackedRouteMap& tracked,
                                                 const IpNetworkSet& desired, std::string_view label) {
  std::optional<std::uint32_t> first_failure;
  for (auto it = tracked.begin(); it != tracked.end();) {
    if (desired.contains(it->first)) {
      ++it;
      continue;
    }
    auto d = ip_helper.delete_ip_forward_entry(it->second);
    if (d || d.error().code == platform::win::kNotFound) {
      log::debug(kTarget, "[SplitTunnel] {}: removed stale route for {}", label, ip_network_text(it->first));
      it = tracked.erase(it);
    } else {
      log::warn(kTarget,
                "[SplitTunnel] {}: failed to delete stale route for {} (error: 0x{:X}); retaining cleanup ownership",
                label, ip_network_text(it->first), d.error().code);
      if (!first_failure) first_failure = d.error().code;
      ++it;
    }
  }
  return first_failure;
}

// Deletes every tracked route under its lock; the first failing code, if any.
std::optional<std::uint32_t> delete_all_tracked(platform::IpHelper& ip_helper, TrackedRoutes& tracked) {
  std::lock_guard lock(tracked.mutex);
  std::optional<std::uint32_t> first_failure;
  for (auto it = tracked.routes.begin(); it != tracked.routes.end();) {
    auto d = ip_helper.delete_ip_forward_entry(it->second);
    if (d || d.error().code == platform::win::kNotFound) {
      it = tracked.routes.erase(it);
    } else {
      // The row stays tracked, so a second call deals with just the routes that are left.
      if (!first_failure) first_failure = d.error().code;
      ++it;
    }
  }
  return first_failure;
}

// Deletes the tracked routes and, if all of them are gone, forgets the next hops and the adoption
// context. On failure both are kept along with the undeleted rows. Unlike `remove_tracked_routes`,
// it leaves the answer cache and the resolved addresses alone.
std::expected<void, SplitTunnelError> release_tracked_routes(HostnameRouteState& state, platform::IpHelper& ip_helper) {
  {
    // Locked for the log line in a scope of its own, because `delete_all_tracked` takes the same
    // mutex and would deadlock if it were still held.
    std::lock_guard lock(state.tracked_routes->mutex);
    log::debug(kTarget, "[SplitTunnel] release: deleting {} routes", state.tracked_routes->routes.size());
  }
  if (auto failed = delete_all_tracked(ip_helper, *state.tracked_routes))
    return std::unexpected(SplitTunnelError::route_management("release", *failed));
  state.reresolve_context.reset();
  state.installed_next_hops.reset();
  // A new map object and not a cleared one: a leftover task that holds the old pointer cannot mix
  // its rows with those installed next.
  state.tracked_routes = std::make_shared<TrackedRoutes>();
  return {};
}

// Raises the generation before the abort, because a permit update may already be running on the
// blocking pool; it compares generations and gives up. Without a task nothing happens and the
// generation stays as it is.
void abort_periodic_task(HostnameRouteState& state) {
  if (!state.periodic_task) return;
  state.generation->fetch_add(1, std::memory_order_seq_cst);
  state.periodic_task->abort();
  state.periodic_task.reset();
}

// What a periodic task refreshes its routes from.
struct HostnameRefreshContext {
  std::shared_ptr<TrackedRoutes> tracked_routes;
  std::shared_ptr<AnswerCache> answer_cache;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  // The value of `generation` when the task was set up. A different value later means that the
  // task has been replaced or ended.
  std::uint64_t task_generation = 0;
  // Parsed once at the start and part of every refresh's desired set; without them a refresh would
  // retire the static routes as stale.
  IpNetworkSet static_networks;
  NextHops next_hops;
};

// Makes the routes match the static networks plus the cached host addresses, without any lookup of
// its own. Returns those host addresses, or nothing if the task is outdated. The cache lock is
// released before the route lock is taken, so the two are not nested here.
std::optional<AddressSet> refresh_hostname_routes(const HostnameEnvironment& env, const HostnameRefreshContext& ctx) {
  constexpr std::string_view label = "periodic refresh";
  AddressSet addresses;
  {
    std::lock_guard lock(ctx.answer_cache->mutex);
    addresses = cached_addresses(ctx.answer_cache->answers);
  }
  IpNetworkSet desired = ctx.static_networks;
  for (const auto& a : addresses) desired.insert(host_network(a));
  std::lock_guard lock(ctx.tracked_routes->mutex);
  // Tested under the route lock. Whoever raises the generation and then takes this lock finds a
  // refresh either finished, with its rows tracked and so deletable, or not begun.
  if (ctx.generation->load(std::memory_order_seq_cst) != ctx.task_generation) {
    log::debug(kTarget, "[SplitTunnel] periodic refresh discarded: generation invalidated");
    return std::nullopt;
  }
  (void)retire_stale_routes(*env.ip_helper, ctx.tracked_routes->routes, desired, label);
  // Failures are only logged. An undeleted route stays tracked and an uninstalled one stays
  // untracked, so the next refresh tries both again.
  const auto counts = install_routes(*env.ip_helper, desired, ctx.next_hops, ctx.tracked_routes->routes, label);
  if (counts.added != 0 || counts.already_existed != 0 || counts.failed != 0)
    log::debug(kTarget, "[SplitTunnel] periodic refresh: {} added, {} already existed, {} failed", counts.added,
               counts.already_existed, counts.failed);
  return addresses;
}

// Puts a round of answers into the shared cache, drops what has expired and refreshes the routes.
// `periodic` merely chooses the log line: a failed name is routine in the loop and a warning in
// the first round.
std::optional<AddressSet> apply_refresh_results(const HostnameEnvironment& env, const HostnameRefreshContext& ctx,
                                                const ResolutionOutcome& outcome, bool periodic) {
  constexpr std::string_view label = "periodic refresh";
  if (!outcome.failed.empty()) {
    if (periodic)
      log::debug(kTarget,
                 "[SplitTunnel] {}: {} hostname(s) unresolved; keeping their last answers until the grace ends: {}",
                 label, outcome.failed.size(), names_text(outcome.failed));
    else
      log::warn(kTarget, "[SplitTunnel] {}: {} hostname(s) failed to resolve and will be retried periodically: {}",
                label, outcome.failed.size(), names_text(outcome.failed));
  }
  {
    // The scope ends before `refresh_hostname_routes`, which locks the same mutex again.
    std::lock_guard lock(ctx.answer_cache->mutex);
    store_answers(ctx.answer_cache->answers, outcome.resolved, env.durations.answer_grace);
    expire_answers(ctx.answer_cache->answers, env.clock->now(), env.durations.answer_grace);
  }
  return refresh_hostname_routes(env, ctx);
}

// The hostname permits of one periodic task with firewall updates.
struct HostnameFirewallContext {
  // Permitted again with every update, because an update replaces the whole filter set and not
  // just the host addresses.
  std::vector<IpNetwork> explicit_ips;
  // Shared with the state, so that the next start can remove filters which this task has added.
  std::shared_ptr<HostnameFilterIds> filter_ids;
  std::shared_ptr<PermittedAddresses> permitted_addresses;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  std::uint64_t task_generation = 0;
  std::shared_ptr<platform::FilteringEngine> filtering;

  [[nodiscard]] bool current() const { return generation->load(std::memory_order_seq_cst) == task_generation; }
};

// Replaces the permits in one transaction that deletes the old filters and adds the new ones, so
// that traffic is not left without permits in between. The old ids are taken out of the shared
// list first; afterwards the list receives the new ids after a commit and the old ones otherwise.
std::expected<AddressSet, SplitTunnelError> apply_hostname_firewall_permits(const HostnameFirewallContext& ctx,
                                                                            AddressSet addresses) {
  auto engine = firewall::open_wfp_engine(ctx.filtering);
  if (!engine)
    return std::unexpected(SplitTunnelError::callout_filter("open_hostname_firewall_engine", engine.error()));
  {
    std::lock_guard lock(ctx.permitted_addresses->mutex);
    ctx.permitted_addresses->addresses = addresses;
  }
  firewall::FilterIds old_ids;
  {
    std::lock_guard lock(ctx.filter_ids->mutex);
    old_ids = std::exchange(ctx.filter_ids->ids, {});
  }
  firewall::FilterIds new_ids;
  bool body_called = false;
  auto committed =
      firewall::run_wfp_transaction(*engine, [&](firewall::FilterTransaction& tx) -> firewall::WfpResult<void> {
        VEXA_ASSERT(!body_called, "with_filter_transaction_result body called more than once");
        body_called = true;
        if (auto d = tx.delete_filters_by_id(old_ids, "hostname firewall"); !d) return d;
        std::vector<firewall::Ipv4Network> v4;
        std::vector<firewall::Ipv6Network> v6;
        auto add = [&](const IpNetwork& n) {
          if (const auto* a = std::get_if<ipc::ip::V4>(&n.address))
            v4.push_back(firewall::Ipv4Network{a->octets, n.prefix_length});
          else
            v6.push_back(firewall::Ipv6Network{std::get<ipc::ip::V6>(n.address).octets, n.prefix_length});
        };
        for (const auto& n : ctx.explicit_ips) add(n);
        for (const auto& a : addresses) {
          if (is_unspecified(a)) {
            log::debug(kTarget, "[SplitTunnel] update_hostname_firewall_permits: ignoring unspecified address {}",
                       platform::ip_address_text(a));
            continue;
          }
          add(host_network(a));
        }
        if (!v4.empty()) {
          // Counted before the move in the next statement empties the list.
          const auto count = v4.size();
          auto ids = tx.add_ipv4_address_filters(platform::FilterAction::Permit, 9, firewall::kMainSublayerKey,
                                                 std::nullopt, std::move(v4), 0);
          if (!ids) return std::unexpected(ids.error());
          log::debug(kTarget, "[SplitTunnel] Added {} IPv4 hostname firewall permit filters", count);
          new_ids.insert(new_ids.end(), ids->begin(), ids->end());
        }
        if (!v6.empty()) {
          const auto count = v6.size();
          auto ids = tx.add_ipv6_address_filters(platform::FilterAction::Permit, 9, firewall::kMainSublayerKey,
                                                 std::nullopt, std::move(v6), 0);
          if (!ids) return std::unexpected(ids.error());
          log::debug(kTarget, "[SplitTunnel] Added {} IPv6 hostname firewall permit filters", count);
          new_ids.insert(new_ids.end(), ids->begin(), ids->end());
        }
        // The last test before the commit: the task may have been replaced while the filters were
        // being added, and an outdated set must not be put in force.
        if (!ctx.current()) {
          log::warn(kTarget, "[SplitTunnel] Firewall update aborted before commit: generation invalidated");
          // Code 0 marks this deliberate abort. Any other code is turned into an error below.
          return std::unexpected(0u);
        }
        return {};
      });
  {
    std::lock_guard lock(ctx.filter_ids->mutex);
    // Without a commit the old filters are still in force, so their ids must go back into the list
    // or nothing could remove them later.
    ctx.filter_ids->ids = committed ? std::move(new_ids) : std::move(old_ids);
  }
  if (!committed && committed.error() != 0)
    return std::unexpected(SplitTunnelError::callout_filter("update_hostname_firewall_permits", committed.error()));
  log::debug(kTarget, "[SplitTunnel] Firewall permits updated successfully");
  return addresses;
}

// Runs on the blocking pool. An empty result means skipped or failed; the periodic loop keeps it
// as its last applied set and therefore tries again at the next refresh.
std::optional<AddressSet> firewall_update_worker(const HostnameFirewallContext& ctx, AddressSet addresses) {
  log::debug(kTarget, "[SplitTunnel] Updating firewall permits for {} explicit IPs + {} resolved IPs",
             ctx.explicit_ips.size(), addresses.size());
  // Spares an outdated task from opening the engine and touching the shared filter ids.
  if (!ctx.current()) {
    log::debug(kTarget, "[SplitTunnel] Firewall update skipped: generation invalidated");
    return std::nullopt;
  }
  auto r = apply_hostname_firewall_permits(ctx, std::move(addresses));
  if (!r) {
    log::warn(kTarget, "[SplitTunnel] Failed to update hostname firewall permits: {}", r.error().message());
    return std::nullopt;
  }
  return std::move(*r);
}

// Hands the update to the blocking pool and awaits it, so that the filtering calls do not hold up
// the executor. The job shares ownership of the context and can finish even if the waiting task is
// gone.
asio::awaitable<std::optional<AddressSet>> run_firewall_update(HostnameEnvironment env,
                                                               std::shared_ptr<HostnameFirewallContext> ctx,
                                                               AddressSet addresses) {
  auto job = env.blocking->spawn(
      [ctx, addresses = std::move(addresses)]() mutable { return firewall_update_worker(*ctx, std::move(addresses)); });
  auto result = co_await job.join();
  if (!result) {
    log::warn(kTarget, "[SplitTunnel] spawn_blocking for firewall update failed: {}",
              debug::debug_string(result.error()));
    co_return std::nullopt;
  }
  co_return std::move(*result);
}

// Skipped once the generation has moved on: a successor shares the same list of filter ids, and
// removing them would take away its permits.
void cleanup_hostname_firewall_on_exit(const HostnameFirewallContext& ctx) {
  if (!ctx.current()) {
    log::debug(kTarget, "[SplitTunnel] Periodic task cleanup skipped: generation invalidated");
    return;
  }
  auto engine = firewall::open_wfp_engine(ctx.filtering);
  if (!engine) {
    log::warn(kTarget, "[SplitTunnel] Failed to open WFP engine for firewall cleanup: {}", engine.error());
    return;
  }
  if (auto r = remove_hostname_firewall_filters(*engine, *ctx.filter_ids); !r)
    log::warn(kTarget, "[SplitTunnel] Failed to cleanup hostname firewall filters on exit: {}", r.error());
}

// Handles one event per turn: cancellation, a finished lookup, a tick or the earliest expiry.
// Lookups run in the background and report through `queue`, so a slow host delays neither the
// other hosts nor the ticks. The routes are refreshed after each of the last three events; with
// `firewall`, the permits follow if the address set differs from `last_applied`. The loop returns
// on cancellation.
asio::awaitable<void> periodic_reresolve_loop(HostnameEnvironment env, runtime::Interval& timer,
                                              std::vector<ipc::SplitTunnelRouteEntry> routes,
                                              HostnameRefreshContext refresh, runtime::CancellationToken token,
                                              std::shared_ptr<HostnameFirewallContext> firewall,
                                              std::optional<AddressSet> last_applied) {
  auto queue = std::make_shared<LookupQueue>();
  // Hosts with a lookup still running. A tick skips them, so a host that takes longer than the
  // period does not pile up lookups, and a name listed twice is queried once.
  std::set<std::string> in_flight_hosts;
  std::size_t in_flight = 0;
  // Remembers a tick until it is handled, since a lookup that finishes at the same time goes first
  // and the tick then waits for a later turn.
  bool tick_pending = false;
  while (true) {
    std::optional<Clock::time_point> expiry;
    {
      std::lock_guard lock(refresh.answer_cache->mutex);
      for (const auto& [host, answer] : refresh.answer_cache->answers)
        if (!expiry || answer.expires_at < *expiry) expiry = answer.expires_at;
    }
    auto lookup_ready = [&] {
      std::lock_guard lock(queue->mutex);
      return !queue->done.empty();
    };
    const bool expired = expiry && env.clock->now() >= *expiry;
    // Looks for pending work before sleeping. A turn takes a single outcome from the queue, so
    // others may be waiting although their notification has been used up.
    if (!token.is_cancelled() && !lookup_ready() && !tick_pending && !expired) {
      // The order of the arms matters, since index 2 below stands for the tick. The two `when`
      // conditions switch off arms with nothing to wait for; `value_or` just fills the argument
      // when there is no expiry.
      auto woke = co_await runtime::select(
          token.on_cancelled(), runtime::when(in_flight > 0, queue->notify.on_notified()), timer.on_tick(),
          runtime::when(expiry.has_value(), runtime::Deadline(expiry.value_or(Clock::time_point{}), *env.clock)));
      if (woke.index() == 2) tick_pending = true;
    }

    // The events in their fixed order: cancellation, a finished lookup, a tick, the expiry.
    std::optional<AddressSet> new_set;
    if (token.is_cancelled()) {
      log::debug(kTarget, "[SplitTunnel] Periodic task: cancellation received, exiting");
      co_return;
    }
    std::optional<ResolutionOutcome> finished;
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->done.empty()) {
        finished = std::move(queue->done.front());
        queue->done.pop_front();
      }
    }
    if (finished) {
      // One outcome stands for one lookup. Erasing its host below lets the next tick query that
      // host again.
      --in_flight;
      for (const auto& r : finished->resolved) in_flight_hosts.erase(r.host);
      for (const auto& f : finished->failed) in_flight_hosts.erase(f);
      new_set = apply_refresh_results(env, refresh, *finished, true);
    } else if (tick_pending) {
      tick_pending = false;
      for (const auto& r : routes) {
        if (!r.active || r.route_type != ipc::RouteType::Hostname || in_flight_hosts.contains(r.value)) continue;
        in_flight_hosts.insert(r.value);
        ++in_flight;
        start_lookup(env, queue, r.value, "periodic refresh");
      }
      // Refreshes from the cache at once, without waiting for the lookups just started. This
      // retries routes that failed to install or to be deleted earlier.
      new_set = refresh_hostname_routes(env, refresh);
    } else if (expiry && env.clock->now() >= *expiry) {
      {
        std::lock_guard lock(refresh.answer_cache->mutex);
        expire_answers(refresh.answer_cache->answers, env.clock->now(), env.durations.answer_grace);
      }
      // No new lookup is needed here: the expired addresses have left the cache, so their routes
      // are now stale and are removed.
      new_set = refresh_hostname_routes(env, refresh);
    }

    if (firewall && new_set) {
      // A missing earlier set counts as a change, which covers both the first set and the retry
      // after a failed update.
      const bool changed = !last_applied || *last_applied != *new_set;
      if (changed) {
        log::info(kTarget, "[SplitTunnel] Periodic task (firewall): hostname IPs changed ({} -> {}), updating firewall",
                  last_applied ? fmt::format("Some({})", last_applied->size()) : std::string("None"), new_set->size());
        last_applied = co_await run_firewall_update(env, firewall, std::move(*new_set));
      }
    }
    if (env.on_loop_event) env.on_loop_event();
  }
}

// The form without permits. The caller has already resolved the names and installed the routes, so
// the first tick comes one full period after the start.
asio::awaitable<void> periodic_reresolve_task(HostnameEnvironment env, std::vector<ipc::SplitTunnelRouteEntry> routes,
                                              HostnameRefreshContext refresh, runtime::CancellationToken token,
                                              std::size_t installed) {
  log::debug(kTarget, "[SplitTunnel] Periodic re-resolution task started ({} routes)", installed);
  runtime::Interval timer(*env.clock, env.durations.period, env.clock->now() + env.durations.period);
  co_await periodic_reresolve_loop(env, timer, std::move(routes), std::move(refresh), std::move(token), nullptr,
                                   std::nullopt);
  log::info(kTarget, "[SplitTunnel] Periodic task: shutdown complete");
  if (env.on_loop_event) env.on_loop_event();
}

// `adopted` holds the addresses whose routes are already in place and `applied` those whose
// permits are. If both are given, the loop starts right away. If both are empty, the task first
// resolves the names, installs the routes and adds the permits itself.
asio::awaitable<void> periodic_reresolve_with_firewall_task(
    HostnameEnvironment env, std::vector<ipc::SplitTunnelRouteEntry> routes, HostnameRefreshContext refresh,
    std::shared_ptr<HostnameFirewallContext> firewall, runtime::CancellationToken token,
    std::optional<AddressSet> adopted, std::optional<AddressSet> applied) {
  log::debug(kTarget, "[SplitTunnel] Periodic re-resolution task (with firewall) started");
  runtime::Interval timer(*env.clock, env.durations.period, env.clock->now() + env.durations.period);
  std::optional<AddressSet> to_apply = std::move(adopted);
  if (!to_apply) {
    log::info(kTarget, "[SplitTunnel] Periodic task (firewall): performing initial refresh");
    auto outcome = co_await resolve_hostnames(env, routes, "initial refresh");
    to_apply = apply_refresh_results(env, refresh, outcome, false);
  }
  // `to_apply` is empty if the generation changed during the first round; then there is nothing to
  // permit.
  if (!applied && to_apply) {
    log::info(kTarget, "[SplitTunnel] Periodic task (firewall): updating firewall permits for {} resolved IPs",
              to_apply->size());
    applied = co_await run_firewall_update(env, firewall, *to_apply);
  }
  log::info(kTarget, "[SplitTunnel] Periodic task (firewall): initial refresh completed");
  if (env.on_loop_event) env.on_loop_event();
  co_await periodic_reresolve_loop(env, timer, std::move(routes), std::move(refresh), std::move(token), firewall,
                                   std::move(applied));
  log::debug(kTarget, "[SplitTunnel] Periodic task (firewall): cleaning up firewall filters");
  // Opening the engine and deleting filters block, so this runs on the pool as well. It is
  // awaited, so whoever waits for the end of the task also waits for the cleanup.
  auto job = env.blocking->spawn([firewall] { cleanup_hostname_firewall_on_exit(*firewall); });
  (void)co_await job.join();
  log::info(kTarget, "[SplitTunnel] Periodic task (firewall): shutdown complete");
  if (env.on_loop_event) env.on_loop_event();
}

}  // namespace

// Parses the active address and network entries. An invalid entry is logged and skipped so that it
// does not stop the others, and equal networks merge in the set.
IpNetworkSet collect_static_routes(const std::vector<ipc::SplitTunnelRouteEntry>& routes) {
  IpNetworkSet out;
  for (const auto& r : routes) {
    if (!r.active || r.route_type == ipc::RouteType::Hostname) continue;
    auto n = parse_static_route(r);
    if (!n) {
      log::warn(kTarget, "[SplitTunnel] Invalid {} route entry '{}' ({}); skipping", route_type_text(r.route_type),
                r.value, optimizer::route_error_text(n.error()));
      continue;
    }
    out.insert(*n);
  }
  return out;
}

// The list follows the order of the set, not that of the configuration, and holds no duplicates.
std::vector<IpNetwork> static_route_list(const std::vector<ipc::SplitTunnelRouteEntry>& routes) {
  const auto set = collect_static_routes(routes);
  return {set.begin(), set.end()};
}

// Returns a copy made under the lock, so the caller can work with it while a task goes on changing
// the cache.
AnswerMap snapshot_answer_cache(AnswerCache& cache) {
  std::lock_guard lock(cache.mutex);
  return cache.answers;
}

// Takes no lock, so for a shared cache the caller must hold its mutex. An address that two hosts
// share appears once and stays until neither of them has it.
AddressSet cached_addresses(const AnswerMap& answers) {
  AddressSet out;
  for (const auto& [host, answer] : answers) out.insert(answer.addresses.begin(), answer.addresses.end());
  return out;
}

// Also forgets the cached answers and the resolved addresses. A caller that wants to keep the
// answers must take them out first, as `block_on_hostname_routes` does. If a route cannot be
// deleted, it returns before resetting anything.
std::expected<void, SplitTunnelError> remove_tracked_routes(HostnameRouteState& state, platform::IpHelper& ip_helper) {
  if (auto failed = delete_all_tracked(ip_helper, *state.tracked_routes))
    return std::unexpected(SplitTunnelError::route_management("remove_tracked_routes", *failed));
  state.reresolve_context.reset();
  state.installed_next_hops.reset();
  state.answer_cache = std::make_shared<AnswerCache>();
  std::lock_guard lock(state.resolved_addresses->mutex);
  state.resolved_addresses->addresses.clear();
  return {};
}

// Takes the ids out of the shared list and deletes the filters in one transaction, without holding
// the mutex meanwhile. If that fails, the ids are put back so that a later call can try again.
firewall::WfpResult<void> remove_hostname_firewall_filters(const firewall::EngineHandle& engine,
                                                           HostnameFilterIds& filter_ids) {
  firewall::FilterIds ids;
  {
    std::lock_guard lock(filter_ids.mutex);
    ids = std::exchange(filter_ids.ids, {});
  }
  bool body_called = false;
  auto r = firewall::run_wfp_transaction(engine, [&](firewall::FilterTransaction& tx) -> firewall::WfpResult<void> {
    VEXA_ASSERT(!body_called, "with_filter_transaction_result body called more than once");
    body_called = true;
    // A filter that is already gone counts as deleted; otherwise a single missing one would fail
    // the whole transaction and keep the others.
    for (auto id : ids)
      if (auto d = tx.delete_filter(id); !d && d.error() != platform::fwp::kFilterNotFound) return d;
    return {};
  });
  if (!r) {
    std::lock_guard lock(filter_ids.mutex);
    filter_ids.ids = std::move(ids);
  }
  return r;
}

// Rebuilds the hostname routes from scratch while the caller waits: it ends the earlier task,
// deletes the old routes, resolves the names and installs the new set. It starts no task, but
// records what the start functions need in order to go on from here.
std::expected<AddressSet, SplitTunnelError> block_on_hostname_routes(
    HostnameRouteState& state, const HostnameEnvironment& env, const ipc::SplitTunnelConfig& config,
    std::uint32_t if_index, platform::Ipv4Address gateway_v4, platform::Ipv6Address gateway_v6) {
  const auto v4_text = platform::ip_address_text(gateway_v4);
  const auto v6_text = platform::ip_address_text(gateway_v6);
  log::info(kSplitTunnelTarget,
            "[SplitTunnel] block_on_hostname_routes: starting (if_index={}, gateway_v4={}, gateway_v6={})", if_index,
            v4_text, v6_text);
  const auto hostnames = active_hostnames_in_order(config.routes).size();
  const auto others = std::ranges::count_if(
      config.routes, [](const auto& r) { return r.active && r.route_type != ipc::RouteType::Hostname; });
  log::debug(kSplitTunnelTarget,
             "[SplitTunnel] block_on_hostname_routes: {} hostname routes, {} IP and network routes to process",
             hostnames, others);

  // A lambda, so that the early error return and the normal result both pass through the logging
  // below.
  auto result = [&]() -> std::expected<AddressSet, SplitTunnelError> {
    log::info(kTarget, "[SplitTunnel] resolve_and_add_routes: starting (if_index={}, next_hop_v4={}, next_hop_v6={})",
              if_index, v4_text, v6_text);
    // Must come before `remove_tracked_routes`, which puts an empty cache into the state. The
    // answers saved here stand in for hosts that fail to resolve this time.
    AnswerMap answers = prune_answer_cache(state, config.routes);
    state.generation->fetch_add(1, std::memory_order_seq_cst);
    if (state.periodic_task) {
      state.periodic_task->abort();
      state.periodic_task.reset();
    }
    state.cancel_token.cancel();
    // Leaves the map empty, so that `install_routes` does not skip a destination that is still
    // tracked with its old next hops.
    if (auto r = remove_tracked_routes(state, *env.ip_helper); !r) return std::unexpected(r.error());
    auto desired = resolve_desired_routes_blocking(env, answers, config.routes, "resolve_and_add_routes");
    log::info(kTarget, "[SplitTunnel] resolve_and_add_routes: total {} route(s) to install ({} IP + {} hostname)",
              desired.routes.size(), desired.static_count, desired.hostname_addresses.size());
    {
      std::lock_guard lock(state.resolved_addresses->mutex);
      state.resolved_addresses->addresses = desired.hostname_addresses;
    }
    const NextHops hops{if_index, gateway_v4, gateway_v6};
    RouteInstallCounts counts;
    {
      std::lock_guard lock(state.tracked_routes->mutex);
      counts =
          install_routes(*env.ip_helper, desired.routes, hops, state.tracked_routes->routes, "resolve_and_add_routes");
    }
    state.installed_next_hops = hops;
    // Lets `start_periodic_reresolve_with_firewall` recognise that the same entries and next hops
    // are already installed and adopt them.
    state.reresolve_context = ReresolveContext{active_entries(config.routes), hops};
    auto cache = std::make_shared<AnswerCache>();
    cache->answers = std::move(answers);
    state.answer_cache = std::move(cache);
    log::info(kTarget, "[SplitTunnel] resolve_and_add_routes: completed - {} added, {} already existed, {} failed",
              counts.added, counts.already_existed, counts.failed);
    // Routes that failed do not fail the call; they are logged, and the result still holds all the
    // resolved addresses.
    if (counts.failed > 0)
      log::warn(kTarget, "[SplitTunnel] resolve_and_add_routes: {} route(s) failed to install", counts.failed);
    return desired.hostname_addresses;
  }();
  if (result) {
    log::info(kSplitTunnelTarget,
              "[SplitTunnel] block_on_hostname_routes: completed successfully, resolved {} hostname IPs",
              result->size());
    if (!result->empty())
      log::debug(kSplitTunnelTarget, "[SplitTunnel] block_on_hostname_routes: resolved IPs: {}",
                 addresses_text(*result));
  } else {
    log::error(kSplitTunnelTarget, "[SplitTunnel] block_on_hostname_routes: failed with error: {}",
               result.error().message());
  }
  return result;
}

// Updates the existing routes in place where the next hops allow it, then starts the task without
// permits. Returns how many desired networks are tracked. On an error no task is started and the
// previous one has already been ended.
std::expected<std::size_t, SplitTunnelError> start_periodic_reresolve_blocking(HostnameRouteState& state,
                                                                               const HostnameEnvironment& env,
                                                                               const ipc::SplitTunnelConfig& config,
                                                                               std::uint32_t if_index) {
  constexpr std::string_view label = "start_periodic_reresolve_blocking";
  log::info(kTarget, "[SplitTunnel] start_periodic_reresolve_blocking: starting (interval={}s, if_index={})",
            env.durations.period.count(), if_index);
  abort_periodic_task(state);
  // `block_on_hostname_routes` leaves the old token cancelled, and a task started with that one
  // would end on its first turn.
  state.cancel_token = runtime::CancellationToken();
  AnswerMap answers = prune_answer_cache(state, config.routes);
  auto desired = resolve_desired_routes_blocking(env, answers, config.routes, label);
  {
    auto cache = std::make_shared<AnswerCache>();
    cache->answers = std::move(answers);
    state.answer_cache = std::move(cache);
  }
  const NextHops hops{if_index, {}, {}};
  // Rows with other next hops cannot be reused, because `install_routes` skips tracked
  // destinations without looking at the row. An unset value counts as different too.
  if (state.installed_next_hops != hops)
    if (auto r = release_tracked_routes(state, *env.ip_helper); !r) return std::unexpected(r.error());
  state.reresolve_context.reset();

  std::size_t installed = 0;
  {
    std::lock_guard lock(state.tracked_routes->mutex);
    state.installed_next_hops = hops;
    auto& tracked = state.tracked_routes->routes;
    const auto counts = install_routes(*env.ip_helper, desired.routes, hops, tracked, label);
    log::info(kTarget,
              "[SplitTunnel] {}: {} IP + {} hostname route(s) desired - {} added, {} already existed, {} failed", label,
              desired.static_count, desired.hostname_addresses.size(), counts.added, counts.already_existed,
              counts.failed);
    // Also counts routes tracked from before, so it can exceed `counts.added`. With five desired,
    // three of them tracked, one added and one failed, the result is 4.
    installed = static_cast<std::size_t>(
        std::ranges::count_if(desired.routes, [&](const IpNetwork& n) { return tracked.contains(n); }));
    // An empty desired set is no error: the task still starts and can add routes once a host
    // resolves.
    if (installed == 0 && !desired.routes.empty()) {
      log::error(kTarget, "[SplitTunnel] {}: all {} route(s) failed to install", label, desired.routes.size());
      return std::unexpected(SplitTunnelError::route_management("all routes failed to install",
                                                                static_cast<std::uint32_t>(counts.failed)));
    }
    // Comes after the installation, so that the old routes stay in place if none of the new ones
    // could be installed.
    if (auto failed = retire_stale_routes(*env.ip_helper, tracked, desired.routes, label))
      return std::unexpected(SplitTunnelError::route_management("retire", *failed));
    std::vector<IpNetwork> destinations;
    for (const auto& [n, row] : tracked) destinations.push_back(n);
    log::debug(kTarget, "[SplitTunnel] {}: tracked routes: {}", label, ip_network_list_text(destinations));
  }
  log::info(kTarget, "[SplitTunnel] start_periodic_reresolve_blocking: initial refresh installed {} routes", installed);

  // Built last on purpose: the steps above may have replaced the route map and the cache, and the
  // generation must be read after `abort_periodic_task` has raised it.
  HostnameRefreshContext refresh{state.tracked_routes,
                                 state.answer_cache,
                                 state.generation,
                                 state.generation->load(std::memory_order_seq_cst),
                                 collect_static_routes(config.routes),
                                 hops};
  state.periodic_task = runtime::spawn(
      env.executor, periodic_reresolve_task(env, config.routes, std::move(refresh), state.cancel_token, installed));
  return installed;
}

// Adopts the routes left by `block_on_hostname_routes` if the active entries and next hops are the
// same. Otherwise it releases them and leaves resolving and installing to the task, so it can
// return before the new routes exist.
std::expected<void, SplitTunnelError> start_periodic_reresolve_with_firewall(
    HostnameRouteState& state, const HostnameEnvironment& env, const ipc::SplitTunnelConfig& config,
    std::uint32_t if_index, platform::Ipv4Address gateway_v4, const firewall::EngineHandle& engine,
    std::vector<IpNetwork> explicit_ips) {
  log::info(kTarget,
            "[SplitTunnel] start_periodic_reresolve_with_firewall: starting task (interval={}s, if_index={}, "
            "explicit_ips={})",
            env.durations.period.count(), if_index, explicit_ips.size());
  abort_periodic_task(state);
  state.cancel_token = runtime::CancellationToken();
  // Taken out of the state, so a recorded context is adopted at most once.
  auto context = std::exchange(state.reresolve_context, std::nullopt);
  const NextHops hops{if_index, gateway_v4, {}};
  const bool unchanged =
      context && same_route_lists(context->routes, active_entries(config.routes)) && context->next_hops == hops;
  if (!unchanged) {
    if (auto r = release_tracked_routes(state, *env.ip_helper); !r) return std::unexpected(r.error());
    state.installed_next_hops = hops;
    // `prune_answer_cache` leaves the state with an empty cache, so the surviving answers are put
    // back at once. They bridge hosts that fail in the task's first round.
    auto kept = prune_answer_cache(state, config.routes);
    std::lock_guard lock(state.answer_cache->mutex);
    state.answer_cache->answers = std::move(kept);
  }
  if (auto r = remove_hostname_firewall_filters(engine, *state.hostname_filter_ids); !r)
    return std::unexpected(SplitTunnelError::callout_filter("remove_hostname_firewall_filters", r.error()));

  const auto task_generation = state.generation->load(std::memory_order_seq_cst);
  auto firewall_context = std::make_shared<HostnameFirewallContext>(
      HostnameFirewallContext{std::move(explicit_ips), state.hostname_filter_ids, state.resolved_addresses,
                              state.generation, task_generation, env.filtering});
  HostnameRefreshContext refresh{state.tracked_routes,
                                 state.answer_cache,
                                 state.generation,
                                 task_generation,
                                 collect_static_routes(config.routes),
                                 hops};
  std::optional<AddressSet> adopted;
  std::optional<AddressSet> applied;
  // Permits for adopted addresses are applied here and not in the task, so that a failure reaches
  // the caller. With an empty cache both sets stay unset and the task begins with a round of
  // lookups.
  if (unchanged) {
    AddressSet cached;
    {
      std::lock_guard lock(state.answer_cache->mutex);
      cached = cached_addresses(state.answer_cache->answers);
    }
    if (!cached.empty()) {
      log::info(kTarget, "[SplitTunnel] start_periodic_reresolve_with_firewall: permitting {} adopted hostname IPs",
                cached.size());
      auto r = apply_hostname_firewall_permits(*firewall_context, cached);
      if (!r) return std::unexpected(r.error());
      adopted = cached;
      applied = std::move(*r);
    }
  }
  state.periodic_task = runtime::spawn(
      env.executor, periodic_reresolve_with_firewall_task(env, config.routes, std::move(refresh), firewall_context,
                                                          state.cancel_token, std::move(adopted), std::move(applied)));
  return {};
}

// Waits for the task to end, at most `stop_wait`, but does not tell it to: `cancel_token` has to
// be cancelled beforehand, or the wait runs to its deadline. Returns true if the task ended or
// there was none.
bool stop_periodic_task(HostnameRouteState& state, const HostnameEnvironment& env) {
  if (!state.periodic_task) return true;
  auto task = std::move(*state.periodic_task);
  state.periodic_task.reset();
  const auto deadline_at = env.clock->now() + env.durations.stop_wait;
  const bool ended = block_on(env,
                              [](runtime::TaskHandle<void>::DoneEvent done, std::shared_ptr<runtime::TimeSource> clock,
                                 Clock::time_point at) -> asio::awaitable<bool> {
                                auto woke = co_await runtime::select(std::move(done), runtime::Deadline(at, *clock));
                                co_return woke.index() == 0;
                              }(task.on_done(), env.clock, deadline_at));
  // The task is still running, so its handle goes back into the state, where a later call can wait
  // for it again or abort it.
  if (!ended) state.periodic_task = std::move(task);
  return ended;
}

}  // namespace vexa::service::vpn_service::split_tunnel
