#include "libs/platform/host/host_images.h"

#include <array>
#include <climits>
#include <cstring>
#include <string_view>

#include <webp/decode.h>

#include "libs/platform/host/icon_images.h"
#include "libs/platform/host/image_codec.h"
#include "libs/platform/win_path.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vexa::platform::host {
namespace {

struct NamedFormat {
  std::string_view extension;
  ImageFormat format;
};
constexpr std::array<NamedFormat, 9> kExtensions = {{{"png", ImageFormat::Png},
                                                     {"jpg", ImageFormat::Jpeg},
                                                     {"jpeg", ImageFormat::Jpeg},
                                                     {"jpe", ImageFormat::Jpeg},
                                                     {"bmp", ImageFormat::Bmp},
                                                     {"gif", ImageFormat::Gif},
                                                     {"ico", ImageFormat::Ico},
                                                     {"webp", ImageFormat::WebP},
                                                     {"dib", ImageFormat::Bmp}}};

bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

WinError invalid() { return WinError{win::kInvalidData}; }

// The bytes of an icon file's largest image (by area, then colour depth), as the decoder shows it.
WinResult<std::span<const std::uint8_t>> largest_ico_image(std::span<const std::uint8_t> ico) {
  auto entries = read_ico_directory(ico);
  if (!entries || entries->empty()) return std::unexpected(invalid());
  const IcoEntry* best = &entries->front();
  for (const auto& e : *entries)
    if (std::uint64_t(e.width) * e.height > std::uint64_t(best->width) * best->height ||
        (e.width == best->width && e.height == best->height && e.bit_count > best->bit_count))
      best = &e;
  return best->data;
}

// The size an icon image's own header gives (a PNG's IHDR, a DIB's header with the mask rows
// taken off).
WinResult<ImageSize> icon_image_size(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) {
    auto size = read_image_size(data);
    if (!size) return std::unexpected(invalid());
    return ImageSize{size->first, size->second};
  }
  if (data.size() < 40) return std::unexpected(invalid());
  std::int32_t width = 0, height = 0;
  std::memcpy(&width, data.data() + 4, 4);
  std::memcpy(&height, data.data() + 8, 4);
  if (width <= 0 || height <= 1) return std::unexpected(invalid());
  return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) / 2};
}

class HostImageCodec final : public ImageCodec {
 public:
  std::optional<ImageFormat> format_of_extension(std::string_view extension) const override {
    for (const auto& known : kExtensions)
      if (iequals(extension, known.extension)) return known.format;
    return std::nullopt;
  }

  std::optional<ImageFormat> format_of_bytes(std::span<const std::uint8_t> b) const override {
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(b, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
    if (starts_with(b, "BM")) return ImageFormat::Bmp;
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return ImageFormat::Gif;
    if (starts_with(b, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
    if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return ImageFormat::WebP;
    return std::nullopt;
  }

  WinResult<ImageSize> read_size(std::span<const std::uint8_t> bytes) const override {
    switch (format_of_bytes(bytes).value_or(ImageFormat::Png)) {
      case ImageFormat::Ico: {
        auto image = largest_ico_image(bytes);
        if (!image) return std::unexpected(image.error());
        return icon_image_size(*image);
      }
      case ImageFormat::WebP: {
        int width = 0, height = 0;
        if (WebPGetInfo(bytes.data(), bytes.size(), &width, &height) == 0) return std::unexpected(invalid());
        return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      }
      default: {
        auto size = read_image_size(bytes);
        if (!size) return std::unexpected(invalid());
        return ImageSize{size->first, size->second};
      }
    }
  }

  WinResult<RgbaImage> decode(std::span<const std::uint8_t> bytes) const override {
    switch (format_of_bytes(bytes).value_or(ImageFormat::Png)) {
      case ImageFormat::Ico: {
        auto image = largest_ico_image(bytes);
        if (!image) return std::unexpected(image.error());
        auto picture = decode_icon_image(*image);
        if (!picture) return std::unexpected(invalid());
        return RgbaImage{picture->width, picture->height, icon_picture_rgba(*picture)};
      }
      case ImageFormat::WebP: {
        int width = 0, height = 0;
        std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
        if (data == nullptr) return std::unexpected(invalid());
        RgbaImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
        out.rgba.assign(data, data + std::size_t(out.width) * out.height * 4);
        WebPFree(data);
        return out;
      }
      default: {
        auto pixels = decode_image(bytes);
        if (!pixels) return std::unexpected(invalid());
        return RgbaImage{pixels->width, pixels->height, std::move(pixels->rgba)};
      }
    }
  }

  WinResult<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) const override {
    const std::uint64_t row = static_cast<std::uint64_t>(image.width) * 4;
    if (image.width == 0 || image.height == 0 || row > INT_MAX || image.height > INT_MAX ||
        image.rgba.size() != row * image.height)
      return std::unexpected(invalid());
    std::vector<std::uint8_t> out;
    if (stbi_write_png_to_func(&append_bytes, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                               image.rgba.data(), static_cast<int>(row)) == 0)
      return std::unexpected(invalid());
    return out;
  }
};

}  // namespace

std::shared_ptr<ImageCodec> make_image_codec() { return std::make_shared<HostImageCodec>(); }

}  // namespace vexa::platform::host
