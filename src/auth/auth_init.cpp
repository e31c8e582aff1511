#include "src/auth/auth_init.h"

#include "libs/http/trust_roots.h"
#include "src/app/app.h"
#include "src/auth/sign_in.h"

namespace vexa::app {

std::expected<AuthBackgroundReceivers, std::string> auth_init(shell::Shell& shell, AuthInitOptions options) {
  using namespace auth;
  auto [candidates_tx, candidates_rx] = runtime::make_channel<LoginCandidate>(kLoginCandidateCapacity);
  auto [expiry_tx, expiry_rx] = runtime::make_watch<std::optional<AuthTokenExpiry>>(std::nullopt);
  auto [signal_tx, signal_rx] = runtime::make_watch<AuthRefreshSignal>(AuthRefreshSignal{});

  auto roots = http::TrustRoots::load(http::TrustRoots::Sources(http::TrustRoots::from_environment()));
  if (roots->platform_count() + roots->builtin_count() == 0)
    return std::unexpected(std::string("VerifierBuilder(no trust roots)"));
  http::Client client(http::ClientOptions{roots, true, options.request_timeout});

  shell.manage(std::make_shared<AuthBootstrap>(AuthBootstrap{runtime::make_watch<bool>(false).first}));
  shell.manage(std::make_shared<SharedAuthState>());
  shell.manage(std::make_shared<AuthSessionGeneration>());
  shell.manage(std::make_shared<LoginAttemptCounter>());
  shell.manage(std::make_shared<PendingLoginRefresh>());
  shell.manage(std::make_shared<AuthServiceStateSender>(
      AuthServiceStateSender{runtime::make_watch<std::pair<std::uint64_t, bool>>({0, false}).first}));
  shell.manage(std::make_shared<AuthSessionLock>());
  shell.manage(std::make_shared<GamesRegistryReady>(GamesRegistryReady{runtime::make_watch<bool>(false).first}));
  shell.manage(std::make_shared<RedirectCache>());
  shell.manage(std::make_shared<LoginCandidateSender>(LoginCandidateSender{std::move(candidates_tx)}));
  shell.manage(std::make_shared<AuthTokenExpirySender>(AuthTokenExpirySender{std::move(expiry_tx)}));
  shell.manage(std::make_shared<AuthRefreshSignalSender>(AuthRefreshSignalSender{std::move(signal_tx)}));
  shell.manage(std::make_shared<AccountHttpClient>(AccountHttpClient{std::move(client)}));
  shell.manage(std::make_shared<JwksStorageState>(
      JwksStorageState{make_credential_jwks_storage(services(shell).platform.credentials)}));
  shell.manage(std::make_shared<PendingSignIns>());
  shell.manage(std::make_shared<AuthConfigState>(AuthConfigState{std::move(options.config)}));
  shell.manage(std::make_shared<AuthClock>(AuthClock{std::move(options.clock)}));
  return AuthBackgroundReceivers{std::move(candidates_rx), std::move(expiry_rx), std::move(signal_rx)};
}

}  // namespace vexa::app
