#include "tests/fakes/account_api.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "libs/codec/encoder.h"
#include "libs/json/reader.h"
#include "libs/platform/host/registry_store.h"
#include "src/auth/account_api/envelope.h"
#include "src/vpn/server_list.h"

namespace vexa::fakes {

using http::testing::FakeResponse;
using http::testing::RecordedRequest;

namespace {

constexpr std::string_view kDefaultStatus =
    R"({"email":"ada@example.invalid","email_verified":false,"requirement":"verification_required",)"
    R"("enforced":true,"blocked":false,"resend_available_at":null,"held_by_another_account":false})";

std::string connection_answer(std::string_view psk, std::string_view address, std::string_view dns) {
  std::vector<std::uint8_t> out;
  codec::Encoder e(out);
  e.str(psk);
  e.str(address);
  e.str(dns);
  return std::string(out.begin(), out.end());
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string make_support_token() {
  unsigned char random[16] = {};
  (void)RAND_bytes(random, sizeof(random));
  std::string token(kSupportTokenPrefix);
  for (unsigned char b : random) token += fmt::format("{:02x}", b);
  return token;
}

struct AccountApi::State {
  std::mutex mu;
  app::auth::AccountApiConfig paths;
  // A queued nullopt takes the default answer in its turn.
  std::map<std::string, std::deque<std::optional<FakeResponse>>> scripted_by_path;
  std::map<std::string, FakeResponse> default_by_path;
  std::map<std::string, AccountApi::Answerer> answerer_by_path;
  app::auth::AccountApiMessageKey key{};
  std::vector<app::contract::ServerEntry> server_list = default_server_list();

  std::string sealed(std::string_view payload) const {
    auto out = app::auth::encode_api_request(payload, key);
    return out ? std::move(*out) : std::string();
  }

  FakeResponse handle(const RecordedRequest& r) {
    std::unique_lock lock(mu);
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (auto it = scripted_by_path.find(path); it != scripted_by_path.end() && !it->second.empty()) {
      std::optional<FakeResponse> answer = std::move(it->second.front());
      it->second.pop_front();
      if (answer) return std::move(*answer);
    }
    if (auto it = answerer_by_path.find(path); it != answerer_by_path.end()) {
      const AccountApi::Answerer answer = it->second;
      lock.unlock();
      return answer(r);
    }
    if (auto it = default_by_path.find(path); it != default_by_path.end()) return it->second;
    if (r.method == "POST" && path == paths.email_verification_check_path)
      return json(200, std::string(kDefaultStatus));
    if (r.method == "POST" && path == paths.email_verification_resend_path) {
      std::string body(kDefaultStatus);
      body.pop_back();
      return json(200, body + R"(,"sent":true})");
    }
    if (r.method == "PATCH" && path == paths.update_account_name_path) {
      auto request = json::parse(r.body);
      const std::string name =
          request && request->is_object() && request->contains("name") && (*request)["name"].is_string()
              ? trimmed((*request)["name"].get<std::string>())
              : std::string();
      return json(200, json::Value{{"name", name}}.dump());
    }
    if (r.method == "GET" && path == paths.public_feature_flags_path) return json(200, R"({"flags":[]})");
    if (r.method == "POST" && path == paths.support_token_path) {
      if (!r.header("Authorization").value_or("").starts_with("Bearer "))
        return json(401, R"({"error":"MissingToken"})");
      return json(200, json::Value{{"token", make_support_token()}}.dump());
    }
    if (r.method == "POST" && path == paths.init_vpn_connection_path) {
      auto opened = app::auth::decode_api_response(r.body, key);
      if (!opened) return FakeResponse{.status = 400, .body = "the request does not open"};
      return FakeResponse{.status = 200, .body = sealed(connection_answer(kPresharedKey, "10.8.0.2/32", "10.8.0.1"))};
    }
    if (r.method == "GET" && path == paths.get_server_list_path) {
      const auto bytes = app::vpn::encode_server_list(server_list);
      return FakeResponse{.status = 200,
                          .headers = {{"Content-Type", "application/octet-stream"}},
                          .body = sealed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))};
    }
    return FakeResponse{.status = 404, .body = "not found"};
  }
};

AccountApi::AccountApi(http::testing::TlsFiles tls, app::auth::AccountApiMessageKey key)
    : paths_(app::auth::load_account_api_config()),
      key_(key),
      state_(std::make_shared<State>()),
      server_(std::move(tls)) {
  state_->paths = paths_;
  state_->key = key_;
  paths_.base_url = server_.base_url();
  server_.set_handler([state = state_](const RecordedRequest& r) { return state->handle(r); });
}

AccountApi::~AccountApi() = default;

app::auth::AccountApiMessageKey AccountApi::key_from_root(const std::filesystem::path& root) {
  auto registry = platform::host::HostRegistry::open(root);
  if (!registry) return app::auth::builtin_account_keys().message_key;
  return app::auth::load_account_keys(**registry).message_key;
}

std::string AccountApi::base_url() const { return server_.base_url(); }

void AccountApi::script(const std::string& path, FakeResponse answer) {
  std::lock_guard lock(state_->mu);
  state_->scripted_by_path[path].push_back(std::move(answer));
}

void AccountApi::script_default(const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->scripted_by_path[path].push_back(std::nullopt);
}

void AccountApi::set_default(const std::string& path, FakeResponse answer) {
  std::lock_guard lock(state_->mu);
  state_->answerer_by_path.erase(path);
  state_->default_by_path[path] = std::move(answer);
}

void AccountApi::set_answerer(const std::string& path, Answerer answer) {
  std::lock_guard lock(state_->mu);
  state_->default_by_path.erase(path);
  state_->answerer_by_path[path] = std::move(answer);
}

FakeResponse AccountApi::json(int status, std::string body) {
  return FakeResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

std::vector<app::contract::ServerEntry> AccountApi::default_server_list() {
  using app::contract::ServerEntry;
  using app::contract::ServerGroup;
  using app::contract::ServerNode;
  const std::string key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  return {
      ServerEntry{1,
                  "Germany",
                  "DE",
                  1,
                  {ServerGroup{11, "Frankfurt", "fra", "198.51.100.11",
                               std::vector<ServerNode>{{"fra-1.vpn.invalid", "203.0.113.11"}}, key, 33}}},
      ServerEntry{2,
                  "VAVIDUDO Spain",
                  "ES",
                  1,
                  {ServerGroup{21, "Madrid", "mad", "198.51.100.21",
                               std::vector<ServerNode>{{"mad-1.vpn.invalid", "203.0.113.21"}}, key, std::nullopt},
                   ServerGroup{22, "Barcelona (Vavidudo)", "bcn", "198.51.100.22",
                               std::vector<ServerNode>{{"bcn-1.vpn.invalid", "203.0.113.22"}}, key, std::nullopt}}},
      ServerEntry{3,
                  "Spain vavidudo",
                  "ES",
                  2,
                  {ServerGroup{31, "Valencia", "vlc", "198.51.100.31", std::nullopt, key, std::nullopt}}},
  };
}

void AccountApi::set_server_list(std::vector<app::contract::ServerEntry> entries) {
  std::lock_guard lock(state_->mu);
  state_->server_list = std::move(entries);
}

std::string AccountApi::sealed_server_list(const std::vector<app::contract::ServerEntry>& entries) const {
  const auto bytes = app::vpn::encode_server_list(entries);
  return seal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string AccountApi::sealed_connection_answer(std::string_view preshared_key, std::string_view address,
                                                 std::string_view dns) const {
  return seal(connection_answer(preshared_key, address, dns));
}

std::vector<RecordedRequest> AccountApi::requests() const { return server_.requests(); }

std::vector<RecordedRequest> AccountApi::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(std::move(r));
  return out;
}

std::string AccountApi::seal(std::string_view payload) const {
  auto sealed = app::auth::encode_api_request(payload, key_);
  return sealed ? std::move(*sealed) : std::string();
}

std::expected<std::string, app::auth::AuthError> AccountApi::open(std::string_view body) const {
  return app::auth::decode_api_response(body, key_);
}

}  // namespace vexa::fakes
