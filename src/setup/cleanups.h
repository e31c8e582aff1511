#pragma once
// Start-up clean-ups of data older versions left behind, run at every start right after the
// option database opens, in the order A, B, C, D. Each is idempotent and never stops the start:
// a failure ends that procedure with one WARN line.
//   A  graph overlay runtime stores, now memory-only: emptied, their files removed
//   B  per-key overlay mappings ("overlay_fps*", "overlay_latency*") purged in one transaction
//   C  the retired "driver_health" store: never saved again, its file removed
//   D  the legacy flag "nightlyUpdates" folded into "selectedBranch" (one atomic batch)

#include <filesystem>

#include "src/options/option_store.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

void clear_legacy_graph_overlay_runtime_store(FrontendStores& stores);
void purge_legacy_overlay_mappings(const OptionDatabase& db);
void remove_legacy_driver_health_store(FrontendStores& stores);
void migrate_legacy_update_channel(const OptionDatabase& db);

// Deletes a retired store file; a missing file is success, another failure one WARN line.
void remove_legacy_graph_overlay_runtime_store(const std::filesystem::path& path);

}  // namespace vexa::app
