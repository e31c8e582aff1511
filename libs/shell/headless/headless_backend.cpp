/*
 * Stands in for a desktop by keeping each window as a JSON file under a root folder, so other
 * processes can read the state that a real window would show. With the loopback host on, it also
 * serves the program's pages over HTTP on 127.0.0.1. A request first passes a token and Origin
 * check, a page then loads the bootstrap script, and that script is given the address of a
 * WebSocket that carries messages between page and shell. `start` must run before any callback,
 * because the callbacks use the shell pointer, token and origin set there. Open sockets are
 * grouped by window label, and when the last one of a label closes, its window is destroyed. The
 * free functions at the end define the file locations and read the records back with the same keys
 * they were written with.
 */
#include "libs/shell/headless/headless_backend.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_root.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"
#include "libs/shell/asset_scope.h"
#include "libs/shell/assets.h"
#include "libs/shell/bridge.h"
#include "libs/shell/tray_records.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell::headless";
constexpr std::string_view kTokenCookie = "vexa_bridge_token";
// The bridge bootstrap of a page (?label=L); pages load it before their own scripts.
constexpr std::string_view kBootstrapPath = "/__vexa/bootstrap.js";
// Local files of the asset scope: "/asset/<percent-encoded Windows path>".
constexpr std::string_view kAssetPrefix = "/asset/";
// The test handle of tray icons: POST a tray event (tray_event_json) to it.
constexpr std::string_view kTrayEventPath = "/__vexa/tray-event";

// Turns 32 random bytes into 64 lowercase hex digits, high half first: byte 0xA7 becomes "a7". Hex
// needs no escaping in a URL, a cookie or a header, and the token is used in all three. Without
// random bytes the process panics rather than run with a guessable token.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) panic("no random bytes for the bridge token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. It takes the same time wherever the first difference is, so the timing does not tell how
// much of a guess was right.
bool token_matches(std::string_view given, std::string_view token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// Writes `text` to `path` through a temporary file renamed over it, created with `mode`.
bool write_file_atomically(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  // The temporary file sits beside the target, so the rename stays within one file system and
  // replaces the target in one step. A reader sees the old text or the new one, never half of it.
  const auto tmp = path.string() + ".tmp";
  // The mode given to open is narrowed by the umask and ignored when the temporary file already
  // exists, so fchmod sets it again. The bridge file depends on this for its 0600.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  ::fchmod(fd, mode);
  const char* p = text.data();
  std::size_t left = text.size();
  // One write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
  // text skips the loop and still replaces the target with an empty file. On a failed write the
  // target keeps its old content.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// The key names are a contract with read_window_record, which looks up the same strings. A field
// added here must be added there too, or it is lost on reading.
json::Value record_json(const WindowRecord& r) {
  json::Value v = json::Value::object();
  v["label"] = r.label;
  v["url"] = r.url;
  v["title"] = r.title;
  v["x"] = r.x;
  v["y"] = r.y;
  v["width"] = r.width;
  v["height"] = r.height;
  // A missing limit is written as null rather than left out, so the key is present in each record.
  // The reader turns null back into an empty optional.
  v["minWidth"] = r.min_width ? json::Value(*r.min_width) : json::Value(nullptr);
  v["minHeight"] = r.min_height ? json::Value(*r.min_height) : json::Value(nullptr);
  v["visible"] = r.visible;
  v["minimized"] = r.minimized;
  v["generalAutofill"] = r.general_autofill;
  v["maximized"] = r.maximized;
  v["focused"] = r.focused;
  v["decorations"] = r.decorations;
  v["resizable"] = r.resizable;
  v["alwaysOnTop"] = r.always_on_top;
  v["skipTaskbar"] = r.skip_taskbar;
  v["closable"] = r.closable;
  v["maximizable"] = r.maximizable;
  v["minimizable"] = r.minimizable;
  v["shadow"] = r.shadow;
  v["fileDrop"] = r.file_drop;
  v["focusable"] = r.focusable;
  v["transparent"] = r.transparent;
  v["maxWidth"] = r.max_width ? json::Value(*r.max_width) : json::Value(nullptr);
  v["maxHeight"] = r.max_height ? json::Value(*r.max_height) : json::Value(nullptr);
  v["nativeHandle"] = r.native_handle;
  return v;
}

// Gives the percent-decoded value of a query parameter, or nothing when there is no query, it is
// malformed or the name is absent. When a name is repeated, the last value counts.
std::optional<std::string> query_param(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  if (query == nullptr) return std::nullopt;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (params == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // The table owns its strings, so the value is copied before the table is released.
  if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) out = v;
  g_hash_table_unref(params);
  return out;
}

// Walks the Cookie header part by part and returns the first cookie of that name. For "a=1;
// vexa_bridge_token=ab" the first part, "a=1", does not match; the second loses its leading space
// and yields "ab".
std::optional<std::string> cookie_value(SoupMessageHeaders* headers, std::string_view name) {
  const char* cookie = soup_message_headers_get_one(headers, "Cookie");
  if (cookie == nullptr) return std::nullopt;
  std::string_view rest(cookie);
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The character after the name must be '=', otherwise a longer name with the same beginning
    // would match: in "vexa_bridge_token2=x" the character at index 17 is '2', so that part is
    // passed over.
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
  }
  return std::nullopt;
}

// Holds one reference on each socket in `pages_by_label_` and owns the server. The libsoup
// callbacks get `this` as a plain pointer, so the signals and the server must be detached before
// the object goes away; the destructor calls `stop` for that.
class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(HeadlessOptions options) : options_(std::move(options)) {}
  ~HeadlessBackend() override { stop(); }

  std::string_view name() const override { return "headless"; }

  // There is no browser setting to change here, so it reports success unless the root's fault
  // table holds a fault for this operation. The fault's Win32 code is converted to an HRESULT, and
  // its debug text becomes the error.
  std::expected<bool, ShellError> disable_general_autofill(const WindowRecord&) override {
    if (auto fault = platform::host::FaultTable(options_.root).take("window", "autofill"))
      return std::unexpected(ShellError{platform::hresult_debug_text(platform::hresult_from_win32(fault->code))});
    return true;
  }

  // Looks up a fault for the named window operation in the root's table and hands back its raw
  // code; nothing means that the operation may go ahead.
  std::optional<std::uint32_t> window_fault(std::string_view operation) override {
    if (auto fault = platform::host::FaultTable(options_.root).take("window", operation)) return fault->code;
    return std::nullopt;
  }

  std::expected<void, ShellError> start(Shell& shell) override {
    shell_ = &shell;
    std::error_code ec;
    // This creates the parent "desktop" folder as well, where the handle counter and the bridge
    // file are kept. Creating a window before `start` on a fresh root would find no folder to
    // write in.
    std::filesystem::create_directories(windows_folder(options_.root), ec);
    if (ec)
      return std::unexpected(
          ShellError{fmt::format("cannot create {}: {}", windows_folder(options_.root).string(), ec.message())});
    if (!options_.loopback_host) return {};
    // A release build logs the refusal and still starts successfully, with window records but no
    // server.
    if (std::string_view(VEXA_BUILD_PROFILE) == "release") {
      log::error(kTarget, "the loopback bridge host is refused in release builds");
      return {};
    }
    return start_host();
  }

  // Can be called again, as the destructor does after an explicit stop: by then the map is empty,
  // `server_` is null and `published_` is false, so nothing is released twice.
  void stop() override {
    auto pages = std::move(pages_by_label_);
    pages_by_label_.clear();
    for (auto& [_, conns] : pages)
      for (auto* conn : conns) {
        // The handlers are removed before the close, so that on_closed does not run for these
        // sockets. It would drop the same reference again and ask the shell to destroy windows
        // during shutdown.
        g_signal_handlers_disconnect_by_data(conn, this);
        if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
          soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(conn);
      }
    if (server_) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
      server_ = nullptr;
    }
    // Only a bridge file that this object wrote is deleted, so a backend that never published
    // leaves the file of another one alone.
    if (published_) {
      published_ = false;
      std::error_code ec;
      std::filesystem::remove(bridge_file(options_.root), ec);
    }
  }

  // The caller's record has no handle yet, so a copy gets the new one before it is written, and
  // the same number is returned. Failing to get a handle fails the creation, whereas failing to
  // write the record is only logged.
  std::expected<std::uint64_t, ShellError> create_window(const WindowRecord& record) override {
    auto handle = next_native_handle();
    if (!handle) return std::unexpected(handle.error());
    WindowRecord r = record;
    r.native_handle = *handle;
    write_record(r);
    return *handle;
  }

  void apply(const WindowRecord& record) override { write_record(record); }

  // Removes the record first, then closes the window's page sockets. A window without a page, or
  // one whose last socket has just closed, has no map entry and is done after the file is removed.
  void destroy_window(const WindowRecord& record) override {
    std::error_code ec;
    std::filesystem::remove(windows_folder(options_.root) / (record.label + ".json"), ec);
    auto it = pages_by_label_.find(record.label);
    if (it == pages_by_label_.end()) return;
    // The list is moved out and its entry erased before any socket is closed, so code that runs
    // during the closing finds no half-released entry. Each unref below gives back the reference
    // taken in on_socket.
    auto conns = std::move(it->second);
    pages_by_label_.erase(it);
    for (auto* conn : conns) {
      g_signal_handlers_disconnect_by_data(conn, this);
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_object_unref(conn);
    }
  }

  // True means that a page is registered for the label and the message is within the limit. It
  // does not prove delivery: sockets that are already closing are skipped, and the result is still
  // true.
  bool send_to_page(std::string_view label, const std::string& message) override {
    auto it = pages_by_label_.find(label);
    if (it == pages_by_label_.end() || it->second.empty()) return false;
    if (message.size() > bridge::kMaxMessageBytes) {
      log::warn(kTarget, "message of {} bytes to window {} refused: larger than the bridge limit", message.size(),
                label);
      return false;
    }
    // One GBytes serves all sockets of the label, so the text is copied once however many pages
    // show the window.
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    for (auto* conn : it->second)
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_send_message(conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
    return true;
  }

  // The file is read afresh on each call, so a changed monitor list takes effect at the next
  // query.
  std::expected<std::vector<Monitor>, ShellError> monitors() override { return read_monitors(options_.root); }

  // Creation differs from an update only in the fault check, which is made for this tray's id.
  // Both write the complete record.
  std::expected<void, ShellError> create_tray(const TrayIcon& tray) override {
    if (auto fault = platform::host::FaultTable(options_.root).take("tray", "create", tray.id))
      return std::unexpected(ShellError{
          fmt::format("failed to create tray icon `{}`: {}", tray.id, platform::windows_error_text(*fault))});
    return update_tray(tray);
  }
  std::expected<void, ShellError> update_tray(const TrayIcon& tray) override {
    if (!write_tray_record(options_.root, tray))
      return std::unexpected(ShellError{fmt::format("cannot write the record of tray icon `{}`", tray.id)});
    return {};
  }
  void remove_tray(std::string_view id) override { remove_tray_record(options_.root, id); }

  // Does the publishing that start_host left undone when `publish_when_serving` is set. Later
  // calls return at once after a success; after a failed write `published_` is still false, so the
  // next call tries again.
  void serving() override {
    if (!server_ || published_ || !options_.publish_when_serving) return;
    if (auto published = publish(); !published) log::error(kTarget, "{}", published.error().text);
  }

 private:
  std::expected<void, ShellError> start_host() {
    token_ = random_token();
    server_ = soup_server_new("server-header", "vexa-bridge", nullptr);
    // Early handlers run when the headers are in, before the body is read. If one sets a status,
    // libsoup does not call the normal handler, which is how a refused request stops there.
    soup_server_add_early_handler(server_, nullptr, &HeadlessBackend::on_early, this, nullptr);
    // libsoup uses the handler entry with the most specific path, so requests for "/bridge" do not
    // reach the early handler registered for the root. Without this line sockets would be accepted
    // without a token, because on_socket makes no check of its own.
    soup_server_add_early_handler(server_, "/bridge", &HeadlessBackend::on_early, this, nullptr);
    soup_server_add_handler(server_, nullptr, &HeadlessBackend::on_request, this, nullptr);
    soup_server_add_websocket_handler(server_, "/bridge", nullptr, nullptr, &HeadlessBackend::on_socket, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, so several runs can listen side by side. The actual
    // port is read back from the server's URIs below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    const gboolean ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    // On failure `server_` stays set, and `stop` releases it.
    if (!ok) {
      std::string text = error ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected(ShellError{"loopback bridge host failed to listen: " + text});
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) {
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    origin_ = fmt::format("http://127.0.0.1:{}", port_);
    log::info(kTarget, "loopback bridge host listening on {}", origin_);
    if (options_.publish_when_serving) return {};
    return publish();
  }

  // The host's address and token, for the clients of this run.
  std::expected<void, ShellError> publish() {
    json::Writer w;
    w.begin_object().key("url").string(origin_ + "/").key("token").string(token_).end_object();
    // Mode 0600 keeps the token readable by the owner only. `published_` is set after the write
    // succeeded, because it tells `stop` that there is a file to remove.
    if (!write_file_atomically(bridge_file(options_.root), w.text(), 0600))
      return std::unexpected(ShellError{"cannot write " + bridge_file(options_.root).string()});
    published_ = true;
    return {};
  }

  // Token and Origin, before anything else of the request is looked at.
  bool admitted(SoupServerMessage* msg) const {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    // A missing Origin is accepted, since ordinary navigations and command-line clients send none;
    // the token is still required. An Origin that is present and differs is refused even with a
    // valid token.
    if (origin != nullptr && origin_ != origin) return false;
    // The token may come in the query, the cookie or a Bearer header, tried in this order. A wrong
    // one does not end the search: a stale query token with a valid cookie is still admitted.
    if (auto t = query_param(msg, "token"); t && token_matches(*t, token_)) return true;
    if (auto c = cookie_value(headers, kTokenCookie); c && token_matches(*c, token_)) return true;
    if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
      std::string_view a(auth);
      if (a.starts_with("Bearer ") && token_matches(a.substr(7), token_)) return true;
    }
    return false;
  }

  static void on_early(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<HeadlessBackend*>(data);
    if (!self->admitted(msg)) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "forbidden\n", 10);
    }
  }

  // The order of the routes matters: the tray route takes a POST and so comes before the check
  // that lets only GET and HEAD through. What no special route claims is looked up in the asset
  // table.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<HeadlessBackend*>(data);
    if (!self->admitted(msg)) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    const char* method = soup_server_message_get_method(msg);
    if (std::string_view(path) == kTrayEventPath && std::string_view(method) == "POST")
      return self->deliver_tray_event(msg);
    if (std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
      soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
      return;
    }
    if (std::string_view(path) == kBootstrapPath) {
      const std::string label = query_param(msg, "label").value_or("main");
      // The label comes from the URL and ends up in a script and a file name, so it must pass the
      // same name check that on_socket makes.
      if (!valid_event_name(label)) {
        soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
        return;
      }
      const std::string script = self->bootstrap_for(label);
      // The script contains this run's token and port and the window's current globals, so a copy
      // kept by a cache would point a later page at a host that is gone.
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
      soup_server_message_set_response(msg, "text/javascript", SOUP_MEMORY_COPY, script.data(), script.size());
      return;
    }
    if (std::string_view(path).starts_with(kAssetPrefix)) return self->serve_scoped_file(msg);
    const Context& context = self->shell_->context();
    auto asset = context.assets.get(path);
    if (!asset) {
      log::warn(kTarget, "asset request {} failed: {}", path, asset.error());
      soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, asset.error().data(), asset.error().size());
      return;
    }
    std::string body(asset->bytes.begin(), asset->bytes.end());
    // Only HTML gets the bootstrap tag; other assets are sent byte for byte. The label is taken
    // from the page's own URL, so "?label=settings" makes the page speak for window "settings",
    // and without it the page is "main".
    if (asset->key.ends_with(".html")) {
      const std::string label = query_param(msg, "label").value_or("main");
      body = inject(body, label);
    }
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    if (auto policy = content_security_policy(context.content_security_policy, context.assets, *asset))
      soup_message_headers_replace(out, "Content-Security-Policy", policy->c_str());
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    // The cookie is set only when the token came in this request's query, normally the first page
    // load. Requests admitted by cookie or by Authorization get no new one.
    if (auto t = query_param(msg, "token"); t && token_matches(*t, self->token_)) {
      // Sub-resources of the page carry the token as a cookie.
      const std::string cookie = fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, self->token_);
      soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, asset->content_type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
  }

  // 200 once the handlers ran, 404 for an icon that does not exist, 400 for a body that is no event.
  void deliver_tray_event(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // g_bytes_get_data returns null for an empty body, and a std::string must not be built from
    // null, so an empty literal with size 0 takes its place.
    const std::string text(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    // The answers are often temporaries or belong to local results, so libsoup is told to copy
    // them; the response is sent after this method has returned.
    auto reply = [msg](guint status, std::string_view answer) {
      soup_server_message_set_status(msg, status, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, answer.data(), answer.size());
    };
    auto value = json::parse(text);
    if (!value) return reply(SOUP_STATUS_BAD_REQUEST, value.error().text);
    auto event = tray_event_from_json(*value);
    if (!event) return reply(SOUP_STATUS_BAD_REQUEST, event.error());
    // The icon is checked before the event is passed on, so a test that names a wrong id gets a
    // 404 instead of a "delivered" that nothing handled.
    if (!shell_->tray(event->tray_id)) return reply(SOUP_STATUS_NOT_FOUND, "no such tray icon");
    shell_->native_tray_event(*event);
    reply(SOUP_STATUS_OK, "delivered");
  }

  void serve_scoped_file(SoupServerMessage* msg) {
    // The path as sent (still percent-encoded): the scope check decodes it once.
    const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
    // Cutting one character less than the prefix keeps its last slash: "/asset/file" becomes
    // "/file".
    const std::string wanted = std::string(raw != nullptr ? raw : "").substr(kAssetPrefix.size() - 1);
    auto refuse = [msg](const std::string& text) {
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
    };
    // Without a file system to map Windows paths nothing can be resolved, so the answer is the
    // scope refusal, the same text that an unreadable file gets below.
    if (!options_.files) return refuse(std::string(kAssetScopeRefusal) + percent_decode(wanted));
    auto file =
        resolve_scoped_asset(wanted, shell_->context().asset_scope, *options_.files, options_.known_folders.get());
    if (!file) {
      log::warn(kTarget, "asset file request refused: {}", file.error());
      return refuse(file.error());
    }
    std::ifstream in(*file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly and do not change its state, so a failed
    // open still shows here. A file that resolves but cannot be opened is refused instead of being
    // sent as an empty body.
    if (!in.good() && !in.eof()) return refuse(std::string(kAssetScopeRefusal) + percent_decode(wanted));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    const std::string type = content_type_for(file->string(), bytes);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
  }

  // The bootstrap first in <head>: a blocking script file, so it runs before any script of the page.
  static std::string inject(const std::string& html, const std::string& label) {
    // Escaping keeps quotes and '&' in a label from ending the attribute or starting another
    // parameter: a double quote becomes %22.
    char* escaped = g_uri_escape_string(label.c_str(), nullptr, FALSE);
    const std::string tag = fmt::format("<script src=\"{}?label={}\"></script>", kBootstrapPath, escaped);
    g_free(escaped);
    // Looks for the literal lowercase tag without attributes; 6 is its length. In
    // "<html><head><title>" it is found at 6, so the script goes in at 12, before the title.
    // Without a match the script goes before the whole document.
    auto head = html.find("<head>");
    if (head != std::string::npos) return html.substr(0, head + 6) + tag + html.substr(head + 6);
    return tag + html;
  }

  // The socket URL carries the token itself, so the handshake is admitted without relying on the
  // cookie.
  std::string bootstrap_for(const std::string& label) {
    char* escaped = g_uri_escape_string(label.c_str(), nullptr, FALSE);
    const std::string url = fmt::format("ws://127.0.0.1:{}/bridge?label={}&token={}", port_, escaped, token_);
    g_free(escaped);
    std::string script = bridge::bootstrap_script(label, shell_->page_globals(label), bridge::Carrier::WebSocket, url);
    // Init scripts follow the bootstrap and can use what it defines. The line break before each
    // one keeps a line comment at the end of one script from swallowing the start of the next.
    for (const auto& init : shell_->init_scripts(label)) {
      script += '\n';
      script += init;
    }
    return script;
  }

  // By the time this runs, the early handler for "/bridge" has checked token and Origin. What is
  // left is the label: an invalid one, or one for which the shell gives no window, closes the
  // socket before it is registered.
  static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                        gpointer data) {
    auto* self = static_cast<HeadlessBackend*>(data);
    const std::string label = query_param(msg, "label").value_or("main");
    if (!valid_event_name(label)) {
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "invalid window label");
      return;
    }
    auto window = self->shell_->ensure_window(label);
    if (!window) {
      log::warn(kTarget, "page of window {} refused: {}", label, window.error().text);
      soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
      return;
    }
    // Incoming messages get the same size limit that send_to_page applies to outgoing ones.
    soup_websocket_connection_set_max_incoming_payload_size(conn, bridge::kMaxMessageBytes);
    // An interval of 0 turns off libsoup's periodic pings.
    soup_websocket_connection_set_keepalive_interval(conn, 0);
    // The connection is only lent to this callback. This reference keeps it alive while it is in
    // the map; `stop`, destroy_window or on_closed gives it back, whichever takes the socket out.
    g_object_ref(conn);
    // The label travels with the connection, which frees the copy. on_message and on_closed read
    // it to learn which window the socket belongs to, as they get only the backend as data.
    g_object_set_data_full(G_OBJECT(conn), "vexa-label", g_strdup(label.c_str()), g_free);
    g_signal_connect(conn, "message", G_CALLBACK(&HeadlessBackend::on_message), self);
    g_signal_connect(conn, "closed", G_CALLBACK(&HeadlessBackend::on_closed), self);
    // A label can have several sockets, for instance when the same page is open in two tabs. Each
    // of them receives the window's messages.
    self->pages_by_label_[label].push_back(conn);
  }

  // Text goes to the shell as a message and binary data as a frame, both under the label stored on
  // the connection. The view covers the GBytes of this call, without a copy made here.
  static void on_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<HeadlessBackend*>(data);
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(conn), "vexa-label"));
    if (label == nullptr) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    if (type == SOUP_WEBSOCKET_DATA_TEXT)
      self->shell_->page_message(label, true, std::string_view(bytes, size));
    else if (type == SOUP_WEBSOCKET_DATA_BINARY)
      self->shell_->page_frame(label, true, std::string_view(bytes, size));
  }

  static void on_closed(SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<HeadlessBackend*>(data);
    const auto* label_c = static_cast<const char*>(g_object_get_data(G_OBJECT(conn), "vexa-label"));
    if (label_c == nullptr) return;
    // Copied because the stored string belongs to the connection, which the unref below may free,
    // and the label is still needed after that.
    const std::string label(label_c);
    auto it = self->pages_by_label_.find(label);
    if (it == self->pages_by_label_.end()) return;
    std::erase(it->second, conn);
    g_signal_handlers_disconnect_by_data(conn, self);
    g_object_unref(conn);
    // The window lives as long as one of its pages is connected; closing one of two tabs ends
    // here.
    if (!it->second.empty()) return;
    // The entry is erased before the shell is called, because destroying the window may lead back
    // to destroy_window, which must not find this emptied list. The shell hears that the page
    // closed before the window is destroyed.
    self->pages_by_label_.erase(it);
    self->shell_->page_closed(label);
    (void)self->shell_->destroy(label);
  }

  std::expected<std::uint64_t, ShellError> next_native_handle() {
    // A counter in the root, under a lock, so handles stay unique across processes of one run.
    const auto path = options_.root / "desktop" / "native_handles";
    // Opened without O_TRUNC, since truncating happens before the lock is held and could wipe the
    // counter while another process is between reading and writing it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(ShellError{"cannot open " + path.string()});
    ::flock(fd, LOCK_EX);
    char buf[32] = {};
    // Reads at most 31 bytes into a zeroed buffer of 32, so the text always ends in a zero for
    // strtoull. A new, empty file counts as 0 and gives the first handle 0x1000001; a stored "41"
    // becomes "42" and gives 0x100002A.
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::uint64_t last = n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
    const std::uint64_t next = last + 1;
    const std::string text = std::to_string(next);
    ::ftruncate(fd, 0);
    ::pwrite(fd, text.data(), text.size(), 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // Window ids of X11 are never small: keep the same feel, and never 0.
    return 0x1000000 + next;
  }

  // Replaces the whole record, so the caller must pass complete state, including the native handle
  // from create_window. A failed write is logged and not reported to the caller.
  void write_record(const WindowRecord& r) {
    const auto path = windows_folder(options_.root) / (r.label + ".json");
    if (!write_file_atomically(path, json::render(record_json(r), json::Style::Pretty), 0644))
      log::warn(kTarget, "cannot write window record {}", path.string());
  }

  HeadlessOptions options_;
  // Borrowed from the caller of `start` and used by each server callback, so the shell must
  // outlive the server.
  Shell* shell_ = nullptr;
  SoupServer* server_ = nullptr;
  std::string token_;
  std::string origin_;
  int port_ = 0;
  // True from a successful publish until `stop`; it guards against publishing twice and against
  // deleting a file this object did not write.
  bool published_ = false;
  // label -> open page sockets of that window (referenced)
  std::map<std::string, std::vector<SoupWebsocketConnection*>, std::less<>> pages_by_label_;
};

}  // namespace

// An empty root falls back to the host root. The loopback host is turned on only by the exact
// value "1"; "true" or an unset variable leaves it off.
HeadlessOptions headless_options_from_env(std::filesystem::path root) {
  HeadlessOptions o;
  o.root = root.empty() ? platform::host::host_root() : std::move(root);
  const char* bridge = std::getenv("VEXA_TEST_BRIDGE");
  o.loopback_host = bridge != nullptr && std::string_view(bridge) == "1";
  return o;
}

std::unique_ptr<Backend> make_headless_backend(HeadlessOptions options) {
  return std::make_unique<HeadlessBackend>(std::move(options));
}

// These three helpers are the single source of the file locations, shared by the backend and the
// readers. The bridge and monitor files lie beside the windows folder, so listing that folder
// yields window records only.
std::filesystem::path windows_folder(const std::filesystem::path& root) { return root / "desktop" / "windows"; }
std::filesystem::path bridge_file(const std::filesystem::path& root) { return root / "desktop" / "bridge.json"; }
std::filesystem::path monitors_file(const std::filesystem::path& root) { return root / "desktop" / "monitors.json"; }

// Gives nothing when the file is missing, is not valid JSON or is not an object. Keys that are
// absent take the defaults below, so a hand-written record may hold just the fields that matter.
std::optional<WindowRecord> read_window_record(const std::filesystem::path& root, std::string_view label) {
  std::ifstream in(windows_folder(root) / (std::string(label) + ".json"));
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v || !v->is_object()) return std::nullopt;
  WindowRecord r;
  r.label = v->value("label", "");
  r.url = v->value("url", "");
  r.title = v->value("title", "");
  r.x = v->value("x", 0);
  r.y = v->value("y", 0);
  r.width = v->value("width", 0u);
  r.height = v->value("height", 0u);
  r.visible = v->value("visible", false);
  r.minimized = v->value("minimized", false);
  r.general_autofill = v->value("generalAutofill", true);
  r.maximized = v->value("maximized", false);
  r.focused = v->value("focused", false);
  r.decorations = v->value("decorations", true);
  r.resizable = v->value("resizable", true);
  r.always_on_top = v->value("alwaysOnTop", false);
  r.skip_taskbar = v->value("skipTaskbar", false);
  r.closable = v->value("closable", true);
  r.maximizable = v->value("maximizable", true);
  r.minimizable = v->value("minimizable", true);
  r.shadow = v->value("shadow", true);
  r.file_drop = v->value("fileDrop", true);
  r.focusable = v->value("focusable", true);
  r.transparent = v->value("transparent", false);
  // Accepts only an unsigned number: 800 gives a limit of 800, while null, a missing key or -5
  // gives none.
  const auto size_limit = [&](const char* name) -> std::optional<std::uint32_t> {
    auto it = v->find(name);
    if (it == v->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint32_t>();
  };
  r.min_width = size_limit("minWidth");
  r.min_height = size_limit("minHeight");
  r.max_width = size_limit("maxWidth");
  r.max_height = size_limit("maxHeight");
  r.native_handle = v->value("nativeHandle", std::uint64_t{0});
  return r;
}

// Writes the list that read_monitors parses. Missing physical descriptions are stored as null and
// not left out, because the reader treats an absent key differently from null.
void write_monitors(const std::filesystem::path& root, const std::vector<Monitor>& monitors) {
  json::Writer w(json::Style::Pretty);
  w.begin_array();
  for (const auto& m : monitors) {
    w.begin_object()
        .key("name")
        .string(m.name)
        .key("x")
        .i64(m.x)
        .key("y")
        .i64(m.y)
        .key("width")
        .u64(m.width)
        .key("height")
        .u64(m.height)
        .key("scale")
        .f64(m.scale)
        .key("primary")
        .boolean(m.primary)
        .key("physicalMonitors");
    if (m.physical_descriptions) {
      w.begin_array();
      for (const auto& d : *m.physical_descriptions) w.string(d);
      w.end_array();
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  // Tests may write monitors before any backend has started, so the folder may not exist yet.
  std::filesystem::create_directories(root / "desktop");
  write_file_atomically(monitors_file(root), w.text(), 0644);
}

// Without a file there is one primary 1920x1080 monitor at scale 1. A file with an empty list is a
// valid answer with no monitors, and one bad entry fails the whole query instead of giving a
// shortened list.
std::expected<std::vector<Monitor>, ShellError> read_monitors(const std::filesystem::path& root) {
  std::ifstream in(monitors_file(root));
  if (!in) return std::vector<Monitor>{Monitor{"\\\\.\\DISPLAY1", 0, 0, 1920, 1080, 1.0, true}};
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v) return std::unexpected(ShellError{"monitor query failed: " + v.error().text});
  if (!v->is_array()) return std::unexpected(ShellError{"monitor query failed: not a list of monitors"});
  std::vector<Monitor> out;
  // The same eight keys that write_monitors emits; a new field has to be added in both places.
  static constexpr std::string_view kFields[] = {"name",   "x",     "y",       "width",
                                                 "height", "scale", "primary", "physicalMonitors"};
  for (const auto& item : *v) {
    auto r = json::RecordReader::open(item, "Monitor", kFields);
    if (!r) return std::unexpected(ShellError{"monitor query failed: " + r.error().text});
    Monitor m;
    auto name = r->required<std::string>("name");
    auto x = r->required<std::int32_t>("x");
    auto y = r->required<std::int32_t>("y");
    auto width = r->required<std::uint32_t>("width");
    auto height = r->required<std::uint32_t>("height");
    auto scale = r->required<double>("scale");
    auto primary = r->optional<bool>("primary");
    // All fields are read first and then checked in this order, so an entry with several mistakes
    // reports the first one: a bad name hides a bad width.
    if (!name) return std::unexpected(ShellError{"monitor query failed: " + name.error().text});
    if (!x) return std::unexpected(ShellError{"monitor query failed: " + x.error().text});
    if (!y) return std::unexpected(ShellError{"monitor query failed: " + y.error().text});
    if (!width) return std::unexpected(ShellError{"monitor query failed: " + width.error().text});
    if (!height) return std::unexpected(ShellError{"monitor query failed: " + height.error().text});
    if (!scale) return std::unexpected(ShellError{"monitor query failed: " + scale.error().text});
    if (!primary) return std::unexpected(ShellError{"monitor query failed: " + primary.error().text});
    // `primary` may be left out and then counts as false, so a list can have no primary monitor at
    // all.
    Monitor monitor{*name, *x, *y, *width, *height, *scale, primary->value_or(false)};
    // Absent: one generic monitor; null: the physical-monitor query of this display fails.
    if (const json::Value* physical = r->find("physicalMonitors")) {
      // The reset is needed because Monitor's own default, which an absent key keeps, differs from
      // an empty optional. An explicit list replaces that default, even when the list is empty.
      if (physical->is_null()) {
        monitor.physical_descriptions.reset();
      } else {
        auto names = json::read<std::vector<std::string>>(*physical);
        if (!names) return std::unexpected(ShellError{"monitor query failed: " + names.error().text});
        monitor.physical_descriptions = std::move(*names);
      }
    }
    out.push_back(std::move(monitor));
  }
  return out;
}

}  // namespace vexa::shell
