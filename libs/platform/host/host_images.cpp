#include "libs/platform/host/host_images.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include <gif_lib.h>
#include <libdeflate.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "libs/platform/host/icon_images.h"
#include "libs/platform/host/image_codec.h"
#include "libs/platform/win_path.h"

namespace {
// stb's own deflate takes seconds on a large picture; libdeflate gives the same zlib stream format
// in a fraction of that. Its level 4 loses little size on pictures against the slower levels.
constexpr int kPngDeflateLevel = 4;

unsigned char* deflate_for_png(unsigned char* data, int size, int* out_size, int /*stb's quality*/) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kPngDeflateLevel);
  if (compressor == nullptr) return nullptr;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, static_cast<std::size_t>(size));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));  // stb frees it with free()
  const std::size_t written =
      out == nullptr ? 0 : libdeflate_zlib_compress(compressor, data, static_cast<std::size_t>(size), out, bound);
  libdeflate_free_compressor(compressor);
  if (written == 0 || written > INT_MAX) {
    std::free(out);
    return nullptr;
  }
  *out_size = static_cast<int>(written);
  return out;
}
}  // namespace

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS deflate_for_png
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

// The image's rows are all there and each fits the encoders' int sizes.
bool well_formed(const RgbaImage& image) {
  const std::uint64_t row = static_cast<std::uint64_t>(image.width) * 4;
  return image.width != 0 && image.height != 0 && row <= INT_MAX && image.height <= INT_MAX &&
         image.rgba.size() == row * image.height;
}

int append_gif_bytes(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// Palette indices of `image` (at most 256 colours) and the palette; index `transparent` (when
// set) stands for every pixel whose alpha is below 128.
struct IndexedImage {
  std::vector<GifByteType> indices;
  std::vector<GifColorType> palette;
  std::optional<int> transparent;
};

IndexedImage index_colours(const RgbaImage& image) {
  const std::size_t pixels = std::size_t(image.width) * image.height;
  IndexedImage out;
  out.indices.resize(pixels);
  bool any_transparent = false;
  std::map<std::uint32_t, int> index_by_rgb;
  for (std::size_t i = 0; i < pixels && index_by_rgb.size() <= 256; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    if (p[3] < 128) {
      any_transparent = true;
      continue;
    }
    index_by_rgb.emplace(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2], 0);
  }
  const std::size_t budget = any_transparent ? 255 : 256;
  const bool exact = index_by_rgb.size() <= budget;
  if (exact) {
    for (auto& [rgb, index] : index_by_rgb) {
      index = static_cast<int>(out.palette.size());
      out.palette.push_back({GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)});
    }
  } else {
    // 6 x 7 x 6 levels of red, green and blue: 252 colours.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b)
          out.palette.push_back({GifByteType(r * 255 / 5), GifByteType(g * 255 / 6), GifByteType(b * 255 / 5)});
  }
  if (any_transparent) {
    out.transparent = static_cast<int>(out.palette.size());
    out.palette.push_back({0, 0, 0});
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &image.rgba[i * 4];
    if (p[3] < 128) {
      out.indices[i] = GifByteType(*out.transparent);
    } else if (exact) {
      out.indices[i] = GifByteType(index_by_rgb[std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]]);
    } else {
      const int r = (p[0] * 5 + 127) / 255, g = (p[1] * 6 + 127) / 255, b = (p[2] * 5 + 127) / 255;
      out.indices[i] = GifByteType((r * 7 + g) * 6 + b);
    }
  }
  return out;
}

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

  WinResult<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) const override {
    if (!well_formed(image) || quality < 1 || quality > 100) return std::unexpected(invalid());
    const std::size_t pixels = std::size_t(image.width) * image.height;
    std::vector<std::uint8_t> rgb(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[i * 3], &image.rgba[i * 4], 3);
    std::vector<std::uint8_t> out;
    if (stbi_write_jpg_to_func(&append_bytes, &out, static_cast<int>(image.width), static_cast<int>(image.height), 3,
                               rgb.data(), quality) == 0)
      return std::unexpected(invalid());
    return out;
  }

  WinResult<std::vector<std::uint8_t>> encode_webp_lossless(const RgbaImage& image) const override {
    if (!well_formed(image) || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
      return std::unexpected(invalid());
    std::uint8_t* data = nullptr;
    const std::size_t size =
        WebPEncodeLosslessRGBA(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                               static_cast<int>(image.width * 4), &data);
    if (size == 0 || data == nullptr) return std::unexpected(invalid());
    std::vector<std::uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
  }

  WinResult<std::vector<std::uint8_t>> encode_gif(const RgbaImage& image) const override {
    if (!well_formed(image) || image.width > 65535 || image.height > 65535) return std::unexpected(invalid());
    IndexedImage indexed = index_colours(image);
    int colours = 2;
    while (colours < static_cast<int>(indexed.palette.size())) colours *= 2;
    indexed.palette.resize(static_cast<std::size_t>(colours), GifColorType{0, 0, 0});
    std::vector<std::uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &append_gif_bytes, &error);
    if (gif == nullptr) return std::unexpected(invalid());
    const auto close = [](GifFileType* g) {
      int ignored = 0;
      EGifCloseFile(g, &ignored);
    };
    std::unique_ptr<GifFileType, decltype(close)> owned(gif, close);
    EGifSetGifVersion(gif, true);
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(colours, indexed.palette.data()),
                                                                     &GifFreeMapObject);
    if (!map) return std::unexpected(invalid());
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map.get()) == GIF_ERROR) return std::unexpected(invalid());
    if (indexed.transparent) {
      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSAL_UNSPECIFIED;
      control.DelayTime = 0;
      control.TransparentColor = *indexed.transparent;
      GifByteType extension[4];
      const std::size_t length = EGifGCBToExtension(&control, extension);
      if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
        return std::unexpected(invalid());
    }
    if (EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR) return std::unexpected(invalid());
    for (int y = 0; y < height; ++y)
      if (EGifPutLine(gif, &indexed.indices[std::size_t(y) * image.width], width) == GIF_ERROR)
        return std::unexpected(invalid());
    GifFileType* finished = owned.release();
    if (EGifCloseFile(finished, &error) == GIF_ERROR) return std::unexpected(invalid());
    return out;
  }
};

}  // namespace

std::shared_ptr<ImageCodec> make_image_codec() { return std::make_shared<HostImageCodec>(); }

}  // namespace vexa::platform::host
