#pragma once
// Sign-in and token exchange with the identity provider (authorization-code flow of a public
// client), and the installation of the session that results.
//
// 1. `get_auth_url` gives the front-end the provider's "/authorize" address. Besides the five
//    parameters the provider needs (audience, scope, response_type, client_id, redirect_uri) it
//    carries a fresh `state`, a `nonce` (32 random bytes each, base64url) and the S256
//    `code_challenge` of a 32-byte verifier; the three are kept as one pending sign-in (at most
//    8, each for 600 s), so that only a redirect this program asked for can sign the user in.
//    It ends with "prompt=consent": an OpenID provider grants `offline_access` (and so issues a
//    refresh token, which keeps the session over a restart) only to a request that asks for the
//    user's consent; a provider that issues one without it (or asks nothing) is served the same.
// 2. The redirect comes back through a second start (second_start.h), which takes the pending
//    sign-in named by `state` and starts `login_redirect_handler`.
// 3. `exchange_tokens` posts the code with its verifier (or a refresh token) to "/oauth/token",
//    reads the answer, obtains the provider's key (cached in the credential store; refetched
//    once when a cached key fails the signature), validates the ID token (id_token.h; a code
//    login's must carry the pending nonce), tests that the result is still wanted and installs
//    it (`install_session`).
// Nothing here writes a token, code, verifier or secret to a log line or an error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include <asio.hpp>

#include "libs/http/http_client.h"
#include "libs/shell/shell.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_error.h"
#include "src/auth/id_token.h"
#include "src/auth/session.h"

namespace vexa::app::auth {

inline constexpr std::size_t kMaxPendingSignIns = 8;
inline constexpr std::chrono::seconds kPendingSignInLifetime{600};
inline constexpr std::size_t kErrorBodyLimit = 65536;
inline constexpr std::string_view kScope = "openid profile email offline_access";

struct PendingSignIn {
  std::string nonce;
  std::string verifier;
  runtime::Clock::time_point created;
};

// The sign-ins `get_auth_url` started, oldest first: state -> what its redirect needs.
struct PendingSignIns {
  std::mutex mu;
  std::deque<std::pair<std::string, PendingSignIn>> by_state;
};

// RFC 3986 unreserved bytes stay, every other byte becomes %XX (upper case).
[[nodiscard]] std::string percent_encode(std::string_view text);
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// "name=value&..." with both sides percent-encoded: the body of an OAuth 2.0 token or other form
// request.
[[nodiscard]] std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> fields);
// The S256 challenge of a verifier: base64url(SHA-256(verifier)).
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);
[[nodiscard]] std::string authorization_url(const AuthConfig& config, std::string_view state, std::string_view nonce,
                                            std::string_view challenge);

// A new pending sign-in and its address.
[[nodiscard]] std::string get_auth_url(const AuthContext& auth);
// Takes (uses up) the pending sign-in of `state`; nothing when there is none or it is older than
// its lifetime.
[[nodiscard]] std::optional<PendingSignIn> take_pending_sign_in(const AuthContext& auth, std::string_view state);

struct CodeLogin {
  std::string code;
  PendingSignIn pending;
};
struct SessionRefresh {
  std::string refresh_token;
  std::optional<std::string> expected_subject;  // the installed session's sub, none at start-up
  std::uint64_t generation = 0;
};
using TokenExchangeRequest = std::variant<CodeLogin, SessionRefresh>;

enum class ExchangeOutcome : std::uint8_t { Installed, Discarded };

struct TokenResponse {
  std::string access_token;
  std::string id_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
};

// The token endpoint's answer: 2xx decodes as a TokenResponse (Http when it does not); anything
// else is OAuthToken with the status and the body's "error" text when there is one (the body is
// read only up to 64 KiB).
[[nodiscard]] std::expected<TokenResponse, AuthError> read_token_response(const http::Response& response);

// The body of an answer fetched with `Request::body_limit` {64 KiB}: nothing when it was longer
// (announced or read), else the bytes (an empty body is an empty text).
[[nodiscard]] std::optional<std::string> read_body_limited(const http::Response& response);

// An account request on the blocking pool through the shared client.
[[nodiscard]] asio::awaitable<std::expected<http::Response, http::Error>> send_account_request(const AuthContext& auth,
                                                                                               http::Request request);

[[nodiscard]] asio::awaitable<std::expected<ExchangeOutcome, AuthError>> exchange_tokens(const AuthContext& auth,
                                                                                         TokenExchangeRequest request);
[[nodiscard]] asio::awaitable<ExchangeOutcome> install_session(const AuthContext& auth, LoginCandidate candidate);
[[nodiscard]] asio::awaitable<std::expected<ExchangeOutcome, AuthError>> run_token_exchange(
    const AuthContext& auth, TokenExchangeRequest request);

// The refresh token into the credential store, on the blocking pool.
[[nodiscard]] asio::awaitable<std::expected<void, CredentialError>> store_refresh_token(const AuthContext& auth,
                                                                                        std::string token);

// The task of one accepted redirect: a code login; a failure is logged and announced with
// `error_event` "login-failed". It holds the context for as long as it runs.
[[nodiscard]] asio::awaitable<void> login_redirect_handler(std::shared_ptr<const AuthContext> auth, std::string code,
                                                           PendingSignIn pending);

}  // namespace vexa::app::auth
