#pragma once
// Whether this machine can composite pages with OpenGL on a GPU: a GPU render node
// ("renderD<N>") in the DRI folder. Without one Mesa draws GL on the CPU. Header-only, so that a
// program without the shell (the desktop window benchmark's bare window) paints by the same rule.

#include <filesystem>
#include <system_error>

namespace vexa::shell {

// True when `dri_folder` holds a GPU render node (a "renderD<N>" device).
[[nodiscard]] inline bool gpu_render_node_present(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace vexa::shell
