#pragma once
// A fake support-chat backend on loopback (HTTP, or HTTPS with a test certificate):
//   GET  /api/chat/history    200 with the history set by `set_history` (default: no
//                             conversation, no messages)
//   POST /api/chat/messages   the multipart/form-data body is parsed and recorded
//                             (`messages()`); 200 {"message_id": <n>, "conversation_id": <the
//                             form's conversation_id, else 1>}, 400 {"error":"malformed form"}
//                             for a body that does not parse
//   GET  /ws/chat?token=<t>   WebSocket (RFC 6455, text frames, no extensions): a token the
//                             account API fake did not issue gets the close code 1008 right
//                             after the upgrade; otherwise the socket first gets
//                             {"type":"history", <the history's members>}, then
//                             {"type":"heartbeat"} every heartbeat interval (default 10 s). The
//                             frames it sends ("subscribe", "read", "typing", any other text) are
//                             recorded with their times; pings are answered, a close is echoed.
//   any other path            404
// Control routes, for tests of the front-end (no bearer; the server is on 127.0.0.1 only):
//   POST /control/push?token=<t>            body: one frame's text, sent to every open socket of
//                                           <t> ("*": of every token); {"sent": <sockets>}
//   POST /control/close?token=<t>&code=<c>  closes those sockets with code <c>; {"closed": <n>}
//   POST /control/refuse?on=1|0             1: later upgrades are answered 403 (open sockets stay)
//   POST /control/heartbeats?on=1|0[&interval_ms=<n>]   stop or start (and time) the heartbeats
//   POST /control/history                   body: the history JSON that both the history route
//                                           and the "history" frame answer from now on
//   GET  /control/frames                    [{"token", "frame", "at_ms"}] every frame received,
//                                           at_ms counted from the fake's start
//   GET  /control/sockets                   {"open": <sockets open now>}
//   GET  /control/messages                  every message received, in order:
//                                           [{"fields": [{"name", "filename", "content_type",
//                                           "size", then "content" (a part without a file name)
//                                           or "head" (a file's first 8 bytes as "28 B5 2F FD")}]}]
//                                           (the Authorization header is left out)
//   POST /control/answer?route=history|messages&status=<n>[&delay_ms=<n>]
//                                           body: JSON; the route's next answer (queued like
//                                           `script`); 400 for another route or a bad number
// Every control answer is 200 with a JSON body but a refused /control/answer (400); an unknown
// control path is 404.
// Both routes require "Authorization: Bearer <token>" with a token the account API fake issued
// (account_api.h: it starts with "sup_"); otherwise 401 {"error":"invalid_token"}. A scripted
// answer (status, headers, body, delay) replaces the next default answer of its route; the
// request is recorded and a message's form parsed either way.
//
// Thread-safe; answers on the server's own thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/json/value.h"
#include "tests/fakes/fake_http_server.h"

namespace vexa::fakes {

inline constexpr std::string_view kChatHistoryRoute = "/api/chat/history";
inline constexpr std::string_view kChatMessagesRoute = "/api/chat/messages";
inline constexpr std::string_view kChatSocketRoute = "/ws/chat";

struct FormField {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string content;
};

// The parts of a multipart/form-data body, given its Content-Type header value.
[[nodiscard]] std::expected<std::vector<FormField>, std::string> parse_form_data(std::string_view content_type,
                                                                                 std::string_view body);

struct ReceivedMessage {
  std::string authorization;
  std::vector<FormField> fields;
  // The first field of that name, if any.
  [[nodiscard]] const FormField* field(std::string_view name) const;
  [[nodiscard]] std::vector<const FormField*> files() const;  // the "attachments[]" fields in order
};

// What GET /control/messages answers for `messages`.
[[nodiscard]] json::Value messages_report(const std::vector<ReceivedMessage>& messages);

class SupportBackend {
 public:
  explicit SupportBackend(std::optional<http::testing::TlsFiles> tls = std::nullopt);
  ~SupportBackend();

  [[nodiscard]] std::string base_url() const;

  // The next request to `route` gets `answer` (answers queue up in order).
  void script(std::string_view route, http::testing::FakeResponse answer);
  void set_history(std::string body);
  // The next id the messages route answers with (1 at the start); `take_message_id` hands out
  // the next one for a message of the backend's own (an agent's answer).
  void set_next_message_id(std::int64_t id);
  [[nodiscard]] std::int64_t take_message_id();
  // Runs on the server's thread once a message has been received and before it is answered (a
  // test's sign-out while a send is in flight).
  void on_message(std::function<void()> hook);
  [[nodiscard]] static http::testing::FakeResponse json(int status, std::string body);

  [[nodiscard]] std::vector<http::testing::RecordedRequest> requests_to(std::string_view route) const;
  [[nodiscard]] std::vector<ReceivedMessage> messages() const;

  struct ReceivedFrame {
    std::string token;
    std::string text;
    std::int64_t at_ms = 0;
  };
  // The control routes' operations, for C++ tests.
  std::size_t push(std::string_view token, std::string frame);
  std::size_t close_sockets(std::string_view token, std::uint16_t code);
  void refuse_sockets(bool refuse);
  void set_heartbeats(bool on, std::chrono::milliseconds interval = std::chrono::seconds{10});
  [[nodiscard]] std::vector<ReceivedFrame> frames() const;
  [[nodiscard]] std::size_t open_sockets() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  http::testing::FakeHttpServer server_;
};

}  // namespace vexa::fakes
