#pragma once
// The JSON form of the machine's inventory record (`System`), as the front-end's system pages and
// the diagnostics archive see it: the event `system_update` and the command `get_system_state` get
// the compact form, the archive's "system.json" the pretty one, with the same keys in the same
// order. Keys are the record's own snake_case field names; every member is always written (absent
// values and non-finite numbers as null). Some in-memory members are left out: the per-thread
// histories, the CPU's power history and average flag, the GPU's hotspot history and power history,
// and the per-device temperature histories.

#include <string>

#include "libs/json/writer.h"
#include "libs/system/inventory.h"

namespace vexa::app::contract {

// Writes the record as one JSON value at the writer's position.
void write_system(json::Writer& w, const system::System& system);
[[nodiscard]] std::string system_json(const system::System& system, json::Style style = json::Style::Compact);

}  // namespace vexa::app::contract
