#include "src/auth/logout.h"

#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/credentials.h"
#include "src/auth/session.h"
#include "src/state/shared_state.h"
#include "src/tray/tray_icons.h"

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

asio::awaitable<void> logout_cleanup(shell::Shell& shell) {
  const std::uint64_t generation = shell.state<AuthSessionGeneration>()->value.fetch_add(1) + 1;
  if (auto ping = shell.try_state<VpnPingRunState>()) ping->signout_epoch.fetch_add(1);
  shell.state<LoginAttemptCounter>()->value.fetch_add(1);

  auto store = services(shell).platform.credentials;
  auto job = services(shell).runtime->spawn_blocking([store] { return forget_refresh_token(store); });
  auto done = co_await job.join();
  if (!done)
    log::error(kAuthCommandsTarget, "Auth: refresh token cleanup task failed on logout: {}", done.error().text);
  else if (!*done)
    log::error(kAuthCommandsTarget, "Auth: failed to clear stored refresh token on logout: {}", done->error().text());

  if (auto sender = shell.try_state<AuthServiceStateSender>()) sender->update(generation, false);
  auto shared = shell.state<SharedAuthState>();
  std::optional<std::string> signed_out_sub;
  {
    std::unique_lock write(shared->mu);
    if (shared->state) signed_out_sub = shared->state->sub;
    shared->state.reset();
  }
  if (auto attachments = shell.try_state<AttachmentStore>(); attachments && signed_out_sub)
    attachments->remove_user_attachments(*signed_out_sub);
  shell.state<AuthTokenExpirySender>()->sender.set(std::nullopt);
  shell.state<AuthRefreshSignalSender>()->sender.set(AuthRefreshSignal{AuthRefreshSignal::Kind::SignedOut, 0});
  if (auto reconcile = shell.try_state<CoreDirectorConfigChanged>(); reconcile && !reconcile->signal.send(true))
    log::warn("VEXA::core_director", "core_director: reconcile watch send failed: channel closed");
  request_tray_refresh(shell);
  if (!emit_auth_state_change(shell, std::nullopt))
    log::error(kAuthCommandsTarget, "failed to emit negative auth_state_change");
}

}  // namespace vexa::app::auth
