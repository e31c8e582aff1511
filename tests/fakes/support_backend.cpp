/*
 * Answers HTTP requests and WebSocket upgrades for support chat from one State object held by
 * shared_ptr and guarded by its mutex. A plain request goes through State::handle, which diverts
 * control paths, records posted forms, then replies with a queued scripted answer or a default
 * one. An upgrade goes to accept_socket, which registers the socket, sends the history frame,
 * starts heartbeats and reads client frames. Outgoing frames pass through enqueue and are written
 * by one drain coroutine per socket. Both enqueue and the helpers that collect sockets lock the
 * mutex themselves, so callers must not hold it.
 */
#include "tests/fakes/support_backend.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "libs/json/reader.h"
#include "libs/json/value.h"
#include "tests/fakes/account_api.h"

namespace vexa::fakes {

using http::testing::FakeResponse;
using http::testing::RecordedRequest;

namespace {

// With no '?' find returns npos and substr keeps the whole target, so "/a?b=1" and "/a" both give
// "/a".
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The value of `name="..."` in a Content-Disposition header, unquoted as written.
std::optional<std::string> disposition_value(std::string_view header, std::string_view name) {
  // The leading "; " keeps a search for name from matching inside filename, where `name="` follows
  // "file" rather than a separator.
  const std::string key = "; " + std::string(name) + "=\"";
  const auto at = header.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + key.size();
  const auto end = header.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(header.substr(start, end - start));
}

// The query parameter `name` of a request target, percent-decoded.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  // The first matching parameter wins. Names are compared without decoding, and a parameter with
  // no '=' yields an empty string, which differs from the nullopt of an absent one.
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Both hex digits must be present for an escape to be decoded: "%41" becomes 'A', while the
      // '%' of a cut-off "%4" is copied as it stands.
      if (raw[i] == '%' && i + 2 < raw.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i] == '+' ? ' ' : raw[i]);
      }
    }
    return out;
  }
  return std::nullopt;
}

// The prefix alone does not count; at least one character must follow it. handle applies the same
// rule to the Authorization header.
bool is_issued_token(std::string_view token) {
  return token.starts_with(kSupportTokenPrefix) && token.size() > kSupportTokenPrefix.size();
}

// Computes the Sec-WebSocket-Accept value of RFC 6455: the client's key joined to the protocol's
// fixed GUID, hashed with SHA-1 and written as base64. A client rejects the upgrade if this
// differs from its own result.
std::string websocket_accept(std::string_view key) {
  const std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  // The 20-byte digest encodes to 4 * 7 = 28 characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence 29 bytes. Its return value leaves the NUL out.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

// One unmasked server frame.
std::string ws_frame(std::uint8_t opcode, std::string_view payload) {
  std::string out;
  // 0x80 is the FIN bit, so each message goes out as a single frame, never in fragments.
  out.push_back(static_cast<char>(0x80 | opcode));
  // The length has three forms: up to 125 in the second byte itself, up to 65535 as 126 plus two
  // bytes, beyond that as 127 plus eight bytes, high byte first. A 300-byte payload starts its
  // length with 126, 0x01, 0x2C.
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i)
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF));
  }
  out.append(payload);
  return out;
}

// The status code goes in network byte order: 1000 is 0x03E8, so the bytes are 0x03 and 0xE8.
std::string close_payload(std::uint16_t code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Accepts digits only, so a sign, a space or an empty string gives nullopt. The limit of 12 digits
// keeps the running value far below the overflow point of long long.
std::optional<long long> parse_int(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string hex_head(std::string_view bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i) {
    if (i) out.push_back(' ');
    // The cast keeps bytes of 0x80 and above from turning negative where char is signed, so 0xFF
    // prints as "FF".
    out += fmt::format("{:02X}", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

}  // namespace

// Builds the body of the control route for messages. A part with a filename is shown by its size
// and first 8 bytes in hex, which keeps binary data out of the JSON; any other part is shown in
// full. A missing filename or content type becomes null.
json::Value messages_report(const std::vector<ReceivedMessage>& messages) {
  json::Value list = json::Value::array();
  for (const auto& m : messages) {
    json::Value fields = json::Value::array();
    for (const auto& f : m.fields) {
      json::Value field{{"name", f.name}, {"size", static_cast<std::int64_t>(f.content.size())}};
      field["filename"] = f.filename ? json::Value(*f.filename) : json::Value();
      field["content_type"] = f.content_type ? json::Value(*f.content_type) : json::Value();
      if (f.filename)
        field["head"] = hex_head(f.content, 8);
      else
        field["content"] = f.content;
      fields.push_back(std::move(field));
    }
    list.push_back(json::Value{{"fields", std::move(fields)}});
  }
  return list;
}

// Splits a multipart body strictly: the first deviation from the expected layout returns an error
// text instead of the parts read so far. Everything after "boundary=" is taken as the boundary, so
// quotes or further parameters would become part of it.
std::expected<std::vector<FormField>, std::string> parse_form_data(std::string_view content_type,
                                                                   std::string_view body) {
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
  if (!content_type.starts_with(kPrefix)) return std::unexpected(std::string("not multipart/form-data"));
  const std::string delimiter = "--" + std::string(content_type.substr(kPrefix.size()));
  if (!body.starts_with(delimiter)) return std::unexpected(std::string("body does not start with the boundary"));
  std::vector<FormField> fields;
  std::size_t pos = delimiter.size();
  // At the top of each round pos stands just behind a boundary. What follows is either "--" and
  // CRLF ending the body exactly, or CRLF and another part. With boundary "X" the delimiter is
  // "--X", and the first round starts at pos 3.
  for (;;) {
    if (body.substr(pos, 4) == "--\r\n" && pos + 4 == body.size()) return fields;
    if (body.substr(pos, 2) != "\r\n") return std::unexpected(std::string("boundary not followed by CRLF"));
    pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::unexpected(std::string("part head not closed"));
    FormField field;
    bool named = false;
    // head_end is where the last header line's own CRLF begins, so the bound of head_end + 2 still
    // admits that line. Afterwards line_start equals head_end + 2 and the loop ends before the
    // blank line.
    for (std::size_t line_start = pos; line_start < head_end + 2;) {
      const auto line_end = body.find("\r\n", line_start);
      const std::string_view line = body.substr(line_start, line_end - line_start);
      if (line.starts_with("Content-Disposition: form-data")) {
        auto name = disposition_value(line, "name");
        if (!name) return std::unexpected(std::string("part without a name"));
        field.name = std::move(*name);
        field.filename = disposition_value(line, "filename");
        named = true;
      } else if (line.starts_with("Content-Type: ")) {
        field.content_type = std::string(line.substr(14));
      } else {
        return std::unexpected("unexpected part header: " + std::string(line));
      }
      line_start = line_end + 2;
    }
    if (!named) return std::unexpected(std::string("part without Content-Disposition"));
    const auto content_start = head_end + 4;
    // The CRLF before a boundary belongs to the boundary, not to the content. Searching for both
    // together lets content hold line breaks of its own, and an empty part is found right at
    // content_start.
    const auto next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return std::unexpected(std::string("part not closed"));
    field.content = std::string(body.substr(content_start, next - content_start));
    fields.push_back(std::move(field));
    // Skips the CRLF and the delimiter, restoring the position the loop expects at its top.
    pos = next + 2 + delimiter.size();
  }
}

// Returns the first field of that name, or null. The pointer refers into this message's own
// fields, so it must not outlive the message or a change to that vector.
const FormField* ReceivedMessage::field(std::string_view name) const {
  for (const auto& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Picks parts by the field name, not by the presence of a filename, and keeps their order in the
// form. The pointers have the same lifetime limit as the one from field().
std::vector<const FormField*> ReceivedMessage::files() const {
  std::vector<const FormField*> out;
  for (const auto& f : fields)
    if (f.name == "attachments[]") out.push_back(&f);
  return out;
}

// One upgraded connection and its send queue. writing is true while a drain coroutine owns the
// queue, which keeps two writers from interleaving frames. closing is set once a final entry has
// been queued, and enqueue then drops whatever comes later.
struct ChatSocket {
  std::string token;
  std::shared_ptr<http::testing::Connection> connection;
  struct Outgoing {
    std::string bytes;
    bool close_after = false;
  };
  std::deque<Outgoing> outbox;  // guarded by State::mu
  bool writing = false;         // guarded by State::mu
  bool closing = false;         // guarded by State::mu
};

// Shared by the server's handlers, the socket coroutines and the public methods. Coroutines hold
// it by shared_ptr, so it stays alive until the last of them ends. mu guards the data that changes
// after construction and is not recursive.
struct SupportBackend::State : std::enable_shared_from_this<SupportBackend::State> {
  std::mutex mu;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::vector<std::shared_ptr<ChatSocket>> sockets;
  std::vector<ReceivedFrame> frames;
  bool refuse = false;
  bool heartbeats = true;
  std::chrono::milliseconds heartbeat_interval{10'000};
  // Answers are consumed first in, first out for each route. The transparent comparator allows
  // lookup by string_view without building a string.
  std::map<std::string, std::deque<FakeResponse>, std::less<>> scripted_by_route;
  // Kept as raw text: the history route returns it unchanged, while history_frame parses it for
  // new sockets.
  std::string history = R"({"conversation_id":null,"messages":[]})";
  std::vector<ReceivedMessage> messages;
  std::int64_t next_message_id = 1;
  std::function<void()> message_hook;

  // Queues bytes for a socket (any thread); its writer runs on the server's thread.
  void enqueue(const std::shared_ptr<ChatSocket>& socket, std::string bytes, bool close_after) {
    {
      std::lock_guard lock(mu);
      // Once a closing entry is queued nothing may follow it, since a close frame ends the
      // server's side of the WebSocket stream.
      if (socket->closing) return;
      socket->closing = close_after;
      socket->outbox.push_back({std::move(bytes), close_after});
      // A running writer will pick up the new entry, because it checks for an empty queue and
      // clears writing under this same lock. No entry can fall between the two.
      if (socket->writing) return;
      socket->writing = true;
    }
    // Outside the lock: on the server's thread the writer starts at once.
    asio::co_spawn(socket->connection->executor(), drain(shared_from_this(), socket), asio::detached);
  }

  // Writes queued entries in order until the queue is empty or the connection ends. The lock
  // covers only the queue access and is released before co_await, so other threads can add entries
  // during a slow write.
  static asio::awaitable<void> drain(std::shared_ptr<State> self, std::shared_ptr<ChatSocket> socket) {
    for (;;) {
      ChatSocket::Outgoing next;
      {
        std::lock_guard lock(self->mu);
        if (socket->outbox.empty()) {
          socket->writing = false;
          co_return;
        }
        next = std::move(socket->outbox.front());
        socket->outbox.pop_front();
      }
      try {
        co_await socket->connection->write(std::move(next.bytes));
      } catch (const std::exception&) {
        // A failed write means the connection is unusable, so it is handled like a requested close
        // and the remaining entries are discarded.
        next.close_after = true;
      }
      if (next.close_after) {
        // forget takes mu itself, so it has to run before the lock below is acquired.
        self->forget(socket);
        socket->connection->close();
        std::lock_guard lock(self->mu);
        socket->outbox.clear();
        socket->writing = false;
        co_return;
      }
    }
  }

  void forget(const std::shared_ptr<ChatSocket>& socket) {
    std::lock_guard lock(mu);
    std::erase(sockets, socket);
  }

  // Returns shared copies so that callers can enqueue after the lock is released; enqueue locks mu
  // again. The token "*" selects every registered socket.
  std::vector<std::shared_ptr<ChatSocket>> sockets_of(std::string_view token) {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<ChatSocket>> out;
    for (const auto& s : sockets)
      if (token == "*" || s->token == token) out.push_back(s);
    return out;
  }

  // The result counts matching sockets, not deliveries: frames are only queued here, and a socket
  // that is already closing is counted although its frame is dropped.
  std::size_t push(std::string_view token, const std::string& frame) {
    const auto targets = sockets_of(token);
    for (const auto& s : targets) enqueue(s, ws_frame(0x1, frame), false);
    return targets.size();
  }

  std::size_t close_all(std::string_view token, std::uint16_t code) {
    const auto targets = sockets_of(token);
    for (const auto& s : targets) enqueue(s, ws_frame(0x8, close_payload(code)), true);
    return targets.size();
  }

  // Merges the members of the stored history into an object that carries "type":"history". If the
  // text does not parse to an object, the frame holds the type alone. Since members are copied
  // afterwards, a "type" inside the history replaces the preset one.
  std::string history_frame() {
    std::lock_guard lock(mu);
    auto value = json::parse(history);
    json::Value frame = json::Value::object();
    frame["type"] = "history";
    if (value && value->is_object())
      for (auto it = value->begin(); it != value->end(); ++it) frame[it.key()] = it.value();
    return frame.dump();
  }

  // Sends a heartbeat after each interval, the first one a full interval after connecting. The
  // loop keeps ticking while heartbeats are off, so they can be turned on for sockets that are
  // already open.
  static asio::awaitable<void> heartbeat_loop(std::shared_ptr<State> self, std::shared_ptr<ChatSocket> socket) {
    asio::steady_timer timer(socket->connection->executor());
    for (;;) {
      std::chrono::milliseconds interval;
      bool on = false;
      {
        std::lock_guard lock(self->mu);
        // This is the loop's only exit: it ends once the socket is closing or no longer
        // registered. A socket must therefore be in sockets before the loop is started.
        if (socket->closing || std::find(self->sockets.begin(), self->sockets.end(), socket) == self->sockets.end())
          co_return;
        interval = self->heartbeat_interval;
        on = self->heartbeats;
      }
      timer.expires_after(interval);
      asio::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // The flag is read again because it may have changed during the wait. A beat goes out only
      // if heartbeats were on at both ends; turning them on in mid-wait takes effect from the next
      // round.
      if (on) {
        std::lock_guard lock(self->mu);
        on = self->heartbeats;
      }
      if (on) self->enqueue(socket, ws_frame(0x1, R"({"type":"heartbeat"})"), false);
    }
  }

  // Reads client frames until the socket closes.
  static asio::awaitable<void> read_loop(std::shared_ptr<State> self, std::shared_ptr<ChatSocket> socket) {
    // Holds bytes not yet consumed. One read may bring part of a frame or several frames, so
    // whatever lies behind the current frame stays here for the next round.
    std::string buffer;
    std::string message;
    try {
      for (;;) {
        while (buffer.size() < 2) buffer += co_await socket->connection->read_some();
        const auto b0 = static_cast<std::uint8_t>(buffer[0]);
        const auto b1 = static_cast<std::uint8_t>(buffer[1]);
        // Length codes 126 and 127 announce 2 or 8 more length bytes, making the header 4 or 10
        // bytes, and a mask adds 4. A masked 5-byte text starts with 0x81 0x85: header 2, payload
        // at offset 6, 11 bytes in total.
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if (length == 126) header = 4;
        if (length == 127) header = 10;
        const bool masked = (b1 & 0x80) != 0;
        while (buffer.size() < header + (masked ? 4 : 0)) buffer += co_await socket->connection->read_some();
        if (header == 4) length = (std::uint64_t(std::uint8_t(buffer[2])) << 8) | std::uint8_t(buffer[3]);
        if (header == 10) {
          length = 0;
          for (int i = 2; i < 10; ++i) length = (length << 8) | std::uint8_t(buffer[i]);
        }
        const std::size_t start = header + (masked ? 4 : 0);
        while (buffer.size() < start + length) buffer += co_await socket->connection->read_some();
        std::string payload = buffer.substr(start, length);
        // Each payload byte is XORed with one of the four mask bytes in turn. The mask is read
        // from buffer, so the frame may be erased only afterwards.
        if (masked)
          for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ buffer[header + i % 4]);
        buffer.erase(0, start + length);
        const std::uint8_t opcode = b0 & 0x0F;
        if (opcode == 0x8) {
          // Echoes just the two status bytes of the client's close frame, or nothing if it carried
          // none. The writer then forgets the socket and closes the connection.
          self->enqueue(socket, ws_frame(0x8, payload.substr(0, 2)), true);
          co_return;
        }
        if (opcode == 0x9) {
          self->enqueue(socket, ws_frame(0xA, payload), false);
          continue;
        }
        // Opcode 0x0 continues a fragmented message, so payloads collect in message until a frame
        // with the FIN bit arrives. A ping between fragments is answered above without disturbing
        // the text collected so far.
        if (opcode == 0x1 || opcode == 0x0) {
          message += payload;
          if ((b0 & 0x80) == 0) continue;
          std::lock_guard lock(self->mu);
          const auto at =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - self->started);
          // exchange empties message for the next one while handing its text over. The time is in
          // milliseconds since State was created.
          self->frames.push_back(ReceivedFrame{socket->token, std::exchange(message, {}), at.count()});
        }
      }
    } catch (const std::exception&) {
      self->forget(socket);
    }
  }

  // The upgrade of "/ws/chat" on the server's thread.
  static asio::awaitable<void> accept_socket(std::shared_ptr<State> self, RecordedRequest request,
                                             std::shared_ptr<http::testing::Connection> connection) {
    const std::string token = query_value(request.target, "token").value_or("");
    // The flag is copied out so that mu is not held across the co_await calls below.
    bool refuse = false;
    {
      std::lock_guard lock(self->mu);
      refuse = self->refuse;
    }
    const auto key = request.header("Sec-WebSocket-Key");
    try {
      if (refuse || !key) {
        co_await connection->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connection->close();
        co_return;
      }
      co_await connection->write(
          fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: {}\r\n\r\n",
                      websocket_accept(*key)));
    } catch (const std::exception&) {
      co_return;
    }
    auto socket = std::make_shared<ChatSocket>();
    socket->token = token;
    socket->connection = connection;
    // The token is checked after the upgrade, so the client sees a WebSocket close with code 1008
    // instead of a failed handshake. Such a socket is never registered, so pushes and the open
    // count pass it by.
    if (!is_issued_token(token)) {
      self->enqueue(socket, ws_frame(0x8, close_payload(1008) + "invalid token"), true);
      co_return;
    }
    {
      std::lock_guard lock(self->mu);
      // Registration comes before the heartbeat loop, which would otherwise end at its first
      // check.
      self->sockets.push_back(socket);
    }
    self->enqueue(socket, ws_frame(0x1, self->history_frame()), false);
    asio::co_spawn(connection->executor(), heartbeat_loop(self, socket), asio::detached);
    co_await read_loop(self, socket);
  }

  // Lets a test steer the fake over HTTP. Without a token the target is "*", meaning all sockets,
  // and only on=0 switches a flag off; an absent "on" counts as 1.
  FakeResponse control(const RecordedRequest& r, std::string_view route) {
    const auto token = query_value(r.target, "token").value_or("*");
    const bool on = query_value(r.target, "on").value_or("1") != "0";
    // Push and close are handled before the lock below because they lock mu themselves. The
    // request body is sent as the frame text unchanged.
    if (r.method == "POST" && route == "/control/push")
      return json(200, fmt::format(R"({{"sent":{}}})", push(token, r.body)));
    if (r.method == "POST" && route == "/control/close") {
      const auto code = static_cast<std::uint16_t>(std::stoi(query_value(r.target, "code").value_or("1000")));
      return json(200, fmt::format(R"({{"closed":{}}})", close_all(token, code)));
    }
    std::lock_guard lock(mu);
    if (r.method == "POST" && route == "/control/refuse") {
      refuse = on;
      return json(200, "{}");
    }
    if (r.method == "POST" && route == "/control/heartbeats") {
      heartbeats = on;
      // Without interval_ms the current interval is kept, so on=0 followed by on=1 restores the
      // earlier rhythm.
      if (auto ms = query_value(r.target, "interval_ms"))
        heartbeat_interval = std::chrono::milliseconds(std::stoll(*ms));
      return json(200, "{}");
    }
    if (r.method == "POST" && route == "/control/history") {
      history = r.body;
      return json(200, "{}");
    }
    if (r.method == "GET" && route == "/control/frames") {
      json::Value list = json::Value::array();
      for (const auto& f : frames)
        list.push_back(json::Value{{"token", f.token}, {"frame", f.text}, {"at_ms", f.at_ms}});
      return json(200, list.dump());
    }
    if (r.method == "GET" && route == "/control/sockets")
      return json(200, fmt::format(R"({{"open":{}}})", sockets.size()));
    if (r.method == "GET" && route == "/control/messages") return json(200, messages_report(messages).dump());
    if (r.method == "POST" && route == "/control/answer") {
      const auto which = query_value(r.target, "route").value_or("");
      const std::string_view path = which == "history"    ? kChatHistoryRoute
                                    : which == "messages" ? kChatMessagesRoute
                                                          : std::string_view();
      const auto status = parse_int(query_value(r.target, "status").value_or("200"));
      const auto delay = parse_int(query_value(r.target, "delay_ms").value_or("0"));
      // An unknown route leaves path empty, and text that is not a plain number leaves an empty
      // optional. Both give a 400 and queue nothing.
      if (path.empty() || !status || *status < 100 || *status > 599 || !delay || *delay < 0)
        return json(400, R"({"error":"route must be history or messages, status 100-599, delay_ms 0 or more"})");
      FakeResponse answer = json(static_cast<int>(*status), r.body);
      answer.delay = std::chrono::milliseconds(*delay);
      scripted_by_route[std::string(path)].push_back(std::move(answer));
      return json(200, "{}");
    }
    return FakeResponse{.status = 404, .body = "unknown control route"};
  }

  // The order of steps decides what a test observes: the hook runs first, then the form is
  // recorded, then a scripted answer is used, and only after that are route, token and form
  // checked.
  FakeResponse handle(const RecordedRequest& r) {
    if (path_of(r.target).starts_with("/control/")) return control(r, path_of(r.target));
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      // The hook is copied and called without the lock, so it may call back into the backend. If
      // the next id is 7 and the hook takes one id, it gets 7 and the default reply carries 8.
      hook = message_hook;
    }
    if (hook && r.method == "POST" && path_of(r.target) == kChatMessagesRoute) hook();
    std::lock_guard lock(mu);
    const std::string_view route = path_of(r.target);
    const std::string authorization(r.header("Authorization").value_or(""));
    std::optional<std::vector<FormField>> form;
    std::string form_error;
    if (r.method == "POST" && route == kChatMessagesRoute) {
      auto parsed = parse_form_data(r.header("Content-Type").value_or(""), r.body);
      if (parsed) {
        form = std::move(*parsed);
        // Recorded before any answer is chosen, so a message refused with 401 or by a scripted
        // error still shows up in messages(). The form is copied because the default reply reads
        // it again.
        messages.push_back(ReceivedMessage{authorization, *form});
      } else {
        form_error = parsed.error();
      }
    }
    // A scripted answer overrides all the checks below, including the token check, and is used
    // once. With the queue empty the route returns to its default behaviour.
    if (auto it = scripted_by_route.find(route); it != scripted_by_route.end() && !it->second.empty()) {
      FakeResponse answer = std::move(it->second.front());
      it->second.pop_front();
      return answer;
    }
    const bool known_route =
        (r.method == "GET" && route == kChatHistoryRoute) || (r.method == "POST" && route == kChatMessagesRoute);
    if (!known_route) return FakeResponse{.status = 404, .body = "not found"};
    const std::string bearer = "Bearer " + std::string(kSupportTokenPrefix);
    if (!authorization.starts_with(bearer) || authorization.size() == bearer.size())
      return json(401, R"({"error":"invalid_token"})");
    if (route == kChatHistoryRoute) return json(200, history);
    if (!form) return json(400, json::Value{{"error", "malformed form: " + form_error}}.dump());
    // A message without a conversation_id is placed in conversation 1; otherwise the client's
    // number is echoed. The id counter advances only when this default reply is reached, or
    // through take_message_id.
    std::int64_t conversation = 1;
    for (const auto& f : *form)
      if (f.name == "conversation_id") conversation = std::stoll(f.content);
    return json(200, json::Value{{"message_id", next_message_id++}, {"conversation_id", conversation}}.dump());
  }
};

SupportBackend::SupportBackend(std::optional<http::testing::TlsFiles> tls)
    : state_(std::make_shared<State>()), server_(std::move(tls)) {
  // The handlers capture the shared state rather than this, so they do not depend on the
  // SupportBackend object itself.
  server_.set_handler([state = state_](const RecordedRequest& r) { return state->handle(r); });
  server_.set_takeover(
      [](const RecordedRequest& r) { return r.method == "GET" && path_of(r.target) == kChatSocketRoute; },
      [state = state_](RecordedRequest r, std::shared_ptr<http::testing::Connection> c) {
        return State::accept_socket(state, std::move(r), std::move(c));
      });
}

SupportBackend::~SupportBackend() = default;

std::string SupportBackend::base_url() const { return server_.base_url(); }

// Appends to the same queue that the control route for answers fills, so both sources are served
// in the order they were added.
void SupportBackend::script(std::string_view route, FakeResponse answer) {
  std::lock_guard lock(state_->mu);
  state_->scripted_by_route[std::string(route)].push_back(std::move(answer));
}

// Affects later history requests and sockets that connect afterwards; sockets already open are not
// sent the new text.
void SupportBackend::set_history(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->history = std::move(body);
}

void SupportBackend::set_next_message_id(std::int64_t id) {
  std::lock_guard lock(state_->mu);
  state_->next_message_id = id;
}

// Draws from the counter used by default message replies, so an id taken here, for instance for a
// pushed frame, is not handed out again unless the counter is reset.
std::int64_t SupportBackend::take_message_id() {
  std::lock_guard lock(state_->mu);
  return state_->next_message_id++;
}

void SupportBackend::on_message(std::function<void()> hook) {
  std::lock_guard lock(state_->mu);
  state_->message_hook = std::move(hook);
}

std::size_t SupportBackend::push(std::string_view token, std::string frame) { return state_->push(token, frame); }

std::size_t SupportBackend::close_sockets(std::string_view token, std::uint16_t code) {
  return state_->close_all(token, code);
}

// Applies to upgrades that arrive later and get a 403; open sockets stay connected.
void SupportBackend::refuse_sockets(bool refuse) {
  std::lock_guard lock(state_->mu);
  state_->refuse = refuse;
}

// A loop already waiting finishes its old interval first and reads the new one in its next round.
void SupportBackend::set_heartbeats(bool on, std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mu);
  state_->heartbeats = on;
  state_->heartbeat_interval = interval;
}

// Returns a copy, so the caller can inspect it while the server's thread goes on adding frames.
std::vector<SupportBackend::ReceivedFrame> SupportBackend::frames() const {
  std::lock_guard lock(state_->mu);
  return state_->frames;
}

// A socket being closed still counts until its close frame has been written and the writer has
// removed it.
std::size_t SupportBackend::open_sockets() const {
  std::lock_guard lock(state_->mu);
  return state_->sockets.size();
}

FakeResponse SupportBackend::json(int status, std::string body) {
  return FakeResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

std::vector<RecordedRequest> SupportBackend::requests_to(std::string_view route) const {
  std::vector<RecordedRequest> out;
  // Compares the path alone, so requests that differ only in their query string are all included.
  for (auto& r : server_.requests())
    if (path_of(r.target) == route) out.push_back(std::move(r));
  return out;
}

std::vector<ReceivedMessage> SupportBackend::messages() const {
  std::lock_guard lock(state_->mu);
  return state_->messages;
}

}  // namespace vexa::fakes
