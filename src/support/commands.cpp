/*
 * Runs the support chat's commands. A handler checks the shared context and reads its arguments,
 * then spawns a coroutine on the program's runtime that answers the invocation. The coroutine
 * takes a snapshot of the session; for the chat it trades the snapshot's access token for a
 * support token. Attachments wait in the store between commands, filed under the snapshot's `sub`:
 * one command puts them in, and a send reads them and drops them once the service has taken the
 * message. Because the session can change during a wait, the token, history and upload paths check
 * it again before they answer.
 */
#include "src/support/commands.h"

#include <array>
#include <cstring>
#include <random>

#include <openssl/rand.h>

#include <fmt/format.h>

#include "libs/http/http_client.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"
#include "libs/runtime/bounded_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"
#include "src/app/app.h"
#include "src/app/command_tables.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/account_api/conventions.h"
#include "src/auth/account_api/gate.h"
#include "src/auth/auth_context.h"
#include "src/auth/sign_in.h"
#include "src/contract/support_chat_records.h"
#include "src/state/shared_state.h"
#include "src/support/image_sanitizer.h"
#include "src/support/support_config.h"

namespace vexa::app::support {
namespace {

// The context as the commands' entries take it. Their tasks hold it by reference, as they held the
// shell before: the shell's state keeps it for the shell's life. A task that shared it would share
// the program's runtime too, and could end that runtime on one of the runtime's own threads.
using Context = std::shared_ptr<const SupportContext>;

// The commands' one look-up: the support context (and, for the commands that use it, its
// attachment store), else the invocation is answered and null is returned.
Context support_context(const shell::Invocation& inv, bool needs_attachments) {
  Context c = inv.shell == nullptr ? nullptr : inv.shell->try_state<SupportContext>();
  // A context without its app or account counts as missing, so a caller that gets one back may use
  // both without a test.
  if (!c || !c->app || !c->account) {
    inv.reject(shell::missing_state_text(inv, "support"));
    return nullptr;
  }
  // Asked for by the commands that go on to use `attachments` unchecked; the others still work
  // when no store is set.
  if (needs_attachments && !c->attachments) {
    inv.reject(shell::missing_state_text(inv, "attachmentStore"));
    return nullptr;
  }
  return c;
}

constexpr std::string_view kNotAuthenticated = "ERROR_AUTH_NOT_AUTHENTICATED";
constexpr std::string_view kAuth = "ERROR_AUTH";
constexpr std::string_view kRefreshPending = "ERROR_AUTH_REFRESH_PENDING";
constexpr std::string_view kRefreshUnavailable = "ERROR_AUTH_REFRESH_UNAVAILABLE";
constexpr std::string_view kChatUnreachable = "Failed to connect to chat service";
constexpr std::string_view kChatUnparsable = "Failed to parse response from chat service";
constexpr std::array<std::string_view, 1> kTokenFields = {"token"};
constexpr std::array<std::string_view, 2> kSendResultFields = {"message_id", "conversation_id"};
constexpr std::array<std::string_view, 2> kReferenceFields = {"id", "filename"};

// Yields the bare error, which converts to the `expected` of whichever function returns it.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

void add_bearer(http::Request& request, std::string_view token) {
  request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

// The answer's body as text, invalid UTF-8 replaced.
std::string body_text(const http::Response& response) { return utf8_lossy(response.body); }

// Sends on the blocking pool through the account area's client, or one like it bounded by
// `overall_timeout` (which replaces the shared client's own bound).
asio::awaitable<std::expected<http::Response, http::Error>> send_request(
    const SupportContext& c, http::Request request, std::optional<std::chrono::milliseconds> overall_timeout = {}) {
  if (!overall_timeout) co_return co_await auth::send_account_request(*c.account, std::move(request));
  // Starts from the shared client's options, so the two clients differ in the overall timeout
  // alone.
  http::ClientOptions options = c.account->http->client.options();
  options.overall_timeout = *overall_timeout;
  // The client and the request move into the job, which may still be running on another thread
  // when this coroutine is gone.
  auto job = c.app->runtime->spawn_blocking(
      [client = http::Client(std::move(options)), request = std::move(request)] { return client.send(request); });
  auto done = co_await job.join();
  // Two kinds of failure can come back: the job itself did not finish, or the request failed. The
  // first is turned into a transport error, so callers have a single error type to handle.
  if (!done) co_return std::unexpected(http::Error{http::ErrorKind::Transport, done.error().text});
  co_return std::move(*done);
}

// The characters HTTP allows in a token. `strchr` also finds the terminating zero of its list, so
// a NUL character would pass without the last test.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The token at `pos`, moving past it; empty when none starts there.
std::string_view take_token(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_tchar(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// A quote would end the quoted file name early and a line break would end the header line, so
// these three characters are percent-encoded: `a"b.png` becomes `a%22b.png`. A percent sign stays
// as it is, which means the result cannot be decoded back without doubt.
std::string escape_form_filename(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

// Settles the invocation from a finished result: the error text rejects it, a void success
// resolves to null, and another value is converted to JSON.
template <class T>
void answer(shell::Invocation& inv, const std::expected<T, std::string>& result) {
  if (!result) return inv.reject(result.error());
  if constexpr (std::is_void_v<T>)
    inv.resolve_null();
  else
    inv.resolve(json::Value(*result));
}

json::Value send_result_json(const NatterSendResult& result) {
  json::Value out = json::Value::object();
  out["message_id"] = result.message_id;
  out["conversation_id"] = result.conversation_id;
  return out;
}

}  // namespace

// Puts the number before its phrase, as in `404 Not Found`. A status for which `reason_phrase` has
// nothing still gives a readable text, for example `599 <unknown status code>`.
std::string status_text(long status) {
  const std::string_view phrase = auth::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// ---- Support token ---------------------------------------------------------------------------------

asio::awaitable<std::expected<std::string, std::string>> request_support_token(const SupportContext& c,
                                                                               const auth::SessionSnapshot& snapshot) {
  // The snapshot may be older than this call, since a caller can have waited in between. It is
  // checked before its access token is put into a request.
  if (auto same = co_await auth::read_auth_session_checked(*c.account, snapshot); !same) co_return fail(kAuth);
  // A refresh under way does not hold the request up: it goes out with the access token the
  // snapshot has. The remaining states end here, each with its own code, and one not named falls
  // under pending.
  switch (c.account->refresh_signal->sender.get().kind) {
    case auth::AuthRefreshSignal::Kind::Refreshing:
    case auth::AuthRefreshSignal::Kind::Ready: break;
    case auth::AuthRefreshSignal::Kind::Unavailable: co_return fail(kRefreshUnavailable);
    case auth::AuthRefreshSignal::Kind::SignedOut: co_return fail(kNotAuthenticated);
    default: co_return fail(kRefreshPending);
  }
  const auto& config = c.account->account_api.config;
  http::Request request{.method = http::Method::Post, .url = config.url(config.support_token_path)};
  add_bearer(request, snapshot.access_token);
  // A refused request's body is only looked at for the expired-signature code.
  request.body_limit = http::Request::BodyLimit{auth::kErrorBodyLimit, true};
  auto response = co_await send_request(c, std::move(request));
  if (!response) {
    log::error(kSupportCommandsTarget, "Failed to request support token: {}", response.error().text);
    co_return fail("Failed to connect to authentication service");
  }
  if (response->status < 200 || response->status > 299) {
    const std::string status = status_text(response->status);
    log::warn(kSupportCommandsTarget, "Support token request failed with status {}", status);
    // The auth area judges the 401, with the snapshot's generation to tell it which session the
    // refused token belonged to. Its answer matters to the page: a pending refresh gets its own
    // code, all else reads as a plain auth error.
    if (response->status == 401) {
      const auth::AuthError error =
          co_await auth::handle_unauthorized_response(*c.account, *response, snapshot.generation);
      co_return fail(error.kind == auth::AuthErrorKind::AuthRefreshPending ? kRefreshPending : kAuth);
    }
    if (response->status == 403) co_return fail(kAuth);
    co_return std::unexpected("Failed to obtain support token: " + status);
  }
  // Called on the spot, so that a body that is not JSON, a record that does not open and a missing
  // `token` share one error path. The detail goes to the log and the page gets a fixed text.
  auto token = [&]() -> std::expected<std::string, json::JsonError> {
    auto value = json::parse(response->body);
    if (!value) return std::unexpected(value.error());
    auto reader = json::RecordReader::open(*value, "SupportTokenResponse", kTokenFields);
    if (!reader) return std::unexpected(reader.error());
    return reader->required<std::string>("token");
  }();
  if (!token) {
    log::error(kSupportCommandsTarget, "Failed to parse support token response: {}", token.error().text);
    co_return fail("Failed to parse support token response");
  }
  // The request took time, and the user may have signed out or changed meanwhile. A token obtained
  // for a session that no longer holds is dropped here.
  if (auto current = co_await auth::await_auth_state(*c.account, snapshot); !current) co_return fail(kNotAuthenticated);
  co_return std::move(*token);
}

// Hands the page the token together with both service addresses, which are taken from the
// configuration at the time of the call.
asio::awaitable<std::expected<json::Value, std::string>> get_natter_token(const SupportContext& c) {
  auto snapshot = co_await auth::read_auth_session(*c.account);
  if (!snapshot) co_return fail(kNotAuthenticated);
  auto token = co_await request_support_token(c, *snapshot);
  if (!token) co_return std::unexpected(std::move(token.error()));
  const SupportConfig config = support_config(c.config);
  json::Value out = json::Value::object();
  out["token"] = std::move(*token);
  out["wsUrl"] = config.ws_url;
  out["httpUrl"] = config.http_base;
  co_return out;
}

// ---- History -----------------------------------------------------------------------------------------

asio::awaitable<std::expected<json::Value, std::string>> fetch_natter_history(const SupportContext& c) {
  // The snapshot taken here is the measure for the whole fetch: the retry compares against it, and
  // the answer is checked against it or its replacement.
  auto snapshot = co_await auth::read_auth_session(*c.account);
  if (!snapshot) co_return fail(kNotAuthenticated);
  const std::string url = support_config(c.config).http_base + std::string(kHistoryPath);
  auto token = co_await request_support_token(c, *snapshot);
  if (!token) co_return std::unexpected(std::move(token.error()));
  // Bounds the loop to two history requests. A first 401 fetches a new support token and sets this
  // flag; a second 401 then falls through to `support_session_expired`. A 403 gets there at once,
  // without a retry.
  bool reacquired = false;
  std::optional<http::Response> response;
  for (;;) {
    http::Request request{.method = http::Method::Get, .url = url};
    add_bearer(request, *token);
    auto sent = co_await send_request(c, std::move(request));
    if (!sent) {
      log::error(kSupportCommandsTarget, "Failed to fetch natter history: {}", sent.error().text);
      co_return fail(kChatUnreachable);
    }
    if (sent->status == 401 && !reacquired) {
      log::warn(kSupportCommandsTarget, "Natter history rejected the support token; reacquiring once.");
      // The session is read again because it may have changed since the first request. Another
      // generation or `sub` ends the fetch: going on would answer this call with the history of a
      // different session.
      auto again = co_await auth::read_auth_session(*c.account);
      if (!again || again->generation != snapshot->generation || again->sub != snapshot->sub)
        co_return fail(kNotAuthenticated);
      auto fresh = co_await request_support_token(c, *again);
      if (!fresh) co_return std::unexpected(std::move(fresh.error()));
      // The snapshot and the token move on together, so the check after the loop looks at the
      // session the final token came from.
      snapshot = std::move(again);
      token = std::move(fresh);
      reacquired = true;
      continue;
    }
    if (sent->status == 401 || sent->status == 403) {
      log::warn(kSupportCommandsTarget, "Natter history rejected after support-token reacquire attempt.");
      co_return fail("support_session_expired");
    }
    // Reached by refusals other than 401 and 403. The service's body goes to the log alone, while
    // the page gets the status, as in `Failed to fetch chat history: 500 Internal Server Error`.
    if (sent->status < 200 || sent->status > 299) {
      const std::string status = status_text(sent->status);
      log::warn(kSupportCommandsTarget, "Natter history failed with status {}: {}", status, body_text(*sent));
      co_return std::unexpected("Failed to fetch chat history: " + status);
    }
    response = std::move(*sent);
    break;
  }
  auto history = [&]() -> std::expected<contract::NatterHistoryResponse, json::JsonError> {
    auto value = json::parse(response->body);
    if (!value) return std::unexpected(value.error());
    return contract::read_natter_history_response(*value);
  }();
  if (!history) {
    log::error(kSupportCommandsTarget, "Failed to parse natter history response: {}", history.error().text);
    co_return fail(kChatUnparsable);
  }
  // Last look at the session before the history is handed over, since the requests above suspended
  // this coroutine.
  if (auto current = co_await auth::await_auth_state(*c.account, *snapshot); !current)
    co_return fail(kNotAuthenticated);
  // The record is written by the contract's own writer and parsed back, so the page gets the
  // contract's form of the history and not whatever the service happened to send.
  json::Writer writer;
  contract::write_natter_history_response(writer, *history);
  auto written = json::parse(writer.text());
  if (!written) co_return fail(kChatUnparsable);
  co_return std::move(*written);
}

// ---- Sending -----------------------------------------------------------------------------------------

std::string make_form_boundary() {
  // Four 64-bit words give four groups of 16 hex digits and three dashes, 67 characters, which
  // stays within the 70 that multipart allows. The parts are not searched for the boundary, so a
  // clash is ruled out by its randomness alone.
  std::array<std::uint64_t, 4> words{};
  // `RAND_bytes` reports success with exactly 1. Otherwise the fallback fills every word anew,
  // from two 32-bit draws each.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(words.data()), static_cast<int>(sizeof(words))) != 1) {
    std::random_device rd;
    for (auto& w : words) w = (static_cast<std::uint64_t>(rd()) << 32) | rd();
  }
  return fmt::format("{:016x}-{:016x}-{:016x}-{:016x}", words[0], words[1], words[2], words[3]);
}

// Writes each part as boundary line, headers, empty line and raw content, and ends with the
// closing boundary. File names are escaped, but part names and content types are copied as they
// stand, so callers must pass ones that fit a header line.
std::string encode_form(std::span<const FormPart> parts, std::string_view boundary) {
  // An estimate that spares the string from growing while large attachments are appended. The
  // closing line needs the boundary plus 6 characters, within the 8 added here; a long file name
  // can exceed a part's 128, and the string then simply grows.
  std::size_t size = boundary.size() + 8;
  for (const auto& p : parts) size += p.content.size() + p.name.size() + boundary.size() + 128;
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) {
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += p.name;
    out += '"';
    if (p.filename) {
      out += "; filename=\"";
      out += escape_form_filename(*p.filename);
      out += '"';
    }
    out += "\r\n";
    if (p.content_type) {
      out += "Content-Type: ";
      out += *p.content_type;
      out += "\r\n";
    }
    // The empty line ends the part's headers; without it the content would be read as more of
    // them.
    out += "\r\n";
    out += p.content;
    out += "\r\n";
  }
  // The two dashes after the boundary mark the end of the form. With no parts, this line is the
  // whole body.
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

// Walks the text once, with `pos` at the first character not yet accepted. `text/plain;
// charset=utf-8` passes; `image` fails for want of a slash, and `image/png;` fails because a
// parameter must follow the semicolon. The names are not compared with any list, so an unknown but
// well-formed type passes.
bool is_well_formed_mime_type(std::string_view text) {
  std::size_t pos = 0;
  if (take_token(text, pos).empty() || pos >= text.size() || text[pos] != '/') return false;
  ++pos;
  if (take_token(text, pos).empty()) return false;
  // One turn per parameter. The text may end only here, after a complete type or parameter and the
  // blanks behind it.
  for (;;) {
    skip_blanks(text, pos);
    if (pos == text.size()) return true;
    if (text[pos] != ';') return false;
    ++pos;
    skip_blanks(text, pos);
    if (take_token(text, pos).empty() || pos >= text.size() || text[pos] != '=') return false;
    ++pos;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos++];
        // A backslash takes the next character with it, so the inner quote in `"a\"b"` does not
        // close the value. A backslash at the very end has nothing to take, and the value then
        // counts as unclosed.
        if (c == '\\' && pos < text.size()) {
          ++pos;
          continue;
        }
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\r' || c == '\n' || c == '\0') return false;
      }
      if (!closed) return false;
    } else if (take_token(text, pos).empty()) {
      return false;
    }
  }
}

// Both ids are required as 64-bit integers, and the first one that fails gives the error text. The
// status is not looked at, so the caller must have dealt with refusals before.
std::expected<NatterSendResult, std::string> read_natter_send_result(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error().text);
  auto reader = json::RecordReader::open(*value, "NatterSendResult", kSendResultFields);
  if (!reader) return std::unexpected(reader.error().text);
  auto message_id = reader->required<std::int64_t>("message_id");
  if (!message_id) return std::unexpected(message_id.error().text);
  auto conversation_id = reader->required<std::int64_t>("conversation_id");
  if (!conversation_id) return std::unexpected(conversation_id.error().text);
  return NatterSendResult{*message_id, *conversation_id};
}

// Reads one entry of the page's attachment list. The contents are not part of it: the id leads to
// them in the store.
std::expected<AttachmentReference, std::string> read_attachment_reference(const json::Value& value) {
  auto reader = json::RecordReader::open(value, "AttachmentReference", kReferenceFields);
  if (!reader) return std::unexpected(reader.error().text);
  auto id = reader->required<std::string>("id");
  if (!id) return std::unexpected(id.error().text);
  auto filename = reader->required<std::string>("filename");
  if (!filename) return std::unexpected(filename.error().text);
  return AttachmentReference{std::move(*id), std::move(*filename)};
}

std::vector<FormPart> natter_text_parts(std::string text, const NatterSendInput& input) {
  std::vector<FormPart> parts;
  parts.push_back({"text", std::move(text), {}, {}});
  parts.push_back({"locale", input.locale, {}, {}});
  parts.push_back({"echo_id", input.echo_id, {}, {}});
  // A message without a known conversation leaves the part out altogether and does not send an
  // empty one.
  if (input.conversation_id) parts.push_back({"conversation_id", std::to_string(*input.conversation_id), {}, {}});
  return parts;
}

asio::awaitable<std::expected<NatterSendResult, std::string>> send_natter_message(const SupportContext& c,
                                                                                  NatterSendInput input) {
  // Trimming comes first, so a text of blanks counts as empty. With an attachment such a message
  // is still sent, and its text part is then empty.
  std::string trimmed(text::trim_white_space(input.text));
  if (trimmed.empty() && input.attachments.empty()) co_return fail("Message content or attachments required");
  if (input.attachments.size() > kMaxAttachmentsPerMessage) co_return fail("Maximum 4 attachments allowed per message");
  auto snapshot = co_await auth::read_auth_session(*c.account);
  if (!snapshot) co_return fail(kNotAuthenticated);
  auto token = co_await request_support_token(c, *snapshot);
  if (!token) co_return std::unexpected(std::move(token.error()));

  std::vector<FormPart> parts = natter_text_parts(std::move(trimmed), input);
  // The ids are gathered up front because the store entries are dropped only after the service has
  // answered.
  std::vector<std::string> sent_ids;
  sent_ids.reserve(input.attachments.size());
  for (const auto& reference : input.attachments) sent_ids.push_back(reference.id);
  const auto& store = c.attachments;
  for (std::size_t i = 0; i < input.attachments.size(); ++i) {
    const auto& reference = input.attachments[i];
    // Looked up by id and by `sub`, the same pair the upload stored it under. A single missing
    // attachment stops the send before any part of the message goes out.
    auto stored = store->get_attachment(reference.id, snapshot->sub);
    if (!stored) {
      log::error(kSupportCommandsTarget, "Attachment not found in store: {}", text::quote_bounded(reference.id));
      co_return std::unexpected(
          fmt::format("Attachment '{}' not found or expired", text::quote_bounded(reference.filename)));
    }
    log::debug(kSupportCommandsTarget, "Retrieved attachment {} from store: filename={}, size={}", i,
               text::quote_bounded(stored->filename), stored->data.size());
    // The type ends up in a header line of the form, and `encode_form` copies it unchecked.
    if (!is_well_formed_mime_type(stored->mime_type)) {
      log::error(kSupportCommandsTarget, "Invalid MIME type for attachment {}: {}", i,
                 fmt::format("not a MIME type: \"{}\"", text::quote_bounded(stored->mime_type)));
      co_return std::unexpected(fmt::format("Invalid file type for '{}'", text::quote_bounded(reference.filename)));
    }
    // The file name comes from this call's reference, while the type and the bytes come from the
    // store. The entry itself stays there, so a send that fails can be tried again with the same
    // ids.
    parts.push_back({"attachments[]", std::string(stored->data.begin(), stored->data.end()), reference.filename,
                     std::move(stored->mime_type)});
  }

  const SupportConfig config = support_config(c.config);
  const std::string boundary = make_form_boundary();
  http::Request request{.method = http::Method::Post, .url = config.http_base + std::string(kMessagesPath)};
  add_bearer(request, *token);
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  request.body = encode_form(parts, boundary);
  // The encoded body holds its own copy by now. Freeing the parts keeps the attachments from
  // sitting in memory twice during the upload.
  parts.clear();
  // Sending has a time limit of its own, so this request does not go through the shared client.
  auto response = co_await send_request(c, std::move(request), config.send_timeout);
  if (!response) {
    log::error(kSupportCommandsTarget, "Failed to send natter message: {}", response.error().text);
    co_return fail(kChatUnreachable);
  }
  const long status = response->status;
  if (status == 400) {
    const std::string body = body_text(*response);
    log::warn(kSupportCommandsTarget, "Natter send failed with 400: {}", body);
    auto value = json::parse(body);
    if (value && value->is_object()) {
      // A string under `message` wins over one under `error`: `{"message":"Too
      // long","error":"bad"}` answers `Too long`. With neither, the page gets the raw body, or
      // `Invalid request` when that is empty.
      for (const char* member : {"message", "error"}) {
        auto it = value->find(member);
        if (it != value->end() && it->is_string()) co_return std::unexpected(it->get<std::string>());
      }
    }
    co_return fail(body.empty() ? std::string_view("Invalid request") : std::string_view(body));
  }
  // A duplicate is an error for the page, but the attachments are dropped just as after an
  // accepted send. The other refusals, 429 among them, keep them for another try.
  if (status == 409) {
    store->remove_attachments(sent_ids, snapshot->sub);
    co_return fail("duplicate_send");
  }
  if (status == 429) co_return fail("rate_limited");
  if (status < 200 || status > 299) {
    const std::string text_of_status = status_text(status);
    log::warn(kSupportCommandsTarget, "Natter send failed with status {}: {}", text_of_status, body_text(*response));
    co_return std::unexpected("Failed to send message: " + text_of_status);
  }
  // Comes before the reply is parsed: the message has been taken, so an unreadable reply must not
  // leave its attachments behind.
  store->remove_attachments(sent_ids, snapshot->sub);
  auto result = read_natter_send_result(response->body);
  if (!result) {
    log::error(kSupportCommandsTarget, "Failed to parse natter send response: {}", result.error());
    co_return fail(kChatUnparsable);
  }
  // The backend took the message: answering a sign-out here would invite the user to send it
  // again, so the result stands whatever happened to the session meanwhile.
  co_return *result;
}

// ---- Attachment upload -------------------------------------------------------------------------------

asio::awaitable<std::expected<std::string, std::string>> store_attachment_data(const SupportContext& c,
                                                                               std::string filename,
                                                                               std::vector<std::uint8_t> data,
                                                                               std::string mime_type) {
  auto snapshot = co_await auth::read_auth_session(*c.account);
  if (!snapshot) co_return fail(kNotAuthenticated);
  // The page names the file and its type: a name of any length costs one bounded line.
  const std::string quoted_name = text::quote_bounded(filename);
  log::debug(kSupportCommandsTarget, "Storing attachment: filename={}, size={}, mime={}", quoted_name, data.size(),
             text::quote_bounded(mime_type));
  const auto too_large = [&] { return fmt::format("File '{}' exceeds {}MB size limit", quoted_name, 8); };
  // Checked before the image work, so an oversized file costs no decoding, and again after it,
  // since re-encoding can make a file larger.
  if (data.size() > kMaxUploadBytes) co_return std::unexpected(too_large());
  // A type without an output format skips this block, and its bytes are stored as they came.
  if (auto format = sanitized_output_format(mime_type)) {
    // Image work can take long, so it runs on the blocking pool and leaves the runtime's threads
    // free. The bytes move into the job, and `data` holds nothing usable until the result is put
    // back.
    auto job = c.app->runtime->spawn_blocking([codec = c.app->platform.images, bytes = std::move(data), out = *format] {
      return sanitize_image(*codec, bytes, out);
    });
    auto done = co_await job.join();
    // Folds a job that did not finish and an image that was refused into one error, so both are
    // logged and answered alike.
    std::expected<std::vector<std::uint8_t>, std::string> sanitized =
        done ? std::move(*done) : std::unexpected(done.error().text);
    if (!sanitized) {
      log::error(kSupportCommandsTarget, "Failed to sanitize image '{}': {}", quoted_name, sanitized.error());
      co_return std::unexpected(fmt::format("Invalid or corrupted image '{}': {}", quoted_name, sanitized.error()));
    }
    data = std::move(*sanitized);
    // The bytes are now in the output format, so the type the page named may no longer describe
    // them.
    mime_type = std::string(canonical_mime_type(*format));
    if (data.size() > kMaxUploadBytes) co_return std::unexpected(too_large());
  }
  // The image work may have outlasted the session. Without this check the file would be stored for
  // a user who has signed out.
  if (auto current = co_await auth::await_auth_state(*c.account, *snapshot); !current)
    co_return fail(kNotAuthenticated);
  co_return c.attachments->store_attachment(std::move(data), std::move(filename), std::move(mime_type), snapshot->sub);
}

// Removes entries filed under the caller's own `sub`. The outcome of the removal is not looked at,
// so the command succeeds once there is a session.
asio::awaitable<std::expected<void, std::string>> clear_attachment_data(const SupportContext& c,
                                                                        std::vector<std::string> ids) {
  auto snapshot = co_await auth::read_auth_session(*c.account);
  if (!snapshot) co_return fail(kNotAuthenticated);
  log::debug(kSupportCommandsTarget, "Clearing {} attachments", ids.size());
  c.attachments->remove_attachments(ids, snapshot->sub);
  co_return std::expected<void, std::string>{};
}

// ---- Command handlers ---------------------------------------------------------------------------------

void get_natter_token_command(shell::Invocation inv) {
  Context c = support_context(inv, false);
  if (!c) return;
  // The coroutine's lambda captures nothing and takes all it needs as parameters. Parameters live
  // in the coroutine's frame, whereas captures would go with the temporary lambda at the end of
  // this statement, before the first wait is over. The other commands follow the same pattern.
  auto& runtime = *c->app->runtime;
  (void)runtime.spawn([](const SupportContext& c, shell::Invocation i) -> asio::awaitable<void> {
    answer(i, co_await get_natter_token(c));
  }(*c, std::move(inv)));
}

void fetch_natter_history_command(shell::Invocation inv) {
  Context c = support_context(inv, false);
  if (!c) return;
  auto& runtime = *c->app->runtime;
  (void)runtime.spawn([](const SupportContext& c, shell::Invocation i) -> asio::awaitable<void> {
    answer(i, co_await fetch_natter_history(c));
  }(*c, std::move(inv)));
}

void send_natter_message_command(shell::Invocation inv) {
  Context c = support_context(inv, true);
  if (!c) return;
  NatterSendInput input;
  // The arguments are read before anything is spawned, so a bad one is answered at once and
  // without a session. The first that fails decides the error.
  auto text = shell::arg<std::string>(inv, "text");
  if (!text) return inv.reject(text.error());
  auto locale = shell::arg<std::string>(inv, "locale");
  if (!locale) return inv.reject(locale.error());
  auto echo_id = shell::arg<std::string>(inv, "echoId");
  if (!echo_id) return inv.reject(echo_id.error());
  auto conversation_id = shell::optional_arg<std::int64_t>(inv, "conversationId");
  if (!conversation_id) return inv.reject(conversation_id.error());
  auto references = shell::arg<std::vector<json::Value>>(inv, "attachments");
  if (!references) return inv.reject(references.error());
  // One malformed entry rejects the whole command, so a message is never sent with part of its
  // attachments.
  for (const auto& value : *references) {
    auto reference = read_attachment_reference(value);
    if (!reference)
      return inv.reject(fmt::format("invalid args `attachments` for command `{}`: {}", inv.command, reference.error()));
    input.attachments.push_back(std::move(*reference));
  }
  input.text = std::move(*text);
  input.locale = std::move(*locale);
  input.echo_id = std::move(*echo_id);
  input.conversation_id = *conversation_id;
  auto& runtime = *c->app->runtime;
  (void)runtime.spawn([](const SupportContext& c, shell::Invocation i, NatterSendInput in) -> asio::awaitable<void> {
    auto sent = co_await send_natter_message(c, std::move(in));
    // Resolved by hand and not through `answer`, because the result is a record that needs its own
    // conversion to JSON.
    if (!sent) co_return i.reject(sent.error());
    i.resolve(send_result_json(*sent));
  }(*c, std::move(inv), std::move(input)));
}

void store_attachment_data_command(shell::Invocation inv) {
  Context c = support_context(inv, true);
  if (!c) return;
  auto filename = shell::arg<std::string>(inv, "filename");
  if (!filename) return inv.reject(filename.error());
  auto data = shell::arg<std::vector<std::uint8_t>>(inv, "data");
  if (!data) return inv.reject(data.error());
  auto mime_type = shell::arg<std::string>(inv, "mimeType");
  if (!mime_type) return inv.reject(mime_type.error());
  auto& runtime = *c->app->runtime;
  (void)runtime.spawn([](const SupportContext& c, shell::Invocation i, std::string f, std::vector<std::uint8_t> d,
                         std::string m) -> asio::awaitable<void> {
    auto stored = co_await store_attachment_data(c, std::move(f), std::move(d), std::move(m));
    if (!stored) co_return i.reject(stored.error());
    // The id is the page's handle for the file: a later send names it in its attachment list, and
    // clearing takes it in `ids`.
    i.resolve(json::Value{{"id", *stored}});
  }(*c, std::move(inv), std::move(*filename), std::move(*data), std::move(*mime_type)));
}

void clear_attachment_data_command(shell::Invocation inv) {
  Context c = support_context(inv, true);
  if (!c) return;
  auto ids = shell::arg<std::vector<std::string>>(inv, "ids");
  if (!ids) return inv.reject(ids.error());
  auto& runtime = *c->app->runtime;
  (void)runtime.spawn(
      [](const SupportContext& c, shell::Invocation i, std::vector<std::string> list) -> asio::awaitable<void> {
        answer(i, co_await clear_attachment_data(c, std::move(list)));
      }(*c, std::move(inv), std::move(*ids)));
}

namespace {

// Ties the names the page calls to their handlers. The array's size has to rise with each new
// entry, and the table stays a constant because it is passed on as a template argument.
constexpr std::array<NamedCommand, 5> kDefaultCommands = {{
    {"get_natter_token", get_natter_token_command},
    {"send_natter_message", send_natter_message_command},
    {"fetch_natter_history", fetch_natter_history_command},
    {"store_attachment_data", store_attachment_data_command},
    {"clear_attachment_data", clear_attachment_data_command},
}};

}  // namespace

}  // namespace vexa::app::support

namespace vexa::app {

CommandTable support_default_commands() { return named_command_table<support::kDefaultCommands>(); }

}  // namespace vexa::app
