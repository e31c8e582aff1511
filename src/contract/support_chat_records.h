#pragma once
// The support chat's history as the chat backend sends it and as `fetch_natter_history` hands it
// to the front-end:
//   NatterHistoryResponse {"conversation_id","messages","agent_last_seen_at","contact_last_seen_at"}
//   NatterMessage    {"id","conversation_id","content","message_type","created_at","sender",
//                     "is_private","attachments","echo_id","detected_language","conversation_status"}
//   NatterSender     {"id","name","sender_type","type","avatar_url","email"}
//   NatterAttachment {"id","name","file_type","file_size","extension","data_url"}
// Reading: an object (unknown keys skipped) or an array of the members in order; an optional member
// may be missing or null, a member with a default only missing (null is refused); integers are
// signed 64-bit. Writing: every key, none as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

struct NatterSender {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::string sender_type;  // the backend's kind of sender
  std::optional<std::string> type;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email;
  friend bool operator==(const NatterSender&, const NatterSender&) = default;
};

struct NatterAttachment {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<std::string> file_type;
  std::optional<std::int64_t> file_size;  // bytes
  std::optional<std::string> extension;
  std::optional<std::string> data_url;  // where the front-end loads the file from
  friend bool operator==(const NatterAttachment&, const NatterAttachment&) = default;
};

struct NatterMessage {
  std::int64_t id = 0;
  std::int64_t conversation_id = 0;
  std::optional<std::string> content;
  std::int64_t message_type = 0;
  std::optional<std::int64_t> created_at;
  std::optional<NatterSender> sender;
  bool is_private = false;
  std::vector<NatterAttachment> attachments;
  std::optional<std::string> echo_id;  // given by the front-end when it sent the message
  std::optional<std::string> detected_language;
  std::optional<std::string> conversation_status;
  friend bool operator==(const NatterMessage&, const NatterMessage&) = default;
};

struct NatterHistoryResponse {
  std::optional<std::int64_t> conversation_id;
  std::vector<NatterMessage> messages;
  std::optional<std::int64_t> agent_last_seen_at;
  std::optional<std::int64_t> contact_last_seen_at;
  friend bool operator==(const NatterHistoryResponse&, const NatterHistoryResponse&) = default;
};

[[nodiscard]] std::expected<NatterSender, json::JsonError> read_natter_sender(const json::Value& v);
[[nodiscard]] std::expected<NatterAttachment, json::JsonError> read_natter_attachment(const json::Value& v);
[[nodiscard]] std::expected<NatterMessage, json::JsonError> read_natter_message(const json::Value& v);
[[nodiscard]] std::expected<NatterHistoryResponse, json::JsonError> read_natter_history_response(const json::Value& v);

void write_natter_sender(json::Writer& w, const NatterSender& sender);
void write_natter_attachment(json::Writer& w, const NatterAttachment& attachment);
void write_natter_message(json::Writer& w, const NatterMessage& message);
void write_natter_history_response(json::Writer& w, const NatterHistoryResponse& history);

}  // namespace vexa::app::contract
