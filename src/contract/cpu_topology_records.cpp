/*
 * Writes the machine's named CPU masks and the state of its logical processors as JSON, taking
 * mask text and bit counts from the CPU profile helpers.
 */
#include "src/contract/cpu_topology_records.h"

#include "src/contract/cpu_profiles.h"

namespace vexa::app::contract {

void write_cpu_topologies(json::Writer& w, const CpuTopologies& topologies) {
  w.begin_object();
  w.key("topologies").begin_array();
  for (const auto& m : topologies.topologies) {
    w.begin_object();
    w.key("name").string(m.name);
    w.key("mask").string(mask_hex_text(m.mask));
    w.key("threadCount").u64(mask_thread_count(m.mask));
    w.end_object();
  }
  w.end_array();
  // Taken from the record and not added up from the masks, which may share processors.
  w.key("threadCount").u64(topologies.thread_count);
  w.end_object();
}

// Entries are written in the order given, so ascending order is up to the caller.
void write_cpu_thread_statuses(json::Writer& w, const std::vector<CpuThreadStatus>& statuses) {
  w.begin_array();
  for (const auto& s : statuses) {
    w.begin_object();
    w.key("logicalProcessor").u64(s.logical_processor);
    w.key("core").u64(s.core);
    w.key("lastLevelCache").u64(s.last_level_cache);
    w.key("efficiencyClass").u64(s.efficiency_class);
    w.key("parked").boolean(s.parked);
    w.end_object();
  }
  w.end_array();
}

}  // namespace vexa::app::contract
