// Fuzz target: the Battle.net product database reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "src/installed_apps/scanners/battlenet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto products = vexa::app::installed_apps::parse_product_db(std::span<const std::uint8_t>(data, size)))
    (void)vexa::app::installed_apps::scan_battlenet_product_db(*products);
  return 0;
}
