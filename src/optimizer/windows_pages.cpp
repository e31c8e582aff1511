/*
 * Looks a command up in kWindowsPages and starts its page through one of two shell calls, chosen
 * by the page's verb. A failed call comes back as the Windows error's text, while a name that is
 * not in the table gives no result at all.
 */
#include "src/optimizer/windows_pages.h"

#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::int32_t kShowNormal = 1;  // SW_SHOWNORMAL

// The Win32 code is turned into an HRESULT first, so the text carries that form: code 5 shows as
// 0x80070005.
std::string error_text(platform::WinError e) {
  return platform::windows_error_text(platform::WinError{platform::hresult_from_win32(e.code)});
}

}  // namespace

std::optional<std::expected<void, std::string>> open_windows_page(platform::ShellSettings& shell,
                                                                  std::string_view command) {
  for (const auto& page : kWindowsPages) {
    if (page.command != command) continue;
    if (page.verb == "open") {
      if (auto opened = shell.shell_execute(page.verb, page.file); !opened)
        return std::unexpected(error_text(opened.error()));
      return std::expected<void, std::string>{};
    }
    // The process handle the shell returns is dropped at once: nothing waits for the program.
    auto started = shell.shell_execute_process(page.verb, platform::WinPath(page.file), "", kShowNormal);
    if (!started) return std::unexpected(error_text(started.error()));
    return std::expected<void, std::string>{};
  }
  return std::nullopt;
}

}  // namespace vexa::app::optimizer
