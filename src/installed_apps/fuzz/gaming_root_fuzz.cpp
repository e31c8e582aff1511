// Fuzz target: the ".GamingRoot" marker reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "src/installed_apps/scanners/xbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::app::installed_apps::parse_gaming_root_marker(std::span<const std::uint8_t>(data, size));
  return 0;
}
