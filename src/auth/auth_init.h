#pragma once
// The account area's start: `auth_init` runs once in start-up, after the shell's plug-ins and the
// program's own objects, before the other phases. It builds the one HTTPS client of all account and
// identity-provider requests (the platform's roots plus the built-in list, HTTP/1.1 without ALPN,
// 30 s for a whole exchange, no User-Agent) and the shared objects of the session, and hands them
// back in the area's context (auth_context.h) with the configuration, the account API's
// configuration and keys (account_api_config.h) and the area's clock; the setup adds what the area
// reaches in other areas and registers the context. The objects made beside the context (the
// games registry's readiness, the redirect cache) come back with it, and so do the receiving ends
// the refresh manager needs; the other areas' contexts are built from these values. It registers
// nothing: the setup registers the completed context, which the account commands take.
// It starts no task. A failure stops the start ("authentication initialization failed").

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_context.h"
#include "src/auth/session.h"

namespace vexa::app {

inline constexpr std::chrono::milliseconds kAccountRequestTimeout{30'000};

struct AuthBackgroundReceivers {
  runtime::WatchReceiver<std::optional<auth::AuthTokenExpiry>> token_expiry;
  runtime::WatchReceiver<auth::AuthRefreshSignal> refresh_signal;
};

struct AuthInitOptions {
  auth::AuthConfig config = auth::load_auth_config();
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::chrono::milliseconds request_timeout = kAccountRequestTimeout;
  auth::AccountApiConfig account_api = auth::load_account_api_config();
};

// The area's context (its own objects filled, what it reaches elsewhere left to the setup) and the
// two objects it made beside it.
struct AccountObjects {
  std::shared_ptr<auth::AuthContext> context;
  std::shared_ptr<auth::GamesRegistryReady> games_registry_ready;
  std::shared_ptr<auth::RedirectCache> redirect_cache;
};

struct AuthStart {
  AccountObjects account;
  AuthBackgroundReceivers receivers;
};

[[nodiscard]] std::expected<AuthStart, std::string> auth_init(shell::Shell& shell,
                                                              std::shared_ptr<AppServices> services,
                                                              AuthInitOptions options = {});

}  // namespace vexa::app
