#pragma once
// Ending the session everywhere: `logout_cleanup` makes all work of the old session stale, forgets
// the stored refresh token, drops the session, resets the auth watches, asks the core director to
// reconcile and the tray to refresh, and tells every window that nobody is signed in
// (`auth_state_change` null), in that order. It never fails; each step that can go wrong logs.
// Callers hold the auth session lock (the `logout` command, the refresh manager on a terminal
// refusal).
//
// A refresh-token delete that fails overwrites the stored token with an empty text, which reads
// as no token: otherwise the next start would restore the session the user ended.

#include <asio.hpp>

namespace vexa::app::auth {

struct AuthContext;

[[nodiscard]] asio::awaitable<void> logout_cleanup(const AuthContext& auth);

}  // namespace vexa::app::auth
