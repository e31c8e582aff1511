#pragma once
// Which executable a startup entry starts: a Run value's command line (quoted path, or the shortest
// space-separated prefix that names a regular file, tried as written and with ".exe"; a bare name
// lies in System32) and a Startup-folder shortcut (its link target and arguments). Only candidate
// paths are tested; nothing is started or written. Blocking file tests; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/platform.h"
#include "libs/platform/win_path.h"

namespace vexa::app::personalize::startup {

struct ShortcutTarget {
  platform::WinPath target;
  std::optional<std::string> arguments;  // trimmed; nullopt when empty
};

// A path whose metadata (links followed) can be read and which is not a folder.
[[nodiscard]] bool is_regular_file(const platform::Platform& platform, const platform::WinPath& path);

[[nodiscard]] std::optional<platform::WinPath> resolve_command_target(const platform::Platform& platform,
                                                                      std::string_view command);
// A path of exactly one component (a bare file name, a lone drive, ".") inside %SystemRoot%\System32;
// any other path unchanged. Nothing is tested.
[[nodiscard]] platform::WinPath resolve_bare_executable(const platform::Platform& platform, std::string_view path);
[[nodiscard]] std::optional<ShortcutTarget> read_shortcut_target(const platform::Platform& platform,
                                                                 const platform::WinPath& shortcut_file);
// "\"<target>\"", then " <arguments>" when there are some; nothing is escaped.
[[nodiscard]] std::string shortcut_command_text(const ShortcutTarget& shortcut);

}  // namespace vexa::app::personalize::startup
