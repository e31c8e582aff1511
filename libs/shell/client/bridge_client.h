#pragma once
// The bridge protocol from the page's side, for C++ tests and tools: one WebSocket to a headless
// shell's loopback host, acting as a page of window `label`. A client owns one thread running a
// private GLib loop; its methods may be called from any thread and block until answered or until
// their time-out.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"

namespace vexa::shell {

struct BridgeEndpoint {
  std::string url;  // "http://127.0.0.1:PORT/"
  std::string token;
};

// Reads "<root>/desktop/bridge.json".
[[nodiscard]] std::expected<BridgeEndpoint, std::string> read_bridge_endpoint(const std::filesystem::path& root);

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};
// One GET (blocking), for tests of the loopback host.
[[nodiscard]] std::expected<HttpAnswer, std::string> http_get(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {});
// One request with a method and a JSON body (empty: none), blocking.
[[nodiscard]] std::expected<HttpAnswer, std::string> http_request(
    const std::string& method, const std::string& url, const std::string& body,
    const std::vector<std::pair<std::string, std::string>>& headers = {});

struct ReceivedEvent {
  std::string event;
  json::Value payload;
};

class BridgeClient {
 public:
  struct Options {
    std::string label = "main";
    bool send_token = true;             // false: connect without the token (refused)
    std::optional<std::string> origin;  // an Origin header to send
    std::chrono::milliseconds connect_timeout{10000};
  };

  [[nodiscard]] static std::expected<std::unique_ptr<BridgeClient>, std::string> connect(const BridgeEndpoint& endpoint,
                                                                                         Options options);
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // The command's answer: the value, or the rejection value. A transport failure rejects with a
  // text ("bridge closed", "no answer within N ms"). Arguments with byte strings (json binary)
  // among their members go as one binary message, as a page sends them.
  [[nodiscard]] std::expected<json::Value, json::Value> invoke(
      std::string_view cmd, const json::Value& args, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Returns once the window's listener is in place (or the bridge failed), so that an event
  // brought about after it, from any program, reaches `next_event`.
  std::expected<void, std::string> listen(std::string_view event);
  std::expected<void, std::string> emit(std::string_view event, const json::Value& payload,
                                        std::optional<std::string_view> target = std::nullopt);
  // Sends text as one message, unchecked (protocol tests).
  std::expected<void, std::string> send_text(std::string text);
  // Sends bytes as one binary message, unchecked (protocol tests).
  std::expected<void, std::string> send_binary(std::string bytes);
  [[nodiscard]] std::optional<ReceivedEvent> next_event(std::chrono::milliseconds timeout);
  // Waits for the connection to end; returns its close code.
  [[nodiscard]] std::optional<int> wait_closed(std::chrono::milliseconds timeout);
  [[nodiscard]] bool is_open() const;

 private:
  struct Impl;
  explicit BridgeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::shell
