#include "src/auth/auth_init.h"

#include "libs/http/trust_roots.h"
#include "src/auth/sign_in.h"

namespace vexa::app {

std::expected<AuthStart, std::string> auth_init(shell::Shell& shell, std::shared_ptr<AppServices> services,
                                                AuthInitOptions options) {
  using namespace auth;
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

  auto& registry = services->platform.registry;
  AccountApiState account_api{std::move(options.account_api),
                              registry ? load_account_keys(*registry) : builtin_account_keys()};
  auto jwks = std::make_shared<JwksStorageState>(
      JwksStorageState{make_credential_jwks_storage(services->platform.credentials)});
  auto context = std::make_shared<AuthContext>(AuthContext{
      .shell = shell,
      .services = std::move(services),
      .clock = std::move(options.clock),
      .config = std::move(options.config),
      .account_api = std::move(account_api),
      .bootstrap = std::make_shared<AuthBootstrap>(AuthBootstrap{runtime::make_watch<bool>(false).first}),
      .state = std::make_shared<SharedAuthState>(),
      .generation = std::make_shared<AuthSessionGeneration>(),
      .login_attempts = std::make_shared<LoginAttemptCounter>(),
      .service_state = std::make_shared<AuthServiceStateSender>(
          AuthServiceStateSender{runtime::make_watch<std::pair<std::uint64_t, bool>>({0, false}).first}),
      .lock = std::make_shared<AuthSessionLock>(),
      .token_expiry = std::make_shared<AuthTokenExpirySender>(AuthTokenExpirySender{std::move(expiry_tx)}),
      .refresh_signal = std::make_shared<AuthRefreshSignalSender>(AuthRefreshSignalSender{std::move(signal_tx)}),
      .http = std::make_shared<AccountHttpClient>(AccountHttpClient{std::move(client)}),
      .jwks = std::move(jwks),
      .pending_sign_ins = std::make_shared<PendingSignIns>(),
  });

  AccountObjects made{
      .context = std::move(context),
      .games_registry_ready =
          std::make_shared<GamesRegistryReady>(GamesRegistryReady{runtime::make_watch<bool>(false).first}),
      .redirect_cache = std::make_shared<RedirectCache>(),
  };
  return AuthStart{std::move(made), AuthBackgroundReceivers{std::move(expiry_rx), std::move(signal_rx)}};
}

}  // namespace vexa::app
