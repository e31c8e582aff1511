#pragma once
// Icons for lists of catalogue entries: each entry without an icon takes it from the icon cache
// or, on a miss, from extraction, which then fills the cache. Entries are visited on every
// worker of the process-wide parallel pool. The filled-in icons are only returned: nothing is
// written back to the catalogue. Blocking: run it as a blocking-pool task.

#include <vector>

#include "libs/runtime/store.h"
#include "src/contract/split_tunnel.h"
#include "src/icons/windows/icon_extraction.h"

namespace vexa::app::installed_apps {

[[nodiscard]] std::vector<contract::SplitTunnelApp> attach_icons(const store::Tree& tree,
                                                                 const icons::IconServices& services,
                                                                 std::vector<contract::SplitTunnelApp> apps);

}  // namespace vexa::app::installed_apps
