// The bridge's costs against what they are built from, measured in one run:
// - Invoke: one command round trip over the loopback host's WebSocket, against a raw WebSocket
//   echo of the same message (goal: within 3x);
// - Event: one 100 KB event to four windows, against one JSON render plus four socket writes of
//   the result (goal: within 1.5x);
// - InvokeFiveMiBBytes: a picture's 5 MiB as one binary message against a JSON list of numbers.
// The same small WebSocket client measures both sides. The loopback host exists only outside
// release builds (and RelWithDebInfo), so measure with an optimised build of another type, e.g.
// -DCMAKE_BUILD_TYPE=Bench -DCMAKE_CXX_FLAGS="-O2 -DNDEBUG" -DVEXA_SANITIZE=OFF.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <libsoup/soup.h>

#include "libs/json/writer.h"
#include "libs/shell/bridge.h"
#include "libs/shell/client/bridge_client.h"
#include "libs/shell/headless/headless_backend.h"
#include "libs/shell/shell.h"

namespace {

using namespace vexa;

// A GLib loop on a thread of its own.
class LoopThread {
 public:
  LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~LoopThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Runs `fn` on the loop and waits for it.
  void run(std::function<void()> fn) {
    struct Call {
      std::function<void()> fn;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
    } call{std::move(fn)};
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->fn();
          std::lock_guard lock(c->m);
          c->done = true;
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.m);
    call.cv.wait(lock, [&] { return call.done; });
  }
  GMainContext* context() { return context_; }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// A WebSocket client that counts the messages it receives.
class Socket {
 public:
  Socket(LoopThread& loop, const std::string& url) : loop_(loop) {
    loop_.run([&] {
      session_ = soup_session_new();
      SoupMessage* msg = soup_message_new("GET", url.c_str());
      soup_session_websocket_connect_async(
          session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* self = static_cast<Socket*>(data);
            self->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(src), res, nullptr);
            if (self->conn_) {
              soup_websocket_connection_set_max_incoming_payload_size(self->conn_, 0);
              g_signal_connect(self->conn_, "message", G_CALLBACK(&Socket::on_message), self);
            }
            std::lock_guard lock(self->m_);
            self->connected_ = true;
            self->cv_.notify_all();
          },
          this);
      g_object_unref(msg);
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return connected_; });
  }
  ~Socket() {
    loop_.run([&] {
      if (conn_) {
        g_signal_handlers_disconnect_by_data(conn_, this);
        if (soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_OPEN)
          soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(conn_);
      }
      g_object_unref(session_);
    });
  }
  bool ok() const { return conn_ != nullptr; }
  void send(const std::string& text) {
    loop_.run([&] { soup_websocket_connection_send_text(conn_, text.c_str()); });
  }
  // Waits until `count` messages have arrived in all.
  void wait_for(std::uint64_t count) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return received_ >= count; });
  }
  std::uint64_t received() {
    std::lock_guard lock(m_);
    return received_;
  }

 private:
  static void on_message(SoupWebsocketConnection*, gint, GBytes*, gpointer data) {
    auto* self = static_cast<Socket*>(data);
    std::lock_guard lock(self->m_);
    ++self->received_;
    self->cv_.notify_all();
  }
  LoopThread& loop_;
  SoupSession* session_ = nullptr;
  SoupWebsocketConnection* conn_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool connected_ = false;
  std::uint64_t received_ = 0;
};

// A raw WebSocket server: echoes every message, and can write one text to every connection.
class RawServer {
 public:
  RawServer() {
    loop_.run([&] {
      server_ = soup_server_new(nullptr, nullptr);
      soup_server_add_websocket_handler(
          server_, "/", nullptr, nullptr,
          [](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* c, gpointer d) {
            auto* self = static_cast<RawServer*>(d);
            soup_websocket_connection_set_max_incoming_payload_size(c, 0);
            g_object_ref(c);
            self->conns_.push_back(c);
            g_signal_connect(c, "message", G_CALLBACK(&RawServer::echo), nullptr);
          },
          this, nullptr);
      GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
      soup_server_listen(server_, addr, static_cast<SoupServerListenOptions>(0), nullptr);
      g_object_unref(addr);
      g_object_unref(lo);
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    });
  }
  ~RawServer() {
    loop_.run([&] {
      for (auto* c : conns_) g_object_unref(c);
      soup_server_disconnect(server_);
      g_object_unref(server_);
    });
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  void write_all(const std::string& text) {
    loop_.run([&] {
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      for (auto* c : conns_) soup_websocket_connection_send_message(c, SOUP_WEBSOCKET_DATA_TEXT, bytes);
      g_bytes_unref(bytes);
    });
  }

 private:
  static void echo(SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
    soup_websocket_connection_send_message(c, static_cast<SoupWebsocketDataType>(type), message);
  }
  LoopThread loop_;
  SoupServer* server_ = nullptr;
  std::vector<SoupWebsocketConnection*> conns_;
  int port_ = 0;
};

std::filesystem::path temp_root() {
  std::random_device rd;
  auto root = std::filesystem::temp_directory_path() / ("vexa-shell-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(root);
  return root;
}

// A headless shell with its loopback host and an "echo" command.
struct BenchShell {
  BenchShell() : root(temp_root()) {
    shell::Context c;
    c.assets = shell::placeholder_assets();
    shell = std::move(*shell::Shell::create(std::move(c), shell::make_headless_backend({root, true})));
    shell->add_command("echo", [](shell::Invocation inv) { inv.resolve(inv.args); });
    shell->on_run_event([](const shell::RunEvent& e) {
      if (e.kind == shell::RunEvent::Kind::ExitRequested && !e.code) e.prevent();
    });
    // Release builds refuse the loopback host: nothing to measure there.
    if (auto e = shell::read_bridge_endpoint(root)) endpoint = *e;
  }
  [[nodiscard]] bool ok() const { return !endpoint.url.empty(); }
  ~BenchShell() {
    shell->request_exit(0);
    shell->run();
    shell.reset();
    std::filesystem::remove_all(root);
  }
  std::string socket_url(const std::string& label) const {
    std::string base = endpoint.url;  // "http://127.0.0.1:PORT/"
    base.replace(0, 4, "ws");
    return base + "bridge?label=" + label + "&token=" + endpoint.token;
  }
  std::filesystem::path root;
  std::unique_ptr<shell::Shell> shell;
  shell::BridgeEndpoint endpoint;
};

const std::string kInvoke = R"({"t":"invoke","id":1,"cmd":"echo","args":{"key":"vpnTray","value":true}})";

void BM_RawWebSocketEcho(benchmark::State& state) {
  RawServer server;
  LoopThread client_loop;
  Socket socket(client_loop, server.url());
  if (!socket.ok()) return state.SkipWithError("no connection");
  std::uint64_t n = 0;
  for (auto _ : state) {
    socket.send(kInvoke);
    socket.wait_for(++n);
  }
}
BENCHMARK(BM_RawWebSocketEcho)->UseRealTime();

void BM_InvokeRoundTrip(benchmark::State& state) {
  BenchShell bench;
  if (!bench.ok()) return state.SkipWithError("no loopback host in this build (release builds refuse it)");
  LoopThread client_loop;
  Socket socket(client_loop, bench.socket_url("main"));
  if (!socket.ok()) return state.SkipWithError("no connection");
  std::uint64_t n = 0;
  for (auto _ : state) {
    socket.send(kInvoke);
    socket.wait_for(++n);
  }
}
BENCHMARK(BM_InvokeRoundTrip)->UseRealTime();

// A 5 MiB byte argument read by a command as bytes, sent as one binary message (0) or as a JSON
// list of numbers (1), as a page sends a picture to the attachment store.
void BM_InvokeFiveMiBBytes(benchmark::State& state) {
  BenchShell bench;
  if (!bench.ok()) return state.SkipWithError("no loopback host in this build (release builds refuse it)");
  bench.shell->add_command("byte_count", [](shell::Invocation inv) {
    auto bytes = shell::arg<std::vector<std::uint8_t>>(inv, "data");
    if (!bytes) return inv.reject(bytes.error());
    inv.resolve(json::Value(bytes->size()));
  });
  auto client = shell::BridgeClient::connect(bench.endpoint, {});
  if (!client) return state.SkipWithError("no connection");
  std::vector<std::uint8_t> data(5u * 1024 * 1024);
  std::mt19937 random(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  json::Value args = json::Value::object();
  if (state.range(0) == 0) {
    args["data"] = json::Value::binary(data);
  } else {
    args["data"] = json::Value::array();
    for (auto b : data) args["data"].push_back(b);
  }
  for (auto _ : state) {
    auto answer = (*client)->invoke("byte_count", args, std::chrono::seconds(120));
    if (!answer || *answer != json::Value(data.size())) return state.SkipWithError("wrong answer");
  }
  state.SetLabel(state.range(0) == 0 ? "binary message" : "JSON numbers");
}
BENCHMARK(BM_InvokeFiveMiBBytes)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

json::Value payload_100kb() {
  json::Value v = json::Value::object();
  json::Value metrics = json::Value::array();
  for (int i = 0;; ++i) {
    metrics.push_back(i * 0.25);
    if (i % 1000 == 999) {
      v["systemMetrics"] = metrics;
      if (json::render(v).size() >= 100 * 1024) return v;
    }
  }
}

void BM_RenderOnceAndFourSocketWrites(benchmark::State& state) {
  RawServer server;
  LoopThread client_loop;
  std::vector<std::unique_ptr<Socket>> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(std::make_unique<Socket>(client_loop, server.url()));
  const json::Value payload = payload_100kb();
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string text = shell::bridge::render_event("graph_overlay_update", json::render(payload));
    server.write_all(text);
    ++n;
    for (auto& s : sockets) s->wait_for(n);
  }
  state.SetLabel(std::to_string(json::render(payload).size()) + " bytes");
}
BENCHMARK(BM_RenderOnceAndFourSocketWrites)->UseRealTime();

void BM_EventToFourWindows(benchmark::State& state) {
  BenchShell bench;
  if (!bench.ok()) return state.SkipWithError("no loopback host in this build (release builds refuse it)");
  LoopThread client_loop;
  std::vector<std::unique_ptr<Socket>> sockets;
  for (const char* label : {"main", "vpn_tray", "pip_controls", "graph_overlay"}) {
    sockets.push_back(std::make_unique<Socket>(client_loop, bench.socket_url(label)));
    sockets.back()->send(shell::bridge::render_listen("graph_overlay_update", 1));
    // A round trip orders the subscription before the first event.
    sockets.back()->send(kInvoke);
    sockets.back()->wait_for(1);
  }
  const json::Value payload = payload_100kb();
  std::uint64_t n = 1;
  for (auto _ : state) {
    (void)bench.shell->emit("graph_overlay_update", payload);
    ++n;
    for (auto& s : sockets) s->wait_for(n);
  }
}
BENCHMARK(BM_EventToFourWindows)->UseRealTime();

}  // namespace
