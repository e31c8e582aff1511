#include "src/contract/vpn_server_list.h"

#include <array>
#include <string_view>

#include "src/contract/record_form.h"

namespace vexa::app::contract {
namespace {

constexpr std::array<std::string_view, 2> kNodeFields = {"hostname", "ip3"};
constexpr std::array<std::string_view, 7> kGroupFields = {"id",    "city",      "nick",    "ping_ip",
                                                          "nodes", "wg_pubkey", "rtt_ping"};
constexpr std::array<std::string_view, 5> kEntryFields = {"id", "name", "country_code", "status", "groups"};

// Reads a required member into `out`; false (with `error` set) when refused.
template <class T>
bool take(const json::RecordReader& record, std::string_view field, T& out, json::JsonError& error) {
  auto got = record.required<T>(field);
  if (!got) {
    error = std::move(got.error());
    return false;
  }
  out = std::move(*got);
  return true;
}

}  // namespace

std::expected<ServerNode, json::JsonError> read_server_node(const json::Value& v) {
  auto record = open_record(v, "ServerNode", kNodeFields, kNodeFields.size());
  if (!record) return std::unexpected(record.error());
  ServerNode node;
  json::JsonError error;
  if (!take(*record, "hostname", node.hostname, error) || !take(*record, "ip3", node.ip3, error))
    return std::unexpected(std::move(error));
  return node;
}

std::expected<ServerGroup, json::JsonError> read_server_group(const json::Value& v) {
  auto record = open_record(v, "ServerGroup", kGroupFields, kGroupFields.size());
  if (!record) return std::unexpected(record.error());
  ServerGroup group;
  json::JsonError error;
  if (!take(*record, "id", group.id, error) || !take(*record, "city", group.city, error) ||
      !take(*record, "nick", group.nick, error) || !take(*record, "ping_ip", group.ping_ip, error))
    return std::unexpected(std::move(error));
  if (const json::Value* nodes = record->find("nodes"); nodes != nullptr && !nodes->is_null()) {
    auto list = read_list<ServerNode>(*nodes, read_server_node);
    if (!list) return std::unexpected(list.error());
    group.nodes = std::move(*list);
  }
  if (!take(*record, "wg_pubkey", group.wg_pubkey, error)) return std::unexpected(std::move(error));
  auto rtt = record->optional<std::uint64_t>("rtt_ping");
  if (!rtt) return std::unexpected(rtt.error());
  group.rtt_ping = *rtt;
  return group;
}

std::expected<std::vector<ServerGroup>, json::JsonError> read_server_groups(const json::Value& v) {
  return read_list<ServerGroup>(v, read_server_group);
}

std::expected<ServerEntry, json::JsonError> read_server_entry(const json::Value& v) {
  auto record = open_record(v, "ServerEntry", kEntryFields, kEntryFields.size());
  if (!record) return std::unexpected(record.error());
  ServerEntry entry;
  json::JsonError error;
  if (!take(*record, "id", entry.id, error) || !take(*record, "name", entry.name, error) ||
      !take(*record, "country_code", entry.country_code, error) || !take(*record, "status", entry.status, error))
    return std::unexpected(std::move(error));
  const json::Value* groups = record->find("groups");
  if (groups == nullptr) return std::unexpected(json::missing_field("groups"));
  auto list = read_server_groups(*groups);
  if (!list) return std::unexpected(list.error());
  entry.groups = std::move(*list);
  return entry;
}

std::expected<std::vector<ServerEntry>, json::JsonError> read_server_entries(const json::Value& v) {
  return read_list<ServerEntry>(v, read_server_entry);
}

void write_server_node(json::Writer& w, const ServerNode& node) {
  w.begin_object();
  w.key("hostname").string(node.hostname);
  w.key("ip3").string(node.ip3);
  w.end_object();
}

void write_server_group(json::Writer& w, const ServerGroup& group) {
  w.begin_object();
  w.key("id").u64(group.id);
  w.key("city").string(group.city);
  w.key("nick").string(group.nick);
  w.key("ping_ip").string(group.ping_ip);
  w.key("nodes");
  if (group.nodes) {
    w.begin_array();
    for (const auto& node : *group.nodes) write_server_node(w, node);
    w.end_array();
  } else {
    w.null();
  }
  w.key("wg_pubkey").string(group.wg_pubkey);
  write_optional_u64(w, "rtt_ping", group.rtt_ping);
  w.end_object();
}

void write_server_entry(json::Writer& w, const ServerEntry& entry) {
  w.begin_object();
  w.key("id").u64(entry.id);
  w.key("name").string(entry.name);
  w.key("country_code").string(entry.country_code);
  w.key("status").u64(entry.status);
  w.key("groups").begin_array();
  for (const auto& group : entry.groups) write_server_group(w, group);
  w.end_array();
  w.end_object();
}

void write_server_entries(json::Writer& w, const std::vector<ServerEntry>& entries) {
  w.begin_array();
  for (const auto& entry : entries) write_server_entry(w, entry);
  w.end_array();
}

}  // namespace vexa::app::contract
