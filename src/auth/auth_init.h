#pragma once
// The account area's start: `auth_init` runs once in start-up, after the shell's plug-ins and
// before every other shared state object. It builds the one HTTPS client of all account and
// identity-provider requests (the platform's roots plus the built-in list, HTTP/1.1 without ALPN,
// 30 s for a whole exchange, no User-Agent), registers the shared objects of the session in this
// order:
//    1 AuthBootstrap           2 SharedAuthState       3 AuthSessionGeneration
//    4 LoginAttemptCounter     5 PendingLoginRefresh   6 AuthServiceStateSender
//    7 AuthSessionLock         8 GamesRegistryReady    9 RedirectCache
//   10 LoginCandidateSender   11 AuthTokenExpirySender 12 AuthRefreshSignalSender
//   13 AccountHttpClient      14 JwksStorageState
// then the pending sign-ins, the configuration, the account API's configuration and keys
// (account_api_config.h) and the area's clock, and hands back the receiving ends the refresh
// manager and the login commit need. It starts no task. A failure stops the start ("authentication
// initialization failed").

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "libs/shell/shell.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_config.h"
#include "src/auth/session.h"

namespace vexa::app {

inline constexpr std::size_t kLoginCandidateCapacity = 8;
inline constexpr std::chrono::milliseconds kAccountRequestTimeout{30'000};

struct AuthBackgroundReceivers {
  runtime::Receiver<auth::LoginCandidate> login_candidates;
  runtime::WatchReceiver<std::optional<auth::AuthTokenExpiry>> token_expiry;
  runtime::WatchReceiver<auth::AuthRefreshSignal> refresh_signal;
};

struct AuthInitOptions {
  auth::AuthConfig config = auth::load_auth_config();
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::chrono::milliseconds request_timeout = kAccountRequestTimeout;
  auth::AccountApiConfig account_api = auth::load_account_api_config();
};

[[nodiscard]] std::expected<AuthBackgroundReceivers, std::string> auth_init(shell::Shell& shell,
                                                                            AuthInitOptions options = {});

}  // namespace vexa::app
