#pragma once
// Writing back the split-tunnel settings the service confirmed it applied: the five keys
// `splitTunnelEnabled`, `splitTunnelMode`, `splitTunnelDnsMode`, `splitTunnelApps` and
// `splitTunnelRoutes`, each through the option writes (so each announces `option_changed`).
// A failed step is logged at ERROR (target `VEXA::options`) and the next one still runs.
//
// The service's configuration names each application only by name, path and active flag; the
// stored entries also carry what the front-end showed (icon, category, install date, display
// name). Those members are kept from the stored entry with the same path, so a confirmation never
// strips them. Routes the system added (`system`) are never stored.
// An edit that kept the user's choices as sent stores those instead (`store_split_tunnel_preferences`).
// Any thread; synchronous.

#include "common/ipc/vpn.h"
#include "libs/shell/shell.h"
#include "src/contract/split_tunnel.h"
#include "src/options/option_store.h"

namespace vexa::app {

void store_split_tunnel_options(shell::Shell& shell, const OptionDatabase& db, const ipc::SplitTunnelConfig& config);
void store_split_tunnel_preferences(shell::Shell& shell, const OptionDatabase& db,
                                    const contract::SplitTunnelPreferences& preferences);

}  // namespace vexa::app
