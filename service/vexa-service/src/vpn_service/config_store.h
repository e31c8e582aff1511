#pragma once
// Reading the VPN configuration the tunnel last ran with (`lastVpnConfig` in the service
// database's default tree), once at start-up. The value is stored protected at rest (it holds the
// WireGuard private and pre-shared keys): it is unprotected with the service account's data
// protection, then decoded in its current, pre-DNS or legacy form. Older values stored in the
// clear are still read. Nothing is logged and nothing is written back.

#include <functional>
#include <optional>

#include "common/ipc/vpn.h"
#include "libs/runtime/store.h"

namespace vexa::platform {
class DataProtection;
}

namespace vexa::service::vpn_service {

inline constexpr std::string_view kLastVpnConfigKey = "lastVpnConfig";
inline constexpr std::size_t kLastVpnConfigLimitBytes = 1'048'576;

// Writes the record protected at rest under `lastVpnConfig` and flushes; failures are logged
// ("TREE missing in set lastVpnConfig", "failed to encode lastVpnConfig",
// "failed to set lastVpnConfig: ..."). The database comes from `open_database` (none: degraded).
void store_last_vpn_config(const ipc::VpnInterfaceConfig& config,
                           const std::function<std::optional<store::Database>()>& open_database,
                           vexa::platform::DataProtection& protection);
// Removes `lastVpnConfig`; failures are ignored.
void clear_last_vpn_config(const std::function<std::optional<store::Database>()>& open_database);

// The stored configuration, or nothing when it is absent, unreadable, longer than 1 MiB, fails to
// unprotect or decodes in no form.
[[nodiscard]] std::optional<ipc::VpnInterfaceConfig> load_last_vpn_config(const store::Tree& tree,
                                                                          vexa::platform::DataProtection& protection);

}  // namespace vexa::service::vpn_service
