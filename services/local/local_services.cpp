// vexa_local_services.exe: the services outside the PC, played on this machine for a run of the
// product (scripts/run starts it): the account API, the support-chat backend, the update server,
// the public-IP echo services, the identity provider (the Node package beside this file) and the
// WireGuard servers of its server list, all on 127.0.0.1.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "libs/http/http_client.h"
#include "libs/platform/host/host_wireguard.h"
#include "libs/platform/host/product_setup.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/ip_echo.h"
#include "tests/fakes/support_backend.h"
#include "tests/fakes/update_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using vexa::http::testing::FakeResponse;
using vexa::http::testing::RecordedRequest;
using vexa::http::testing::TlsFiles;

constexpr const char* kUsage =
    "usage: vexa_local_services.exe [--root DIR] [--identity DIR] [--deep-link PROGRAM]\n"
    "                               [--update-key FILE] [--node PROGRAM]\n"
    "       vexa_local_services.exe update-public-key FILE\n"
    "\n"
    "Serves the outside services of the product on 127.0.0.1 for the host root DIR (default:\n"
    "VEXA_HOST_ROOT) until SIGTERM or SIGINT. State and files under DIR/services:\n"
    "  ca/ca.pem            the certificate authority the product trusts (SSL_CERT_FILE)\n"
    "  tls/                 the servers' certificate, signed by that authority\n"
    "  accounts.json        the accounts (the identity provider's)\n"
    "  support/history.json the support conversation\n"
    "  services.env         NAME=VALUE lines for the product: VEXA_ACCOUNT_API_URL, VEXA_AUTH_URL,\n"
    "                       VEXA_AUTH_KEY_ID, VEXA_SUPPORT_URL, VEXA_UPDATE_URL,\n"
    "                       VEXA_UPDATE_PUBLIC_KEY, VEXA_IP_ECHO_URLS, SSL_CERT_FILE,\n"
    "                       VEXA_LOCAL_LINK_PAGE, VEXA_LOCAL_TLS_SPKI, VEXA_LOCAL_TLS_CERT and\n"
    "                       VEXA_LOCAL_TLS_HOST (the servers' certificate and the support chat's\n"
    "                       host, for the program's window); written once all serve\n"
    "It also scripts the simulated network of the root: each server's WireGuard peer answers\n"
    "handshakes (DIR/wireguard/peers.json) and each server's ping address answers echoes\n"
    "(DIR/network/icmp.json); entries already there are kept.\n"
    "\n"
    "--identity DIR      the identity provider's Node package (node_modules installed); without it\n"
    "                    no identity provider is started\n"
    "--deep-link PROGRAM started with the product's redirect address after a sign-in (VEXA.exe)\n"
    "--update-key FILE   the update signing key (40 bytes, made when missing; default\n"
    "                    DIR/services/update/signing.key)\n"
    "--node PROGRAM      the Node.js program (default: node)\n"
    "update-public-key FILE  prints the public key of FILE (made when missing) in the form of\n"
    "                    VEXA_UPDATE_PUBLIC_KEY\n";

// Set by the signal handlers in main and polled by the two waiting loops there. A handler may do
// very little, so the actual shutdown happens in main once a loop sees the flag.
std::atomic<bool> g_stop{false};

// Reads bytes unchanged, which the signing key and the DER file need. A file that cannot be opened
// gives an empty string and no error, so callers check for existence or size where it matters.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file in one step: the text goes to a ".tmp" neighbour, gets its permissions and is
// then renamed over the target. A reader of `path` sees the old content or the new, never half of
// it. Throws when the text cannot be written.
void write_text(const fs::path& path, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read) {
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".tmp";
  {
    // The inner block closes the stream before the rename, so buffered text has reached the file
    // by the time it takes its final name.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::permissions(tmp, perms);
  fs::rename(tmp, path);
}

// Runs a program (no shell) and waits for it; its exit status.
int run(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in `argv`, which outlive the call. The cast only satisfies
  // the spawn signature, and the list has to end with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams are discarded, so the exit status is the caller's only sign of what
  // happened.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The program is looked up in PATH. A non-zero result means no process was started, so there is
  // nothing to wait for.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; without the retry the child would stay unreaped and `status`
  // would be meaningless.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child killed by a signal has no exit status and gives -1, so comparing with 0 covers every
  // kind of failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The authority and the servers' certificate (127.0.0.1, localhost), made once per root.
TlsFiles ensure_tls(const fs::path& dir) {
  // Both directories hold private keys, hence the owner-only permissions set before any key is
  // made.
  const fs::path ca = dir / "ca", tls = dir / "tls";
  fs::create_directories(ca);
  fs::create_directories(tls);
  fs::permissions(ca, fs::perms::owner_all);
  fs::permissions(tls, fs::perms::owner_all);
  const TlsFiles server{tls / "server.pem", tls / "server.key"};
  // Reuse needs all three files. If only server.pem is deleted, the authority is made again as
  // well, and a program that loaded the previous ca.pem has to read the new one.
  if (fs::exists(ca / "ca.pem") && fs::exists(server.certificate_pem) && fs::exists(server.private_key_pem))
    return server;
  auto check = [](int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(fmt::format("openssl could not make {}", what));
  };
  // The two extensions mark this certificate as an authority that may sign others; clients refuse
  // a chain whose issuer lacks them.
  check(run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
             "/CN=VEXA local services authority", "-keyout", (ca / "ca.key").string(), "-out", (ca / "ca.pem").string(),
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
        "the certificate authority");
  // The extensions go in through a file at the signing step because the request made below carries
  // none. The alternative names matter most: clients compare the host they connect to with them.
  write_text(tls / "server.ext",
             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  check(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             server.private_key_pem.string(), "-out", (tls / "server.csr").string()}),
        "the server key");
  // Signs the request with the authority's key, which is why this step comes last: it needs the
  // authority, the extension file and the request. The serial number file is created on demand.
  check(run({"openssl", "x509", "-req", "-in", (tls / "server.csr").string(), "-CA", (ca / "ca.pem").string(), "-CAkey",
             (ca / "ca.key").string(), "-CAcreateserial", "-days", "825", "-extfile", (tls / "server.ext").string(),
             "-out", server.certificate_pem.string()}),
        "the server certificate");
  return server;
}

// "host" of "scheme://host:port".
std::string url_host(std::string_view url) {
  if (const auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  return std::string(url.substr(0, url.find_first_of(":/")));
}

// Base64 of SHA-256 over the server key's SubjectPublicKeyInfo (a browser's pin of this server).
std::string spki_pin(const TlsFiles& tls) {
  // The public half is derived from the private key; its DER form is the SubjectPublicKeyInfo
  // structure that pins are computed over. If openssl fails the pin is empty, and services.env
  // then holds an empty value.
  const fs::path der = tls.certificate_pem.parent_path() / "server.spki";
  if (run({"openssl", "pkey", "-in", tls.private_key_pem.string(), "-pubout", "-outform", "DER", "-out",
           der.string()}) != 0)
    return {};
  const std::string bytes = read_text(der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters: for the 32-byte digest, 4 * ((32
  // + 2) / 3) = 4 * 11 = 44. The encoder also writes a closing zero, which lands on the string's
  // own terminator.
  std::string out(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(len));
  return out;
}

// Loads the update signing key, or makes and stores one when the file is missing. The file is 40
// raw bytes, the 32-byte secret followed by the 8-byte key id. Keeping it keeps the public key the
// same from run to run, so a product set up with that key still accepts later updates.
vexa::fakes::MinisignSigner update_signer(const fs::path& file) {
  std::string bytes = fs::exists(file) ? read_text(file) : std::string();
  if (bytes.size() != 40) {
    // A file of any other size, even an empty one, is refused and left alone. Writing a new key
    // over it would change the public key without notice.
    if (fs::exists(file)) throw std::runtime_error(file.string() + " is not an update signing key (40 bytes)");
    const auto made = vexa::fakes::MinisignSigner().secret_bytes();
    bytes.assign(reinterpret_cast<const char*>(made.data()), made.size());
    // Readable by the owner alone, unlike the default of write_text, because this is the secret
    // key.
    write_text(file, bytes, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::array<std::uint8_t, 32> secret{};
  std::array<std::uint8_t, 8> id{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), 32, secret.begin());
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 32, 8, id.begin());
  return vexa::fakes::MinisignSigner(secret, id);
}

// The servers: several countries, each group with a ping address (its echo time scripted) and a
// WireGuard node whose peer answers handshakes.
struct LocalServer {
  // Rows with the same `entry_id` must stand next to each other: server_list opens a new entry
  // whenever the id differs from the previous row's. `group_id` should be unique and at most 255,
  // because its low byte also makes the group's key.
  std::uint32_t entry_id;
  std::string country, code;
  std::uint32_t group_id;
  std::string city, nick, ping_ip, node_ip;
  int rtt_ms;
};
// One table feeds the server list, the simulated network and the address the echo services report,
// so a server added here appears in all three with matching addresses.
const std::vector<LocalServer>& local_servers() {
  static const std::vector<LocalServer> servers = {
      {1, "Germany", "DE", 11, "Frankfurt", "fra", "198.51.100.11", "203.0.113.11", 18},
      {1, "Germany", "DE", 12, "Berlin", "ber", "198.51.100.12", "203.0.113.12", 24},
      {2, "Netherlands", "NL", 21, "Amsterdam", "ams", "198.51.100.21", "203.0.113.21", 21},
      {3, "United States", "US", 31, "New York", "nyc", "198.51.100.31", "203.0.113.31", 86},
      {3, "United States", "US", 32, "Los Angeles", "lax", "198.51.100.32", "203.0.113.32", 142},
      {4, "Japan", "JP", 41, "Tokyo", "tyo", "198.51.100.41", "203.0.113.41", 231},
  };
  return servers;
}

std::vector<vexa::app::contract::ServerEntry> server_list() {
  using namespace vexa::app::contract;
  std::vector<ServerEntry> entries;
  for (const auto& s : local_servers()) {
    // Starts an entry at the first row of each id; further rows only add groups. The six rows
    // become four entries, with two groups each for Germany and the United States.
    if (entries.empty() || entries.back().id != s.entry_id)
      entries.push_back(ServerEntry{s.entry_id, s.country, s.code, 1, {}});
    // A key per group (32 bytes of the group id), as a server's own.
    std::array<unsigned char, 32> key{};
    // Group 11, for example, gets 32 bytes of value 11. The key is the same at every start, and
    // its Base64 form is 44 characters.
    key.fill(static_cast<unsigned char>(s.group_id));
    std::string b64(44, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), key.data(), 32);
    entries.back().groups.push_back(ServerGroup{s.group_id, s.city, s.nick, s.ping_ip,
                                                std::vector<ServerNode>{{s.nick + "-1.vpn.local", s.node_ip}}, b64,
                                                std::nullopt});
  }
  return entries;
}

// A missing file counts as an empty object. Text that does not parse, or JSON of another type,
// throws, because the caller writes its result back and would otherwise overwrite a file someone
// edited by hand.
nlohmann::json read_json_object(const fs::path& path) {
  if (!fs::exists(path)) return nlohmann::json::object();
  auto value = nlohmann::json::parse(read_text(path), nullptr, false);
  if (!value.is_object()) throw std::runtime_error(path.string() + " is not a JSON object; fix or remove it");
  return value;
}

// Adds this list's peers and echo times to the root's simulated network, keeping what is there.
void script_network(const fs::path& root) {
  auto peers = read_json_object(root / vexa::platform::host::kWireGuardPeersFile);
  auto icmp = read_json_object(root / "network" / "icmp.json");
  for (const auto& s : local_servers()) {
    // Each node gets an entry for both ports, so a handshake is answered on either. An endpoint
    // already in the file keeps its values, such as a longer delay set for an experiment.
    for (int port : {443, 51820}) {
      const std::string endpoint = fmt::format("{}:{}", s.node_ip, port);
      if (!peers.contains(endpoint)) peers[endpoint] = {{"handshake_after_ms", 150}};
    }
    // Four echo times scattered around the row's value: 18 becomes 18, 20, 17 and 19 ms.
    if (!icmp.contains(s.ping_ip)) icmp[s.ping_ip] = {s.rtt_ms, s.rtt_ms + 2, s.rtt_ms - 1, s.rtt_ms + 1};
  }
  write_text(root / vexa::platform::host::kWireGuardPeersFile, peers.dump(2) + "\n");
  write_text(root / "network" / "icmp.json", icmp.dump(2) + "\n");
}

// The address the echo services see: a tunnel's exit (its server's address) while one is up.
constexpr const char* kPublicAddress = "192.0.2.77";
// Looks for the first peer of an active adapter whose endpoint is one of the listed servers and
// returns that address. With no tunnel up, or one leading elsewhere, the answer is the fixed
// public address.
std::string seen_address(const fs::path& root) {
  const auto state = vexa::platform::host::wireguard_state_json(root);
  for (const auto& adapter : state.value("adapters", ordered_json::array())) {
    if (!adapter.value("up", false)) continue;
    for (const auto& peer : adapter.value("peers", ordered_json::array())) {
      const std::string endpoint = peer.value("endpoint", std::string());
      // Cuts the port off at the last colon. A peer without an endpoint gives an empty string
      // here, which matches no server.
      const std::string ip = endpoint.substr(0, endpoint.rfind(':'));
      for (const auto& s : local_servers())
        if (s.node_ip == ip) return ip;
    }
  }
  return kPublicAddress;
}

// Works character by character on the input, so the ampersands that the escapes bring in are not
// escaped again. Both quote characters are covered, which makes the result usable inside
// attributes too.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Decodes a query value: "a%20b+c" becomes "a b c". An escape that is cut short or not hexadecimal
// stays as written, so "100%" and "%zz" come through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex(text.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      // Both characters must have been consumed as a number. The decoded byte is appended
      // directly, which is why "%2B" gives a plus sign and not a space.
      if (end == hex.c_str() + 2) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

// The page a link shows when its site cannot be reached from this machine.
FakeResponse link_page(const RecordedRequest& r) {
  // Everything after "?url=" is taken as the address, including any further "&name=value" parts.
  // Other methods, other paths and a missing parameter get a 404.
  const auto q = r.target.find("?url=");
  if (r.method != "GET" || !r.target.starts_with("/link") || q == std::string::npos)
    return FakeResponse{.status = 404, .body = "not found"};
  const std::string url = percent_decode(std::string_view(r.target).substr(q + 5));
  // The address comes from the request and ends up in the page, so it is escaped before it is
  // joined with the markup.
  const std::string e = html_escape(url);
  // The tests run in order and a later match replaces an earlier one: an address with both "learn"
  // and "account" in it is described as the account dashboard.
  std::string what = "a page of the VEXA web site";
  if (url.find("learn") != std::string::npos) what = "a VEXA Learn article";
  if (url.find("release") != std::string::npos || url.find("changelog") != std::string::npos)
    what = "the release notes";
  if (url.find("dashboard") != std::string::npos || url.find("account") != std::string::npos)
    what = "your account dashboard";
  // The content policy forbids everything except inline styles, the one thing the page uses; a
  // script or image added to it later would not load without a change there.
  return FakeResponse{
      .status = 200,
      .headers = {{"Content-Type", "text/html; charset=utf-8"},
                  {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}},
      .body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(what) +
              "</title><style>body{font-family:sans-serif;background:#111318;color:#e8e8ee;padding:8vh 10vw}"
              "code{color:#9d9dff;word-break:break-all}</style></head><body><h1 id=\"what\">This link opens " +
              html_escape(what) + "</h1><p>VEXA opened <code id=\"url\">" + e +
              "</code></p><p>The site cannot be reached from this machine, so the local services show this page "
              "in its place.</p></body></html>"};
}

struct Child {
  // -1 means there is no child to wait for or stop. Whoever reaps the process must put it back,
  // because the number can then belong to another process.
  pid_t pid = -1;
  // The write end of the pipe that is the child's standard input. Nothing is written to it;
  // holding it open is what keeps the child running.
  int stdin_fd = -1;
};

// Returns as soon as the process exists, not when it serves. The caller waits for the file
// `ready`, which the provider is told about on its command line.
Child start_identity_provider(const std::string& node, const fs::path& package, const fs::path& dir,
                              const TlsFiles& tls, const fs::path& ready, const std::string& deep_link) {
  const char* client = std::getenv("VEXA_AUTH_CLIENT_ID");
  std::vector<std::string> argv = {
      node,          (package / "server.mjs").string(),
      "--state",     dir.string(),
      "--cert",      tls.certificate_pem.string(),
      "--key",       tls.private_key_pem.string(),
      "--ready",     ready.string(),
      "--client-id", client != nullptr && *client ? client : "vx9Qm2Lw7TzR4cKp1HsD8nEa3YbUf6Jg"};
  // Has to happen before the pointer list is built, since growing `argv` may move its strings.
  if (!deep_link.empty()) argv.insert(argv.end(), {"--deep-link", deep_link});
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of spawned programs. If the child inherited the write end,
  // its standard input would never reach end of file and it would outlive this program. The copy
  // made onto descriptor 0 does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const fs::path log = dir / "identity.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  // The log is opened as standard output first and then duplicated as standard error, so both
  // streams share one file position. Appending keeps the output of earlier runs.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // In a process group of its own: a terminal's Ctrl-C or hang-up reaches this program, which
  // stops the provider, and never the provider first (it would seem to have ended by itself). It
  // still ends with this program, however that ends: its standard input closes.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  Child child;
  const int rc = posix_spawnp(&child.pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // This side needs only the write end. When the spawn failed, that one is closed too before the
  // exception leaves.
  close(pipe_fds[0]);
  if (rc != 0) {
    close(pipe_fds[1]);
    throw std::runtime_error("cannot start " + node + " (Node.js is needed for the identity provider)");
  }
  child.stdin_fd = pipe_fds[1];
  return child;
}

// Ends the child in steps: its input closes, SIGTERM follows, and after 50 polls of 100 ms, about
// 5 seconds, SIGKILL. Every path reaps the process and resets the pid, so a second call does
// nothing.
void stop_child(Child& child) {
  // This guard also protects the kill below: a pid of -1 there would signal every process this
  // user may signal.
  if (child.pid <= 0) return;
  close(child.stdin_fd);
  kill(child.pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50; ++i) {
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, &status, 0);
  child.pid = -1;
}

// The e-mail of the account an access token belongs to, asked of the identity provider.
std::optional<nlohmann::json> account_of(const std::string& auth_url, const RecordedRequest& r) {
  // Returns the provider's whole userinfo object, not just the e-mail. A missing bearer token, a
  // run without a provider, a failed request and an unreadable answer all give nullopt, which the
  // callers turn into a 401. Each call asks the provider again, so a token it no longer accepts
  // stops working at once.
  const auto bearer = r.header("Authorization");
  if (!bearer || !bearer->starts_with("Bearer ") || auth_url.empty()) return std::nullopt;
  vexa::http::Request request{.url = auth_url + "/userinfo"};
  request.headers = {{"Authorization", std::string(*bearer)}};
  auto answer = vexa::http::Client().send(request);
  if (!answer || answer->status != 200) return std::nullopt;
  auto value = nlohmann::json::parse(answer->body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Raises the minor number of the built version and sets the patch to zero, so "1.4.2" gives
// "1.5.0". The published release therefore counts as newer than the running build.
std::string next_version() {
  int major = 0, minor = 0, patch = 0;
  std::sscanf(VEXA_VERSION, "%d.%d.%d", &major, &minor, &patch);
  return fmt::format("{}.{}.{}", major, minor + 1, 0);
}

// Builds one message in the form the support chat expects. main also uses it as the template for
// the user's own message and then replaces the content, type and sender, so a field added here
// appears in both.
ordered_json agent_answer(std::int64_t id, std::int64_t conversation, const std::string& question) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string content = "Thanks for your message! This is the VEXA support team on your local services. ";
  content += question.empty() ? "How can we help?" : "We got: \"" + question + "\"";
  return ordered_json{{"id", id},
                      {"conversation_id", conversation},
                      {"content", content},
                      {"message_type", 1},
                      {"created_at", now},
                      {"sender",
                       {{"id", 1},
                        {"name", "VEXA Support"},
                        {"sender_type", "User"},
                        {"type", "user"},
                        {"avatar_url", nullptr},
                        {"email", nullptr}}},
                      {"is_private", false},
                      {"attachments", ordered_json::array()},
                      {"echo_id", nullptr},
                      {"detected_language", nullptr},
                      {"conversation_status", "open"}};
}

}  // namespace

// The order matters: certificates come before any server, the identity provider before the
// handlers that ask it, and services.env after everything it names. Exit code 2 stands for a usage
// error and 1 for an exception. An exception after the provider's start needs no cleanup here,
// since the provider's input closes with this process.
int main(int argc, char** argv) try {
  std::string root_text = std::getenv("VEXA_HOST_ROOT") ? std::getenv("VEXA_HOST_ROOT") : "";
  std::string identity, deep_link, update_key, node = "node";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Everything except --help takes a value, so a single check before the options are told apart
    // is enough.
    if (i + 1 >= argc) {
      std::cerr << "vexa_local_services: " << a << " needs a value\ntry --help\n";
      return 2;
    }
    const std::string value = argv[++i];
    // Answers and exits right away, before a root is required. It makes the key file when that is
    // missing, so the public key can be known before the first run.
    if (a == "update-public-key") {
      std::cout << update_signer(value).public_key_base64() << "\n";
      return 0;
    }
    if (a == "--root")
      root_text = value;
    else if (a == "--identity")
      identity = value;
    else if (a == "--deep-link")
      deep_link = value;
    else if (a == "--update-key")
      update_key = value;
    else if (a == "--node")
      node = value;
    else {
      std::cerr << "vexa_local_services: unknown option " << a << "\ntry --help\n";
      return 2;
    }
  }
  if (root_text.empty()) {
    std::cerr << "vexa_local_services: give --root or set VEXA_HOST_ROOT\n";
    return 2;
  }
  // The paths derived from it go into services.env and to the provider, which may run in other
  // working directories, so a relative root would not do.
  const fs::path root = fs::absolute(root_text);
  const fs::path dir = root / "services";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  signal(SIGTERM, [](int) { g_stop = true; });
  signal(SIGINT, [](int) { g_stop = true; });
  // A client that drops its connection then makes the write fail with an error instead of ending
  // the whole program.
  signal(SIGPIPE, SIG_IGN);

  const TlsFiles tls = ensure_tls(dir);
  const fs::path ca = dir / "ca" / "ca.pem";
  // This program's own requests (to the identity provider) trust the authority too.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  script_network(root);

  Child provider;
  std::string auth_url, key_id;
  if (!identity.empty()) {
    const fs::path ready = dir / "identity" / "ready.json";
    fs::create_directories(ready.parent_path());
    // A file left by an earlier run would end the wait below at once and supply the old address
    // and key id.
    fs::remove(ready);
    provider = start_identity_provider(node, fs::absolute(identity), dir, tls, ready, deep_link);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ready)) {
      int status = 0;
      // Notices a provider that dies early, for instance over a missing module, right away instead
      // of after the full 60 seconds. This call also reaps it, hence the reset of the pid.
      if (waitpid(provider.pid, &status, WNOHANG) == provider.pid) {
        provider.pid = -1;
        throw std::runtime_error("the identity provider ended at its start; see " + (dir / "identity.log").string());
      }
      // A stop request ends the wait too and is reported with the same message as the timeout.
      if (std::chrono::steady_clock::now() > deadline || g_stop) {
        stop_child(provider);
        throw std::runtime_error("the identity provider did not start; see " + (dir / "identity.log").string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Both values are required: at() throws when one is missing, and main then ends with exit code
    // 1.
    const auto info = nlohmann::json::parse(read_text(ready));
    auth_url = info.at("base_url").get<std::string>();
    key_id = info.at("key_id").get<std::string>();
  }

  vexa::fakes::AccountApi account_api(tls, vexa::fakes::AccountApi::key_from_root(root));
  account_api.set_server_list(server_list());
  // Answers the check and the resend path alike: a signed-in account is verified and not blocked.
  // The address is captured by value because the copies held by the handlers run later, as
  // requests arrive.
  const auto status_of = [auth_url](const RecordedRequest& r, bool resend) -> FakeResponse {
    auto account = account_of(auth_url, r);
    if (!account) return vexa::fakes::AccountApi::json(401, R"({"error":"invalid_token"})");
    ordered_json status = {{"email", account->value("email", std::string())},
                           {"email_verified", true},
                           {"requirement", "verified"},
                           {"enforced", false},
                           {"blocked", false},
                           {"resend_available_at", nullptr},
                           {"held_by_another_account", false}};
    // No mail goes out from here, so a resend request is answered truthfully with false.
    if (resend) status["sent"] = false;
    return vexa::fakes::AccountApi::json(200, status.dump());
  };
  account_api.set_answerer(account_api.paths().email_verification_check_path,
                           [status_of](const RecordedRequest& r) { return status_of(r, false); });
  account_api.set_answerer(account_api.paths().email_verification_resend_path,
                           [status_of](const RecordedRequest& r) { return status_of(r, true); });
  // A support-chat token only for a signed-in account.
  account_api.set_answerer(account_api.paths().support_token_path, [auth_url](const RecordedRequest& r) {
    if (!account_of(auth_url, r)) return vexa::fakes::AccountApi::json(401, R"({"error":"invalid_token"})");
    return vexa::fakes::AccountApi::json(200, ordered_json{{"token", vexa::fakes::make_support_token()}}.dump());
  });

  // Support: HTTPS and its WebSocket over TLS with the servers' certificate, as the real backend.
  vexa::fakes::SupportBackend support(tls);
  const fs::path history_file = dir / "support" / "history.json";
  ordered_json history = {{"conversation_id", 1},
                          {"messages", ordered_json::array()},
                          {"agent_last_seen_at", nullptr},
                          {"contact_last_seen_at", nullptr}};
  if (fs::exists(history_file)) {
    auto kept = ordered_json::parse(read_text(history_file), nullptr, false);
    // The stored conversation is used only if it has a message array. Otherwise the empty one
    // stays, and it replaces the file at the next message or read receipt.
    if (kept.is_object() && kept.contains("messages") && kept["messages"].is_array()) history = std::move(kept);
  }
  // New ids continue after the highest stored one: with messages 1 to 4 kept the next is 5, and an
  // empty history starts at 1. Reused ids would make two messages look like one.
  std::int64_t last_id = 0;
  for (const auto& m : history["messages"]) last_id = std::max<std::int64_t>(last_id, m.value("id", 0));
  support.set_next_message_id(last_id + 1);
  support.set_history(history.dump());

  vexa::fakes::UpdateServer update_server(
      tls, update_signer(update_key.empty() ? dir / "update" / "signing.key" : fs::path(update_key)));
  vexa::fakes::Release release;
  release.version = next_version();
  release.notes = "The update your local services publish: a newer build of VEXA for trying the updater.";
  release.file_name = "VEXA_" + release.version + "_x64-setup.exe";
  // What the package's installer puts in place on this machine (product_setup.h).
  release.package = vexa::platform::host::make_setup_package(release.version);
  update_server.publish(release);

  // The address each echo sees is read from the root's tunnels at the moment of the request.
  vexa::fakes::IpEchoServices ip_echo(tls);
  ip_echo.set_answerer([root] { return vexa::fakes::IpEchoServices::text(seen_address(root) + "\n"); });

  vexa::http::testing::FakeHttpServer links(tls);
  links.set_handler(link_page);

  std::string update_base = update_server.endpoint_template();
  // The endpoint ends in placeholders for the updater to fill in; only the part before the first
  // one is the base address. Without a placeholder the string stays whole.
  update_base = update_base.substr(0, update_base.find("/{{"));
  // The program's window trusts the servers' certificate for the chat's host (VEXA_LOCAL_TLS_*):
  // a page's WebSocket does not read SSL_CERT_FILE.
  std::ostringstream env;
  env << "SSL_CERT_FILE=" << ca.string() << "\n"
      << "VEXA_ACCOUNT_API_URL=" << account_api.base_url() << "\n"
      << "VEXA_SUPPORT_URL=" << support.base_url() << "\n"
      << "VEXA_UPDATE_URL=" << update_base << "\n"
      << "VEXA_UPDATE_PUBLIC_KEY=" << update_server.signer().public_key_base64() << "\n"
      << "VEXA_IP_ECHO_URLS=" << ip_echo.urls() << "\n"
      << "VEXA_LOCAL_LINK_PAGE=" << links.base_url() << "/link\n"
      << "VEXA_LOCAL_TLS_SPKI=" << spki_pin(tls) << "\n"
      << "VEXA_LOCAL_TLS_CERT=" << tls.certificate_pem.string() << "\n"
      << "VEXA_LOCAL_TLS_HOST=" << url_host(support.base_url()) << "\n";
  // Without an identity provider the two names are left out altogether, not written as empty
  // values.
  if (!auth_url.empty())
    env << "VEXA_AUTH_URL=" << auth_url << "\n"
        << "VEXA_AUTH_KEY_ID=" << key_id << "\n";
  // Comes after every server has been set up, so the addresses in it already answer. The rename in
  // write_text lets a waiting script read the file as soon as it changes.
  write_text(dir / "services.env", env.str());
  // The flush matters when the output is a pipe: a starting script would otherwise not see the
  // line while this program keeps running.
  std::cout << "local services ready: " << (dir / "services.env").string() << std::endl;

  // The two counters mark how far the message and frame lists have been handled. Each pass takes
  // only what lies beyond them, so nothing is answered twice.
  std::size_t answered = support.messages().size();
  std::size_t frames_read = support.frames().size();
  // One thread polls ten times a second, so a stop request or a new message waits about 100 ms at
  // most before it is noticed. `history` is changed only here and needs no lock.
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (provider.pid > 0) {
      int status = 0;
      if (waitpid(provider.pid, &status, WNOHANG) == provider.pid) {
        // The other services carry on without the provider. The reset stops further polling and
        // makes the final stop_child return at once.
        provider.pid = -1;
        std::cerr << "vexa_local_services: the identity provider ended; see " << (dir / "identity.log").string()
                  << "\n";
      }
    }
    const auto messages = support.messages();
    for (; answered < messages.size(); ++answered) {
      const auto& m = messages[answered];
      // The product sends its text as the part "text" (natter_text_parts).
      const auto* content = m.field("text");
      const auto* conversation_field = m.field("conversation_id");
      // A message that names no conversation goes to the stored one, or to 1 when the history has
      // no id.
      std::int64_t conversation = history.value("conversation_id", 1);
      if (conversation_field != nullptr) conversation = std::atoll(conversation_field->content.c_str());
      const std::string text = content != nullptr ? content->content : std::string();
      // The user's message as the conversation keeps it, then the answer.
      ordered_json own = agent_answer(support.take_message_id(), conversation, text);
      ordered_json mine = agent_answer(support.take_message_id(), conversation, text);
      // These three values turn the template into the user's message: the bare text, type 0
      // instead of the agent's 1, and no sender.
      own["content"] = text;
      own["message_type"] = 0;
      own["sender"] = nullptr;
      history["messages"].push_back(own);
      history["messages"].push_back(mine);
      history["agent_last_seen_at"] = mine["created_at"];
      // Disk and history endpoint are updated before the push, so a client that reloads the
      // conversation on the event finds the answer there.
      write_text(history_file, history.dump(1));
      support.set_history(history.dump());
      support.push("*", ordered_json{{"type", "message.created"}, {"data", mine}}.dump());
    }
    // A read receipt of the page: the user has seen the conversation up to now, also for the
    // history a later start reads (its unread count).
    const auto frames = support.frames();
    // Several receipts in one pass lead to a single update. Frames that are not JSON objects, or
    // have another type, are skipped without an error.
    bool read = false;
    for (; frames_read < frames.size(); ++frames_read) {
      const auto frame = ordered_json::parse(frames[frames_read].text, nullptr, false);
      read = read || (frame.is_object() && frame.contains("type") && frame["type"] == "read");
    }
    if (read) {
      history["contact_last_seen_at"] =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      write_text(history_file, history.dump(1));
      // As with messages, the new history is in place before the event goes out.
      support.set_history(history.dump());
      support.push("*", ordered_json{{"type", "conversation.read"},
                                     {"data",
                                      {{"agent_last_seen_at", history["agent_last_seen_at"]},
                                       {"contact_last_seen_at", history["contact_last_seen_at"]}}}}
                            .dump());
    }
  }
  // Does nothing when no provider was started or it has already been reaped.
  stop_child(provider);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "vexa_local_services: " << e.what() << "\n";
  return 1;
}
