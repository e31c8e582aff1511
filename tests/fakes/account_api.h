#pragma once
// A fake account API on loopback HTTPS, at the method paths the program itself is configured
// with (account_api_config.h): each path answers from its queue of scripted answers (status,
// headers, body, delay), then from its default. Defaults:
//   POST <email verification check>   200, an unverified, unblocked status of "ada@example.invalid"
//   POST <email verification resend>  200, the same status and "sent": true
//   PATCH <account name>              200, {"name": <the requested name, trimmed>}
//   GET <public feature flags>        200, {"flags": []}
//   POST <support token>              200, {"token": <make_support_token()>} (401 without a bearer)
//   any other path                    404
// Sealed bodies (envelope.h) use the same message key as the program: the built-in one, or the
// HKLM\SOFTWARE\VEXA setting of a host root (`key_from_root`). Every request is recorded.
//
// Thread-safe; answers on the server's own thread.

#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_error.h"
#include "tests/fakes/fake_http_server.h"

namespace vexa::fakes {

// Support tokens issued by this fake start with "sup_" (then 32 hexadecimal digits); the support
// backend fake (support_backend.h) accepts exactly such tokens.
inline constexpr std::string_view kSupportTokenPrefix = "sup_";
[[nodiscard]] std::string make_support_token();

class AccountApi {
 public:
  explicit AccountApi(http::testing::TlsFiles tls,
                      app::auth::AccountApiMessageKey key = app::auth::builtin_account_keys().message_key);
  ~AccountApi();

  // The message key the program run on `root` uses.
  [[nodiscard]] static app::auth::AccountApiMessageKey key_from_root(const std::filesystem::path& root);

  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] const app::auth::AccountApiConfig& paths() const { return paths_; }

  // The next request to `path` gets `answer` (answers queue up in order).
  void script(const std::string& path, http::testing::FakeResponse answer);
  // The next request to `path` in the queue's order gets the default answer.
  void script_default(const std::string& path);
  // Every request to `path` without a scripted answer gets `answer`.
  void set_default(const std::string& path, http::testing::FakeResponse answer);
  [[nodiscard]] static http::testing::FakeResponse json(int status, std::string body);

  [[nodiscard]] std::vector<http::testing::RecordedRequest> requests() const;
  [[nodiscard]] std::vector<http::testing::RecordedRequest> requests_to(std::string_view path) const;

  [[nodiscard]] std::string seal(std::string_view payload) const;
  [[nodiscard]] std::expected<std::string, app::auth::AuthError> open(std::string_view body) const;

 private:
  struct State;
  app::auth::AccountApiConfig paths_;
  app::auth::AccountApiMessageKey key_;
  std::shared_ptr<State> state_;
  http::testing::FakeHttpServer server_;
};

}  // namespace vexa::fakes
