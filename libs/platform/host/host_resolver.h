#pragma once
// The resolver on this machine never queries DNS: "<root>/network/hosts.json" maps names to
// answers, read afresh on every lookup:
//   {"game.example": ["198.51.100.20"],
//    "slow.example": {"addresses": ["203.0.113.5"], "delay_ms": 6000},
//    "broken.example": {"error": 11002}}
// A name that is not listed fails with 11001. A delay blocks the calling thread (the lookup is a
// blocking call). Faults (faults.h): facility "resolver", operation "resolve", qualifier the name.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/host_resolver.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<HostResolver> make_host_resolver(const std::filesystem::path& root);

// Test handle: sets the answer of `name` (replacing an earlier one).
struct SimHostAnswer {
  std::vector<std::string> addresses;
  std::uint32_t delay_ms = 0;
  std::uint32_t error = 0;  // non-zero: the lookup fails with it
};
[[nodiscard]] WinResult<void> sim_set_host(const std::filesystem::path& root, const std::string& name,
                                           const SimHostAnswer& answer);
[[nodiscard]] WinResult<void> sim_remove_host(const std::filesystem::path& root, const std::string& name);

}  // namespace vexa::platform::host
