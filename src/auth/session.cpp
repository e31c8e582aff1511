#include "src/auth/session.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "src/events/emit.h"

namespace vexa::app::auth {
namespace {

AuthError auth_error() { return AuthError::of(AuthErrorKind::Auth); }

// Under the auth session lock: Auth unless the installed session is the snapshot's (same
// generation and subject, and the same access token when `same_token`).
asio::awaitable<std::expected<void, AuthError>> check_snapshot(shell::Shell& shell, const SessionSnapshot& snapshot,
                                                               bool same_token) {
  auto lock = shell.state<AuthSessionLock>();
  auto guard = co_await lock->mutex.lock();
  if (shell.state<AuthSessionGeneration>()->value.load() != snapshot.generation)
    co_return std::unexpected(auth_error());
  auto shared = shell.state<SharedAuthState>();
  std::shared_lock read(shared->mu);
  const auto& state = shared->state;
  if (!state || state->generation != snapshot.generation || state->sub != snapshot.sub ||
      (same_token && state->access_token != snapshot.access_token))
    co_return std::unexpected(auth_error());
  co_return std::expected<void, AuthError>{};
}

}  // namespace

void AuthServiceStateSender::update(std::uint64_t generation, bool signed_in) const {
  (void)sender.send_if_modified([&](std::pair<std::uint64_t, bool>& current) {
    if (generation < current.first || (generation == current.first && signed_in == current.second)) return false;
    current = {generation, signed_in};
    return true;
  });
}

asio::awaitable<std::expected<SessionSnapshot, AuthError>> read_auth_session(shell::Shell& shell) {
  auto lock = shell.state<AuthSessionLock>();
  auto guard = co_await lock->mutex.lock();
  const std::uint64_t generation = shell.state<AuthSessionGeneration>()->value.load();
  auto shared = shell.state<SharedAuthState>();
  std::shared_lock read(shared->mu);
  if (!shared->state || shared->state->generation != generation) co_return std::unexpected(auth_error());
  co_return SessionSnapshot{shared->state->access_token, shared->state->sub, generation};
}

asio::awaitable<std::expected<void, AuthError>> await_auth_state(shell::Shell& shell, const SessionSnapshot& snapshot) {
  co_return co_await check_snapshot(shell, snapshot, false);
}

asio::awaitable<std::expected<void, AuthError>> read_auth_session_checked(shell::Shell& shell,
                                                                          const SessionSnapshot& snapshot) {
  co_return co_await check_snapshot(shell, snapshot, true);
}

asio::awaitable<void> request_auth_refresh(shell::Shell& shell, std::uint64_t generation) {
  auto lock = shell.state<AuthSessionLock>();
  auto guard = co_await lock->mutex.lock();
  if (shell.state<AuthSessionGeneration>()->value.load() != generation) {
    log::warn(kAuthTarget, "Auth: ignoring stale refresh request");
    co_return;
  }
  const auto& signal = shell.state<AuthRefreshSignalSender>()->sender;
  using Kind = AuthRefreshSignal::Kind;
  bool sent = false;
  (void)signal.send_if_modified([&](AuthRefreshSignal& current) {
    if (current.kind == Kind::RefreshRequested && current.generation >= generation) return false;
    if (current.kind == Kind::Refreshing && current.generation > generation) return false;
    current = AuthRefreshSignal{Kind::RefreshRequested, generation};
    sent = true;
    return true;
  });
  if (sent && signal.receiver_count() == 0)
    log::error(kAuthTarget, "Failed to send refresh request to RefreshManager: channel closed");
}

asio::awaitable<std::expected<SessionSnapshot, std::string>> require_session_snapshot(shell::Shell& shell) {
  auto snapshot = co_await read_auth_session(shell);
  if (!snapshot) co_return std::unexpected(std::string("ERROR_AUTH_NOT_AUTHENTICATED"));
  co_return std::move(*snapshot);
}

runtime::Clock::time_point refresh_instant(runtime::Clock::time_point now, std::uint64_t expires_in) {
  constexpr std::uint64_t kRefreshMarginSeconds = 600;
  const std::uint64_t after = expires_in > kRefreshMarginSeconds ? expires_in - kRefreshMarginSeconds
                                                                 : std::max<std::uint64_t>(expires_in / 2, 1);
  return now + std::chrono::seconds(after);
}

std::expected<void, shell::ShellError> emit_auth_state_change(shell::Shell& shell, const std::optional<State>& state) {
  if (!state) return emit_to_all_webviews(shell, "auth_state_change", json::Value(nullptr));
  auto payload = json::parse(contract::serialize_auth_profile(*state));
  return emit_to_all_webviews(shell, "auth_state_change", payload ? *payload : json::Value(nullptr));
}

std::shared_ptr<runtime::TimeSource> auth_clock(shell::Shell& shell) {
  auto registered = shell.try_state<AuthClock>();
  return registered ? registered->clock : runtime::steady_clock();
}

}  // namespace vexa::app::auth
