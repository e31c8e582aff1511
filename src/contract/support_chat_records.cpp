#include "src/contract/support_chat_records.h"

#include <array>
#include <bitset>

#include <fmt/core.h>

#include "src/contract/record_form.h"

namespace vexa::app::contract {
namespace {

constexpr std::array<std::string_view, 6> kSenderFields = {"id", "name", "sender_type", "type", "avatar_url", "email"};
constexpr std::array<std::string_view, 6> kAttachmentFields = {"id",        "name",      "file_type",
                                                               "file_size", "extension", "data_url"};
constexpr std::array<std::string_view, 11> kMessageFields = {
    "id",         "conversation_id", "content", "message_type",      "created_at",         "sender",
    "is_private", "attachments",     "echo_id", "detected_language", "conversation_status"};
constexpr std::array<std::string_view, 4> kHistoryFields = {"conversation_id", "messages", "agent_last_seen_at",
                                                            "contact_last_seen_at"};

// Which members of NatterMessage take a default when left out: message_type, is_private, attachments.
constexpr std::bitset<11> kMessageDefaults{(1u << 3) | (1u << 6) | (1u << 7)};

// Opens a record; in the array form every member without a default must be there.
template <std::size_t N>
std::expected<json::RecordReader, json::JsonError> open_chat_record(const json::Value& v, std::string_view record,
                                                                    const std::array<std::string_view, N>& fields,
                                                                    std::bitset<N> defaults = {}) {
  if (v.is_array()) {
    if (v.size() > N)
      return std::unexpected(
          json::JsonError{fmt::format("invalid length {}, expected fewer elements in array", v.size())});
    for (std::size_t i = v.size(); i < N; ++i)
      if (!defaults.test(i))
        return std::unexpected(json::JsonError{
            fmt::format("invalid length {}, expected struct {} with {}", v.size(), record, elements_text(N))});
  }
  return json::RecordReader::open(v, record, fields);
}

// A member with a default: missing gives the default, null is refused like any wrong type.
template <class T>
std::expected<T, json::JsonError> with_default(const json::RecordReader& r, std::string_view field, T fallback) {
  const json::Value* v = r.find(field);
  if (v == nullptr) return fallback;
  return json::read<T>(*v);
}

}  // namespace

std::expected<NatterSender, json::JsonError> read_natter_sender(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_chat_record(v, "NatterSender", kSenderFields));
  NatterSender sender;
  VEXA_CONTRACT_TRY(id, r->required<std::int64_t>("id"));
  sender.id = *id;
  VEXA_CONTRACT_TRY(name, r->optional<std::string>("name"));
  sender.name = std::move(*name);
  VEXA_CONTRACT_TRY(sender_type, r->required<std::string>("sender_type"));
  sender.sender_type = std::move(*sender_type);
  VEXA_CONTRACT_TRY(type, r->optional<std::string>("type"));
  sender.type = std::move(*type);
  VEXA_CONTRACT_TRY(avatar, r->optional<std::string>("avatar_url"));
  sender.avatar_url = std::move(*avatar);
  VEXA_CONTRACT_TRY(email, r->optional<std::string>("email"));
  sender.email = std::move(*email);
  return sender;
}

std::expected<NatterAttachment, json::JsonError> read_natter_attachment(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_chat_record(v, "NatterAttachment", kAttachmentFields));
  NatterAttachment attachment;
  VEXA_CONTRACT_TRY(id, r->required<std::int64_t>("id"));
  attachment.id = *id;
  VEXA_CONTRACT_TRY(name, r->optional<std::string>("name"));
  attachment.name = std::move(*name);
  VEXA_CONTRACT_TRY(file_type, r->optional<std::string>("file_type"));
  attachment.file_type = std::move(*file_type);
  VEXA_CONTRACT_TRY(file_size, r->optional<std::int64_t>("file_size"));
  attachment.file_size = *file_size;
  VEXA_CONTRACT_TRY(extension, r->optional<std::string>("extension"));
  attachment.extension = std::move(*extension);
  VEXA_CONTRACT_TRY(data_url, r->optional<std::string>("data_url"));
  attachment.data_url = std::move(*data_url);
  return attachment;
}

std::expected<NatterMessage, json::JsonError> read_natter_message(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_chat_record(v, "NatterMessage", kMessageFields, kMessageDefaults));
  NatterMessage message;
  VEXA_CONTRACT_TRY(id, r->required<std::int64_t>("id"));
  message.id = *id;
  VEXA_CONTRACT_TRY(conversation, r->required<std::int64_t>("conversation_id"));
  message.conversation_id = *conversation;
  VEXA_CONTRACT_TRY(content, r->optional<std::string>("content"));
  message.content = std::move(*content);
  VEXA_CONTRACT_TRY(type, with_default<std::int64_t>(*r, "message_type", 0));
  message.message_type = *type;
  VEXA_CONTRACT_TRY(created_at, r->optional<std::int64_t>("created_at"));
  message.created_at = *created_at;
  if (const json::Value* sender = r->find("sender"); sender != nullptr && !sender->is_null()) {
    VEXA_CONTRACT_TRY(read, read_natter_sender(*sender));
    message.sender = std::move(*read);
  }
  VEXA_CONTRACT_TRY(is_private, with_default<bool>(*r, "is_private", false));
  message.is_private = *is_private;
  if (const json::Value* attachments = r->find("attachments"); attachments != nullptr) {
    VEXA_CONTRACT_TRY(read, read_list<NatterAttachment>(*attachments, read_natter_attachment));
    message.attachments = std::move(*read);
  }
  VEXA_CONTRACT_TRY(echo_id, r->optional<std::string>("echo_id"));
  message.echo_id = std::move(*echo_id);
  VEXA_CONTRACT_TRY(language, r->optional<std::string>("detected_language"));
  message.detected_language = std::move(*language);
  VEXA_CONTRACT_TRY(status, r->optional<std::string>("conversation_status"));
  message.conversation_status = std::move(*status);
  return message;
}

std::expected<NatterHistoryResponse, json::JsonError> read_natter_history_response(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_chat_record(v, "NatterHistoryResponse", kHistoryFields));
  NatterHistoryResponse history;
  VEXA_CONTRACT_TRY(conversation, r->optional<std::int64_t>("conversation_id"));
  history.conversation_id = *conversation;
  VEXA_CONTRACT_TRY(messages, required_with<std::vector<NatterMessage>>(*r, "messages", [](const json::Value& list) {
                      return read_list<NatterMessage>(list, read_natter_message);
                    }));
  history.messages = std::move(*messages);
  VEXA_CONTRACT_TRY(agent, r->optional<std::int64_t>("agent_last_seen_at"));
  history.agent_last_seen_at = *agent;
  VEXA_CONTRACT_TRY(contact, r->optional<std::int64_t>("contact_last_seen_at"));
  history.contact_last_seen_at = *contact;
  return history;
}

void write_natter_sender(json::Writer& w, const NatterSender& sender) {
  w.begin_object();
  w.key("id").i64(sender.id);
  write_optional_text(w, "name", sender.name);
  w.key("sender_type").string(sender.sender_type);
  write_optional_text(w, "type", sender.type);
  write_optional_text(w, "avatar_url", sender.avatar_url);
  write_optional_text(w, "email", sender.email);
  w.end_object();
}

void write_natter_attachment(json::Writer& w, const NatterAttachment& attachment) {
  w.begin_object();
  w.key("id").i64(attachment.id);
  write_optional_text(w, "name", attachment.name);
  write_optional_text(w, "file_type", attachment.file_type);
  write_optional_i64(w, "file_size", attachment.file_size);
  write_optional_text(w, "extension", attachment.extension);
  write_optional_text(w, "data_url", attachment.data_url);
  w.end_object();
}

void write_natter_message(json::Writer& w, const NatterMessage& message) {
  w.begin_object();
  w.key("id").i64(message.id);
  w.key("conversation_id").i64(message.conversation_id);
  write_optional_text(w, "content", message.content);
  w.key("message_type").i64(message.message_type);
  write_optional_i64(w, "created_at", message.created_at);
  w.key("sender");
  if (message.sender)
    write_natter_sender(w, *message.sender);
  else
    w.null();
  w.key("is_private").boolean(message.is_private);
  w.key("attachments").begin_array();
  for (const auto& attachment : message.attachments) write_natter_attachment(w, attachment);
  w.end_array();
  write_optional_text(w, "echo_id", message.echo_id);
  write_optional_text(w, "detected_language", message.detected_language);
  write_optional_text(w, "conversation_status", message.conversation_status);
  w.end_object();
}

void write_natter_history_response(json::Writer& w, const NatterHistoryResponse& history) {
  w.begin_object();
  write_optional_i64(w, "conversation_id", history.conversation_id);
  w.key("messages").begin_array();
  for (const auto& message : history.messages) write_natter_message(w, message);
  w.end_array();
  write_optional_i64(w, "agent_last_seen_at", history.agent_last_seen_at);
  write_optional_i64(w, "contact_last_seen_at", history.contact_last_seen_at);
  w.end_object();
}

}  // namespace vexa::app::contract
