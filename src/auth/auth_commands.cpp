#include "src/auth/auth_commands.h"

#include "libs/json/reader.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/shell/plugins/opener.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/auth/account_commands.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_context.h"
#include "src/auth/email_verification.h"
#include "src/auth/logout.h"
#include "src/auth/session.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {
namespace {

// An optional boolean argument: absent is false, anything but a boolean is refused.
std::expected<bool, std::string> flag_arg(const shell::Invocation& inv, std::string_view key) {
  if (!inv.args.is_object() || inv.args.find(key) == inv.args.end()) return false;
  return shell::arg<bool>(inv, key);
}

asio::awaitable<void> wait_for_bootstrap(const AuthContext& auth) {
  auto bootstrap = auth.bootstrap->sender.subscribe();
  const auto& clock = auth.clock;
  const auto until = clock->now() + kAuthBootstrapWait;
  while (!bootstrap.get_and_mark_seen()) {
    auto got = co_await runtime::select(bootstrap.on_changed(), clock->deadline(until));
    if (got.index() == 1 || !std::get<0>(got)) co_return;
  }
}

asio::awaitable<void> answer_auth_state(std::shared_ptr<const AuthContext> auth, shell::Invocation inv) {
  co_await wait_for_bootstrap(*auth);
  std::optional<State> state;
  {
    const auto& shared = auth->state;
    std::shared_lock read(shared->mu);
    state = shared->state;
  }
  if (!state) co_return inv.reject(AuthError::of(AuthErrorKind::Auth).debug_text());
  auto profile = json::parse(contract::serialize_auth_profile(*state));
  if (!profile) co_return inv.reject(profile.error().text);
  inv.resolve(*profile);
}

asio::awaitable<void> run_logout(std::shared_ptr<const AuthContext> auth, shell::Invocation inv, bool do_browser) {
  {
    auto guard = co_await auth->lock->mutex.lock();
    co_await logout_cleanup(*auth);
    auth->bootstrap->sender.set(true);
  }
  if (do_browser) {
    const std::string url = auth->config.base_url + "/oidc/logout";
    std::expected<void, std::string> opened = std::unexpected(std::string("no opener"));
    if (auth->opener) {
      opened = auth->opener->open_url(url);
    } else if (auto launched = auth->services->platform.url_launcher->open_url(url); !launched) {
      opened = std::unexpected(platform::windows_error_text(launched.error()));
    } else {
      opened = {};
    }
    if (!opened) log::error(kAuthCommandsTarget, "Auth: failed to open logout URL: {}", opened.error());
  }
  inv.resolve_null();
}

}  // namespace

void get_auth_url_command(shell::Invocation inv) {
  auto auth = shell::state_arg<AuthContext>(inv, "auth");
  if (!auth) return inv.reject(auth.error());
  inv.resolve(json::Value(get_auth_url(**auth)));
}

void get_auth_state_command(shell::Invocation inv) {
  if (auto refresh = flag_arg(inv, "refresh"); !refresh) return inv.reject(refresh.error());
  auto auth = shell::state_arg<AuthContext>(inv, "auth");
  if (!auth) return inv.reject(auth.error());
  auto runtime = (*auth)->services->runtime;
  (void)runtime->spawn(answer_auth_state(std::move(*auth), std::move(inv)));
}

void logout_command(shell::Invocation inv) {
  auto do_browser = flag_arg(inv, "doBrowser");
  if (!do_browser) return inv.reject(do_browser.error());
  auto auth = shell::state_arg<AuthContext>(inv, "auth");
  if (!auth) return inv.reject(auth.error());
  auto runtime = (*auth)->services->runtime;
  (void)runtime->spawn(run_logout(std::move(*auth), std::move(inv), *do_browser));
}

namespace {

constexpr std::array<NamedCommand, 9> kDefaultCommands = {{
    {"logout", logout_command},
    {"get_auth_url", get_auth_url_command},
    {"update_token", update_token_command},
    {"get_auth_state", get_auth_state_command},
    {"reset_password", reset_password_command},
    {"update_username", update_username_command},
    {"check_email_verification", check_email_verification_command},
    {"resend_verification_email", resend_verification_email_command},
    {"get_public_feature_flags", get_public_feature_flags_command},
}};

}  // namespace

}  // namespace vexa::app::auth

namespace vexa::app {

CommandTable auth_default_commands() { return named_command_table<auth::kDefaultCommands>(); }

}  // namespace vexa::app
