#pragma once
// A server list as the account API sends it: `entries` entries of `groups` groups, two nodes each,
// every text distinct, no round-trip times.

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "src/vpn/server_list.h"

namespace vexa::app::vpn::bench {

inline std::vector<ServerEntry> make_server_list(std::uint32_t entries, std::uint32_t groups) {
  std::vector<ServerEntry> list;
  for (std::uint32_t e = 0; e < entries; ++e) {
    ServerEntry entry{e + 1, fmt::format("Country {}", e), "DE", 1, {}};
    for (std::uint32_t g = 0; g < groups; ++g) {
      const std::uint32_t id = e * groups + g + 1;
      entry.groups.push_back(ServerGroup{
          id, fmt::format("City {}", id), fmt::format("c{}", id), fmt::format("198.51.{}.{}", id / 256 % 256, id % 256),
          std::vector<ServerNode>{
              {fmt::format("n{}-1.vpn.invalid", id), fmt::format("203.0.{}.{}", id / 256 % 256, id % 256)},
              {fmt::format("n{}-2.vpn.invalid", id), "203.0.113.2"}},
          "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=", std::nullopt});
    }
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace vexa::app::vpn::bench
