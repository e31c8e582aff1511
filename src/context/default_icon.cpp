#include "src/context/default_icon.h"

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

// The icon file, linked in as constant data (the executable's icon resource on Windows).
asm(".section .rodata\n.balign 16\n.globl vexa_program_icon\nvexa_program_icon:\n.incbin \"" VEXA_PROGRAM_ICON
    "\"\n.globl vexa_program_icon_end\nvexa_program_icon_end:\n.previous\n");
extern "C" const std::uint8_t vexa_program_icon[];
extern "C" const std::uint8_t vexa_program_icon_end[];

namespace vexa::app {
namespace {

constexpr std::string_view kTarget = "VEXA";
constexpr std::int32_t kFallbackIconSize = 32;
constexpr std::uint32_t kMonochromeError = 0x80070032;  // HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)

}  // namespace

std::span<const std::uint8_t> program_icon_file() { return {vexa_program_icon, vexa_program_icon_end}; }

std::expected<shell::TrayImage, std::string> load_default_window_icon(platform::SystemMetrics& metrics,
                                                                      platform::IconResources& icons) {
  std::int32_t width = metrics.metric(platform::SystemMetric::IconWidth);
  std::int32_t height = metrics.metric(platform::SystemMetric::IconHeight);
  if (width <= 0) width = kFallbackIconSize;
  if (height <= 0) height = kFallbackIconSize;
  auto bitmaps = icons.load_icon(kApplicationIconGroup, width, height);
  if (!bitmaps) return std::unexpected(platform::windows_error_text(bitmaps.error()));
  if (!bitmaps->color)
    return std::unexpected(
        fmt::format("monochrome icons are not supported ({})", platform::hresult_hex(kMonochromeError)));
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::vector<std::uint8_t>& pixels = *bitmaps->color;
  if (pixels.size() < bytes)
    return std::unexpected(fmt::format("the icon's colour bitmap holds {} of {} lines",
                                       pixels.size() / (static_cast<std::size_t>(width) * 4), height));
  pixels.resize(bytes);
  bool has_alpha = false;
  for (std::size_t i = 3; i < bytes && !has_alpha; i += 4) has_alpha = pixels[i] != 0;
  if (!has_alpha) {
    if (bitmaps->mask.size() < bytes)
      return std::unexpected(fmt::format("the icon's mask bitmap holds {} of {} lines",
                                         bitmaps->mask.size() / (static_cast<std::size_t>(width) * 4), height));
    for (std::size_t i = 0; i < bytes; i += 4) pixels[i + 3] = bitmaps->mask[i] == 0 ? 255 : 0;
  }
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(pixels[i], pixels[i + 2]);
  return shell::TrayImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(pixels)};
}

std::optional<shell::TrayImage> default_window_icon(platform::SystemMetrics& metrics, platform::IconResources& icons) {
  auto icon = load_default_window_icon(metrics, icons);
  if (icon) return std::move(*icon);
  log::warn(kTarget, "failed to load the default window icon from the application icon resource: {}", icon.error());
  return std::nullopt;
}

}  // namespace vexa::app
