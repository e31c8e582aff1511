// Picture bytes to a PNG data URL: the first byte picks the format the file's extension named,
// the rest is the file. A forged header must be refused before decoding, and what converts must
// be a PNG data URL.

#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/platform/host/host_images.h"
#include "src/icons/windows/image_data_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vexa::platform::ImageFormat;
  if (size == 0) return 0;
  static const auto images = vexa::platform::host::make_image_codec();
  constexpr ImageFormat kFormats[] = {ImageFormat::Bmp,  ImageFormat::Gif, ImageFormat::Ico,
                                      ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::WebP};
  const ImageFormat format = kFormats[data[0] % 6];
  // The sanitizer allows smaller allocations than the product's limit: the harness lowers it.
  constexpr std::uint64_t kHarnessLimit = 64ull << 20;
  auto url = vexa::app::icons::image_bytes_to_data_url(
      *images, format, std::span<const std::uint8_t>(data + 1, size - 1), kHarnessLimit);
  if (url && !url->starts_with("data:image/png;base64,")) __builtin_trap();
  return 0;
}
