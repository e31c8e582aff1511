#include "libs/platform/host/host_icons.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/icon_images.h"
#include "libs/platform/host/image_codec.h"

namespace vexa::platform::host {
namespace {

constexpr std::uint32_t kResourceNameNotFound = 1814;
constexpr std::int32_t kDefaultIconSize = 32;

std::filesystem::path metrics_file(const std::filesystem::path& root) { return root / "system_metrics.json"; }
std::filesystem::path substitute_file(const std::filesystem::path& root) { return root / "icon_substitute"; }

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
  auto entries = read_ico_directory(ico);
  if (!entries) return std::unexpected(entries.error());
  std::vector<IcoFrame> frames;
  for (const auto& entry : *entries) {
    auto picture = decode_icon_image(entry.data);
    if (!picture) return std::unexpected(picture.error());
    frames.push_back(IcoFrame{picture->width, picture->height, icon_picture_rgba(*picture)});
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
