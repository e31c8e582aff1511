#pragma once
// The health page's three Windows pages: Windows Update settings and the recovery settings (opened
// through the shell as "ms-settings:" links) and the System Restore program (started elevated, so
// Windows asks the user first). Each command answers null, or the text of the Windows error; the
// program never waits for what it opened.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/shell_settings.h"

namespace vexa::app::optimizer {

// One page, in the optimizer group's order: its command's name (the group lists these), the file or link handed to the
// shell and the shell's verb ("runas" starts the program elevated).
struct WindowsPage {
  std::string_view command;
  std::string_view file;
  std::string_view verb;
};
inline constexpr WindowsPage kWindowsPages[] = {
    {"open_restore_point_utility", "rstrui.exe", "runas"},
    {"open_system_recovery", "ms-settings:recovery", "open"},
    {"open_windows_update", "ms-settings:windowsupdate", "open"},
};

// Opens the page of `command` (one of kWindowsPages); the error is the Windows error's text.
// nullopt for another name.
[[nodiscard]] std::optional<std::expected<void, std::string>> open_windows_page(platform::ShellSettings& shell,
                                                                                std::string_view command);

}  // namespace vexa::app::optimizer
