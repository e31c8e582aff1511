// fake_services.exe: runs the fake outside services a script names, on loopback, until it is
// stopped (SIGTERM or SIGINT), and writes every request they receive as one JSON line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/identity_provider.h"
#include "tests/fakes/ip_echo.h"
#include "tests/fakes/support_backend.h"
#include "tests/fakes/update_server.h"

namespace {

// The method and route names in this text are matched by literal comparisons in method_path and
// main, so a new name has to be added there as well as here.
constexpr const char* kUsage = R"(usage: fake_services.exe --script FILE --ready FILE [--requests FILE]

Runs the fake outside services that the script (a JSON object) names, each on 127.0.0.1 at a
port of its own, until SIGTERM or SIGINT.

script:
  {"update_server": {"release": null | {"version": "1.3.0", "notes": "...", "pub_date": "...",
                                        "file_name": "VEXA_1.3.0_x64-setup.exe",
                                        "package_bytes": 4096, "tamper": false}},
   "identity_provider": {"client_id": "...", "audience": "...", "key_id": "...",
                         "tls_folder": "<folder for its certificate and key>",
                         "account": {"sub": "...", "name": "..." | null, "email": "..." | null,
                                     "picture": "..." | null, "reset_available": true}},
   "account_api": {"answers": {"<method>": [null | {"status": 401, "body": "...",
                                                    "headers": {"Retry-After": "30"},
                                                    "sealed": "<payload>" | "connection": {...},
                                                    "append": "...", "delay_ms": 0}, ...]},
                   "servers": [<server entries as the front-end reads them>]},
   "support_backend": {"tls": false, "history": "<history JSON>",
                       "answers": {"history" | "messages": [{"status": 500, "body": "...",
                                                             "delay_ms": 0}, ...]}},
   "ip_echo": {}}
  release null answers every check with 204 (no update); a release is signed with a key made for
  this run (tamper: the package served differs from the one signed).
  The identity provider and the account API speak HTTPS with one certificate made for this run
  (in the identity provider's tls_folder, else the working folder; point SSL_CERT_FILE of the
  programs at it). The identity provider signs ID tokens with an RSA key made for this run:
  /authorize, /oauth/token, /.well-known/jwks.json, /dbconnections/change_password (see
  tests/fakes/identity_provider.h); its account is the one named, else its default. The account
  API answers at the program's own paths with the built-in message key (see
  tests/fakes/account_api.h); a method's answers (check, resend, account_name, feature_flags,
  support_token, server_list, init_vpn_connection) are taken in order, null standing for the
  default answer, then the default. An answer's body is "body" as written, or "sealed": that text
  in the sealed envelope, or "connection": {"preshared_key", "address", "dns"} as the sealed
  connection answer (each defaulting to the fake's own); "append" is added after it (a re-tagged
  envelope), "delay_ms" holds the answer back. "servers" replaces the server list that
  server_list answers by default (default: the fake's three entries).
  The support backend (tests/fakes/support_backend.h) answers /api/chat/history,
  /api/chat/messages and the WebSocket /ws/chat?token=, over HTTP unless tls is true (then
  HTTPS/WSS with the same certificate); its /control/ routes push frames to open sockets, close
  them with a code, refuse new ones, stop heartbeats, replace the history, list the frames
  received (GET /control/frames) and the messages received with their parts (GET
  /control/messages), and script a route's next answer (POST /control/answer?route=&status=).
  Point VEXA_SUPPORT_URL at its base_url.
  The three public-IP echo services (tests/fakes/ip_echo.h) speak HTTPS with the same certificate
  and answer "203.0.113.1", "203.0.113.2" and "203.0.113.3"; point VEXA_IP_ECHO_URLS at their urls.

--ready FILE     written once every service listens:
                 {"update_server": {"endpoint": "<template for the updater's settings>",
                                    "public_key": "<base64 minisign public key>"},
                  "identity_provider": {"base_url": "https://127.0.0.1:<port>",
                                        "certificate": "<PEM file to trust>"},
                  "account_api": {"base_url": "https://127.0.0.1:<port>",
                                  "certificate": "<PEM file to trust>"},
                  "support_backend": {"base_url": "http://127.0.0.1:<port>"},
                  "ip_echo": {"urls": "<value for VEXA_IP_ECHO_URLS>", "certificate": "<PEM file>"}}
--requests FILE  every request received, one line each (the update server's at once, the
                 others' within 50 ms):
                 {"service": "update_server", "method": "GET", "target": "/windows/x86_64/1.2.3",
                  "headers": {"name": "value", ...}, "body": "..."}
--help           this text

exit codes: 0 stopped by a signal, 2 usage or script errors
)";

// Written by the signal handlers and polled by the loop at the end of main. A lock-free atomic is
// among the few objects a signal handler may write.
std::atomic<bool> g_stop{false};

// Tells a missing key from an explicit null: {} keeps the fallback, {"name": null} gives no value,
// and {"name": "Ann"} gives "Ann". A value of another type counts as missing.
std::optional<std::string> optional_text(const vexa::json::Value& config, const char* name,
                                         std::optional<std::string> fallback) {
  auto it = config.find(name);
  if (it == config.end()) return fallback;
  if (it->is_null()) return std::nullopt;
  return it->is_string() ? std::optional(it->get<std::string>()) : fallback;
}

vexa::fakes::ProviderAccount scripted_account(const vexa::json::Value& config) {
  vexa::fakes::ProviderAccount account;
  auto it = config.find("account");
  // Without an account object the provider keeps its default account; below, each missing key
  // keeps that one field's default.
  if (it == config.end() || !it->is_object()) return account;
  account.sub = it->value("sub", account.sub);
  account.name = optional_text(*it, "name", account.name);
  account.email = optional_text(*it, "email", account.email);
  account.picture = optional_text(*it, "picture", account.picture);
  account.reset_available = it->value("reset_available", account.reset_available);
  return account;
}

// The account API's path of a method name, or empty.
std::string method_path(const vexa::app::auth::AccountApiConfig& paths, std::string_view method) {
  // The script uses short names while the paths come from the fake's own configuration, so scripts
  // need no change when a path does. The empty string at the end marks an unknown name, which
  // script_answers reports.
  if (method == "check") return paths.email_verification_check_path;
  if (method == "resend") return paths.email_verification_resend_path;
  if (method == "account_name") return paths.update_account_name_path;
  if (method == "feature_flags") return paths.public_feature_flags_path;
  if (method == "support_token") return paths.support_token_path;
  if (method == "server_list") return paths.get_server_list_path;
  if (method == "init_vpn_connection") return paths.init_vpn_connection_path;
  return {};
}

// Queues the script's answers and sets its server list; false names a method it does not know or
// a server list it cannot read.
bool script_answers(vexa::fakes::AccountApi& api, const vexa::json::Value& config) {
  if (auto servers = config.find("servers"); servers != config.end()) {
    // The entries are checked before the fake sees them, so an unreadable list stops the start
    // with a message and leaves the default list untouched.
    auto entries = vexa::app::contract::read_server_entries(*servers);
    if (!entries) {
      std::cerr << "fake_services: the server list is not readable: " << entries.error().text << "\n";
      return false;
    }
    api.set_server_list(std::move(*entries));
  }
  auto answers = config.find("answers");
  // No answers is a valid script: every method then gives its default answer, so this is a
  // success.
  if (answers == config.end() || !answers->is_object()) return true;
  for (const auto& [method, list] : answers->items()) {
    const std::string path = method_path(api.paths(), method);
    // A known method whose value is not an array is refused with the same message as an unknown
    // name.
    if (path.empty() || !list.is_array()) {
      std::cerr << "fake_services: unknown account API method " << method << "\n";
      return false;
    }
    for (const auto& answer : list) {
      // null: what the fake answers by default, so a later answer can be scripted after it.
      if (answer.is_null()) {
        api.script_default(path);
        continue;
      }
      // The body has three possible sources, and a later one replaces an earlier one: "connection"
      // wins over "sealed", which wins over "body".
      std::string body = answer.value("body", std::string());
      if (auto sealed = answer.find("sealed"); sealed != answer.end() && sealed->is_string())
        body = api.seal(sealed->get<std::string>());
      if (auto c = answer.find("connection"); c != answer.end() && c->is_object())
        body = api.sealed_connection_answer(
            c->value("preshared_key", std::string(vexa::fakes::AccountApi::kPresharedKey)),
            c->value("address", std::string("10.8.0.2/32")), c->value("dns", std::string("10.8.0.1")));
      // Added after sealing, so the extra text stands outside the envelope: "sealed": "x" with
      // "append": "!" sends the envelope of x followed by a plain "!".
      body += answer.value("append", std::string());
      auto response = vexa::fakes::AccountApi::json(answer.value("status", 200), std::move(body));
      response.delay = std::chrono::milliseconds(answer.value("delay_ms", 0));
      // Script headers are added to those the answer already has and do not replace one of the
      // same name. Values that are not strings are skipped.
      if (auto headers = answer.find("headers"); headers != answer.end() && headers->is_object())
        for (const auto& [name, value] : headers->items())
          if (value.is_string()) response.headers.push_back({name, value.get<std::string>()});
      // Called once per array element, in the array's order, which is the order the method's
      // answers are taken in.
      api.script(path, std::move(response));
    }
  }
  return true;
}

}  // namespace

// Starts the services in the order the script lists them, writes the ready file only after the
// last one is up, then polls until a signal arrives. A usage or script error returns 2 before that
// file is written, so a caller waiting for it should also watch for the process ending.
int main(int argc, char** argv) {
  using namespace vexa;
  std::string script_path, ready_path, requests_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Tested before the check for a value, because this is the one option that takes none.
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Guards the argv[++i] reads below. An unknown option in last place is therefore reported as
    // needing a value, not as unknown.
    if (i + 1 >= argc) {
      std::cerr << "fake_services: " << a << " needs a value\ntry --help\n";
      return 2;
    }
    // ++i also consumes the value, so the loop does not read it as an option. When an option is
    // repeated, the last value wins.
    if (a == "--script")
      script_path = argv[++i];
    else if (a == "--ready")
      ready_path = argv[++i];
    else if (a == "--requests")
      requests_path = argv[++i];
    else {
      std::cerr << "fake_services: unknown option " << a << "\ntry --help\n";
      return 2;
    }
  }
  if (script_path.empty() || ready_path.empty()) {
    std::cerr << "fake_services: --script and --ready are required\ntry --help\n";
    return 2;
  }
  std::ifstream in(script_path);
  std::stringstream text;
  text << in.rdbuf();
  auto script = json::parse(text.str());
  // A file that cannot be opened leaves in failed and the text empty, so it ends here with the
  // same message as malformed JSON or a JSON value that is not an object.
  if (!in || !script || !script->is_object()) {
    std::cerr << "fake_services: the script is not a JSON object\n";
    return 2;
  }

  // The mutex, the stream and record are declared before the services. Locals are destroyed in
  // reverse order, so they outlive the update server, whose callback refers to them.
  std::mutex out_mutex;
  std::ofstream requests;
  // Appending keeps the lines of earlier runs in the same file. Without --requests the stream
  // stays closed and record returns at once.
  if (!requests_path.empty()) requests.open(requests_path, std::ios::app);
  auto record = [&](std::string_view service, const http::testing::RecordedRequest& r) {
    if (!requests.is_open()) return;
    json::Value headers = json::Value::object();
    // Keyed by name, so of a repeated header only the last value reaches the line.
    for (const auto& h : r.headers) headers[h.name] = h.value;
    json::Value line = json::Value::object();
    line["service"] = service;
    line["method"] = r.method;
    line["target"] = r.target;
    line["headers"] = std::move(headers);
    line["body"] = r.body;
    // record is used by the update server's callback and by the polling loop. The lock keeps each
    // line whole, and std::endl flushes it so that a reader sees it without waiting for more
    // output.
    std::lock_guard lock(out_mutex);
    requests << json::render(line) << std::endl;
  };

  json::Value ready = json::Value::object();
  // A pointer stays null when the script does not name its service; write_new relies on that.
  std::unique_ptr<fakes::UpdateServer> update_server;
  std::unique_ptr<fakes::IdentityProvider> identity_provider;
  std::unique_ptr<fakes::AccountApi> account_api;
  std::unique_ptr<fakes::SupportBackend> support_backend;
  std::unique_ptr<fakes::IpEchoServices> ip_echo;
  // One certificate for every HTTPS fake, so SSL_CERT_FILE can name it.
  std::optional<http::testing::TlsFiles> tls;
  // Makes the certificate on the first call and returns the same files afterwards. A script with
  // only plain HTTP services never runs openssl.
  const auto tls_files = [&] {
    if (!tls) {
      // The folder is looked up in the whole script rather than in the service being started, so
      // it is the same whichever HTTPS service comes first.
      auto provider = script->find("identity_provider");
      const std::filesystem::path folder =
          provider != script->end() ? provider->value("tls_folder", std::string(".")) : std::string(".");
      tls = http::testing::make_self_signed_certificate(folder);
    }
    return *tls;
  };
  // Reads tls directly, so tls_files() must have been called before; both callers do that when
  // they construct their service.
  const auto https_info = [&](const std::string& base_url) {
    json::Value info = json::Value::object();
    info["base_url"] = base_url;
    info["certificate"] = tls->certificate_pem.string();
    return info;
  };
  // Each branch ends with continue, so what follows the last of them handles update_server alone,
  // after the check for unknown names.
  for (const auto& [name, config] : script->items()) {
    if (name == "identity_provider") {
      identity_provider = std::make_unique<fakes::IdentityProvider>(
          tls_files(), fakes::ProviderConfig{config.value("client_id", std::string("fake-client")),
                                             config.value("audience", std::string("https://api.fake.invalid")),
                                             "vexa://auth/callback", config.value("key_id", std::string("fake-key"))});
      identity_provider->set_account(scripted_account(config));
      ready["identity_provider"] = https_info(identity_provider->base_url());
      continue;
    }
    if (name == "account_api") {
      account_api = std::make_unique<fakes::AccountApi>(tls_files());
      // Returning here destroys the services started so far.
      if (!script_answers(*account_api, config)) return 2;
      ready["account_api"] = https_info(account_api->base_url());
      continue;
    }
    if (name == "support_backend") {
      const bool secure = config.value("tls", false);
      // The conditional evaluates only the chosen side, so no certificate is made for a backend
      // without TLS.
      support_backend = std::make_unique<fakes::SupportBackend>(secure ? std::optional(tls_files()) : std::nullopt);
      if (auto history = config.find("history"); history != config.end() && history->is_string())
        support_backend->set_history(history->get<std::string>());
      if (auto answers = config.find("answers"); answers != config.end() && answers->is_object()) {
        for (const auto& [route, list] : answers->items()) {
          // An empty path stands for an unknown route and is refused below.
          const std::string_view path = route == "history"    ? fakes::kChatHistoryRoute
                                        : route == "messages" ? fakes::kChatMessagesRoute
                                                              : std::string_view();
          if (path.empty() || !list.is_array()) {
            std::cerr << "fake_services: unknown support backend route " << route << "\n";
            return 2;
          }
          for (const auto& answer : list) {
            auto response =
                fakes::SupportBackend::json(answer.value("status", 200), answer.value("body", std::string()));
            response.delay = std::chrono::milliseconds(answer.value("delay_ms", 0));
            support_backend->script(path, std::move(response));
          }
        }
      }
      json::Value info = json::Value::object();
      info["base_url"] = support_backend->base_url();
      // Only in the TLS case is tls certain to hold a value here, so the certificate is named only
      // then.
      if (secure) info["certificate"] = tls->certificate_pem.string();
      ready["support_backend"] = std::move(info);
      continue;
    }
    if (name == "ip_echo") {
      ip_echo = std::make_unique<fakes::IpEchoServices>(tls_files());
      json::Value info = json::Value::object();
      info["urls"] = ip_echo->urls();
      // The constructor call above went through tls_files(), so tls is set.
      info["certificate"] = tls->certificate_pem.string();
      ready["ip_echo"] = std::move(info);
      continue;
    }
    if (name != "update_server") {
      std::cerr << "fake_services: unknown service " << name << "\n";
      return 2;
    }
    update_server = std::make_unique<fakes::UpdateServer>();
    // Registered before the ready file names the endpoint, so a client that waits for that file
    // has its first request written too.
    update_server->on_request([&](const http::testing::RecordedRequest& r) { record("update_server", r); });
    // Stays empty when "release" is missing, null or not an object; publishing it then means there
    // is no update to offer.
    std::optional<fakes::Release> release;
    if (auto r = config.find("release"); r != config.end() && r->is_object()) {
      fakes::Release rel;
      rel.version = r->value("version", rel.version);
      rel.notes = r->value("notes", rel.notes);
      rel.pub_date = r->value("pub_date", rel.pub_date);
      rel.file_name = r->value("file_name", rel.file_name);
      // The content is one repeated byte; only the length can be scripted, 4096 bytes by default.
      rel.package.assign(r->value("package_bytes", std::size_t{4096}), 0x5a);
      rel.tamper = r->value("tamper", false);
      release = rel;
    }
    update_server->publish(release);
    json::Value info = json::Value::object();
    info["endpoint"] = update_server->endpoint_template();
    info["public_key"] = update_server->signer().public_key_base64();
    ready["update_server"] = std::move(info);
  }

  // Installed before the ready file appears, so a caller that stops the program as soon as it is
  // ready gets the normal exit with code 0.
  signal(SIGTERM, [](int) { g_stop = true; });
  signal(SIGINT, [](int) { g_stop = true; });
  {
    // The text goes to a neighbouring file that is then renamed, so a waiting reader finds either
    // no ready file or a complete one, never half of it.
    const std::string tmp = ready_path + ".tmp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(tmp) << json::render(ready) << "\n";
    std::rename(tmp.c_str(), ready_path.c_str());
  }
  // The identity provider and the account API keep their requests: new ones are written out.
  std::size_t provider_written = 0;
  std::size_t api_written = 0;
  // written is the index of the first request not yet written, which works because the list only
  // grows. With 3 written and 5 recorded, entries 3 and 4 are output and the count becomes 5.
  const auto write_new = [&](std::string_view service, const auto& fake, std::size_t& written) {
    if (!fake) return;
    const auto all = fake->requests();
    for (; written < all.size(); ++written) record(service, all[written]);
  };
  // The sleep sets both the delay before a kept request is written and how soon a signal is
  // noticed: about 50 ms.
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_new("identity_provider", identity_provider, provider_written);
    write_new("account_api", account_api, api_written);
  }
  return 0;
}
