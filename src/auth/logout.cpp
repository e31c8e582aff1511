#include "src/auth/logout.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/auth/credentials.h"
#include "src/auth/session.h"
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

}  // namespace

asio::awaitable<void> logout_cleanup(const AuthContext& auth) {
  const std::uint64_t generation = auth.generation->value.fetch_add(1) + 1;
  if (auth.vpn_ping) auth.vpn_ping->signout_epoch.fetch_add(1);
  auth.login_attempts->value.fetch_add(1);

  auto store = auth.services->platform.credentials;
  auto job = auth.services->runtime->spawn_blocking([store] { return forget_refresh_token(store); });
  auto done = co_await job.join();
  if (!done)
    log::error(kAuthCommandsTarget, "Auth: refresh token cleanup task failed on logout: {}", done.error().text);
  else if (!*done)
    log::error(kAuthCommandsTarget, "Auth: failed to clear stored refresh token on logout: {}", done->error().text());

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
}

}  // namespace vexa::app::auth
