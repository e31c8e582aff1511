#pragma once
// The webview's general autofill (form and address suggestions) is switched off in every window
// the program creates: a job on the UI thread, run after the window was built. A webview without
// the switch is left as it is, silently.

#include <string_view>

#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::string_view kWindowUtilsTarget = "VEXA::tray::windows::utils";

// DEBUG "WebView2 autofill disabled for {label}" once switched off; ERROR "failed to disable
// autofill for {label}: {error}" when the switch fails; nothing for a window that is gone.
void disable_webview_autofill(shell::Shell& shell, std::string_view label);

}  // namespace vexa::app
