// Fuzz target: the strict Epic launcher manifest reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "src/installed_apps/launcher_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::app::installed_apps::deserialize_epic_manifest(std::span<const std::uint8_t>(data, size));
  return 0;
}
