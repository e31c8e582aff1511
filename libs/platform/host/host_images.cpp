#include "libs/platform/host/host_images.h"

#include <array>
#include <climits>
#include <string_view>

#include "libs/platform/host/image_codec.h"
#include "libs/platform/win_path.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vexa::platform::host {
namespace {

constexpr std::array<std::string_view, 6> kExtensions = {"png", "jpg", "jpeg", "jpe", "bmp", "gif"};

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

class HostImageCodec final : public ImageCodec {
 public:
  bool supports_extension(std::string_view extension) const override {
    for (const auto known : kExtensions)
      if (iequals(extension, known)) return true;
    return false;
  }

  WinResult<ImageSize> read_size(std::span<const std::uint8_t> bytes) const override {
    auto size = read_image_size(bytes);
    if (!size) return std::unexpected(WinError{win::kInvalidData});
    return ImageSize{size->first, size->second};
  }

  WinResult<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override {
    auto pixels = decode_image(bytes);
    if (!pixels) return std::unexpected(WinError{win::kInvalidData});
    return RgbaImage{pixels->width, pixels->height, std::move(pixels->rgba)};
  }

  WinResult<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) const override {
    const std::uint64_t row = static_cast<std::uint64_t>(image.width) * 4;
    if (image.width == 0 || image.height == 0 || row > INT_MAX || image.height > INT_MAX ||
        image.rgba.size() != row * image.height)
      return std::unexpected(WinError{win::kInvalidData});
    std::vector<std::uint8_t> out;
    if (stbi_write_png_to_func(&append_bytes, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                               image.rgba.data(), static_cast<int>(row)) == 0)
      return std::unexpected(WinError{win::kInvalidData});
    return out;
  }
};

}  // namespace

std::shared_ptr<ImageCodec> make_image_codec() { return std::make_shared<HostImageCodec>(); }

}  // namespace vexa::platform::host
