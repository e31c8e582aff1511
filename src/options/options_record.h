#pragma once
// The options record built from the option store (`build_options_record`) and the command that
// hands it to the front-end (`load_options`), with the readers of the stored forms that other
// areas share (split-tunnel modes, app and route lists).
//
// Every key is read on its own (no snapshot): a write that lands meanwhile may show for some keys
// only; its `option_changed` follows it anyway. A key that is absent, unreadable or undecodable
// gives its default; only a failed read of `overlayItems` fails the record.
// Thread-safe; synchronous.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/runtime/store.h"
#include "libs/shell/invocation.h"
#include "src/contract/options_record.h"
#include "src/options/option_store.h"

namespace vexa::app {

[[nodiscard]] std::expected<contract::OptionsRecord, std::string> build_options_record(const OptionDatabase& db);

// Trimmed, ASCII case ignored: "Include" / "FollowAppRules", anything else Exclude / VpnOnly.
[[nodiscard]] ipc::SplitTunnelMode read_split_tunnel_mode_option(const store::Tree& tree);
[[nodiscard]] ipc::SplitTunnelDnsMode read_split_tunnel_dns_mode_option(const store::Tree& tree);
// `splitTunnelApps`; absent or undecodable is empty. A list stored in the older form (entries
// with members that are none of the seven) is written back cleaned, with a compare-and-swap
// against the bytes read; a conflict is left alone.
[[nodiscard]] std::vector<contract::SplitTunnelApp> deserialize_options(const OptionDatabase& db);
// `splitTunnelRoutes`; absent or undecodable is empty.
[[nodiscard]] std::vector<contract::SplitTunnelNetworkRoute> load_split_tunnel_preferences(const store::Tree& tree);

// The stored text forms of two members: a 32-bit float ("20", "2.5e1", "+3", "inf"), and a
// signed 64-bit decimal with an optional sign. Anything else is no value.
[[nodiscard]] std::optional<float> parse_stored_float(std::string_view text);
[[nodiscard]] std::optional<std::int64_t> parse_stored_i64(std::string_view text);

void load_options_command(shell::Invocation inv);

}  // namespace vexa::app
