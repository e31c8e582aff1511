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

// The commands' names, in the group's dispatch order.
inline constexpr std::string_view kWindowsPageCommands[] = {"open_windows_update", "open_system_recovery",
                                                            "open_restore_point_utility"};

// Opens the page of `command` (one of kWindowsPageCommands); the error is the Windows error's text.
// nullopt for another name.
[[nodiscard]] std::optional<std::expected<void, std::string>> open_windows_page(platform::ShellSettings& shell,
                                                                                std::string_view command);

}  // namespace vexa::app::optimizer
