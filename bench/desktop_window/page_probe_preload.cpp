// Preloaded into VEXA.exe by the desktop window benchmark (LD_PRELOAD), so that the real program,
// built as it ships, is watched as the bare peer window is: every user-content manager it makes
// gets the heading probe, and every script it evaluates in a page is counted (page_probe.h). The
// program's calls reach WebKit through these two wrappers, which then call WebKit's own.
//
// The variable is cleared at load: the web processes and the programs VEXA.exe starts do not
// inherit the library.

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>
#include <string_view>

#include <webkit2/webkit2.h>

#include "bench/desktop_window/page_probe.h"

namespace {

__attribute__((constructor)) void forget_preload() { ::unsetenv("LD_PRELOAD"); }

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

WebKitUserContentManager* webkit_user_content_manager_new(void) {
  static auto real = next<WebKitUserContentManager* (*)()>("webkit_user_content_manager_new");
  WebKitUserContentManager* manager = real();
  vexa::bench::install_heading_probe(manager);
  return manager;
}

void webkit_web_view_evaluate_javascript(WebKitWebView* web_view, const char* script, gssize length,
                                         const char* world_name, const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  static auto real = next<void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                                   GAsyncReadyCallback, gpointer)>("webkit_web_view_evaluate_javascript");
  const std::size_t size = length < 0 ? std::strlen(script) : static_cast<std::size_t>(length);
  vexa::bench::count_page_script(std::string_view(script, size));
  real(web_view, script, length, world_name, source_uri, cancellable, callback, user_data);
}

}  // extern "C"
