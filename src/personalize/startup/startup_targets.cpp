#include "src/personalize/startup/startup_targets.h"

#include <vector>

#include "libs/platform/file_system.h"
#include "libs/runtime/white_space.h"
#include "src/installed_apps/env_util.h"
#include "src/installed_apps/scanners/shell_link.h"

namespace vexa::app::personalize::startup {
namespace {

// Components as Windows counts them: the prefix, the root and each name.
std::size_t component_count(std::string_view text) {
  if (text == ".") return 1;
  const platform::WinPath path(text);
  return (path.prefix().empty() ? 0 : 1) + (path.has_root() ? 1 : 0) + path.components().size();
}

}  // namespace

bool is_regular_file(const platform::Platform& platform, const platform::WinPath& path) {
  if (path.empty()) return false;
  auto meta = platform.files->metadata(path);
  return meta.has_value() && !meta->is_directory;
}

platform::WinPath resolve_bare_executable(const platform::Platform& platform, std::string_view path) {
  if (component_count(path) != 1) return platform::WinPath(path);
  auto system32 = installed_apps::expand_env_text(platform, "%SystemRoot%\\System32");
  if (!system32) return platform::WinPath(path);
  return platform::WinPath(*system32).join(path);
}

std::optional<platform::WinPath> resolve_command_target(const platform::Platform& platform, std::string_view command) {
  auto expanded = installed_apps::expand_env_text(platform, command);
  if (!expanded) return std::nullopt;
  const std::string_view line = text::trim_white_space(*expanded);
  if (line.empty()) return std::nullopt;

  if (line.front() == '"') {
    std::string_view rest = line.substr(1);
    const auto close = rest.find('"');
    return resolve_bare_executable(platform, close == std::string_view::npos ? rest : rest.substr(0, close));
  }

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto space = line.find(' ', start);
    pieces.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  std::size_t prefix_end = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    prefix_end = k == 0 ? pieces[0].size() : prefix_end + 1 + pieces[k].size();
    const std::string_view prefix = line.substr(0, prefix_end);
    auto as_written = resolve_bare_executable(platform, prefix);
    if (is_regular_file(platform, as_written)) return as_written;
    auto with_exe = resolve_bare_executable(platform, std::string(prefix) + ".exe");
    if (is_regular_file(platform, with_exe)) return with_exe;
  }
  return resolve_bare_executable(platform, pieces.front());
}

std::optional<ShortcutTarget> read_shortcut_target(const platform::Platform& platform,
                                                   const platform::WinPath& shortcut_file) {
  auto link = installed_apps::open_shortcut(platform, shortcut_file);
  if (!link) return std::nullopt;
  auto target = installed_apps::resolve_shortcut_target(platform, *link, shortcut_file);
  if (!target) return std::nullopt;
  ShortcutTarget out{std::move(*target), std::nullopt};
  if (link->arguments) {
    const auto trimmed = text::trim_white_space(*link->arguments);
    if (!trimmed.empty()) out.arguments = std::string(trimmed);
  }
  return out;
}

std::string shortcut_command_text(const ShortcutTarget& shortcut) {
  std::string out = "\"" + shortcut.target.text() + "\"";
  if (shortcut.arguments) out += " " + *shortcut.arguments;
  return out;
}

}  // namespace vexa::app::personalize::startup
