#include "common/text/generic_exe_marker.h"

#include <string>
#include <vector>

namespace vexa::text {
namespace {

struct MarkerGroups {
  std::string_view stem;
  std::vector<std::vector<std::string_view>> groups;  // lower case, "\" separators
};

const std::vector<MarkerGroups>& generic_markers() {
  static const std::vector<MarkerGroups> kMarkers = {
      {"hl2", {{"\\team fortress 2\\hl2.exe"}}},
      {"javaw",
       {{"\\minecraft launcher\\runtime\\"}, {"\\packages\\microsoft.4297127d64ec6_8wekyb3d8bbwe\\", "\\runtime\\"}}},
      {"rift",
       {{"\\glyph\\games\\rift\\live\\"},
        {"\\steamapps\\common\\rift\\"},
        {"\\rift game\\rift.exe"},
        {"\\rift\\rift.exe"}}},
      {"engine", {{"\\fear ultimate shooter edition\\"}, {"\\f.e.a.r. platinum collection\\"}, {"\\sierra\\fear\\"}}},
      {"gamelauncher", {{"\\crytek\\neon-noir\\"}, {"\\crytek\\neon_noir\\"}, {"\\neon_noir_ray_tracing_benchmark_"}}},
      {"data", {{"\\dark souls prepare to die edition\\data\\"}, {"\\namco bandai games\\dark souls\\data\\"}}},
  };
  return kMarkers;
}

}  // namespace

bool matches_generic_exe_marker(std::string_view stem, std::string_view path) {
  const MarkerGroups* markers = nullptr;
  for (const auto& m : generic_markers())
    if (m.stem == stem) markers = &m;
  if (markers == nullptr) return true;
  std::string prepared(path);
  for (char& c : prepared) {
    if (c == '/')
      c = '\\';
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& group : markers->groups) {
    bool all = true;
    for (const auto fragment : group) all = all && prepared.find(fragment) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace vexa::text
