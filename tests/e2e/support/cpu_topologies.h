#pragma once
// Topology-file models that end-to-end tests pose as (write them with
// platform::host::write_topology_file).

#include "libs/platform/cpu_topology.h"

namespace vexa::e2e {

// An 8-core, 16-thread AMD part with two CCDs of four cores, each CCD with its own L3 cache.
inline platform::ProcessorTopologyModel two_ccd_part() {
  platform::ProcessorTopologyModel model;
  model.vendor = platform::vendor_bytes_of("AuthenticAMD");
  for (unsigned i = 0; i < 8; ++i) model.cores.push_back({{{3ULL << (2 * i), 0}}, true, 0});
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0x00FF, 0}}});
  model.caches.push_back({3, 16, 64, 32u << 20, platform::CacheType::Unified, {{0xFF00, 0}}});
  return model;
}

}  // namespace vexa::e2e
