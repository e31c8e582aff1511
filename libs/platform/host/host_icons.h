#pragma once
// System metrics and the program's icon resources on this machine.
// - Metrics: the icon size is 32 x 32 unless the host root's "system_metrics.json"
//   ({"iconWidth": W, "iconHeight": H}) says otherwise (set_icon_metrics).
// - Icons: the program hands in its embedded icon.ico; group 32512 is that file. Its frames
//   (32-bit DIB or PNG) are decoded, and the one nearest the wanted size is scaled to it. Any other
//   group is 1814. A test substitutes what the program gets (set_icon_substitute, kept in the host
//   root): the icon without alpha (its shape only in the mask), a monochrome icon, or none (1814).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "libs/platform/icon_resources.h"
#include "libs/platform/system_metrics.h"

namespace vexa::platform::host {

inline constexpr std::uint32_t kApplicationIconGroup = 32512;

enum class IconSubstitute : std::uint8_t { None, WithoutAlpha, Monochrome, Missing };

void set_icon_metrics(const std::filesystem::path& root, std::int32_t width, std::int32_t height);
void set_icon_substitute(const std::filesystem::path& root, IconSubstitute substitute);

[[nodiscard]] std::shared_ptr<SystemMetrics> make_system_metrics(std::filesystem::path root);
// `ico` must outlive the facility (constant data of the program).
[[nodiscard]] std::shared_ptr<IconResources> make_icon_resources(std::filesystem::path root,
                                                                 std::span<const std::uint8_t> ico);

// The frames of an .ico file as RGBA images (for tests and tools); error 13 when it is not one.
struct IcoFrame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};
[[nodiscard]] WinResult<std::vector<IcoFrame>> decode_ico(std::span<const std::uint8_t> ico);

}  // namespace vexa::platform::host
