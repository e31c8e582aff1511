// Fuzz target: the Steam library list reader over arbitrary text (deep nesting included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/installed_apps/scanners/steam.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::app::installed_apps::read_vdf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
