// The desktop window benchmark's peer: the least a WebKitGTK 4.1 program does to show the
// front-end's static export. One GTK window with one web view, shown at once, loading
// vexa-app://localhost/ (the program's own origin, so the pages take the same paths) from the
// export's files on disk, resolved as the program's asset table does (the path, PATH.html,
// PATH/index.html, else /index.html). No bridge: the pages run on their simulated back-end.
// The heading probe (page_probe.h) is the only addition. With --evaluate-each-second it also
// evaluates one script of about 1 KB in the page each second that does nothing (the least a
// page shown with live figures once a second is sent).
//
//   bare_webkit_window.exe --export DIR [--width 1600] [--height 972] [--x 0] [--y 0] [--path /]
//                          [--evaluate-each-second 1]
//
// Ends on SIGTERM or SIGINT, or when its window is closed.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "bench/desktop_window/page_probe.h"

namespace {

std::filesystem::path export_dir;

const std::map<std::string, std::string> kContentTypes = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".txt", "text/plain"},
    {".woff2", "font/woff2"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".webp", "image/webp"},
};

std::filesystem::path resolve(std::string path) {
  if (auto query = path.find('?'); query != std::string::npos) path.resize(query);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string key = path.empty() || path == "/" ? "/index.html" : path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    const auto file = (export_dir / candidate.substr(1)).lexically_normal();
    if (file.string().starts_with(export_dir.string()) && std::filesystem::is_regular_file(file)) return file;
  }
  return export_dir / "index.html";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const auto file = resolve(webkit_uri_scheme_request_get_path(request));
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &data, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  const auto type = kContentTypes.find(file.extension().string());
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                   type != kContentTypes.end() ? type->second.c_str() : "application/octet-stream");
  g_object_unref(stream);
}

// The simulated back-end's release notes count as seen, as the program's store says for the
// program (the benchmark seeds it), so neither side opens the notes over Home.
constexpr const char* kSeenReleaseNotes =
    R"js(try { if (localStorage.getItem("vexa-store:release_notes") === null)
  localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" })); }
catch (e) {})js";

// An object literal of a change's size and form, made and dropped.
gboolean evaluate_each_second(gpointer view) {
  static const std::string script = [] {
    std::string s = R"js(void ({"seq":1,"ops":[)js";
    for (int i = 0; i < 18; ++i)
      s += std::string(i > 0 ? "," : "") +
           R"js({"op":"replace","path":"/cpu/current_load","value":10.438829787234043})js";
    return s + "]});";
  }();
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 1600, height = 972, x = 0, y = 0;
  std::string path = "/";
  bool evaluate = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--export")
      export_dir = std::filesystem::absolute(argv[i + 1]).lexically_normal();
    else if (name == "--width")
      width = std::atoi(argv[i + 1]);
    else if (name == "--height")
      height = std::atoi(argv[i + 1]);
    else if (name == "--x")
      x = std::atoi(argv[i + 1]);
    else if (name == "--y")
      y = std::atoi(argv[i + 1]);
    else if (name == "--path")
      path = argv[i + 1];
    else if (name == "--evaluate-each-second")
      evaluate = std::string_view(argv[i + 1]) == "1";
  }
  if (export_dir.empty() || !std::filesystem::is_regular_file(export_dir / "index.html")) {
    std::fprintf(stderr,
                 "usage: bare_webkit_window.exe --export DIR [--width W] [--height H] [--x X] [--y Y] [--path P]"
                 " [--evaluate-each-second 1]\n"
                 "DIR must hold the front-end's static export (index.html)\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "GTK cannot open a display\n");
    return 1;
  }
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "vexa-app", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vexa-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vexa-app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* seen = webkit_user_script_new(kSeenReleaseNotes, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, seen);
  webkit_user_script_unref(seen);
  vexa::bench::install_heading_probe(content);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, ("vexa-app://localhost" + path).c_str());
  if (evaluate) g_timeout_add_seconds(1, evaluate_each_second, view);
  gtk_main();

  if (window != nullptr) gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
