#pragma once
// The account page's commands:
//   reset_password            the identity provider mails a password-reset link to the session's
//                             address (POST /dbconnections/change_password); null, or "UserState
//                             empty", "email address not set", "reset not available", "failed to
//                             send reset request" (also for an answer outside 200-299, logged)
//   update_username {name}    PATCH of the account name with an Idempotency-Key; the name the
//                             account API answers goes into the session (auth_state_change); null,
//                             or "UserState empty", "ERROR_AUTH", "failed to update account name"
//   get_public_feature_flags  GET of the public flags, no sign-in needed: the list of strings, or
//                             the Http error's debug text
//   update_token              the device token for update requests (device.h), or "Auth: failed
//                             to get update token"
// Each runs as its own task; none holds a lock across a request.

#include <expected>
#include <string>
#include <vector>

#include <asio.hpp>

#include "libs/json/reader.h"
#include "libs/shell/invocation.h"
#include "src/auth/auth_error.h"

namespace vexa::app::auth {

struct AuthContext;

inline constexpr std::string_view kUpdateAccountNameLabel = "update_account_name";
inline constexpr std::string_view kPasswordConnection = "Username-Password-Authentication";

// {"flags": [...]} (other members ignored) or [[...]].
[[nodiscard]] std::expected<std::vector<std::string>, json::JsonError> read_feature_flags(std::string_view body);
// {"name": "..."} (other members ignored) or ["..."].
[[nodiscard]] std::expected<std::string, json::JsonError> read_update_name_response(std::string_view body);

[[nodiscard]] asio::awaitable<std::expected<void, std::string>> reset_password(const AuthContext& auth);
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> update_username(const AuthContext& auth,
                                                                                std::string name);
[[nodiscard]] asio::awaitable<std::expected<std::vector<std::string>, AuthError>> get_public_feature_flags(
    const AuthContext& auth);
[[nodiscard]] asio::awaitable<std::expected<std::string, std::string>> update_token(const AuthContext& auth);

void reset_password_command(shell::Invocation inv);
void update_username_command(shell::Invocation inv);
void get_public_feature_flags_command(shell::Invocation inv);
void update_token_command(shell::Invocation inv);

}  // namespace vexa::app::auth
