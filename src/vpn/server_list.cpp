#include "src/vpn/server_list.h"

#include <algorithm>
#include <charconv>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "src/app/app.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/envelope.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/auth_context.h"
#include "src/auth/session_mutation.h"
#include "src/events/emit.h"
#include "src/options/option_store.h"
#include "src/state/vpn_ping_state.h"
#include "src/vpn/ping_run.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";
constexpr std::string_view kCommandsTarget = "VEXA::vpn::windows::commands";
constexpr std::string_view kListLabel = "get_server_list";
// The stored copy's word in the round-trip-time line (the fetch writes "api").
constexpr std::string_view kCacheSource = "cache";
// The sealed answer of an 8 MiB list is at most a little larger than the list itself.
constexpr std::size_t kMaxListBodyBytes = 2 * kServerListBudgetBytes;

constexpr codec::ChargeSchedule kListSchedule{kServerListBudgetBytes, codec::ChargeSchedule::ItemCharge::InMemory};

auth::AuthError auth_error() { return auth::AuthError::of(auth::AuthErrorKind::Auth); }

codec::DecodeResult<void> read_node(codec::Decoder& d, ServerNode& node) {
  auto hostname = d.str();
  if (!hostname) return std::unexpected(std::move(hostname.error()));
  auto ip3 = d.str();
  if (!ip3) return std::unexpected(std::move(ip3.error()));
  node.hostname = std::move(*hostname);
  node.ip3 = std::move(*ip3);
  return {};
}

codec::DecodeResult<void> read_group(codec::Decoder& d, ServerGroup& group) {
  auto id = d.u32();
  if (!id) return std::unexpected(std::move(id.error()));
  group.id = *id;
  for (std::string* text : {&group.city, &group.nick, &group.ping_ip}) {
    auto s = d.str();
    if (!s) return std::unexpected(std::move(s.error()));
    *text = std::move(*s);
  }
  if (auto nodes =
          d.option(group.nodes, "Option<Vec<ServerNode>>",
                   [](codec::Decoder& dd, std::vector<ServerNode>& list) { return dd.list(list, 0, read_node); });
      !nodes)
    return nodes;
  auto key = d.str();
  if (!key) return std::unexpected(std::move(key.error()));
  group.wg_pubkey = std::move(*key);
  return d.option(group.rtt_ping, "Option<u64>",
                  [](codec::Decoder& dd, std::uint64_t& rtt) -> codec::DecodeResult<void> {
                    auto v = dd.u64();
                    if (!v) return std::unexpected(std::move(v.error()));
                    rtt = *v;
                    return {};
                  });
}

codec::DecodeResult<void> read_entry(codec::Decoder& d, ServerEntry& entry) {
  auto id = d.u32();
  if (!id) return std::unexpected(std::move(id.error()));
  entry.id = *id;
  auto name = d.str();
  if (!name) return std::unexpected(std::move(name.error()));
  entry.name = std::move(*name);
  auto country = d.str();
  if (!country) return std::unexpected(std::move(country.error()));
  entry.country_code = std::move(*country);
  auto status = d.u8();
  if (!status) return std::unexpected(std::move(status.error()));
  entry.status = *status;
  return d.list(entry.groups, 0, read_group);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void log_cleared(std::string_view source, std::size_t count) {
  if (count != 0) log::info(kUtilsTarget, "vpn ping RTT ingestion cleared: source={} count={}", source, count);
}

// The load's cache check: a list fetched for this session is in memory.
asio::awaitable<std::optional<std::expected<auth::SessionSnapshot, auth::AuthError>>> cache_check(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot, std::string_view hit_line) {
  if (!server_list_cached_for_session(vpn, snapshot)) co_return std::nullopt;
  auto guard = co_await vpn.auth_lock->mutex.lock();
  if (!session_still_current(vpn, snapshot)) co_return std::unexpected(auth_error());
  log::info(kUtilsTarget, "{}", hit_line);
  co_return snapshot;
}

}  // namespace

std::vector<std::uint8_t> encode_server_list(const std::vector<ServerEntry>& entries) {
  std::vector<std::uint8_t> out;
  codec::Encoder e(out);
  e.length(entries.size());
  for (const auto& entry : entries) {
    e.u32(entry.id);
    e.str(entry.name);
    e.str(entry.country_code);
    e.u8(entry.status);
    e.length(entry.groups.size());
    for (const auto& group : entry.groups) {
      e.u32(group.id);
      e.str(group.city);
      e.str(group.nick);
      e.str(group.ping_ip);
      e.option_tag(group.nodes.has_value());
      if (group.nodes) {
        e.length(group.nodes->size());
        for (const auto& node : *group.nodes) {
          e.str(node.hostname);
          e.str(node.ip3);
        }
      }
      e.str(group.wg_pubkey);
      e.option_tag(group.rtt_ping.has_value());
      if (group.rtt_ping) e.u64(*group.rtt_ping);
    }
  }
  return out;
}

codec::DecodeResult<std::vector<ServerEntry>> decode_server_list(std::span<const std::uint8_t> bytes) {
  codec::Decoder d(bytes, kListSchedule);
  std::vector<ServerEntry> entries;
  if (auto r = d.list(entries, 0, read_entry); !r) return std::unexpected(std::move(r.error()));
  if (d.remaining() != 0) return std::unexpected(codec::DecodeError::other("server list contains trailing bytes"));
  return entries;
}

std::size_t clear_round_trip_times(std::vector<ServerEntry>& entries) {
  std::size_t cleared = 0;
  for (auto& entry : entries)
    for (auto& group : entry.groups)
      if (group.rtt_ping) {
        group.rtt_ping.reset();
        ++cleared;
      }
  return cleared;
}

void apply_vavidudo_rule(std::vector<ServerEntry>& entries) {
  constexpr std::string_view kPrefix = "vavidudo";
  for (auto& entry : entries) {
    if (!unicode_lower(entry.name).starts_with(kPrefix)) continue;
    for (auto& group : entry.groups)
      if (!ends_with(unicode_lower(group.city), kVavidudoSuffix)) group.city += kVavidudoSuffix;
  }
}

std::string serialize_server_entries(const std::vector<ServerEntry>& entries) {
  json::Writer w;
  contract::write_server_entries(w, entries);
  return std::move(w).take();
}

void replace_server_entries(ServerListCache& cache, std::vector<ServerEntry> entries) {
  cache.entries = std::move(entries);
  cache.rendered = {};
  cache.positions = {};
}

GroupIndex index_server_groups(const std::vector<ServerEntry>& entries) {
  std::size_t groups = 0;
  for (const auto& entry : entries) groups += entry.groups.size();
  GroupIndex index;
  index.reserve(groups);
  for (std::size_t e = 0; e < entries.size(); ++e)
    for (std::size_t g = 0; g < entries[e].groups.size(); ++g)
      index.try_emplace((std::uint64_t{entries[e].id} << 32) | entries[e].groups[g].id, e, g);
  return index;
}

const GroupPositions& server_group_positions(ServerListCache& cache) {
  if (!cache.positions.made) {
    std::size_t groups = 0;
    for (const auto& entry : cache.entries) groups += entry.groups.size();
    cache.positions.by_ids = index_server_groups(cache.entries);
    cache.positions.unique = cache.positions.by_ids.size() == groups;
    cache.positions.made = true;
  }
  return cache.positions;
}

namespace {

constexpr std::string_view kAbsentTime = "\"rtt_ping\":null";

std::size_t group_count(const std::vector<ServerEntry>& entries) {
  std::size_t n = 0;
  for (const auto& entry : entries) n += entry.groups.size();
  return n;
}

}  // namespace

RenderedServerList render_server_list_pieces(const std::vector<ServerEntry>& entries) {
  // The list rendered without times: every `"rtt_ping":null` outside a string is a group's, in
  // order, and none stands inside one (a string's quotes are escaped). The "null"s are cut out.
  std::vector<ServerEntry> untimed = entries;
  for (auto& entry : untimed)
    for (auto& group : entry.groups) group.rtt_ping.reset();
  const std::string text = serialize_server_entries(untimed);
  RenderedServerList out;
  out.text.reserve(text.size());
  out.cuts.reserve(group_count(entries));
  std::size_t from = 0;
  for (std::size_t at = text.find(kAbsentTime); at != std::string::npos; at = text.find(kAbsentTime, from)) {
    const std::size_t value = at + kAbsentTime.size() - 4;  // where "null" starts
    out.text.append(text, from, value - from);
    out.cuts.push_back(out.text.size());
    from = value + 4;
  }
  out.text.append(text, from);
  if (out.cuts.size() != group_count(entries)) return {};
  return out;
}

std::string serialize_with_pieces(const RenderedServerList& rendered, const std::vector<ServerEntry>& entries) {
  // Written straight into the text's storage: a time takes at most 20 digits.
  std::string out;
  out.resize_and_overwrite(rendered.text.size() + rendered.cuts.size() * 20, [&](char* const begin, std::size_t) {
    const char* const text = rendered.text.data();
    char* at = begin;
    std::size_t i = 0, from = 0;
    for (const auto& entry : entries)
      for (const auto& group : entry.groups) {
        const std::size_t cut = rendered.cuts[i++];
        at = std::copy(text + from, text + cut, at);
        from = cut;
        if (group.rtt_ping)
          at = std::to_chars(at, at + 20, *group.rtt_ping).ptr;
        else
          at = std::copy_n("null", 4, at);
      }
    at = std::copy(text + from, text + rendered.text.size(), at);
    return static_cast<std::size_t>(at - begin);
  });
  return out;
}

std::optional<std::vector<ServerEntry>> load_cached_server_list(const store::Tree& tree) {
  auto stored = tree.get(kCachedServerListKey);
  if (!stored || !*stored) return std::nullopt;
  const std::string& text = **stored;
  if (utf8_valid_prefix(text) != text.size()) return std::nullopt;
  auto parsed = json::parse(text);
  std::expected<std::vector<ServerEntry>, json::JsonError> entries =
      parsed ? contract::read_server_entries(*parsed) : std::unexpected(parsed.error());
  if (!entries) {
    log::warn(kUtilsTarget, "load_cached_server_list: failed to parse the stored server list: {}",
              entries.error().text);
    return std::nullopt;
  }
  log_cleared(kCacheSource, clear_round_trip_times(*entries));
  log::debug(kUtilsTarget, "load_cached_server_list: restored {} entries", entries->size());
  return std::move(*entries);
}

void persist_server_list(const VpnContext& vpn) {
  const auto entries = copy_server_list(*vpn.server_list);
  const std::string text = serialize_server_entries(entries);
  const auto& db = vpn.options;
  if (!db) {
    log::error(kUtilsTarget, "persist_server_list: failed to write the server list to the database: no database");
    return;
  }
  if (auto written = db->tree.insert(kCachedServerListKey, text); !written) {
    log::error(kUtilsTarget, "persist_server_list: failed to write the server list to the database: {}",
               written.error().text);
    return;
  }
  log::debug(kUtilsTarget, "persist_server_list: stored {} entries", entries.size());
}

std::vector<ServerEntry> copy_server_list(ServerListCache& cache) {
  std::shared_lock lock(cache.mu);
  return cache.entries;
}

bool require_signed_in(const VpnContext& vpn) {
  const auto& shared = vpn.auth_state;
  if (!shared) return false;
  std::shared_lock read(shared->mu);
  return shared->state.has_value();
}

bool session_still_current(const VpnContext& vpn, const auth::SessionSnapshot& snapshot) {
  if (vpn.auth_generation->value.load() != snapshot.generation) return false;
  const auto& shared = vpn.auth_state;
  std::shared_lock read(shared->mu);
  const auto& state = shared->state;
  return state && state->generation == snapshot.generation && state->access_token == snapshot.access_token &&
         state->sub == snapshot.sub;
}

bool server_list_cached_for_session(const VpnContext& vpn, const auth::SessionSnapshot& snapshot) {
  {
    const auto& cache = vpn.server_list;
    std::shared_lock lock(cache->mu);
    if (cache->entries.empty()) return false;
  }
  const auto& load = vpn.server_list_load;
  std::lock_guard lock(load->loaded_for_mu);
  return load->loaded_for == LoadedFor{snapshot.sub, snapshot.generation};
}

asio::awaitable<std::expected<void, auth::AuthError>> emit_server_list_for_session(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot) {
  const auto entries = copy_server_list(*vpn.server_list);
  auto guard = co_await vpn.auth_lock->mutex.lock();
  if (!session_still_current(vpn, snapshot)) co_return std::unexpected(auth_error());
  (void)emit_rendered_to_all_webviews(vpn.shell, "server_list_updated", serialize_server_entries(entries));
  co_return std::expected<void, auth::AuthError>{};
}

asio::awaitable<std::expected<std::vector<ServerEntry>, auth::AuthError>> fetch_server_list(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot) {
  if (auto same = co_await auth::read_auth_session_checked(*vpn.account, snapshot); !same)
    co_return std::unexpected(same.error());
  if (auto usable = auth::skip_request_if_token_unusable(*vpn.account); !usable)
    co_return std::unexpected(usable.error());
  const auto& api = vpn.account->account_api;
  const std::string url = api.config.url(api.config.get_server_list_path);
  auth::AccountRequest request{http::Request{.method = http::Method::Get, .url = url}, std::nullopt};
  request.request.max_response_bytes = kMaxListBodyBytes;
  request = auth::insert_bearer(std::move(request), snapshot.access_token);
  request = auth::insert_capabilities_header(std::move(request));
  auto response = co_await auth::send_account_api_request(*vpn.account, std::move(request));
  if (!response) co_return std::unexpected(response.error());

  const auth::GateOptions gate{kListLabel, snapshot.generation, url, false};
  auto passed = co_await auth::pass_session_response_gate(*vpn.account, std::move(*response), gate, snapshot);
  if (!passed) co_return std::unexpected(passed.error());
  if (passed->status >= 400 && passed->status <= 599)
    co_return std::unexpected(auth::http_status_error(passed->status, url));

  auto payload = auth::decode_api_response(passed->body, api.keys.message_key);
  if (!payload) co_return std::unexpected(payload.error());
  auto decoded = decode_server_list(std::span(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size()));
  if (!decoded) {
    const bool trailing = decoded.error().kind == codec::DecodeErrorKind::Other;
    co_return std::unexpected(
        trailing ? auth::AuthError::of(auth::AuthErrorKind::TrailingBytes)
                 : auth::AuthError::wrapping(auth::AuthErrorKind::Decode, decoded.error().debug_text()));
  }
  log_cleared("api", clear_round_trip_times(*decoded));
  apply_vavidudo_rule(*decoded);
  co_return std::move(*decoded);
}

asio::awaitable<std::expected<void, auth::AuthError>> commit_server_list(const VpnContext& vpn,
                                                                         const auth::SessionSnapshot& snapshot,
                                                                         std::vector<ServerEntry> fetched) {
  auto session_guard = co_await vpn.auth_lock->mutex.lock();
  if (!session_still_current(vpn, snapshot)) co_return std::unexpected(auth_error());
  const auto& ping = vpn.ping_run;
  auto ping_guard = co_await ping->mu.lock();
  ping->list_replacing = true;
  const std::uint64_t generation = ping->list_generation.fetch_add(1) + 1;
  if (ping->run_in_progress) ping->superseded_generation.store(generation);
  {
    const auto& cache = vpn.server_list;
    std::unique_lock lock(cache->mu);
    replace_server_entries(*cache, std::move(fetched));
  }
  {
    const auto& load = vpn.server_list_load;
    std::lock_guard lock(load->loaded_for_mu);
    load->loaded_for = LoadedFor{snapshot.sub, snapshot.generation};
  }
  ping->list_replacing = false;
  co_return std::expected<void, auth::AuthError>{};
}

asio::awaitable<std::expected<auth::SessionSnapshot, auth::AuthError>> load_server_list_helper(const VpnContext& vpn) {
  shell::Shell& shell = vpn.shell;
  auto taken = co_await auth::read_auth_session(*vpn.account);
  if (!taken) co_return std::unexpected(taken.error());
  const auth::SessionSnapshot snapshot = std::move(*taken);
  if (auto same = co_await auth::read_auth_session_checked(*vpn.account, snapshot); !same)
    co_return std::unexpected(same.error());
  if (auto hit = co_await cache_check(vpn, snapshot, "load_server_list_helper cache hit: returning cached server list"))
    co_return std::move(*hit);

  const auto& load = vpn.server_list_load;
  auto load_guard = co_await load->load_lock.lock();
  if (auto same = co_await auth::read_auth_session_checked(*vpn.account, snapshot); !same)
    co_return std::unexpected(same.error());
  if (auto hit = co_await cache_check(vpn, snapshot,
                                      "load_server_list_helper cache hit after lock: returning cached server list"))
    co_return std::move(*hit);

  std::optional<std::vector<ServerEntry>> stored;
  if (const auto& db = vpn.options) stored = load_cached_server_list(db->tree);
  if (stored) {
    auto session_guard = co_await vpn.auth_lock->mutex.lock();
    if (!session_still_current(vpn, snapshot)) co_return std::unexpected(auth_error());
    const auto& cache = vpn.server_list;
    std::unique_lock lock(cache->mu);
    if (cache->entries.empty() && !stored->empty()) {
      log::info(kUtilsTarget, "load_server_list_helper: restored {} entries from the stored server list",
                stored->size());
      replace_server_entries(*cache, std::move(*stored));
      (void)emit_rendered_to_all_webviews(shell, "server_list_updated", serialize_server_entries(cache->entries));
    }
  }

  log::info(kUtilsTarget, "load_server_list_helper: fetching server list from network");
  {
    std::lock_guard lock(load->loaded_for_mu);
    if (load->loaded_for == LoadedFor{snapshot.sub, snapshot.generation}) load->loaded_for.reset();
  }
  if (auto same = co_await auth::read_auth_session_checked(*vpn.account, snapshot); !same)
    co_return std::unexpected(same.error());
  auto fetched = co_await fetch_server_list(vpn, snapshot);
  if (!fetched) co_return std::unexpected(fetched.error());
  log::debug(kUtilsTarget, "got {} server list entries", fetched->size());
  if (auto committed = co_await commit_server_list(vpn, snapshot, std::move(*fetched)); !committed)
    co_return std::unexpected(committed.error());
  persist_server_list(vpn);

  const VpnState state = read_vpn_state(*vpn.state);
  if (!state.active && !state.changing) {
    start_ping_task(vpn);
    co_return snapshot;
  }
  log::info(kUtilsTarget, "load_server_list_helper: skipping pings (VPN active or changing)");
  if (auto emitted = co_await emit_server_list_for_session(vpn, snapshot); !emitted)
    co_return std::unexpected(emitted.error());
  co_return snapshot;
}

std::string_view account_failure_code(const auth::AuthError& error) {
  switch (error.kind) {
    case auth::AuthErrorKind::Auth: return "ERROR_AUTH";
    case auth::AuthErrorKind::AuthRefreshPending: return "ERROR_AUTH_REFRESH_PENDING";
    case auth::AuthErrorKind::EmailVerificationRequired: return "ERROR_EMAIL_VERIFICATION_REQUIRED";
    default: return "remote_failure";
  }
}

asio::awaitable<void> load_server_list_command(shell::Invocation inv, const VpnContext& vpn) {
  log::info(kCommandsTarget, "load_server_list called");
  if (!require_signed_in(vpn)) {
    inv.reject("auth_state_missing");
    co_return;
  }
  auto loaded = co_await load_server_list_helper(vpn);
  if (!loaded) {
    log::error(kCommandsTarget, "failed to load server list: {}", loaded.error().debug_text());
    inv.reject(account_failure_code(loaded.error()));
    co_return;
  }
  const auto entries = copy_server_list(*vpn.server_list);
  bool current = false;
  {
    auto guard = co_await vpn.auth_lock->mutex.lock();
    current = session_still_current(vpn, *loaded);
  }
  if (!current) {
    log::error(kCommandsTarget, "failed to finalize server list result: {}", auth_error().debug_text());
    inv.reject("ERROR_AUTH");
    co_return;
  }
  log::info(kCommandsTarget, "load_server_list loaded successfully: server_count={}", entries.size());
  inv.responder.resolve_rendered(serialize_server_entries(entries));
}

}  // namespace vexa::app::vpn
