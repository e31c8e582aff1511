#include "src/app/path_names.h"

#include "libs/runtime/utf8.h"

namespace vexa::app {

std::optional<std::string> file_stem_text(const platform::WinPath& path) {
  const std::string_view name = path.file_name();
  if (name.empty() || !is_utf8(name)) return std::nullopt;
  if (name == "..") return std::string(name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string_view file_extension_text(const platform::WinPath& path) {
  const std::string_view name = path.file_name();
  if (name.empty() || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool has_extension(const platform::WinPath& path, std::string_view ext) {
  const std::string_view got = file_extension_text(path);
  return is_utf8(got) && platform::iequals(got, ext);
}

}  // namespace vexa::app
