#include "libs/platform/host/host_icons.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/image_codec.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kInvalidData = 13;
constexpr std::uint32_t kResourceNameNotFound = 1814;
constexpr std::int32_t kDefaultIconSize = 32;

std::filesystem::path metrics_file(const std::filesystem::path& root) { return root / "system_metrics.json"; }
std::filesystem::path substitute_file(const std::filesystem::path& root) { return root / "icon_substitute"; }

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return v;
}

// A 32-bit DIB frame: BITMAPINFOHEADER, bottom-up BGRA rows (height doubled for the mask), then
// the 1-bit AND mask. Pixels come out RGBA with alpha taken from the mask when none is set.
WinResult<IcoFrame> decode_dib(std::span<const std::uint8_t> b) {
  if (b.size() < 40 || le(b, 0, 4) < 40) return std::unexpected(WinError{kInvalidData});
  const std::uint32_t width = le(b, 4, 4), height = le(b, 8, 4) / 2, bits = le(b, 14, 2);
  if (bits != 32 || width == 0 || height == 0 || width > 1024 || height > 1024)
    return std::unexpected(WinError{kInvalidData});
  const std::size_t header = le(b, 0, 4), row = std::size_t(width) * 4, mask_row = ((width + 31) / 32) * 4;
  if (b.size() < header + row * height + mask_row * height) return std::unexpected(WinError{kInvalidData});
  IcoFrame f{width, height, std::vector<std::uint8_t>(row * height)};
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &b[header + (height - 1 - y) * row + x * 4];
      std::uint8_t* q = &f.rgba[y * row + x * 4];
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
      any_alpha = any_alpha || p[3] != 0;
    }
  if (!any_alpha)
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t m = b[header + row * height + (height - 1 - y) * mask_row + x / 8];
        f.rgba[y * row + x * 4 + 3] = (m >> (7 - x % 8)) & 1 ? 0 : 255;
      }
  return f;
}

class HostSystemMetrics final : public SystemMetrics {
 public:
  explicit HostSystemMetrics(std::filesystem::path root) : root_(std::move(root)) {}
  std::int32_t metric(SystemMetric which) override {
    std::ifstream in(metrics_file(root_));
    if (!in) return kDefaultIconSize;
    auto v = nlohmann::json::parse(in, nullptr, false);
    const char* name = which == SystemMetric::IconWidth ? "iconWidth" : "iconHeight";
    if (!v.is_object() || !v.contains(name) || !v[name].is_number_integer()) return kDefaultIconSize;
    return v[name].get<std::int32_t>();
  }

 private:
  std::filesystem::path root_;
};

class HostIconResources final : public IconResources {
 public:
  HostIconResources(std::filesystem::path root, std::span<const std::uint8_t> ico)
      : root_(std::move(root)), ico_(ico) {}

  WinResult<IconBitmaps> load_icon(std::uint32_t group_id, std::int32_t width, std::int32_t height) override {
    const IconSubstitute substitute = read_substitute();
    if (group_id != kApplicationIconGroup || ico_.empty() || substitute == IconSubstitute::Missing)
      return std::unexpected(WinError{kResourceNameNotFound});
    if (width <= 0 || height <= 0) return std::unexpected(WinError{87});
    auto frames = decode_ico(ico_);
    if (!frames) return std::unexpected(frames.error());
    if (frames->empty()) return std::unexpected(WinError{kResourceNameNotFound});
    // The frame nearest the wanted size (the larger on a tie), scaled to it.
    const IcoFrame* best = &frames->front();
    const auto distance = [&](const IcoFrame& f) { return std::abs(std::int64_t(f.width) - width); };
    for (const auto& f : *frames)
      if (distance(f) < distance(*best) || (distance(f) == distance(*best) && f.width > best->width)) best = &f;
    const RgbaPixels scaled = resize_rgba(RgbaPixels{best->width, best->height, best->rgba},
                                          static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    IconBitmaps out;
    out.width = scaled.width;
    out.height = scaled.height;
    std::vector<std::uint8_t> color(scaled.rgba.size()), mask(scaled.rgba.size());
    for (std::size_t i = 0; i < scaled.rgba.size(); i += 4) {
      const std::uint8_t alpha = scaled.rgba[i + 3];
      color[i] = scaled.rgba[i + 2], color[i + 1] = scaled.rgba[i + 1], color[i + 2] = scaled.rgba[i];
      color[i + 3] = substitute == IconSubstitute::WithoutAlpha ? 0 : alpha;
      const std::uint8_t m = alpha == 0 ? 0xFF : 0x00;
      std::memset(&mask[i], m, 3);
      mask[i + 3] = 0;
    }
    if (substitute != IconSubstitute::Monochrome) out.color = std::move(color);
    out.mask = std::move(mask);
    return out;
  }

 private:
  IconSubstitute read_substitute() {
    std::ifstream in(substitute_file(root_));
    std::string text;
    std::getline(in, text);
    if (text == "without-alpha") return IconSubstitute::WithoutAlpha;
    if (text == "monochrome") return IconSubstitute::Monochrome;
    if (text == "missing") return IconSubstitute::Missing;
    return IconSubstitute::None;
  }

  std::filesystem::path root_;
  std::span<const std::uint8_t> ico_;
};

}  // namespace

WinResult<std::vector<IcoFrame>> decode_ico(std::span<const std::uint8_t> ico) {
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return std::unexpected(WinError{kInvalidData});
  const std::uint32_t count = le(ico, 4, 2);
  if (ico.size() < 6 + std::size_t(count) * 16) return std::unexpected(WinError{kInvalidData});
  std::vector<IcoFrame> frames;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t(i) * 16;
    const std::uint32_t size = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) return std::unexpected(WinError{kInvalidData});
    const auto data = ico.subspan(offset, size);
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
      auto png = decode_image(data);
      if (!png) return std::unexpected(WinError{kInvalidData});
      frames.push_back(IcoFrame{png->width, png->height, std::move(png->rgba)});
      continue;
    }
    auto dib = decode_dib(data);
    if (!dib) return std::unexpected(dib.error());
    frames.push_back(std::move(*dib));
  }
  return frames;
}

void set_icon_metrics(const std::filesystem::path& root, std::int32_t width, std::int32_t height) {
  std::ofstream(metrics_file(root)) << nlohmann::json{{"iconWidth", width}, {"iconHeight", height}}.dump();
}

void set_icon_substitute(const std::filesystem::path& root, IconSubstitute substitute) {
  static constexpr const char* kNames[] = {"none", "without-alpha", "monochrome", "missing"};
  std::ofstream(substitute_file(root)) << kNames[static_cast<int>(substitute)] << "\n";
}

std::shared_ptr<SystemMetrics> make_system_metrics(std::filesystem::path root) {
  return std::make_shared<HostSystemMetrics>(std::move(root));
}

std::shared_ptr<IconResources> make_icon_resources(std::filesystem::path root, std::span<const std::uint8_t> ico) {
  return std::make_shared<HostIconResources>(std::move(root), ico);
}

}  // namespace vexa::platform::host
