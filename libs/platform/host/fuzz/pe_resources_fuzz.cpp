// The PE resource reader over any bytes: the headers, the three directory levels, every icon
// group and its images. Nothing may be read outside the input or allocated beyond its size.

#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/platform/host/icon_images.h"
#include "libs/platform/host/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::platform::host;
  const SpanSource source(std::span<const std::uint8_t>(data, size));
  auto resources = read_pe_resources(source);
  if (!resources) return 0;
  for (const auto& r : *resources) {
    if (r.file_offset + r.size > size) __builtin_trap();
    auto bytes = read_resource_data(source, r, 1u << 20);
    if (!bytes) continue;
    if (r.type.id == rt::kGroupIcon) (void)read_group_icon(*bytes);
    if (r.type.id == rt::kIcon) (void)decode_icon_image(*bytes);
  }
  return 0;
}
