#pragma once
// What the account area works with, handed to it rather than looked up: the session's objects
// (made by `auth_init`, session.h says what each one guards and in which lock order), the
// configuration, the area's clock, and the few objects of other areas that a sign-in or a logout
// reaches. `auth_init` fills the area's own part; the setup adds what the area reaches elsewhere
// (each absent in a shell without that area, a test's) and registers the context once. The
// refresh manager is handed it at its start, and a command takes it at its entry and hands it to
// everything it calls.
//
// Immutable once registered (the objects it points to carry their own locks); any thread.

#include <memory>

#include "libs/runtime/timer.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_config.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"
#include "src/main_window/main_window.h"
#include "src/options/option_store.h"
#include "src/state/handed_tasks.h"
#include "src/state/shared_state.h"

namespace vexa::app::auth {

struct AuthContext {
  // Events to the windows, the main window's lifecycle, the tray's refresh.
  shell::Shell& shell;
  // The credential store, WMI, the URL launcher and the runtime with its blocking pool.
  std::shared_ptr<AppServices> services;
  // Refresh instants, back-offs, pending sign-ins' ages and the ID token's expiry check.
  std::shared_ptr<runtime::TimeSource> clock;
  AuthConfig config;
  AccountApiState account_api;

  std::shared_ptr<AuthBootstrap> bootstrap;
  std::shared_ptr<SharedAuthState> state;
  std::shared_ptr<AuthSessionGeneration> generation;
  std::shared_ptr<LoginAttemptCounter> login_attempts;
  std::shared_ptr<AuthServiceStateSender> service_state;
  std::shared_ptr<AuthSessionLock> lock;
  std::shared_ptr<AuthTokenExpirySender> token_expiry;
  std::shared_ptr<AuthRefreshSignalSender> refresh_signal;
  std::shared_ptr<AccountHttpClient> http;
  std::shared_ptr<JwksStorageState> jwks;
  std::shared_ptr<PendingSignIns> pending_sign_ins;

  // Other areas' objects: the first sign-in's VPN auto-connect ("vpnOnStartup" in the options,
  // started with the program's token), and what a logout makes stale or clears (the VPN's ping
  // run, the support chat's attachments, the core director's configuration), the opener of the
  // provider's logout page, and the main window a code sign-in brings back up.
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<VpnOnStartupTask> vpn_on_startup;
  std::shared_ptr<AppCancellationToken> app_token;
  std::shared_ptr<VpnPingRunState> vpn_ping;
  std::shared_ptr<AttachmentStore> attachments;
  std::shared_ptr<CoreDirectorConfigChanged> core_director_config;
  std::shared_ptr<shell::Opener> opener;
  std::shared_ptr<const MainWindowContext> main_window;
};

}  // namespace vexa::app::auth
