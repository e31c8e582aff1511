#pragma once
// A fake account API on loopback HTTPS, at the method paths the program itself is configured
// with (account_api_config.h): each path answers from its queue of scripted answers (status,
// headers, body, delay), then from its default. Defaults:
//   POST <email verification check>   200, an unverified, unblocked status of "ada@example.invalid"
//   POST <email verification resend>  200, the same status and "sent": true
//   PATCH <account name>              200, {"name": <the requested name, trimmed>}
//   GET <public feature flags>        200, {"flags": []}
//   POST <support token>              200, {"token": <make_support_token()>} (401 without a bearer)
//   GET <server list>                 200, the server list (`set_server_list`; default_server_list())
//                                     in the binary form, sealed
//   POST <init vpn connection>        the sealed request opened (400 when it does not open), then
//                                     200 with the sealed answer {kPresharedKey, "10.8.0.2/32",
//                                     "10.8.0.1"}
//   any other path                    404
// Sealed bodies (envelope.h) use the same message key as the program: the built-in one, or the
// HKLM\SOFTWARE\VEXA setting of a host root (`key_from_root`). Every request is recorded.
//
// Thread-safe; answers on the server's own thread.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_error.h"
#include "src/contract/vpn_server_list.h"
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
  // Every request to `path` without a scripted answer is answered by `answer` (on the server's
  // thread, without the fake's lock held); replaces a default set by `set_default`.
  using Answerer = std::function<http::testing::FakeResponse(const http::testing::RecordedRequest&)>;
  void set_answerer(const std::string& path, Answerer answer);
  [[nodiscard]] static http::testing::FakeResponse json(int status, std::string body);

  // Three entries: "Germany" (group 11 "Frankfurt", measured 33 ms), "VAVIDUDO Spain" (group 21
  // "Madrid", group 22 "Barcelona (Vavidudo)"), "Spain vavidudo" (group 31 "Valencia", no nodes).
  [[nodiscard]] static std::vector<app::contract::ServerEntry> default_server_list();
  void set_server_list(std::vector<app::contract::ServerEntry> entries);
  // The sealed binary answer of `entries`.
  [[nodiscard]] std::string sealed_server_list(const std::vector<app::contract::ServerEntry>& entries) const;

  // Base64 of 32 bytes 0x02.
  static constexpr std::string_view kPresharedKey = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
  // The sealed connection answer of these three texts.
  [[nodiscard]] std::string sealed_connection_answer(std::string_view preshared_key, std::string_view address,
                                                     std::string_view dns) const;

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
