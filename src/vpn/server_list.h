#pragma once
// The VPN server list of the signed-in session: its binary form (the account API's
// `get_server_list` answer, inside the sealed envelope), the shared in-memory copy, the stored
// copy under "vpnCachedServerList" (compact JSON, round-trip times dropped on reading), and
// `load_server_list_helper`, the one routine that makes the in-memory copy hold a list fetched
// for the live session.
//
// Binary form (the codec's varints, strings as length and UTF-8 bytes, options as a tag byte):
//   count, then per entry: id u32, name, country_code, status (one raw byte), groups count,
//   per group: id u32, city, nick, ping_ip, nodes option (count, per node hostname and ip3),
//   wg_pubkey, rtt_ping option (u64).
// Decoded under an 8 MiB budget; a byte left after the last entry fails the decode.
//
// Locks, in this order only: the auth session lock, the mutex of `VpnPingRunState`, the list's
// lock, the `loaded_for` lock. `load_lock` is taken before any of them and never while one is
// held. The list's lock and the `loaded_for` lock are plain locks held for a copy or a swap, never
// across an await.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "libs/codec/decoder.h"
#include "libs/runtime/async_mutex.h"
#include "libs/runtime/store.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_error.h"
#include "src/auth/session.h"
#include "src/contract/vpn_server_list.h"

namespace vexa::app::vpn {

using contract::ServerEntry;
using contract::ServerGroup;
using contract::ServerNode;

inline constexpr std::string_view kCachedServerListKey = "vpnCachedServerList";
inline constexpr std::uint64_t kServerListBudgetBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kVavidudoSuffix = " (vavidudo)";

// The compact JSON of a list without its groups' times, and where each group's `rtt_ping` value
// goes: `cuts` holds one offset into `text` per group, in list order. Empty until made for the
// list it belongs to.
struct RenderedServerList {
  std::string text;
  std::vector<std::size_t> cuts;
  [[nodiscard]] bool empty() const { return text.empty(); }
};

// (entry id, group id) → (entry position, group position) over `entries`; the first occurrence of
// a pair counts.
using GroupIndex = std::unordered_map<std::uint64_t, std::pair<std::size_t, std::size_t>>;
[[nodiscard]] GroupIndex index_server_groups(const std::vector<ServerEntry>& entries);

// The index of a list's groups, made once for the list it belongs to. `unique` when no pair
// occurs twice: a group found at a position is then the one its pair names.
struct GroupPositions {
  GroupIndex by_ids;
  bool made = false;
  bool unique = false;
};

// `serverListCache`: made empty at start, in the area's context. `rendered` and `positions` belong to `entries` as
// they stand apart from the groups' `rtt_ping`; a replacement of the list goes through
// `replace_server_entries`, which empties them.
struct ServerListCache {
  std::shared_mutex mu;
  std::vector<ServerEntry> entries;  // guarded by mu
  RenderedServerList rendered;       // guarded by mu
  GroupPositions positions;          // guarded by mu
};

// Under the list's write lock.
void replace_server_entries(ServerListCache& cache, std::vector<ServerEntry> entries);
// The positions of the cache's list, made when missing. Under the list's write lock.
const GroupPositions& server_group_positions(ServerListCache& cache);

// The text and cuts of `entries`; empty when the text cannot be cut so (never for a list the
// writer renders as the contract has it).
[[nodiscard]] RenderedServerList render_server_list_pieces(const std::vector<ServerEntry>& entries);
// `serialize_server_entries(entries)` from the text made for `entries`, writing only the times.
[[nodiscard]] std::string serialize_with_pieces(const RenderedServerList& rendered,
                                                const std::vector<ServerEntry>& entries);

// The session a list was fetched for.
struct LoadedFor {
  std::string subject;
  std::uint64_t generation = 0;
  friend bool operator==(const LoadedFor&, const LoadedFor&) = default;
};

struct VpnServerListLoadState {
  runtime::AsyncMutex load_lock;  // one load past the first cache check at a time
  std::mutex loaded_for_mu;
  std::optional<LoadedFor> loaded_for;  // guarded by loaded_for_mu
};

// --- Binary form ---------------------------------------------------------------------------------

[[nodiscard]] std::vector<std::uint8_t> encode_server_list(const std::vector<ServerEntry>& entries);
// Fails on a bad tag, text that is not UTF-8, a truncated body, the budget, or left-over bytes
// (`DecodeErrorKind::Other` "server list contains trailing bytes").
[[nodiscard]] codec::DecodeResult<std::vector<ServerEntry>> decode_server_list(std::span<const std::uint8_t> bytes);

// --- Normalisation -------------------------------------------------------------------------------

// Sets every group's `rtt_ping` absent; the number of groups that had one.
std::size_t clear_round_trip_times(std::vector<ServerEntry>& entries);
// Appends " (vavidudo)" to the city of every group of an entry whose name begins with "vavidudo"
// (both tests ignore case), unless the city already ends with it.
void apply_vavidudo_rule(std::vector<ServerEntry>& entries);

// --- JSON text -----------------------------------------------------------------------------------

[[nodiscard]] std::string serialize_server_entries(const std::vector<ServerEntry>& entries);

// --- Stored copy ---------------------------------------------------------------------------------

// The stored list with its round-trip times cleared; none (and a WARN for a value that does not
// parse) on any problem.
[[nodiscard]] std::optional<std::vector<ServerEntry>> load_cached_server_list(const store::Tree& tree);
struct VpnContext;

// Writes the in-memory list under "vpnCachedServerList"; failures are logged, never returned.
void persist_server_list(const VpnContext& vpn);

// --- The in-memory copy and the load ------------------------------------------------------------

[[nodiscard]] std::vector<ServerEntry> copy_server_list(ServerListCache& cache);

// Somebody is signed in (the commands answer "auth_state_missing" otherwise).
[[nodiscard]] bool require_signed_in(const VpnContext& vpn);
// A user is signed in and the live session is exactly the snapshot's. The caller holds the auth
// session lock.
[[nodiscard]] bool session_still_current(const VpnContext& vpn, const auth::SessionSnapshot& snapshot);
[[nodiscard]] bool server_list_cached_for_session(const VpnContext& vpn, const auth::SessionSnapshot& snapshot);
// Emits `server_list_updated` with a copy of the list while the session is still the snapshot's;
// the authentication error otherwise.
[[nodiscard]] asio::awaitable<std::expected<void, auth::AuthError>> emit_server_list_for_session(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot);

// One `get_server_list` call: the normalised list, or the account-API error.
[[nodiscard]] asio::awaitable<std::expected<std::vector<ServerEntry>, auth::AuthError>> fetch_server_list(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot);
[[nodiscard]] asio::awaitable<std::expected<void, auth::AuthError>> commit_server_list(
    const VpnContext& vpn, const auth::SessionSnapshot& snapshot, std::vector<ServerEntry> fetched);

// The snapshot for which the in-memory list now holds a fetched list.
[[nodiscard]] asio::awaitable<std::expected<auth::SessionSnapshot, auth::AuthError>> load_server_list_helper(
    const VpnContext& vpn);

// The front-end code of an account-API failure: "ERROR_AUTH", "ERROR_AUTH_REFRESH_PENDING",
// "ERROR_EMAIL_VERIFICATION_REQUIRED" or "remote_failure".
[[nodiscard]] std::string_view account_failure_code(const auth::AuthError& error);

// The command `load_server_list`.
[[nodiscard]] asio::awaitable<void> load_server_list_command(shell::Invocation inv, const VpnContext& vpn);

}  // namespace vexa::app::vpn

namespace vexa::app {
using vpn::ServerListCache;  // objects of the VPN area's context
using vpn::VpnServerListLoadState;
}  // namespace vexa::app
