#pragma once
// The bridge protocol between a page and the back-end: JSON text messages.
//   page -> back-end  {"t":"invoke","id":7,"cmd":"get_flag","args":{...}}
//                     {"t":"listen","event":"...","hid":3}   {"t":"unlisten","hid":3}
//                     {"t":"emit","event":"...","payload":...,"target":null|"main"}
//   back-end -> page  {"t":"reply","id":7,"ok":true,"value":...}
//                     {"t":"event","event":"...","payload":...}
// An invocation whose arguments hold bytes may also come as one binary message (the loopback
// WebSocket only):
//   [u32 little-endian N][N bytes: {"t":"invoke","id":7,"cmd":"...","args":{"data":null,...},
//                                   "bin":[["data",5242880]]}][the listed members' bytes, in order]
// Each listed member is null in "args" and becomes a byte string (json binary) of its size; a
// command reads it as bytes exactly as it reads a list of numbers 0-255.
// Both carriers (the GTK script-message handler and the loopback WebSocket) pass messages of up
// to kMaxMessageBytes and refuse larger ones whole.
//
// The bootstrap script defines `window.__VEXA_BRIDGE__` (label, invoke, listen, unlisten, emit,
// emitTo), `window.__VEXA_WINDOW_LABEL__` and the window's page globals; it runs before any page
// script.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/json/value.h"

namespace vexa::shell::bridge {

// The largest message either carrier passes, in either direction; larger ones are refused, never cut.
inline constexpr std::size_t kMaxMessageBytes = 64u * 1024 * 1024;

struct Invoke {
  std::uint64_t id;
  std::string cmd;
  json::Value args;
};
struct Listen {
  std::string event;
  std::uint64_t hid;
};
struct Unlisten {
  std::uint64_t hid;
};
struct Emit {
  std::string event;
  json::Value payload;
  std::optional<std::string> target;
};
struct Reply {
  std::uint64_t id;
  bool ok;
  json::Value value;
};
struct Event {
  std::string event;
  json::Value payload;
};
using PageMessage = std::variant<Invoke, Listen, Unlisten, Emit>;
using BackendMessage = std::variant<Reply, Event>;

[[nodiscard]] std::expected<PageMessage, std::string> parse_page_message(std::string_view text);
// A binary page message: an invocation with its byte members.
[[nodiscard]] std::expected<PageMessage, std::string> parse_page_frame(std::string_view frame);
[[nodiscard]] std::expected<BackendMessage, std::string> parse_backend_message(std::string_view text);
// The id of an invocation its parser refused (nested too deep, a member missing or of the wrong
// kind): a scan of the top-level object alone, whatever lies below, for an unsigned "id" and a "t"
// that, when present, is "invoke". None when the text is no such object.
[[nodiscard]] std::optional<std::uint64_t> refused_invocation_id(std::string_view text);
// The same for a binary message, read from its header.
[[nodiscard]] std::optional<std::uint64_t> refused_frame_invocation_id(std::string_view frame);

[[nodiscard]] std::string render_reply(std::uint64_t id, bool ok, std::string_view rendered_value);
[[nodiscard]] std::string render_event(std::string_view event, std::string_view rendered_payload);
[[nodiscard]] std::string render_invoke(std::uint64_t id, std::string_view cmd, const json::Value& args);
// The invocation as a binary message, its arguments' byte strings (top-level members) after the
// header.
[[nodiscard]] std::string render_invoke_frame(std::uint64_t id, std::string_view cmd, const json::Value& args);
[[nodiscard]] std::string render_listen(std::string_view event, std::uint64_t hid);
[[nodiscard]] std::string render_unlisten(std::uint64_t hid);
[[nodiscard]] std::string render_emit(std::string_view event, const json::Value& payload,
                                      std::optional<std::string_view> target);

enum class Carrier : std::uint8_t {
  ScriptMessage,  // window.webkit.messageHandlers.vexa.postMessage; answers evaluated in the page
  WebSocket,      // a WebSocket to `socket_url`
};

// The bootstrap of one window's pages.
[[nodiscard]] std::string bootstrap_script(std::string_view label, const std::map<std::string, json::Value>& globals,
                                           Carrier carrier, std::string_view socket_url = {});
// The script the GTK back-end evaluates to hand one message to the page.
[[nodiscard]] std::string receive_script(std::string_view message);

}  // namespace vexa::shell::bridge
