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

  if (http::builtin_root_pem().empty()) return std::unexpected(std::string("VerifierBuilder(no built-in roots)"));
  // The roots are read at the first request, so the start does not wait for a certificate folder.
  http::ClientOptions client_options;
  client_options.deferred_trust_roots =
      std::make_shared<const http::DeferredTrustRoots>(http::TrustRoots::from_environment());
  client_options.http1_only = true;
  client_options.overall_timeout = options.request_timeout;
  http::Client client(std::move(client_options));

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
  auto& registry = services(shell).platform.registry;
  shell.manage(std::make_shared<AccountApiState>(AccountApiState{
      std::move(options.account_api), registry ? load_account_keys(*registry) : builtin_account_keys()}));
  shell.manage(std::make_shared<AuthClock>(AuthClock{std::move(options.clock)}));
  return AuthBackgroundReceivers{std::move(candidates_rx), std::move(expiry_rx), std::move(signal_rx)};
}

}  // namespace vexa::app
