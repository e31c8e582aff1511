#include "libs/platform/host/icon_images.h"

#include <cstring>

#include "libs/platform/host/image_codec.h"

namespace vexa::platform::host {
namespace {

WinError bad_data() { return WinError{win::kInvalidData}; }

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return v;
}

bool is_png(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

WinResult<IconPicture> decode_png_icon(std::span<const std::uint8_t> bytes) {
  auto size = read_image_size(bytes);
  if (!size || size->first == 0 || size->second == 0 || size->first > kMaxPngIconSide || size->second > kMaxPngIconSide)
    return std::unexpected(bad_data());
  auto pixels = decode_image(bytes);
  if (!pixels) return std::unexpected(bad_data());
  IconPicture p{pixels->width, pixels->height, std::move(pixels->rgba), {}};
  p.mask.resize(std::size_t(p.width) * p.height);
  for (std::size_t i = 0; i < p.mask.size(); ++i) {
    std::swap(p.bgra[i * 4], p.bgra[i * 4 + 2]);
    p.mask[i] = p.bgra[i * 4 + 3] == 0 ? 1 : 0;
  }
  return p;
}

// BITMAPINFOHEADER (or a later header that starts with it), uncompressed, 1, 4, 8, 24 or 32 bits
// a pixel; the height counts the colour rows and the mask rows together.
WinResult<IconPicture> decode_dib_icon(std::span<const std::uint8_t> b) {
  if (b.size() < 40) return std::unexpected(bad_data());
  const std::uint32_t header = le(b, 0, 4);
  const auto width = static_cast<std::int32_t>(le(b, 4, 4));
  const auto double_height = static_cast<std::int32_t>(le(b, 8, 4));
  const std::uint32_t planes = le(b, 12, 2), bits = le(b, 14, 2), compression = le(b, 16, 4);
  if (header < 40 || header > b.size() || planes != 1 || width <= 0 || double_height <= 1)
    return std::unexpected(bad_data());
  if (compression != 0 && !(compression == 3 && bits == 32)) return std::unexpected(bad_data());
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::unexpected(bad_data());
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(double_height) / 2;
  if (w > kMaxDibIconSide || h > kMaxDibIconSide) return std::unexpected(bad_data());

  std::size_t palette_entries = 0;
  if (bits <= 8) {
    palette_entries = le(b, 32, 4);
    if (palette_entries == 0 || palette_entries > (1u << bits)) palette_entries = std::size_t{1} << bits;
  }
  const std::size_t palette_at = header + (compression == 3 ? 12 : 0);
  const std::size_t pixels_at = palette_at + palette_entries * 4;
  const std::size_t row = ((std::size_t(w) * bits + 31) / 32) * 4;
  const std::size_t mask_row = ((std::size_t(w) + 31) / 32) * 4;
  const std::size_t mask_at = pixels_at + row * h;
  // A 32-bit image may leave its mask out; every other needs it.
  const bool has_mask = b.size() >= mask_at + mask_row * h;
  if (b.size() < mask_at || (!has_mask && bits != 32)) return std::unexpected(bad_data());

  IconPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4), std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t src = pixels_at + std::size_t(h - 1 - y) * row;  // bottom-up rows
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p.bgra[(std::size_t(y) * w + x) * 4];
      if (bits == 32) {
        std::memcpy(q, &b[src + std::size_t(x) * 4], 4);
      } else if (bits == 24) {
        std::memcpy(q, &b[src + std::size_t(x) * 3], 3);
      } else {
        const std::size_t bit = std::size_t(x) * bits;
        const std::uint32_t index = (b[src + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < palette_entries) std::memcpy(q, &b[palette_at + std::size_t(index) * 4], 3);
      }
      if (has_mask) {
        const std::uint8_t m = b[mask_at + std::size_t(h - 1 - y) * mask_row + x / 8];
        p.mask[std::size_t(y) * w + x] = (m >> (7 - x % 8)) & 1;
      } else {
        p.mask[std::size_t(y) * w + x] = q[3] == 0 ? 1 : 0;
      }
    }
  }
  return p;
}

}  // namespace

WinResult<IconPicture> decode_icon_image(std::span<const std::uint8_t> bytes) {
  return is_png(bytes) ? decode_png_icon(bytes) : decode_dib_icon(bytes);
}

WinResult<std::vector<IcoEntry>> read_ico_directory(std::span<const std::uint8_t> ico) {
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return std::unexpected(bad_data());
  const std::size_t count = le(ico, 4, 2);
  if (ico.size() < 6 + count * 16) return std::unexpected(bad_data());
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + i * 16;
    const std::uint32_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) return std::unexpected(bad_data());
    const std::uint32_t width = ico[e], height = ico[e + 1];
    entries.push_back(IcoEntry{width == 0 ? 256u : width, height == 0 ? 256u : height,
                               static_cast<std::uint16_t>(le(ico, e + 6, 2)), ico.subspan(offset, size)});
  }
  return entries;
}

std::vector<std::uint8_t> icon_picture_rgba(const IconPicture& picture) {
  std::vector<std::uint8_t> rgba(picture.bgra);
  bool any_alpha = false;
  for (std::size_t i = 3; i < rgba.size(); i += 4) any_alpha = any_alpha || rgba[i] != 0;
  for (std::size_t i = 0; i < picture.mask.size(); ++i) {
    std::swap(rgba[i * 4], rgba[i * 4 + 2]);
    if (!any_alpha) rgba[i * 4 + 3] = picture.mask[i] ? 0 : 255;
  }
  return rgba;
}

IconPicture scale_icon_picture(const IconPicture& picture, std::uint32_t width, std::uint32_t height) {
  if (picture.width == width && picture.height == height) return picture;
  IconPicture out{width, height, {}, {}};
  out.bgra = resize_rgba(RgbaPixels{picture.width, picture.height, picture.bgra}, width, height).rgba;
  RgbaPixels mask{picture.width, picture.height, std::vector<std::uint8_t>(picture.mask.size() * 4)};
  for (std::size_t i = 0; i < picture.mask.size(); ++i) mask.rgba[i * 4] = picture.mask[i] ? 255 : 0;
  const RgbaPixels scaled = resize_rgba(mask, width, height);
  out.mask.resize(std::size_t(width) * height);
  for (std::size_t i = 0; i < out.mask.size(); ++i) out.mask[i] = scaled.rgba[i * 4] > 127 ? 1 : 0;
  return out;
}

}  // namespace vexa::platform::host
