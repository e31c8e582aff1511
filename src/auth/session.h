#pragma once
// The signed-in session and the shared objects around it. All are created once by `auth_init`
// before any command or task runs and handed to the area in its context (auth_context.h); those
// other areas read are also registered with the shell, each under its own type.
//
// Ordering: every read-check-write of the session holds the auth session lock (`AuthSessionLock`,
// an async mutex that may be held across awaits); under it the `SharedAuthState` lock (a plain
// reader-writer lock, never held across an await) guards the session itself. Lock order: the
// auth session lock, then the state lock, then a watch value's own lock (test-and-send only).
// `AuthSessionGeneration` says which session is current: an installed session carries the value
// it was installed under, and logout raises it, so every late result of an older session fails
// its check. `LoginAttemptCounter` numbers code logins, so an older login's result is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "libs/runtime/async_mutex.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_error.h"
#include "src/auth/credentials.h"
#include "src/contract/auth_records.h"

namespace vexa::app::auth {

using contract::State;

inline constexpr std::string_view kAuthTarget = "VEXA::auth";
inline constexpr std::string_view kAuthCommandsTarget = "VEXA::auth::commands";

// The snapshot an account-API caller works with; holding it keeps no lock.
struct SessionSnapshot {
  std::string access_token;
  std::string sub;
  std::uint64_t generation = 0;
};

struct AuthRefreshSignal {
  enum class Kind : std::uint8_t {
    Initial = 0,           // nothing decided yet; the token is not usable
    RefreshRequested = 1,  // a caller found the token expired (carries the generation)
    Refreshing = 2,        // a refresh runs while the token is still usable (carries the generation)
    Ready = 3,             // the token is usable
    Unavailable = 4,       // no refresh is possible
    SignedOut = 5,
  };
  Kind kind = Kind::Initial;
  std::uint64_t generation = 0;  // RefreshRequested and Refreshing only
  friend bool operator==(const AuthRefreshSignal&, const AuthRefreshSignal&) = default;
};

// When the installed session is to be refreshed normally.
struct AuthTokenExpiry {
  std::uint64_t generation = 0;
  runtime::Clock::time_point refresh_at;
  friend bool operator==(const AuthTokenExpiry&, const AuthTokenExpiry&) = default;
};

struct TokenResponse;

// A validated token exchange on its way to becoming the session.
struct LoginCandidate {
  State user;  // access token, generation and account fields filled
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  bool bound_to_login_attempt = false;
};

// --- The session's objects (auth_init.h says which are also registered with the shell) --------

struct AuthBootstrap {  // true once the start-up restore has settled
  runtime::WatchSender<bool> sender;
};
struct SharedAuthState {
  std::shared_mutex mu;
  std::optional<State> state;           // guarded by mu
  std::uint64_t token_generations = 0;  // guarded by mu; raised with every new access token
};
struct AuthSessionGeneration {
  std::atomic<std::uint64_t> value{0};
};
struct LoginAttemptCounter {
  std::atomic<std::uint64_t> value{0};
};
// (session generation, signed in). A pair replaces the current one only when its generation is
// higher, or equal with another flag.
struct AuthServiceStateSender {
  runtime::WatchSender<std::pair<std::uint64_t, bool>> sender;
  void update(std::uint64_t generation, bool signed_in) const;
};
struct AuthSessionLock {
  runtime::AsyncMutex mutex;
};
struct GamesRegistryReady {
  runtime::WatchSender<bool> sender;
};
// Login redirect codes already handed to a login task in this process.
struct RedirectCache {
  std::mutex mu;
  std::unordered_set<std::string> codes;
};
struct AuthTokenExpirySender {
  runtime::WatchSender<std::optional<AuthTokenExpiry>> sender;
};
struct AuthRefreshSignalSender {
  runtime::WatchSender<AuthRefreshSignal> sender;
};
struct AccountHttpClient {
  http::Client client;
};
struct JwksStorageState {
  std::shared_ptr<JwksStorage> storage;
};

// --- Operations ---------------------------------------------------------------------------------

struct AuthContext;

// The access token, subject and generation of the installed session; Auth when nobody is signed
// in or the session is not the current generation's.
[[nodiscard]] asio::awaitable<std::expected<SessionSnapshot, AuthError>> read_auth_session(const AuthContext& auth);
// Succeeds while the same account's session of the snapshot's generation is installed.
[[nodiscard]] asio::awaitable<std::expected<void, AuthError>> await_auth_state(const AuthContext& auth,
                                                                               const SessionSnapshot& snapshot);
// Succeeds while exactly that session (generation, subject, access token) is installed.
[[nodiscard]] asio::awaitable<std::expected<void, AuthError>> read_auth_session_checked(
    const AuthContext& auth, const SessionSnapshot& snapshot);
// Asks the refresh manager to refresh the session of `generation` (dropped when stale).
[[nodiscard]] asio::awaitable<void> request_auth_refresh(const AuthContext& auth, std::uint64_t generation);
// The snapshot, or the front-end code "ERROR_AUTH_NOT_AUTHENTICATED" when there is none.
[[nodiscard]] asio::awaitable<std::expected<SessionSnapshot, std::string>> require_session_snapshot(
    const AuthContext& auth);

// The normal refresh instant of a token living `expires_in` seconds from `now`: 600 s before its
// end when it lives longer than 600 s, else after half its life (whole seconds), at least 1 s.
[[nodiscard]] runtime::Clock::time_point refresh_instant(runtime::Clock::time_point now, std::uint64_t expires_in);

// `auth_state_change` to every window: the session's front-end form, or null.
[[nodiscard]] std::expected<void, shell::ShellError> emit_auth_state_change(shell::Shell& shell,
                                                                            const std::optional<State>& state);

}  // namespace vexa::app::auth
