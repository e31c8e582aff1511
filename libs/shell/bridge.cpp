/*
 * Turns bridge messages into typed values and back, and builds the scripts that set up a page's
 * end. A parse goes in two steps: `parse_tagged` makes sure the text is an object with a string
 * `t`, then the tag picks which members to read. Binary frames add a length in front and raw bytes
 * behind, and `parse_page_frame` puts those bytes back into the arguments. When a parse fails, the
 * `refused_*` functions can still find the invocation's id by a scan that does not use the JSON
 * parser. The C++ functions keep no state between calls; ids, handlers and queued messages live in
 * the page script.
 */
#include "libs/shell/bridge.h"

#include <charconv>

#include <fmt/core.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::shell::bridge {
namespace {

// The `find` needs an object, which `parse_tagged` has checked for its callers. A missing member
// and one of the wrong kind both fail, the first with a text made here, the second with the
// reader's own.
std::expected<std::string, std::string> text_member(const json::Value& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  auto got = json::read<std::string>(*it);
  if (!got) return std::unexpected(got.error().text);
  return *got;
}

// The unsigned twin of `text_member`, used for both `id` and `hid`.
std::expected<std::uint64_t, std::string> id_member(const json::Value& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  auto got = json::read<std::uint64_t>(*it);
  if (!got) return std::unexpected(got.error().text);
  return *got;
}

// The bootstrap's page half, shared by both carriers. CARRIER sets `send` once the carrier is up.
constexpr std::string_view kBootstrap = R"JS((function () {
  if (window.__VEXA_BRIDGE__) return;
  const label = __LABEL__;
  const globals = __GLOBALS__;
  for (const name of Object.keys(globals)) window[name] = globals[name];
  window.__VEXA_WINDOW_LABEL__ = label;
  let nextId = 1;
  let nextHid = 1;
  const pending = new Map();
  const handlers = new Map();
  let queue = [];
  let send = null;
  // Messages past the bridge limit are refused whole, before they leave the page.
  const limit = __LIMIT__;
  const encoder = new TextEncoder();
  const tooLarge = (text) => text.length > limit || (text.length * 3 > limit && encoder.encode(text).length > limit);
  // Bytes (a Uint8Array or an ArrayBuffer) given as a member of an invocation's arguments travel
  // after the message as binary when the carrier passes binary; anywhere else, and on a carrier
  // of text only, as a list of numbers 0-255.
  const binary = __BINARY__;
  const isBytes = (v) => v instanceof Uint8Array || v instanceof ArrayBuffer;
  const bytesOf = (v) => (v instanceof ArrayBuffer ? new Uint8Array(v) : v);
  const asNumbers = (key, v) => (isBytes(v) ? Array.from(bytesOf(v)) : v);
  const deliver = (data) => { if (send) send(data); else queue.push(data); };
  const post = (message) => {
    const text = JSON.stringify(message, asNumbers);
    if (tooLarge(text)) return false;
    deliver(text);
    return true;
  };
  // One binary message: the header's length (4 bytes, little-endian), the header (the invocation
  // as JSON, each binary member null and listed in "bin" with its size), then those members' bytes.
  const postInvoke = (id, cmd, args) => {
    const slots = [];
    if (binary && args !== null && typeof args === 'object' && !Array.isArray(args))
      for (const key of Object.keys(args)) if (isBytes(args[key])) slots.push([key, bytesOf(args[key])]);
    if (slots.length === 0) return post({ t: 'invoke', id, cmd, args });
    const plain = { ...args };
    for (const [key] of slots) plain[key] = null;
    const head = encoder.encode(JSON.stringify({ t: 'invoke', id, cmd, args: plain, bin: slots.map(([key, b]) => [key, b.length]) }, asNumbers));
    let total = 4 + head.length;
    for (const [, b] of slots) total += b.length;
    if (total > limit) return false;
    const frame = new Uint8Array(total);
    new DataView(frame.buffer).setUint32(0, head.length, true);
    frame.set(head, 4);
    let at = 4 + head.length;
    for (const [, b] of slots) { frame.set(b, at); at += b.length; }
    deliver(frame.buffer);
    return true;
  };
  const flush = () => { const q = queue; queue = []; for (const t of q) send(t); };
  const receive = (message) => {
    if (typeof message === 'string') message = JSON.parse(message);
    if (message.t === 'reply') {
      const p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      if (message.ok) p.resolve(message.value); else p.reject(message.value);
    } else if (message.t === 'event') {
      for (const [hid, h] of handlers) {
        if (h.event !== message.event) continue;
        try { h.handler({ event: message.event, id: hid, payload: message.payload }); }
        catch (e) { console.error(e); }
      }
    }
  };
  const bridge = {
    label,
    invoke(cmd, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        if (!postInvoke(id, cmd, args === undefined ? {} : args)) {
          pending.delete(id);
          reject('message larger than the bridge limit');
        }
      });
    },
    listen(event, handler) {
      const hid = nextHid++;
      handlers.set(hid, { event, handler });
      post({ t: 'listen', event, hid });
      return Promise.resolve(() => bridge.unlisten(hid));
    },
    unlisten(hid) { if (handlers.delete(hid)) post({ t: 'unlisten', hid }); },
    emit(event, payload) { post({ t: 'emit', event, payload: payload === undefined ? null : payload, target: null }); },
    emitTo(target, event, payload) { post({ t: 'emit', event, payload: payload === undefined ? null : payload, target }); },
    __receive: receive,
  };
  Object.defineProperty(window, '__VEXA_BRIDGE__', { value: bridge });
  __CARRIER__
})();
)JS";

// WebKit carries every message of a MessageChannel through its network process, and a page's
// scheduler without `setImmediate` posts one for each task it queues (React's for each update),
// so an idle page taking one update a second kept the network process and both ends of its
// connection busy. The page gets a `setImmediate` that posts to its own window instead, which
// stays in the web process; it is there before any page script runs.
constexpr std::string_view kScriptMessageCarrier =
    R"JS(send = (text) => window.webkit.messageHandlers.vexa.postMessage(text);
  flush();
  if (typeof window.setImmediate !== 'function') {
    // Each message runs the oldest task still queued: the order holds, and a cleared task's
    // message finds nothing or runs a later one early, whose own message then finds nothing.
    const immediates = new Map();
    const immediateKey = 'vexa-immediate';
    let nextImmediate = 1;
    window.addEventListener('message', (e) => {
      if (e.source !== window || e.data !== immediateKey) return;
      e.stopImmediatePropagation();
      for (const [id, run] of immediates) {
        immediates.delete(id);
        run();
        break;
      }
    }, true);
    window.setImmediate = (run, ...args) => {
      const id = nextImmediate++;
      immediates.set(id, () => run(...args));
      window.postMessage(immediateKey, '*');
      return id;
    };
    window.clearImmediate = (id) => { immediates.delete(id); };
  })JS";

// Served as a script file in <head>: its element goes once it has run, so the page's own
// hydration finds the head it rendered.
constexpr std::string_view kWebSocketCarrier = R"JS(if (document.currentScript) document.currentScript.remove();
  const socket = new WebSocket(__URL__);
  socket.onopen = () => { send = (text) => socket.send(text); flush(); };
  socket.onmessage = (e) => receive(e.data);
  socket.onclose = () => {
    send = null;
    for (const p of pending.values()) p.reject('bridge closed');
    pending.clear();
  };)JS";

// The search goes on after the inserted text, so a replacement that contains `from` is not
// expanded again: `</` becoming `<\/` ends after one pass over the string. `from` must not be
// empty, since an empty pattern matches at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Gives the text as a JSON string with its quotes. Text meant for a script still goes through
// `script_safe` afterwards.
std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// JSON text is a script expression, except for U+2028/U+2029 in old engines and "</script>"
// when inlined into HTML: escape both.
std::string script_safe(std::string text) {
  // In JSON `</` can stand only inside a string, where `\/` is a legal escape for `/`. So
  // `"</script>"` becomes `"<\/script>"`, which an HTML parser does not take for an end tag, and
  // the script still reads the same value.
  replace_all(text, "</", "<\\/");
  // The three bytes are U+2028 in UTF-8, and the next call does the same for U+2029. The
  // replacement is a six-character escape, so the string keeps its value.
  replace_all(text, "\xE2\x80\xA8", "\\u2028");
  replace_all(text, "\xE2\x80\xA9", "\\u2029");
  return text;
}

// A bridge message: a JSON object whose member "t" names its kind.
struct TaggedMessage {
  // The whole object, `t` included; `parse_tagged` guarantees that it is an object, so the later
  // `find` calls need no check of their own.
  json::Value body;
  std::string tag;
};

// Shared by the page and back-end parsers, so both refuse bad JSON, a non-object and a missing or
// non-string `t` before they look at the kind.
std::expected<TaggedMessage, std::string> parse_tagged(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().text);
  if (!parsed->is_object()) return std::unexpected("bridge message is not an object");
  auto t = text_member(*parsed, "t");
  if (!t) return std::unexpected(t.error());
  // `text_member` returned a string of its own, so moving the object away leaves the tag intact.
  return TaggedMessage{std::move(*parsed), std::move(*t)};
}

}  // namespace

namespace {

// Maps the tag to one alternative of `PageMessage`. Members it does not ask for are ignored, which
// lets `parse_page_frame` pass a header that also holds `bin`.
std::expected<PageMessage, std::string> page_message_of(const TaggedMessage& tagged) {
  const json::Value& m = tagged.body;
  const std::string& t = tagged.tag;
  if (t == "invoke") {
    auto id = id_member(m, "id");
    if (!id) return std::unexpected(id.error());
    auto cmd = text_member(m, "cmd");
    if (!cmd) return std::unexpected(cmd.error());
    auto args = m.find("args");
    // Missing and null arguments both become an empty object, so a command without arguments sees
    // `{}`. Other kinds, such as an array, pass through unchanged.
    return Invoke{*id, *cmd, args == m.end() || args->is_null() ? json::Value::object() : *args};
  }
  if (t == "listen") {
    auto event = text_member(m, "event");
    if (!event) return std::unexpected(event.error());
    auto hid = id_member(m, "hid");
    if (!hid) return std::unexpected(hid.error());
    return Listen{*event, *hid};
  }
  if (t == "unlisten") {
    auto hid = id_member(m, "hid");
    if (!hid) return std::unexpected(hid.error());
    return Unlisten{*hid};
  }
  if (t == "emit") {
    auto event = text_member(m, "event");
    if (!event) return std::unexpected(event.error());
    // The defaults stand for what the sender left out: a missing payload is null, and a missing or
    // null target stays empty. A target that is present must be a string, otherwise the whole
    // message is refused.
    Emit e{*event, json::Value(nullptr), std::nullopt};
    if (auto p = m.find("payload"); p != m.end()) e.payload = *p;
    if (auto target = m.find("target"); target != m.end() && !target->is_null()) {
      auto label = json::read<std::string>(*target);
      if (!label) return std::unexpected(label.error().text);
      e.target = *label;
    }
    return e;
  }
  return std::unexpected(fmt::format("unknown bridge message `{}`", t));
}

// Needs at least four bytes; both callers check the size first. The bytes `2C 01 00 00` give 0x2C
// + (0x01 << 8) = 44 + 256 = 300. The cast to unsigned char keeps a byte such as 0xFF at 255 where
// plain char is signed.
std::uint32_t read_u32_le(std::string_view bytes) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return n;
}

// The inverse of `read_u32_le`: 300 is written as `2C 01 00 00`, whatever the byte order of the
// machine.
void append_u32_le(std::string& out, std::uint32_t n) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// "bin": [[name, size], ...], each name once.
std::expected<std::vector<std::pair<std::string, std::uint64_t>>, std::string> binary_slots(const json::Value& bin) {
  // Checks the shape of the list only; whether the sizes fit the bytes that follow is for
  // `parse_page_frame` to decide. The list's order is kept, because it is also the order of the
  // bytes.
  if (!bin.is_array()) return std::unexpected(json::invalid_type(bin, "a sequence").text);
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& slot : bin) {
    if (!slot.is_array() || slot.size() != 2)
      return std::unexpected(json::invalid_type(slot, "a [name, size] pair").text);
    auto name = json::read<std::string>(slot[0]);
    if (!name) return std::unexpected(name.error().text);
    auto size = json::read<std::uint64_t>(slot[1]);
    if (!size) return std::unexpected(size.error().text);
    // Compares the new name with those already taken, so `[["a",3],["a",2]]` is refused at its
    // second entry.
    for (const auto& [seen, _] : out)
      if (seen == *name) return std::unexpected(fmt::format("binary member `{}` given twice", seen));
    out.emplace_back(std::move(*name), *size);
  }
  return out;
}

}  // namespace

namespace {

// A cursor over JSON text that looks at one level only: members of deeper values are skipped by
// counting brackets, so no nesting limit applies.
struct ShallowScan {
  // `text` is a view, and so are the results of `string` and `value`: they point into the caller's
  // message and hold only as long as it does.
  std::string_view text;
  std::size_t at = 0;

  // Skips the four characters that JSON counts as whitespace. `take` and `value` call it first, so
  // callers need not.
  void blanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  // Moves the cursor past `c` only on a match. On a mismatch just the blanks are skipped, so the
  // caller can try another character, as the test for `}` in `refused_invocation_id` does.
  bool take(char c) {
    blanks();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // A string's raw text between its quotes (escapes left as they are).
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    // A backslash skips the character after it too, so `\"` does not end the string. A backslash
    // as the last character takes the cursor one past the end, which is why the next test is `>=`.
    const std::size_t begin = at;
    while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
    if (at >= text.size()) return std::nullopt;
    // The length is taken before the increment, which then moves the cursor over the closing
    // quote. For `"id":7` the result is `id` and the cursor stands on the colon.
    return text.substr(begin, at++ - begin);
  }
  // Any value; its text.
  std::optional<std::string_view> value() {
    blanks();
    if (at >= text.size()) return std::nullopt;
    const std::size_t begin = at;
    // The string's text is returned with its quotes, unlike the result of `string`; this is how
    // the caller tells `"7"` from `7`.
    if (text[at] == '"') {
      if (!string()) return std::nullopt;
      return text.substr(begin, at - begin);
    }
    // The first character is an opening bracket, so the depth is 1 before a closing one can lower
    // it. In `{"a":[1]}` it goes 1, 2, 1, 0, and the value ends at the 0. Braces and square
    // brackets share one count, so pairs are not checked for matching kinds. The loop replaces
    // recursion, so deep nesting costs no stack.
    if (text[at] == '{' || text[at] == '[') {
      std::size_t depth = 0;
      while (at < text.size()) {
        const char c = text[at];
        // Strings are stepped over whole, so a bracket inside one, as in `{"a":"}"}`, does not
        // change the depth. The cursor has moved already, hence the `continue`.
        if (c == '"') {
          if (!string()) return std::nullopt;
          continue;
        }
        ++at;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return text.substr(begin, at - begin);
      }
      return std::nullopt;
    }
    // A number, `true`, `false` or `null` runs up to the next separator, bracket or blank. Its
    // spelling is not checked here; a caller that needs a number parses the text itself.
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
      ++at;
    // Nothing stood where a value belongs, as in `{"id":,`.
    if (at == begin) return std::nullopt;
    return text.substr(begin, at - begin);
  }
};

}  // namespace

std::optional<std::uint64_t> refused_invocation_id(std::string_view text) {
  ShallowScan scan{text};
  if (!scan.take('{')) return std::nullopt;
  // Held back until the object has closed, because members come in any order: in
  // `{"id":7,"t":"listen"}` the id is read before the tag shows that this is no invocation.
  std::optional<std::uint64_t> id;
  if (scan.take('}')) return std::nullopt;
  do {
    auto key = scan.string();
    if (!key || !scan.take(':')) return std::nullopt;
    auto value = scan.value();
    if (!value) return std::nullopt;
    // Keys and values are compared as raw text. The value keeps its quotes, hence the quoted
    // `"invoke"`, and a spelling with escapes does not match.
    if (*key == "t" && *value != "\"invoke\"") return std::nullopt;
    if (*key == "id") {
      std::uint64_t n = 0;
      const auto* end = value->data() + value->size();
      auto [ptr, ec] = std::from_chars(value->data(), end, n);
      // The whole text must be digits that fit 64 bits. `7.5` and `1e3` stop before the end, `"7"`
      // and `-1` have no digit at the start, and a larger number sets `ec`; each of them gives no
      // id.
      if (ec != std::errc{} || ptr != end) return std::nullopt;
      id = n;
    }
  } while (scan.take(','));
  // An object cut off before its closing brace gives no id, even when one was read. What comes
  // after the brace is not looked at, and a repeated `id` leaves the last one.
  if (!scan.take('}')) return std::nullopt;
  return id;
}

std::optional<std::uint64_t> refused_frame_invocation_id(std::string_view frame) {
  // Without this check the subtraction below would wrap around for a frame of fewer than four
  // bytes.
  if (frame.size() < 4) return std::nullopt;
  const std::uint32_t head_size = read_u32_le(frame);
  // In a frame of 10 bytes the header can take at most 6, so a stated size of 7 gives no id. The
  // member bytes after the header play no part.
  if (head_size > frame.size() - 4) return std::nullopt;
  return refused_invocation_id(frame.substr(4, head_size));
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  auto tagged = parse_tagged(text);
  if (!tagged) return std::unexpected(tagged.error());
  return page_message_of(*tagged);
}

// Accepts a frame only when header, `bin` and bytes agree exactly. The sizes are all checked
// before the first member is filled in.
std::expected<PageMessage, std::string> parse_page_frame(std::string_view frame) {
  if (frame.size() < 4) return std::unexpected("binary bridge message without its header length");
  const std::uint32_t head_size = read_u32_le(frame);
  if (head_size > frame.size() - 4) return std::unexpected("binary bridge message shorter than its header");
  auto tagged = parse_tagged(frame.substr(4, head_size));
  if (!tagged) return std::unexpected(tagged.error());
  // Keeps the `std::get<Invoke>` below valid: for this tag `page_message_of` gives an `Invoke` or
  // an error.
  if (tagged->tag != "invoke") return std::unexpected("binary bridge message is not an invocation");
  auto bin = tagged->body.find("bin");
  if (bin == tagged->body.end()) return std::unexpected("missing field `bin`");
  auto slots = binary_slots(*bin);
  if (!slots) return std::unexpected(slots.error());
  auto message = page_message_of(*tagged);
  if (!message) return std::unexpected(message.error());
  // A reference into `message`, so the members filled in below are part of what is returned.
  json::Value& args = std::get<Invoke>(*message).args;
  std::string_view rest = frame.substr(4 + head_size);
  std::uint64_t total = 0;
  for (const auto& [name, size] : *slots) {
    // Compares with what is left and does not add first, so a huge size cannot overflow the sum;
    // `total` never passes `rest.size()`. With 10 bytes and sizes 6 and 5, the 6 fits, then 5 > 10
    // - 6 refuses the frame.
    if (size > rest.size() - total) return std::unexpected("binary bridge message shorter than its members");
    total += size;
  }
  // Bytes that no entry accounts for are refused too: 10 bytes with sizes 6 and 3 leave one over.
  if (total != rest.size()) return std::unexpected("binary bridge message longer than its members");
  // Other kinds of arguments have no named members to fill. With an empty `bin` they still pass.
  if (!args.is_object() && !slots->empty()) return std::unexpected("binary members need arguments given as a map");
  for (const auto& [name, size] : *slots) {
    auto member = args.find(name);
    // The null is the sender's mark for where the bytes go. A name that is absent, or already
    // holds something else, is refused and not overwritten.
    if (member == args.end() || !member->is_null())
      return std::unexpected(fmt::format("binary member `{}` has no null place in the arguments", name));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(rest.data());
    *member = json::Value::binary(std::vector<std::uint8_t>(begin, begin + size));
    // Moves on to the next member's bytes. The check on the sizes above guarantees that `size`
    // bytes are there.
    rest.remove_prefix(size);
  }
  return message;
}

// The client's counterpart to `parse_page_message`, for the two kinds a back-end sends.
std::expected<BackendMessage, std::string> parse_backend_message(std::string_view text) {
  auto tagged = parse_tagged(text);
  if (!tagged) return std::unexpected(tagged.error());
  const json::Value& m = tagged->body;
  const std::string& t = tagged->tag;
  if (t == "reply") {
    auto id = id_member(m, "id");
    if (!id) return std::unexpected(id.error());
    auto ok = m.find("ok");
    // An `ok` that is not a boolean is reported as missing too. A missing `value` or `payload`, in
    // contrast, is read as null.
    if (ok == m.end() || !ok->is_boolean()) return std::unexpected("missing field `ok`");
    auto value = m.find("value");
    return Reply{*id, ok->get<bool>(), value == m.end() ? json::Value(nullptr) : *value};
  }
  if (t == "event") {
    auto event = text_member(m, "event");
    if (!event) return std::unexpected(event.error());
    auto payload = m.find("payload");
    return Event{*event, payload == m.end() ? json::Value(nullptr) : *payload};
  }
  return std::unexpected(fmt::format("unknown bridge message `{}`", t));
}

// `rendered_value` goes in as it is, so it must be one complete JSON value: 7, true and `[1]` give
// `{"t":"reply","id":7,"ok":true,"value":[1]}`. The doubled brace in the format string stands for
// a single one.
std::string render_reply(std::uint64_t id, bool ok, std::string_view rendered_value) {
  std::string out = fmt::format(R"({{"t":"reply","id":{},"ok":{},"value":)", id, ok ? "true" : "false");
  out.reserve(out.size() + rendered_value.size() + 1);
  out += rendered_value;
  out.push_back('}');
  return out;
}

// Only the event name is quoted here; like a reply's value, the payload must already be JSON text.
std::string render_event(std::string_view event, std::string_view rendered_payload) {
  std::string out = R"({"t":"event","event":)";
  json::append_quoted(out, event);
  out += R"(,"payload":)";
  out.reserve(out.size() + rendered_payload.size() + 1);
  out += rendered_payload;
  out.push_back('}');
  return out;
}

namespace {

// An invocation's object up to and with its arguments, left open for more members.
json::Writer begin_invoke(std::uint64_t id, std::string_view cmd, const json::Value& args) {
  json::Writer w;
  // No `end_object` here: `render_invoke` closes the object at once, while `render_invoke_frame`
  // adds `bin` first. Both callers must close it before `take`.
  w.begin_object().key("t").string("invoke").key("id").u64(id).key("cmd").string(cmd).key("args").value(args);
  return w;
}

}  // namespace

std::string render_invoke(std::uint64_t id, std::string_view cmd, const json::Value& args) {
  json::Writer w = begin_invoke(id, cmd, args);
  w.end_object();
  return std::move(w).take();
}

// Builds what `parse_page_frame` reads. Byte strings below the top level are not moved out; they
// stay in the header for the writer to render.
std::string render_invoke_frame(std::uint64_t id, std::string_view cmd, const json::Value& args) {
  // A copy to blank out for the header; `args` keeps the bytes, which are appended at the end.
  json::Value plain = args;
  json::Value slots = json::Value::array();
  std::size_t body = 0;
  if (plain.is_object())
    for (auto& [name, member] : plain.items()) {
      if (!member.is_binary()) continue;
      // The size must be read before the member is set to null below. A 5-byte member `data`
      // leaves `"data":null` in the arguments and `["data",5]` in `bin`.
      slots.push_back(json::Value::array({name, member.get_binary().size()}));
      body += member.get_binary().size();
      member = nullptr;
    }
  json::Writer w = begin_invoke(id, cmd, plain);
  w.key("bin").value(slots).end_object();
  const std::string head = std::move(w).take();
  std::string out;
  out.reserve(4 + head.size() + body);
  append_u32_le(out, static_cast<std::uint32_t>(head.size()));
  out += head;
  // Walks `args` in the same order as the loop over its copy, so the bytes follow the order of
  // `bin`. The format depends on this, as nothing in the bytes marks where a member starts.
  if (args.is_object())
    for (const auto& member : args)
      if (member.is_binary()) out.append(member.get_binary().begin(), member.get_binary().end());
  return out;
}

std::string render_listen(std::string_view event, std::uint64_t hid) {
  json::Writer w;
  w.begin_object().key("t").string("listen").key("event").string(event).key("hid").u64(hid).end_object();
  return std::move(w).take();
}

std::string render_unlisten(std::uint64_t hid) {
  json::Writer w;
  w.begin_object().key("t").string("unlisten").key("hid").u64(hid).end_object();
  return std::move(w).take();
}

// `target` is always written, as null when there is none, which is the form the page's own `emit`
// sends.
std::string render_emit(std::string_view event, const json::Value& payload, std::optional<std::string_view> target) {
  json::Writer w;
  w.begin_object().key("t").string("emit").key("event").string(event).key("payload").value(payload).key("target");
  if (target)
    w.string(*target);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

std::string bootstrap_script(std::string_view label, const std::map<std::string, json::Value>& globals, Carrier carrier,
                             std::string_view socket_url) {
  json::Value g = json::Value::object();
  // The script copies each key of this object onto `window`, so the names become page globals.
  for (const auto& [name, value] : globals) g[name] = value;
  std::string script(kBootstrap);
  std::string carrier_text(carrier == Carrier::ScriptMessage ? kScriptMessageCarrier : kWebSocketCarrier);
  // The URL goes into the carrier's text before that text goes into the script. The script-message
  // carrier has no such placeholder, so the call changes nothing there.
  replace_all(carrier_text, "__URL__", script_safe(quoted(socket_url)));
  replace_all(script, "__CARRIER__", carrier_text);
  // `window.__VEXA_WINDOW_LABEL__` in the bootstrap is left alone, because only one underscore
  // stands before its `LABEL`. A new placeholder must likewise not occur inside another name in
  // the script.
  replace_all(script, "__LABEL__", script_safe(quoted(label)));
  replace_all(script, "__LIMIT__", std::to_string(kMaxMessageBytes));
  // With `false` the page sends bytes as lists of numbers inside the JSON text, since the
  // script-message carrier passes text only.
  replace_all(script, "__BINARY__", carrier == Carrier::WebSocket ? "true" : "false");
  // Last on purpose: the globals can hold arbitrary text, and a placeholder's name inside them is
  // not expanded, as no replacement follows.
  replace_all(script, "__GLOBALS__", script_safe(json::render(g)));
  return script;
}

// The message is put in as a script expression, not as a quoted string, so it must be JSON text,
// and `__receive` gets an object. The `&&` makes the script do nothing in a page that has no
// bridge.
std::string receive_script(std::string_view message) {
  std::string out = "window.__VEXA_BRIDGE__&&window.__VEXA_BRIDGE__.__receive(";
  out += script_safe(std::string(message));
  out += ");";
  return out;
}

}  // namespace vexa::shell::bridge
