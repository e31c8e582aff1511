// Fuzz target: the GOG game-info reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "src/installed_apps/scanners/gog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::app::installed_apps::gog_game_info_id(std::span<const std::uint8_t>(data, size));
  return 0;
}
