#pragma once
// The VPN server list as it is stored ("vpnCachedServerList"), given to the front-end
// (`load_server_list`, `server_list_updated`) and received back (`group` of `enable_vpn` /
// `switch_vpn`): an array of `ServerEntry`.
//
// Written compact, every key, in this order; absent values null:
//   ServerEntry {id u32, name, country_code, status u8, groups}
//   ServerGroup {id u32, city, nick, ping_ip, nodes ([ServerNode] or null), wg_pubkey,
//                rtt_ping (u64 or null)}
//   ServerNode  {hostname, ip3}
// Read from objects (keys in any order, unknown keys skipped, every key required but a group's
// `nodes` and `rtt_ping`, which may be missing or null) or from arrays of exactly the members in
// the order above. Lists are all or nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

struct ServerNode {
  std::string hostname;
  std::string ip3;  // the tunnel endpoint's address
  friend bool operator==(const ServerNode&, const ServerNode&) = default;
};

struct ServerGroup {
  std::uint32_t id = 0;
  std::string city;
  std::string nick;
  std::string ping_ip;
  std::optional<std::vector<ServerNode>> nodes;  // absent and empty differ
  std::string wg_pubkey;                         // Base64
  std::optional<std::uint64_t> rtt_ping;         // ms; absent until measured
  friend bool operator==(const ServerGroup&, const ServerGroup&) = default;
};

struct ServerEntry {
  std::uint32_t id = 0;
  std::string name;
  std::string country_code;
  std::uint8_t status = 0;  // passed through unchanged
  std::vector<ServerGroup> groups;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

[[nodiscard]] std::expected<ServerNode, json::JsonError> read_server_node(const json::Value& v);
[[nodiscard]] std::expected<ServerGroup, json::JsonError> read_server_group(const json::Value& v);
[[nodiscard]] std::expected<std::vector<ServerGroup>, json::JsonError> read_server_groups(const json::Value& v);
[[nodiscard]] std::expected<ServerEntry, json::JsonError> read_server_entry(const json::Value& v);
[[nodiscard]] std::expected<std::vector<ServerEntry>, json::JsonError> read_server_entries(const json::Value& v);

void write_server_node(json::Writer& w, const ServerNode& node);
void write_server_group(json::Writer& w, const ServerGroup& group);
void write_server_entry(json::Writer& w, const ServerEntry& entry);
void write_server_entries(json::Writer& w, const std::vector<ServerEntry>& entries);

}  // namespace vexa::app::contract

// The `group` argument of `enable_vpn` and `switch_vpn`.
template <>
struct vexa::json::Decode<vexa::app::contract::ServerGroup> {
  static std::expected<vexa::app::contract::ServerGroup, JsonError> read(const Value& v) {
    return vexa::app::contract::read_server_group(v);
  }
};
