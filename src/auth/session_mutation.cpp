#include "src/auth/session_mutation.h"

#include "libs/runtime/log.h"
#include "src/auth/auth_context.h"

namespace vexa::app::auth {

asio::awaitable<void> mutate_session(const AuthContext& auth, const SessionSnapshot& snapshot, SessionChange change,
                                     EmitFailureLine on_emit_failure) {
  auto guard = co_await auth.lock->mutex.lock();
  std::optional<State> changed;
  {
    const auto& shared = auth.state;
    std::unique_lock write(shared->mu);
    if (auth.generation->value.load() != snapshot.generation) {
      log::warn(kAuthTarget, "Auth: rejecting stale session mutation");
      co_return;
    }
    if (!shared->state || shared->state->sub != snapshot.sub) {
      log::warn(kAuthTarget, "Auth: session mutation skipped; user absent or changed");
      co_return;
    }
    if (change(*shared->state)) changed = *shared->state;
  }
  if (changed) {
    if (auto emitted = emit_auth_state_change(auth.shell, changed); !emitted)
      log::error(on_emit_failure.target, "{}", on_emit_failure.message);
  }
}

asio::awaitable<void> apply_session_mutation(const AuthContext& auth, const SessionSnapshot& snapshot,
                                             contract::EmailVerificationStatus status) {
  SessionChange change = [status = std::move(status)](State& state) {
    const bool unblocked = status.email_verified || !status.blocked;
    const bool clears_flag = unblocked && state.email_verification_required;
    const bool changed = clears_flag || !state.email_verification || *state.email_verification != status;
    if (unblocked) state.email_verification_required = false;
    state.email_verification = status;
    return changed;
  };
  const EmitFailureLine on_failure{kEmailVerificationTarget,
                                   "failed to emit auth_state_change with an email verification status"};
  co_await mutate_session(auth, snapshot, std::move(change), on_failure);
}

asio::awaitable<std::expected<http::Response, AuthError>> pass_session_response_gate(const AuthContext& auth,
                                                                                     http::Response response,
                                                                                     GateOptions options,
                                                                                     const SessionSnapshot& snapshot) {
  auto passed = co_await enforce_email_verification_gate(auth, std::move(response), options);
  if (!passed && passed.error().kind == AuthErrorKind::EmailVerificationRequired)
    co_await note_email_verification_required(auth, snapshot);
  co_return passed;
}

asio::awaitable<void> note_email_verification_required(const AuthContext& auth, const SessionSnapshot& snapshot) {
  SessionChange change = [](State& state) { return !std::exchange(state.email_verification_required, true); };
  const EmitFailureLine on_failure{kAuthTarget, "failed to emit auth_state_change after an email verification refusal"};
  co_await mutate_session(auth, snapshot, std::move(change), on_failure);
}

}  // namespace vexa::app::auth
