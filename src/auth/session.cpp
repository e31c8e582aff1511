#include "src/auth/session.h"

#include "src/auth/auth_context.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "src/events/emit.h"

namespace vexa::app::auth {
namespace {

AuthError auth_error() { return AuthError::of(AuthErrorKind::Auth); }

// Under the auth session lock: Auth unless the installed session is the snapshot's (same
// generation and subject, and the same access token when `same_token`).
asio::awaitable<std::expected<void, AuthError>> check_snapshot(const AuthContext& auth, const SessionSnapshot& snapshot,
                                                               bool same_token) {
  auto guard = co_await auth.lock->mutex.lock();
  if (auth.generation->value.load() != snapshot.generation) co_return std::unexpected(auth_error());
  const auto& shared = auth.state;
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

asio::awaitable<std::expected<SessionSnapshot, AuthError>> read_auth_session(const AuthContext& auth) {
  auto guard = co_await auth.lock->mutex.lock();
  const std::uint64_t generation = auth.generation->value.load();
  const auto& shared = auth.state;
  std::shared_lock read(shared->mu);
  if (!shared->state || shared->state->generation != generation) co_return std::unexpected(auth_error());
  co_return SessionSnapshot{shared->state->access_token, shared->state->sub, generation};
}

asio::awaitable<std::expected<void, AuthError>> await_auth_state(const AuthContext& auth,
                                                                 const SessionSnapshot& snapshot) {
  co_return co_await check_snapshot(auth, snapshot, false);
}

asio::awaitable<std::expected<void, AuthError>> read_auth_session_checked(const AuthContext& auth,
                                                                          const SessionSnapshot& snapshot) {
  co_return co_await check_snapshot(auth, snapshot, true);
}

asio::awaitable<void> request_auth_refresh(const AuthContext& auth, std::uint64_t generation) {
  auto guard = co_await auth.lock->mutex.lock();
  if (auth.generation->value.load() != generation) {
    log::warn(kAuthTarget, "Auth: ignoring stale refresh request");
    co_return;
  }
  const auto& signal = auth.refresh_signal->sender;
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

asio::awaitable<std::expected<SessionSnapshot, std::string>> require_session_snapshot(const AuthContext& auth) {
  auto snapshot = co_await read_auth_session(auth);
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

}  // namespace vexa::app::auth
