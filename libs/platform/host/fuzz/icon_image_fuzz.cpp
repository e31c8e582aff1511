// The ".ico" directory and the PNG and DIB icon image readers over any bytes: the input as an
// icon file (each image decoded) and as one icon image. A decoded picture has exactly the pixels
// its size names.

#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/platform/host/icon_images.h"

namespace {
void check(const vexa::platform::host::IconPicture& p) {
  if (p.bgra.size() != std::size_t(p.width) * p.height * 4 || p.mask.size() != std::size_t(p.width) * p.height)
    __builtin_trap();
  (void)vexa::platform::host::icon_picture_rgba(p);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::platform::host;
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto entries = read_ico_directory(bytes)) {
    for (const auto& e : *entries)
      if (auto picture = decode_icon_image(e.data)) check(*picture);
  }
  if (auto picture = decode_icon_image(bytes)) check(*picture);
  return 0;
}
