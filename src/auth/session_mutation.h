#pragma once
// Writing an account-API answer back into the session it was asked for. The request ran without
// any lock; its answer may arrive after a logout, a new sign-in or another user's sign-in, and
// must then change nothing. Under the auth session lock and the state's write lock:
//   the session generation moved on        WARN "Auth: rejecting stale session mutation"
//   nobody signed in, or another subject   WARN "Auth: session mutation skipped; user absent or changed"
//   else the change step runs on the installed `State`; when it says the front-end's profile
//   changed, `auth_state_change` is emitted with a copy after the state lock is released and
//   before the auth session lock is (so no other session change can come between); a failed
//   emission logs the caller's ERROR line and keeps the change.
// None of these fails its caller.

#include <functional>
#include <string_view>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "libs/shell/shell.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/session.h"
#include "src/contract/auth_records.h"

namespace vexa::app::auth {

inline constexpr std::string_view kEmailVerificationTarget = "VEXA::auth::email_verification";

// Returns whether the front-end-visible profile changed.
using SessionChange = std::function<bool(State&)>;

struct EmitFailureLine {
  std::string_view target;
  std::string_view message;
};

[[nodiscard]] asio::awaitable<void> mutate_session(const AuthContext& auth, const SessionSnapshot& snapshot,
                                                   SessionChange change, EmitFailureLine on_emit_failure);

// Stores a fresh e-mail verification status: a status with `email_verified` true or `blocked`
// false also clears `email_verification_required`; emits when no status was stored before, the
// status differs in any member, or the flag was cleared.
[[nodiscard]] asio::awaitable<void> apply_session_mutation(const AuthContext& auth, const SessionSnapshot& snapshot,
                                                           contract::EmailVerificationStatus status);

// The account API refused the session for an unverified address (a 403
// "email_verification_required"): sets `email_verification_required`; emits when it was clear.
[[nodiscard]] asio::awaitable<void> note_email_verification_required(const AuthContext& auth,
                                                                     const SessionSnapshot& snapshot);

// The response gate (account_api/gate.h) for an answer to a request of `snapshot`'s session, which
// is marked with `note_email_verification_required` when the gate answers EmailVerificationRequired.
[[nodiscard]] asio::awaitable<std::expected<http::Response, AuthError>> pass_session_response_gate(
    const AuthContext& auth, http::Response response, GateOptions options, const SessionSnapshot& snapshot);

}  // namespace vexa::app::auth
