#include "src/auth/account_commands.h"

#include <array>

#include "libs/platform/wmi.h"
#include "libs/runtime/log.h"
#include "src/app/app.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/auth_config.h"
#include "src/auth/auth_context.h"
#include "src/auth/device.h"
#include "src/auth/session.h"
#include "src/auth/session_mutation.h"
#include "src/auth/sign_in.h"

namespace vexa::app::auth {
namespace {

constexpr std::array<std::string_view, 1> kFlagsFields = {"flags"};
constexpr std::array<std::string_view, 1> kNameFields = {"name"};
constexpr std::string_view kResetFailed = "failed to send reset request";
constexpr std::string_view kNameFailed = "failed to update account name";
constexpr std::string_view kUpdateTokenFailed = "Auth: failed to get update token";

AuthError decoding_error(const json::JsonError& e) {
  return AuthError::wrapping(AuthErrorKind::Http, "error decoding response body: " + e.text);
}

// The name change's request to the account API and its answer: the name the account API stored.
asio::awaitable<std::expected<std::string, AuthError>> send_name_change(const AuthContext& auth,
                                                                        const SessionSnapshot& snapshot,
                                                                        const std::string& name) {
  if (auto same = co_await read_auth_session_checked(auth, snapshot); !same) co_return std::unexpected(same.error());
  if (auto usable = skip_request_if_token_unusable(auth); !usable) co_return std::unexpected(usable.error());
  const std::string url = auth.account_api.config.url(auth.account_api.config.update_account_name_path);
  AccountRequest request{http::Request{.method = http::Method::Patch, .url = url}, std::nullopt};
  request.request.body_limit = http::Request::BodyLimit{kErrorBodyLimit, true};
  request = attach_json_body(std::move(request), json::Value{{"name", name}});
  request = insert_idempotency_key_header(std::move(request), make_request_id("account_name"));
  request = insert_bearer(std::move(request), snapshot.access_token);
  auto response = co_await send_account_api_request(auth, std::move(request));
  if (!response) co_return std::unexpected(response.error());
  const GateOptions gate{kUpdateAccountNameLabel, snapshot.generation, url, false};
  auto passed = co_await pass_session_response_gate(auth, std::move(*response), gate, snapshot);
  if (!passed) co_return std::unexpected(passed.error());
  if (passed->status >= 400 && passed->status <= 599) co_return std::unexpected(http_status_error(passed->status, url));
  auto stored = read_update_name_response(passed->body);
  if (!stored) co_return std::unexpected(decoding_error(stored.error()));
  co_return std::move(*stored);
}

template <class T>
void answer_with(shell::Invocation& inv, const std::expected<T, std::string>& result) {
  if (!result) return inv.reject(result.error());
  if constexpr (std::is_void_v<T>)
    inv.resolve_null();
  else
    inv.resolve(json::Value(*result));
}

}  // namespace

std::expected<std::vector<std::string>, json::JsonError> read_feature_flags(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  auto reader = json::RecordReader::open(*value, "FeatureFlagsResponse", kFlagsFields);
  if (!reader) return std::unexpected(reader.error());
  return reader->required<std::vector<std::string>>("flags");
}

std::expected<std::string, json::JsonError> read_update_name_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  auto reader = json::RecordReader::open(*value, "UpdateNameResponse", kNameFields);
  if (!reader) return std::unexpected(reader.error());
  return reader->required<std::string>("name");
}

asio::awaitable<std::expected<void, std::string>> reset_password(const AuthContext& auth) {
  std::optional<State> state;
  {
    const auto& shared = auth.state;
    std::shared_lock read(shared->mu);
    state = shared->state;
  }
  if (!state) co_return std::unexpected(std::string("UserState empty"));
  if (!state->email) co_return std::unexpected(std::string("email address not set"));
  if (!state->password_reset_available) co_return std::unexpected(std::string("reset not available"));
  const AuthConfig& config = auth.config;
  AccountRequest request{
      http::Request{.method = http::Method::Post, .url = config.base_url + "/dbconnections/change_password"},
      std::nullopt};
  request.request.body_limit = http::Request::BodyLimit{kErrorBodyLimit, false};
  request = attach_json_body(
      std::move(request),
      json::Value{{"client_id", config.client_id}, {"email", *state->email}, {"connection", kPasswordConnection}});
  auto response = co_await send_account_api_request(auth, std::move(request));
  if (!response) co_return std::unexpected(std::string(kResetFailed));
  if (response->status < 200 || response->status > 299) {
    log::warn(kAuthCommandsTarget, "password reset request refused with status {}", response->status);
    co_return std::unexpected(std::string(kResetFailed));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> update_username(const AuthContext& auth, std::string name) {
  auto snapshot = co_await read_auth_session(auth);
  if (!snapshot) co_return std::unexpected(std::string("UserState empty"));
  auto stored = co_await send_name_change(auth, *snapshot, name);
  if (!stored) {
    if (stored.error().kind == AuthErrorKind::Auth) co_return std::unexpected(std::string("ERROR_AUTH"));
    log::error(kAuthCommandsTarget, "{}: {}", kNameFailed, stored.error().debug_text());
    co_return std::unexpected(std::string(kNameFailed));
  }
  SessionChange change = [answered = std::move(*stored)](State& state) {
    state.name = answered;
    return true;
  };
  const EmitFailureLine on_failure{kAuthCommandsTarget, "failed to emit auth_state_change after username update"};
  co_await mutate_session(auth, *snapshot, std::move(change), on_failure);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<std::vector<std::string>, AuthError>> get_public_feature_flags(const AuthContext& auth) {
  const auto& config = auth.account_api.config;
  const std::string url = config.url(config.public_feature_flags_path);
  AccountRequest request{http::Request{.method = http::Method::Get, .url = url}, std::nullopt};
  auto response = co_await send_account_api_request(auth, std::move(request));
  if (!response) co_return std::unexpected(response.error());
  if (response->status >= 400 && response->status <= 599)
    co_return std::unexpected(http_status_error(response->status, url));
  auto flags = read_feature_flags(response->body);
  if (!flags) co_return std::unexpected(decoding_error(flags.error()));
  co_return std::move(*flags);
}

asio::awaitable<std::expected<std::string, std::string>> update_token(const AuthContext& auth) {
  auto wmi = auth.services->platform.wmi;
  auto job = auth.services->runtime->spawn_blocking([wmi]() -> std::expected<std::string, AuthError> {
    if (!wmi) return std::unexpected(AuthError::wrapping(AuthErrorKind::Wmi, "no WMI"));
    return read_machine_uuid(*wmi);
  });
  auto done = co_await job.join();
  std::expected<std::string, AuthError> uuid =
      done ? std::move(*done) : std::unexpected(AuthError::wrapping(AuthErrorKind::Wmi, done.error().text));
  if (!uuid) {
    log::warn(kAuthCommandsTarget, "failed to get update token: {}", uuid.error().debug_text());
    co_return std::unexpected(std::string(kUpdateTokenFailed));
  }
  const auto& keys = auth.account_api.keys;
  co_return encrypt_update_token(*uuid, keys.update_token_key, keys.update_token_iv);
}

// The context of a command's task: taken once at the entry, held by the task while it runs.
using HeldContext = std::shared_ptr<const AuthContext>;

// Takes the account context once at the command's entry and runs `body` on it as a task of the
// program's runtime; `body` answers the invocation.
template <class Body>
void run_with_context(shell::Invocation inv, Body body) {
  auto auth = shell::state_arg<AuthContext>(inv, "auth");
  if (!auth) return inv.reject(auth.error());
  auto runtime = (*auth)->services->runtime;
  (void)runtime->spawn([](HeldContext a, shell::Invocation i, Body b) -> asio::awaitable<void> {
    co_await b(*a, i);
  }(std::move(*auth), std::move(inv), std::move(body)));
}

void reset_password_command(shell::Invocation inv) {
  run_with_context(std::move(inv), [](const AuthContext& a, shell::Invocation& i) -> asio::awaitable<void> {
    answer_with(i, co_await reset_password(a));
  });
}

void update_username_command(shell::Invocation inv) {
  auto name = shell::arg<std::string>(inv, "name");
  if (!name) return inv.reject(name.error());
  run_with_context(std::move(inv),
                   [n = std::move(*name)](const AuthContext& a, shell::Invocation& i) -> asio::awaitable<void> {
                     answer_with(i, co_await update_username(a, n));
                   });
}

void get_public_feature_flags_command(shell::Invocation inv) {
  run_with_context(std::move(inv), [](const AuthContext& a, shell::Invocation& i) -> asio::awaitable<void> {
    auto flags = co_await get_public_feature_flags(a);
    if (!flags) co_return i.reject(flags.error().debug_text());
    i.resolve(json::Value(*flags));
  });
}

void update_token_command(shell::Invocation inv) {
  run_with_context(std::move(inv), [](const AuthContext& a, shell::Invocation& i) -> asio::awaitable<void> {
    answer_with(i, co_await update_token(a));
  });
}

}  // namespace vexa::app::auth
