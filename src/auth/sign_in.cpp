#include "src/auth/sign_in.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/core.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/auth_context.h"
#include "src/events/emit.h"
#include "src/main_window/main_window.h"
#include "src/options/option_database.h"
#include "src/options/option_store.h"
#include "src/state/tray_refresh.h"

namespace vexa::app::auth {
namespace {

constexpr std::string_view kAuth0Target = "VEXA::auth::auth0";

std::string random_text(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  return base64url_encode(raw);
}

std::uint64_t expected_value(const TokenExchangeRequest& request, std::uint64_t attempt) {
  if (const auto* refresh = std::get_if<SessionRefresh>(&request)) return refresh->generation;
  return attempt;
}

bool bound_to_login_attempt(const TokenExchangeRequest& request) {
  const auto* refresh = std::get_if<SessionRefresh>(&request);
  return refresh == nullptr || !refresh->expected_subject;
}

std::uint64_t currency_counter(const AuthContext& auth, bool bound_to_attempt) {
  return bound_to_attempt ? auth.login_attempts->value.load() : auth.generation->value.load();
}

struct ObtainedKey {
  VerificationKey key;
  bool from_cache = false;
};

asio::awaitable<std::expected<ObtainedKey, AuthError>> obtain_verification_key(const AuthContext& auth, bool refetch) {
  const auto& storage = auth.jwks->storage;
  if (!refetch) {
    if (auto cached = storage->load()) {
      auto key = VerificationKey::from_components(cached->first, cached->second);
      if (!key) co_return std::unexpected(key.error());
      co_return ObtainedKey{std::move(*key), true};
    }
  }
  const AuthConfig& config = auth.config;
  http::Request request{.url = config.base_url + "/.well-known/jwks.json"};
  auto response = co_await send_account_request(auth, std::move(request));
  if (!response) co_return std::unexpected(transport_error(response.error()));
  if (response->status >= 400 && response->status <= 599)
    co_return std::unexpected(
        AuthError::wrapping(AuthErrorKind::Http, fmt::format("HTTP status {} for the key set", response->status)));
  auto keys = read_jwks(response->body);
  if (!keys)
    co_return std::unexpected(AuthError::wrapping(AuthErrorKind::Http, "error decoding key set: " + keys.error()));
  const Jwk* chosen = nullptr;
  for (const auto& k : *keys) {
    if (k.kid == config.signing_key_id) {
      chosen = &k;
      break;
    }
  }
  if (chosen == nullptr) co_return std::unexpected(AuthError::of(AuthErrorKind::KeyIdNotFound));
  if (auto saved = storage->save(chosen->n, chosen->e); !saved)
    log::warn(kAuth0Target, "Auth: failed to save n & e: {}", saved.error().text());
  auto key = VerificationKey::from_components(chosen->n, chosen->e);
  if (!key) co_return std::unexpected(key.error());
  co_return ObtainedKey{std::move(*key), false};
}

// The ID token checked with the cached key, or with the key set fetched again once when the
// cached key no longer verifies (the provider rotated its key).
asio::awaitable<std::expected<User, AuthError>> verified_user(const AuthContext& auth, const std::string& id_token,
                                                              const IdTokenExpectations& expect) {
  auto key = co_await obtain_verification_key(auth, false);
  if (!key) co_return std::unexpected(key.error());
  auto user = decode_id_token(id_token, key->key, expect);
  if (!user && key->from_cache && user.error().wrapped == "InvalidSignature") {
    log::info(kAuth0Target, "Auth: cached signing key did not verify the ID token; fetching the key set again");
    auto fresh = co_await obtain_verification_key(auth, true);
    if (!fresh) co_return std::unexpected(fresh.error());
    user = decode_id_token(id_token, fresh->key, expect);
  }
  co_return user;
}

std::string token_request_body(const AuthConfig& config, const TokenExchangeRequest& request) {
  // An OAuth 2.0 token request is a form body; fields in ascending order of their names.
  std::vector<std::pair<std::string_view, std::string_view>> fields{{"audience", config.audience},
                                                                    {"client_id", config.client_id}};
  if (const auto* login = std::get_if<CodeLogin>(&request)) {
    fields.insert(fields.end(), {{"code", login->code},
                                 {"code_verifier", login->pending.verifier},
                                 {"grant_type", "authorization_code"},
                                 {"redirect_uri", config.redirect_uri}});
  } else {
    const auto& refresh = std::get<SessionRefresh>(request);
    fields.insert(fields.end(), {{"grant_type", "refresh_token"}, {"refresh_token", refresh.refresh_token}});
  }
  return form_body(fields);
}

void start_vpn_on_startup_if_asked(const AuthContext& auth) {
  if (!auth.options || !get_option_flag(auth.options->tree, "vpnOnStartup").value_or(false)) return;
  if (!auth.vpn_on_startup || !auth.vpn_on_startup->start) return;
  const auto& token = auth.app_token;
  (void)auth.services->runtime->spawn(
      auth.vpn_on_startup->start(auth.shell, token ? token->token : runtime::CancellationToken()));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                            u == '.' || u == '_' || u == '~';
    if (unreserved)
      out += c;
    else
      out += fmt::format("%{:02X}", u);
  }
  return out;
}

std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(digest);
}

std::string authorization_url(const AuthConfig& config, std::string_view state, std::string_view nonce,
                              std::string_view challenge) {
  return fmt::format(
      "{}/authorize?audience={}&scope={}&response_type=code&client_id={}&redirect_uri={}&state={}&nonce={}"
      "&code_challenge={}&code_challenge_method=S256&prompt=consent",
      config.base_url, percent_encode(config.audience), percent_encode(kScope), config.client_id,
      percent_encode(config.redirect_uri), state, nonce, challenge);
}

std::string get_auth_url(const AuthContext& auth) {
  const auto now = auth.clock->now();
  PendingSignIn pending{random_text(32), random_text(32), now};
  std::string state = random_text(32);
  std::string url = authorization_url(auth.config, state, pending.nonce, pkce_challenge(pending.verifier));
  const auto& pending_sign_ins = auth.pending_sign_ins;
  std::lock_guard lock(pending_sign_ins->mu);
  auto& queue = pending_sign_ins->by_state;
  std::erase_if(queue, [&](const auto& entry) { return now - entry.second.created > kPendingSignInLifetime; });
  while (queue.size() >= kMaxPendingSignIns) queue.pop_front();
  queue.emplace_back(std::move(state), std::move(pending));
  return url;
}

std::optional<PendingSignIn> take_pending_sign_in(const AuthContext& auth, std::string_view state) {
  const auto now = auth.clock->now();
  const auto& pending_sign_ins = auth.pending_sign_ins;
  std::lock_guard lock(pending_sign_ins->mu);
  auto& queue = pending_sign_ins->by_state;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (it->first != state) continue;
    PendingSignIn found = std::move(it->second);
    queue.erase(it);
    if (now - found.created > kPendingSignInLifetime) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

std::expected<TokenResponse, AuthError> read_token_response(const http::Response& response) {
  const auto status = static_cast<std::uint16_t>(response.status);
  if (response.status < 200 || response.status > 299) {
    if (response.body_over_limit) return std::unexpected(AuthError::oauth_token(status, std::nullopt));
    std::optional<std::string> code;
    if (auto body = json::parse(response.body); body && body->is_object()) {
      if (auto error = body->find("error"); error != body->end() && error->is_string())
        code = error->get<std::string>();
    }
    return std::unexpected(AuthError::oauth_token(status, std::move(code)));
  }
  auto decoding = [](std::string text) {
    return AuthError::wrapping(AuthErrorKind::Http, "error decoding response body: " + text);
  };
  auto body = json::parse(response.body);
  if (!body) return std::unexpected(decoding(body.error().text));
  if (!body->is_object()) return std::unexpected(decoding(json::invalid_type(*body, "struct TokenResponse").text));
  // The token members' values never enter an error text, whatever they hold.
  auto not_text = [&](std::string_view key) { return decoding(fmt::format("`{}` is not a string", key)); };
  TokenResponse out;
  for (auto [key, slot] : {std::pair{"access_token", &out.access_token}, {"id_token", &out.id_token}}) {
    auto it = body->find(key);
    if (it == body->end()) return std::unexpected(decoding(json::missing_field(key).text));
    if (!it->is_string()) return std::unexpected(not_text(key));
    *slot = it->get<std::string>();
  }
  if (auto it = body->find("refresh_token"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(not_text("refresh_token"));
    out.refresh_token = it->get<std::string>();
  }
  auto expires = body->find("expires_in");
  if (expires == body->end()) return std::unexpected(decoding(json::missing_field("expires_in").text));
  auto seconds = json::read<std::uint64_t>(*expires);
  if (!seconds) return std::unexpected(decoding(seconds.error().text));
  out.expires_in = *seconds;
  return out;
}

std::optional<std::string> read_body_limited(const http::Response& response) {
  if (response.body_over_limit || response.body.size() > kErrorBodyLimit) return std::nullopt;
  return response.body;
}

asio::awaitable<std::expected<http::Response, http::Error>> send_account_request(const AuthContext& auth,
                                                                                 http::Request request) {
  auto client = auth.http;
  auto job = auth.services->runtime->spawn_blocking(
      [client, request = std::move(request)] { return client->client.send(request); });
  auto done = co_await job.join();
  if (!done) co_return std::unexpected(http::Error{http::ErrorKind::Transport, done.error().text});
  co_return std::move(*done);
}

asio::awaitable<std::expected<ExchangeOutcome, AuthError>> exchange_tokens(const AuthContext& auth,
                                                                           TokenExchangeRequest request) {
  const AuthConfig& config = auth.config;
  std::uint64_t attempt = 0;
  if (std::holds_alternative<CodeLogin>(request)) {
    auto guard = co_await auth.lock->mutex.lock();
    attempt = auth.login_attempts->value.fetch_add(1) + 1;
  }
  const std::uint64_t expected = expected_value(request, attempt);
  const bool bound = bound_to_login_attempt(request);

  http::Request post{.method = http::Method::Post, .url = config.base_url + "/oauth/token"};
  post.headers = {{"Content-Type", std::string(kFormContentType)}};
  post.body = token_request_body(config, request);
  post.body_limit = http::Request::BodyLimit{kErrorBodyLimit, true};
  auto response = co_await send_account_request(auth, std::move(post));
  if (!response) co_return std::unexpected(transport_error(response.error()));
  auto tokens = read_token_response(*response);
  if (!tokens) co_return std::unexpected(tokens.error());

  // A provider may issue no refresh token (offline access not granted): the session then lives
  // as long as its access token.
  const auto* login = std::get_if<CodeLogin>(&request);

  IdTokenExpectations expect{config.client_id, config.issuer(), std::nullopt, auth.clock->wall_now()};
  if (login != nullptr) expect.nonce = login->pending.nonce;
  auto user = co_await verified_user(auth, tokens->id_token, expect);
  if (!user) co_return std::unexpected(user.error());
  user->access_token = tokens->access_token;
  user->generation = expected;

  if (const auto* refresh = std::get_if<SessionRefresh>(&request);
      refresh != nullptr && refresh->expected_subject && user->sub != *refresh->expected_subject) {
    log::warn(kAuthTarget, "Auth: rejecting refresh for a different subject");
    co_return std::unexpected(AuthError::of(AuthErrorKind::RefreshIdentityMismatch));
  }
  if (currency_counter(auth, bound) != expected) {
    log::warn(kAuthTarget, "Auth: discarding stale login result");
    co_return ExchangeOutcome::Discarded;
  }
  LoginCandidate candidate;
  candidate.user.sub = std::move(user->sub);
  candidate.user.name = std::move(user->name);
  candidate.user.email = std::move(user->email);
  candidate.user.picture = std::move(user->picture);
  candidate.user.password_reset_available = user->vexa_reset_available;
  candidate.user.access_token = std::move(user->access_token);
  candidate.user.generation = expected;
  candidate.refresh_token = std::move(tokens->refresh_token);
  candidate.expires_in = tokens->expires_in;
  candidate.bound_to_login_attempt = bound;
  co_return co_await install_session(auth, std::move(candidate));
}

asio::awaitable<ExchangeOutcome> install_session(const AuthContext& auth, LoginCandidate candidate) {
  auto guard = co_await auth.lock->mutex.lock();
  const std::uint64_t generation = candidate.user.generation;
  if (currency_counter(auth, candidate.bound_to_login_attempt) != generation) {
    log::warn(kAuthTarget, "Auth: discarding stale login result");
    co_return ExchangeOutcome::Discarded;
  }
  State installed;
  bool nobody_before = false;
  {
    const auto& shared = auth.state;
    std::unique_lock write(shared->mu);
    State next = std::move(candidate.user);
    nobody_before = !shared->state;
    // A refresh of the same account keeps what the account API said of its e-mail address.
    if (shared->state && shared->state->sub == next.sub) {
      next.email_verification_required = shared->state->email_verification_required;
      next.email_verification = shared->state->email_verification;
    }
    if (!shared->state || shared->state->access_token != next.access_token) ++shared->token_generations;
    next.token_generation = shared->token_generations;
    auth.generation->value.store(generation);
    shared->state = next;
    installed = std::move(next);
  }
  const auto now = auth.clock->now();
  const AuthTokenExpiry expiry{generation, refresh_instant(now, candidate.expires_in)};
  auth.token_expiry->sender.send_if_modified([&](std::optional<AuthTokenExpiry>& held) {
    if (held && held->generation > generation) return false;
    held = expiry;
    return true;
  });
  auth.refresh_signal->sender.set(AuthRefreshSignal{AuthRefreshSignal::Kind::Ready, 0});
  auth.bootstrap->sender.set(true);
  if (candidate.refresh_token) {
    if (auto stored = co_await store_refresh_token(auth, std::move(*candidate.refresh_token)); !stored)
      log::error(kAuthTarget, "Auth: failed to store refresh token: {}", stored.error().text());
  } else if (candidate.bound_to_login_attempt) {
    // A sign-in without a refresh token: an earlier session's token must not refresh this one.
    auto store = auth.services->platform.credentials;
    auto job = auth.services->runtime->spawn_blocking([store] { return delete_refresh_token(store); });
    auto done = co_await job.join();
    if (done && !*done && done->error().kind != CredentialErrorKind::NoEntry)
      log::error(kAuthTarget, "Auth: failed to clear an earlier refresh token: {}", done->error().text());
  }
  auth.service_state->update(generation, true);
  if (auto emitted = emit_auth_state_change(auth.shell, installed); !emitted)
    log::error(kAuthTarget, "failed to emit auth_state_change");
  request_tray_refresh(auth.shell);
  if (nobody_before) start_vpn_on_startup_if_asked(auth);
  co_return ExchangeOutcome::Installed;
}

asio::awaitable<std::expected<ExchangeOutcome, AuthError>> run_token_exchange(const AuthContext& auth,
                                                                              TokenExchangeRequest request) {
  const bool code_login = std::holds_alternative<CodeLogin>(request);
  auto outcome = co_await exchange_tokens(auth, std::move(request));
  if (!outcome) co_return std::unexpected(outcome.error());
  if (code_login && auth.main_window && auth.shell.window(kMainWindowLabel)) {
    // Window operations wait for the UI thread: done on the blocking pool, result not used.
    (void)auth.services->runtime->spawn_blocking(
        [windows = auth.main_window] { (void)update_main_window_lifecycle(*windows); });
  }
  co_return *outcome;
}

asio::awaitable<std::expected<void, CredentialError>> store_refresh_token(const AuthContext& auth, std::string token) {
  auto store = auth.services->platform.credentials;
  auto job = auth.services->runtime->spawn_blocking(
      [store, token = std::move(token)]() mutable { return write_refresh_token(store, std::move(token)); });
  auto done = co_await job.join();
  if (!done) {
    log::error(kAuthTarget, "Auth: refresh token write task failed: {}", done.error().text);
    co_return std::unexpected(CredentialError{CredentialErrorKind::PlatformFailure, done.error().text});
  }
  co_return *done;
}

asio::awaitable<void> login_redirect_handler(std::shared_ptr<const AuthContext> auth, std::string code,
                                             PendingSignIn pending) {
  // Named first: a braced temporary inside a co_await is destroyed twice by this compiler.
  TokenExchangeRequest request = CodeLogin{std::move(code), std::move(pending)};
  auto outcome = co_await run_token_exchange(*auth, std::move(request));
  if (outcome) co_return;
  log::error(kAuthTarget, "failed to login from redirect_handler {}", outcome.error().debug_text());
  if (!emit_to_all_webviews(auth->shell, "error_event", json::Value("login-failed")))
    log::error(kAuthTarget, "failed to emit error_event");
}

}  // namespace vexa::app::auth
