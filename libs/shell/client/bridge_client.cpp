/*
 * Plays the part of a page from C++: it opens the bridge's WebSocket, sends invocations, listens
 * and events, and collects what comes back. A thread owned by `Impl` runs a GLib main loop, and
 * all socket work happens there; callers hand it jobs through `post`. Callbacks on that thread
 * store replies, events and the closing under `mutex` and notify `changed`, on which the blocking
 * calls wait. `connect` starts the thread and returns a client only once the socket has opened,
 * and destroying the client closes the socket and joins the thread. The endpoint reader and the
 * HTTP helpers stand apart and block their caller.
 */
#include "libs/shell/client/bridge_client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <libsoup/soup.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/shell/bridge.h"

namespace vexa::shell {
namespace {

// The invocation whose answer says that the listens sent before it are in place.
constexpr std::string_view kListenedProbe = "bridge_client_listens_registered";

// Carries a C++ closure through GLib's `void*` argument. `post` allocates it and `free_job`
// deletes it.
struct Job {
  std::function<void()> fn;
};
// `G_SOURCE_REMOVE` makes the job run once; otherwise the loop would call it again and again.
gboolean run_job(gpointer data) {
  static_cast<Job*>(data)->fn();
  return G_SOURCE_REMOVE;
}
// Given to GLib as the destroy notification, so the closure is also freed when its source goes
// away without having run.
void free_job(gpointer data) { delete static_cast<Job*>(data); }

// The first request id of a new client: clients of one process get ranges of 2^32 ids one after
// another, starting at a random range per process, so clients of two processes rarely meet either
// (ids stay below 2^53, what a page's numbers hold exactly).
std::uint64_t first_request_id() {
  // Twenty random bits, drawn once per process because the variable is static.
  static const std::uint64_t process_base = std::random_device{}() & 0xFFFFF;
  static std::atomic<std::uint64_t> clients{0};
  // With a base of 5 the third client gets (5 + 2) << 32, plus 1: 30064771073. The mask is applied
  // after the addition, so a base of 0xFFFFF wraps to range 0 and does not leave the 20 bits. The
  // final 1 keeps 0 from being an id.
  return (((process_base + clients.fetch_add(1)) & 0xFFFFF) << 32) + 1;
}

}  // namespace

// Reads the file anew on each call, so the result is as current as the file. Each failure comes
// back as text: no file, bad JSON, or a missing or ill-typed field.
std::expected<BridgeEndpoint, std::string> read_bridge_endpoint(const std::filesystem::path& root) {
  const auto path = root / "desktop" / "bridge.json";
  std::ifstream in(path);
  if (!in) return std::unexpected("no bridge file at " + path.string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v) return std::unexpected(path.string() + ": " + v.error().text);
  static constexpr std::string_view kFields[] = {"url", "token"};
  auto r = json::RecordReader::open(*v, "BridgeEndpoint", kFields);
  if (!r) return std::unexpected(r.error().text);
  auto url = r->required<std::string>("url");
  if (!url) return std::unexpected(url.error().text);
  auto token = r->required<std::string>("token");
  if (!token) return std::unexpected(token.error().text);
  return BridgeEndpoint{*url, *token};
}

std::expected<HttpAnswer, std::string> http_get(const std::string& url,
                                                const std::vector<std::pair<std::string, std::string>>& headers) {
  return http_request("GET", url, {}, headers);
}

std::expected<HttpAnswer, std::string> http_request(const std::string& method, const std::string& url,
                                                    const std::string& body_text,
                                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  GMainContext* context = g_main_context_new();
  // A libsoup session works on the context that is the thread's default when it is created. The
  // private one must therefore be pushed first, and it keeps this request apart from sources on
  // the caller's own context.
  g_main_context_push_thread_default(context);
  SoupSession* session = soup_session_new();
  SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
  // Stays the answer when `soup_message_new` returns null, which it does for a URL it cannot
  // parse.
  std::expected<HttpAnswer, std::string> out = std::unexpected("bad URL " + url);
  if (msg != nullptr) {
    for (const auto& [k, v] : headers)
      soup_message_headers_replace(soup_message_get_request_headers(msg), k.c_str(), v.c_str());
    // An empty text sends no body and no content type. A body that is present is always labelled
    // as JSON.
    if (!body_text.empty()) {
      GBytes* request = g_bytes_new(body_text.data(), body_text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", request);
      g_bytes_unref(request);
    }
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session, msg, nullptr, &error);
    // Null means that no response was read at all. A status such as 404 is an ordinary answer and
    // goes to the caller in `status`.
    if (body == nullptr) {
      out = std::unexpected(error ? std::string(error->message) : "request failed");
      g_clear_error(&error);
    } else {
      HttpAnswer a;
      a.status = soup_message_get_status(msg);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
      // Copied by size, so zero bytes in the body are kept and no terminator is needed.
      a.body.assign(data, size);
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
      const char* name;
      const char* value;
      while (soup_message_headers_iter_next(&it, &name, &value)) a.headers[name] = value;
      g_bytes_unref(body);
      out = std::move(a);
    }
    g_object_unref(msg);
  }
  // The session goes before its context is popped and released, in the reverse order of the setup.
  g_object_unref(session);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

struct BridgeClient::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  // `session` and `conn` belong to the loop thread while it runs. The destructor touches them
  // directly only after the join.
  SoupSession* session = nullptr;
  SoupWebsocketConnection* conn = nullptr;

  // Guards the fields from `open` to `events`, which both the loop thread and callers use.
  // Callbacks notify `changed` after they alter what a waiter's condition reads.
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are false while the connection is being made. `closed` is final: it is set by a
  // failed attempt or by the end of an open connection, and nothing clears it.
  bool open = false;
  bool closed = false;
  std::optional<std::string> connect_error;
  int close_code = 0;
  // The host answers every page of a label, so several clients of one label see each other's
  // replies: each client numbers its requests in a range of its own and keeps only the replies
  // to requests it is waiting for.
  std::uint64_t next_id = first_request_id();
  std::uint64_t next_hid = 1;
  // An id is in here from before its request is sent until `invoke` stops waiting, so a reply that
  // comes after a timeout is dropped and does not pile up.
  std::set<std::uint64_t> waiting;
  std::map<std::uint64_t, bridge::Reply> replies_by_id;
  std::deque<ReceivedEvent> events;

  ~Impl() {
    // The quit is posted, not called from here: if the thread had not yet reached
    // `g_main_loop_run`, a direct quit would be lost and the join would wait for ever.
    post([this] {
      if (conn && soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      g_main_loop_quit(loop);
    });
    if (thread.joinable()) thread.join();
    if (conn) {
      // The handlers are taken off first, so nothing the connection emits while it is released can
      // reach this dying object.
      g_signal_handlers_disconnect_by_data(conn, this);
      g_object_unref(conn);
    }
    if (session) g_object_unref(session);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  void post(std::function<void()> fn) {
    // Called from another thread, this queues the job and wakes the loop; called on the loop
    // thread, it runs the job at once. Jobs of equal priority run in the order they were posted,
    // which keeps messages in order.
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, run_job, new Job{std::move(fn)}, free_job);
  }

  // Runs on the loop thread. `data` is a plain pointer, valid because the destructor joins this
  // thread before the fields go.
  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GError* error = nullptr;
    SoupWebsocketConnection* c = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    std::lock_guard lock(self->mutex);
    if (c == nullptr) {
      self->connect_error = error ? error->message : "connection failed";
      g_clear_error(&error);
      self->closed = true;
    } else {
      self->conn = c;
      // libsoup's default limit is 128 KiB, and it closes the connection on a larger message; this
      // raises it to the bridge's own limit.
      soup_websocket_connection_set_max_incoming_payload_size(c, bridge::kMaxMessageBytes);
      soup_websocket_connection_set_keepalive_interval(c, 0);
      // Connected before control goes back to the loop, so a message that follows the handshake at
      // once still finds its handler.
      g_signal_connect(c, "message", G_CALLBACK(&Impl::on_message), self);
      g_signal_connect(c, "closed", G_CALLBACK(&Impl::on_closed), self);
      self->open = true;
    }
    self->changed.notify_all();
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only text messages are read; binary ones, and text that does not parse as a back-end
    // message, are dropped without a trace. The parse is done before the lock is taken, so a large
    // message does not hold up callers.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
    auto parsed = bridge::parse_backend_message(std::string_view(bytes, size));
    if (!parsed) return;
    std::lock_guard lock(self->mutex);
    if (auto* reply = std::get_if<bridge::Reply>(&*parsed)) {
      // Replies to ids this client is not waiting for are ignored. They belong to another client
      // of the label or to a request that has timed out.
      if (self->waiting.contains(reply->id)) self->replies_by_id.insert_or_assign(reply->id, std::move(*reply));
    } else if (auto* event = std::get_if<bridge::Event>(&*parsed)) {
      self->events.push_back(ReceivedEvent{std::move(event->event), std::move(event->payload)});
    }
    self->changed.notify_all();
  }

  static void on_closed(SoupWebsocketConnection* c, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    // Wakes each kind of waiter: `invoke` and `next_event` give up once they find nothing stored
    // for them, and `wait_closed` returns the code.
    self->open = false;
    self->closed = true;
    self->close_code = soup_websocket_connection_get_close_code(c);
    self->changed.notify_all();
  }

  // Success means that the message was queued, not that it was sent or received.
  std::expected<void, std::string> send(std::string text, SoupWebsocketDataType type = SOUP_WEBSOCKET_DATA_TEXT) {
    {
      std::lock_guard lock(mutex);
      if (!open) return std::unexpected("bridge closed");
    }
    // The closure owns the text, because `send` returns before the job runs. The connection may
    // close in between, so its state is tested again on the loop thread, and the message is then
    // dropped silently.
    post([this, type, text = std::move(text)] {
      if (conn && soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        soup_websocket_connection_send_message(conn, type, bytes);
        g_bytes_unref(bytes);
      }
    });
    return {};
  }
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the `unique_ptr` needs the complete `Impl`.
BridgeClient::~BridgeClient() = default;

std::expected<std::unique_ptr<BridgeClient>, std::string> BridgeClient::connect(const BridgeEndpoint& endpoint,
                                                                                Options options) {
  auto impl = std::make_unique<Impl>();
  Impl* self = impl.get();
  std::string ws = endpoint.url;
  if (ws.starts_with("http://")) ws = "ws://" + ws.substr(7);
  if (!ws.ends_with("/")) ws += "/";
  // Escaping keeps a label that holds `&` or `#` from ending the parameter early. GLib allocates
  // the result, hence the `g_free`.
  char* label = g_uri_escape_string(options.label.c_str(), nullptr, FALSE);
  ws += std::string("bridge?label=") + label;
  g_free(label);
  if (options.send_token) ws += "&token=" + endpoint.token;
  self->thread = std::thread([self] {
    // Makes this context the thread's default, so that libsoup's asynchronous work started here
    // reports back to this loop.
    g_main_context_push_thread_default(self->context);
    g_main_loop_run(self->loop);
    g_main_context_pop_thread_default(self->context);
  });
  // The session is created inside the job so that it binds to the loop thread's context. The
  // strings are captured by value, since the job does not run within this call.
  self->post([self, ws, origin = options.origin] {
    self->session = soup_session_new();
    SoupMessage* msg = soup_message_new("GET", ws.c_str());
    if (msg == nullptr) {
      std::lock_guard lock(self->mutex);
      self->connect_error = "bad bridge URL " + ws;
      self->closed = true;
      self->changed.notify_all();
      return;
    }
    soup_session_websocket_connect_async(self->session, msg, origin ? origin->c_str() : nullptr, nullptr,
                                         G_PRIORITY_DEFAULT, nullptr, &Impl::on_connected, self);
    g_object_unref(msg);
  });
  // Declared after `impl`, so an early return unlocks before `~Impl` joins the loop thread. In the
  // other order a callback waiting for this mutex would block the join.
  std::unique_lock lock(self->mutex);
  if (!self->changed.wait_for(lock, options.connect_timeout, [self] { return self->open || self->closed; }))
    return std::unexpected("bridge connection timed out");
  // Set only when the attempt itself failed. If the socket opened and has closed again since, the
  // caller still gets a client, whose calls then report the closing.
  if (self->connect_error) return std::unexpected(*self->connect_error);
  lock.unlock();
  return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

// The error is JSON because it can be the command's own refusal, of whatever shape; failures on
// this side are plain strings.
std::expected<json::Value, json::Value> BridgeClient::invoke(std::string_view cmd, const json::Value& args,
                                                             std::chrono::milliseconds timeout) {
  std::uint64_t id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->next_id++;
    // Registered before the send: a reply that came before its id was listed would be dropped by
    // `on_message`, and the call would run into its timeout.
    impl_->waiting.insert(id);
  }
  // Only byte strings directly under the arguments call for a binary frame, matching the members
  // that `render_invoke_frame` moves out.
  const bool has_bytes =
      args.is_object() && std::ranges::any_of(args, [](const json::Value& member) { return member.is_binary(); });
  auto sent = has_bytes ? impl_->send(bridge::render_invoke_frame(id, cmd, args), SOUP_WEBSOCKET_DATA_BINARY)
                        : impl_->send(bridge::render_invoke(id, cmd, args));
  if (!sent) {
    std::lock_guard lock(impl_->mutex);
    impl_->waiting.erase(id);
    return std::unexpected(json::Value(sent.error()));
  }
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before the first wait, so a reply that has already arrived is not
  // missed.
  const bool got =
      impl_->changed.wait_for(lock, timeout, [&] { return impl_->replies_by_id.contains(id) || impl_->closed; });
  impl_->waiting.erase(id);
  // Looked up whatever ended the wait, so a reply stored just before the connection closed is
  // still returned. Without one, `got` tells the two cases apart: false is the timeout, true the
  // closing.
  auto it = impl_->replies_by_id.find(id);
  if (it == impl_->replies_by_id.end()) {
    if (!got) return std::unexpected(json::Value(fmt::format("no answer within {} ms", timeout.count())));
    return std::unexpected(json::Value("bridge closed"));
  }
  bridge::Reply reply = std::move(it->second);
  impl_->replies_by_id.erase(it);
  if (reply.ok) return std::move(reply.value);
  return std::unexpected(std::move(reply.value));
}

std::expected<void, std::string> BridgeClient::listen(std::string_view event) {
  std::uint64_t hid;
  {
    std::lock_guard lock(impl_->mutex);
    hid = impl_->next_hid++;
  }
  if (auto sent = impl_->send(bridge::render_listen(event, hid)); !sent) return sent;
  // The protocol answers no listen, but a window's messages are handled in the order they come:
  // once an invocation sent after it is answered (a name no window has, refused without a trace),
  // the listener is in place, and an event brought about from elsewhere cannot pass it by.
  auto answered = invoke(kListenedProbe, json::Value::object());
  // A refusal from the other side is the expected answer, and it proves that the listen sent
  // before it was handled.
  if (answered || !answered.error().is_string()) return {};
  const auto& why = answered.error().get_ref<const std::string&>();
  // These must match the texts made in `send` and `invoke`. The second is compared by its start,
  // because the number of milliseconds varies. Changing either text there would make a failed
  // listen look successful.
  if (why == "bridge closed" || why.starts_with("no answer within")) return std::unexpected(why);
  return {};
}

std::expected<void, std::string> BridgeClient::emit(std::string_view event, const json::Value& payload,
                                                    std::optional<std::string_view> target) {
  return impl_->send(bridge::render_emit(event, payload, target));
}

// Sends the text as it stands, with no check that it is a bridge message; `send_binary` does the
// same for a frame.
std::expected<void, std::string> BridgeClient::send_text(std::string text) { return impl_->send(std::move(text)); }

std::expected<void, std::string> BridgeClient::send_binary(std::string bytes) {
  return impl_->send(std::move(bytes), SOUP_WEBSOCKET_DATA_BINARY);
}

std::optional<ReceivedEvent> BridgeClient::next_event(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Events that arrived before the closing are still handed out, one per call and oldest first. An
  // empty result can mean a timeout or a closed bridge, and `is_open` helps to tell which.
  if (!impl_->changed.wait_for(lock, timeout, [&] { return !impl_->events.empty() || impl_->closed; }))
    return std::nullopt;
  if (impl_->events.empty()) return std::nullopt;
  ReceivedEvent e = std::move(impl_->events.front());
  impl_->events.pop_front();
  return e;
}

// Returns at once when the connection has already closed; an empty result means it was still up
// when the time ran out.
std::optional<int> BridgeClient::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed; })) return std::nullopt;
  return impl_->close_code;
}

// A snapshot: the loop thread can change it as soon as the lock is released, so a later send can
// still fail.
bool BridgeClient::is_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

}  // namespace vexa::shell
