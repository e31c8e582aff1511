// Fuzz target: the package manifest reader ("AppxManifest.xml") over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/installed_apps/scanners/xbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vexa::app::installed_apps::parse_appx_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
