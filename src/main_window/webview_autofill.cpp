#include "src/main_window/webview_autofill.h"

#include "libs/runtime/log.h"

namespace vexa::app {

void disable_webview_autofill(shell::Shell& shell, std::string_view label) {
  if (!shell.window(label)) return;
  auto done = shell.disable_general_autofill(label);
  if (!done) return log::error(kWindowUtilsTarget, "failed to disable autofill for {}: {}", label, done.error().text);
  if (*done) log::debug(kWindowUtilsTarget, "WebView2 autofill disabled for {}", label);
}

}  // namespace vexa::app
