#pragma once
// The support chat's front-end commands and the operations behind them: a support token for the
// signed-in user (`get_natter_token`), the conversation's history (`fetch_natter_history`),
// sending one message with up to four stored files as a multipart form (`send_natter_message`),
// and feeding and emptying the attachment store (`store_attachment_data`,
// `clear_attachment_data`).
//
// Every command takes a snapshot of the session at its start and confirms it after its slow step;
// a token is fetched fresh for every call and is never cached, stored or logged. Failures reach
// the front-end as JSON strings: the account codes ("ERROR_AUTH", "ERROR_AUTH_NOT_AUTHENTICATED",
// "ERROR_AUTH_REFRESH_PENDING", "ERROR_AUTH_REFRESH_UNAVAILABLE"), short codes
// ("support_session_expired", "duplicate_send", "rate_limited") or a short sentence.
//
// Threads: the operations run as tasks on the program's runtime; requests go to its blocking pool.
// The operations work on the support context the command hands them, which outlives the task.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "libs/json/value.h"
#include "libs/shell/shell.h"
#include "src/auth/session.h"
#include "src/support/support_context.h"

namespace vexa::app::support {

inline constexpr std::string_view kSupportCommandsTarget = "VEXA::support::commands";
inline constexpr std::size_t kMaxAttachmentsPerMessage = 4;
inline constexpr std::size_t kMaxUploadBytes = 8u * 1024u * 1024u;
inline constexpr std::string_view kHistoryPath = "/api/chat/history";
inline constexpr std::string_view kMessagesPath = "/api/chat/messages";

// "<code> <standard reason phrase>", or "<code> <unknown status code>".
[[nodiscard]] std::string status_text(long status);

// --- Support token --------------------------------------------------------------------------------

[[nodiscard]] asio::awaitable<std::expected<std::string, std::string>> request_support_token(
    const SupportContext& c, const auth::SessionSnapshot& snapshot);
// {"token", "wsUrl", "httpUrl"} in that order.
[[nodiscard]] asio::awaitable<std::expected<json::Value, std::string>> get_natter_token(const SupportContext& c);

// --- History ----------------------------------------------------------------------------------------

// The backend's history written anew (every member, absent ones as null).
[[nodiscard]] asio::awaitable<std::expected<json::Value, std::string>> fetch_natter_history(const SupportContext& c);

// --- Sending ----------------------------------------------------------------------------------------

struct AttachmentReference {
  std::string id;
  std::string filename;  // the name the file is sent under
};

struct NatterSendInput {
  std::string text;
  std::string locale;
  std::string echo_id;
  std::optional<std::int64_t> conversation_id;
  std::vector<AttachmentReference> attachments;
};

struct NatterSendResult {
  std::int64_t message_id = 0;
  std::int64_t conversation_id = 0;
  friend bool operator==(const NatterSendResult&, const NatterSendResult&) = default;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// The text parts of a message send (the trimmed text, locale, echo id and the conversation when
// known), in the order the backend reads them; attachments follow them as "attachments[]".
[[nodiscard]] std::vector<FormPart> natter_text_parts(std::string text, const NatterSendInput& input);
// Four random 64-bit numbers in lower-case hexadecimal (16 digits each), joined by "-".
[[nodiscard]] std::string make_form_boundary();
// The whole body. A file name's '"', CR and LF are written %22, %0D and %0A (as browsers do), so
// a name can never end the header or add one.
[[nodiscard]] std::string encode_form(std::span<const FormPart> parts, std::string_view boundary);
// type "/" subtype [";" name "=" (token | quoted-string)]..., tokens as HTTP defines them.
[[nodiscard]] bool is_well_formed_mime_type(std::string_view text);
// An object {message_id, conversation_id} (others ignored) or the array of both.
[[nodiscard]] std::expected<NatterSendResult, std::string> read_natter_send_result(std::string_view body);
// The front-end's reference: {id, filename} or [id, filename].
[[nodiscard]] std::expected<AttachmentReference, std::string> read_attachment_reference(const json::Value& value);

[[nodiscard]] asio::awaitable<std::expected<NatterSendResult, std::string>> send_natter_message(const SupportContext& c,
                                                                                                NatterSendInput input);

// --- Attachment upload ------------------------------------------------------------------------------

// The new id; pictures of the four web image types are decoded and encoded again first.
[[nodiscard]] asio::awaitable<std::expected<std::string, std::string>> store_attachment_data(
    const SupportContext& c, std::string filename, std::vector<std::uint8_t> data, std::string mime_type);
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> clear_attachment_data(const SupportContext& c,
                                                                                      std::vector<std::string> ids);

// --- Command handlers --------------------------------------------------------------------------------
// Each takes the support context once (without it, or without the attachment store for the three
// that use it, the shell's missing-state text answers) and runs its operation on the runtime.

void get_natter_token_command(shell::Invocation inv);
void fetch_natter_history_command(shell::Invocation inv);
void send_natter_message_command(shell::Invocation inv);
void store_attachment_data_command(shell::Invocation inv);
void clear_attachment_data_command(shell::Invocation inv);

}  // namespace vexa::app::support
