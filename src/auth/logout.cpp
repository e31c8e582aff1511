#include "src/auth/logout.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_context.h"
#include "src/auth/credentials.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"
#include "src/state/tray_refresh.h"

namespace vexa::app::auth {
namespace {

// Deletes the stored refresh token; when the delete fails, overwrites it with an empty text.
std::expected<void, CredentialError> forget_refresh_token(const std::shared_ptr<platform::CredentialStore>& store) {
  auto deleted = delete_refresh_token(store);
  if (deleted || deleted.error().kind == CredentialErrorKind::NoEntry) return deleted;
  if (auto entry = credential_entry(store, kRefreshTokenUser)) (void)entry->write_secret("");
  return deleted;
}

// The provider's revocation endpoint from its discovery document, when it offers one on its own
// origin (a token is never sent anywhere else).
asio::awaitable<std::optional<std::string>> revocation_endpoint(const AuthContext& auth) {
  const AuthConfig& config = auth.config;
  http::Request request{.url = config.base_url + "/.well-known/openid-configuration"};
  request.body_limit = http::Request::BodyLimit{kErrorBodyLimit, false};
  auto response = co_await send_account_request(auth, std::move(request));
  if (!response || response->status < 200 || response->status > 299 || response->body_over_limit)
    co_return std::nullopt;
  auto document = json::parse(response->body);
  if (!document || !document->is_object()) co_return std::nullopt;
  auto endpoint = document->find("revocation_endpoint");
  if (endpoint == document->end() || !endpoint->is_string()) co_return std::nullopt;
  std::string url = endpoint->get<std::string>();
  if (!url.starts_with(config.base_url + "/")) {
    log::warn(kAuthCommandsTarget, "Auth: ignoring a revocation endpoint outside the provider");
    co_return std::nullopt;
  }
  co_return url;
}

// Asks the provider to revoke `refresh_token` (RFC 7009) when it offers revocation.
asio::awaitable<void> revoke_at_provider(const AuthContext& auth, std::string refresh_token) {
  auto endpoint = co_await revocation_endpoint(auth);
  if (!endpoint) co_return;
  const AuthConfig& config = auth.config;
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"client_id", config.client_id}, {"token", refresh_token}, {"token_type_hint", "refresh_token"}};
  http::Request post{.method = http::Method::Post, .url = std::move(*endpoint)};
  post.headers = {{"Content-Type", std::string(kFormContentType)}};
  post.body = form_body(fields);
  post.body_limit = http::Request::BodyLimit{kErrorBodyLimit, false};
  auto response = co_await send_account_request(auth, std::move(post));
  if (!response)
    log::warn(kAuthCommandsTarget, "Auth: refresh token revocation failed: {}", response.error().text);
  else if (response->status < 200 || response->status > 299)
    log::warn(kAuthCommandsTarget, "Auth: refresh token revocation refused with HTTP status {}", response->status);
}

}  // namespace

asio::awaitable<void> logout_cleanup(const AuthContext& auth) {
  const std::uint64_t generation = auth.generation->value.fetch_add(1) + 1;
  if (auth.vpn_ping) auth.vpn_ping->signout_epoch.fetch_add(1);
  auth.login_attempts->value.fetch_add(1);

  auto store = auth.services->platform.credentials;
  auto job = auth.services->runtime->spawn_blocking(
      [store]() -> std::pair<std::optional<std::string>, std::expected<void, CredentialError>> {
        auto token = read_refresh_token(store);
        return {token ? std::optional<std::string>(std::move(*token)) : std::nullopt, forget_refresh_token(store)};
      });
  auto done = co_await job.join();
  std::optional<std::string> forgotten;
  if (!done) {
    log::error(kAuthCommandsTarget, "Auth: refresh token cleanup task failed on logout: {}", done.error().text);
  } else {
    forgotten = std::move(done->first);
    if (!done->second)
      log::error(kAuthCommandsTarget, "Auth: failed to clear stored refresh token on logout: {}",
                 done->second.error().text());
  }

  auth.service_state->update(generation, false);
  const auto& shared = auth.state;
  std::optional<std::string> signed_out_sub;
  {
    std::unique_lock write(shared->mu);
    if (shared->state) signed_out_sub = shared->state->sub;
    shared->state.reset();
  }
  if (auth.attachments && signed_out_sub) auth.attachments->remove_user_attachments(*signed_out_sub);
  auth.token_expiry->sender.set(std::nullopt);
  auth.refresh_signal->sender.set(AuthRefreshSignal{AuthRefreshSignal::Kind::SignedOut, 0});
  if (auth.core_director_config && !auth.core_director_config->signal.send(true))
    log::warn("VEXA::core_director", "core_director: reconcile watch send failed: channel closed");
  request_tray_refresh(auth.shell);
  if (!emit_auth_state_change(auth.shell, std::nullopt))
    log::error(kAuthCommandsTarget, "failed to emit negative auth_state_change");
  // Last, after the session is gone here: the provider forgets the token too.
  if (forgotten && !forgotten->empty()) co_await revoke_at_provider(auth, std::move(*forgotten));
}

}  // namespace vexa::app::auth
