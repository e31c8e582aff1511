// The desktop window benchmark's peer: the least a WebKitGTK 4.1 program does to show the
// front-end's static export. One GTK window with one web view, shown at once, loading
// vexa-app://localhost/ (the program's own origin, so the pages take the same paths) from the
// export's files on disk, resolved as the program's asset table does (the path, PATH.html,
// PATH/index.html, else /index.html). No bridge: the pages run on their simulated back-end.
// It paints as the program's windows do on the same machine: composited with OpenGL where a GPU
// render node is present, else without compositing (Mesa would draw each repaint's GL on the CPU).
// The heading probe (page_probe.h) is the only addition. With --evaluate-each-second 1 it also
// evaluates one script of about 1 KB in the page each second that does nothing (the least a
// page shown with live figures once a second is sent); with --evaluate-each-second changes that
// script hands the page's simulated back-end a change of the system record in the form and size
// the program sends (the same page taking the same live figures): the record once whole, then
// each second about twenty operations on Home's readings and histories.
//
//   bare_webkit_window.exe --export DIR [--width 1600] [--height 972] [--x 0] [--y 0] [--path /]
//                          [--evaluate-each-second 1|changes]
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
#include "libs/shell/gtk/render_node.h"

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

// The program's system events, given to the simulated back-end's listeners as the program's bridge
// gives them (no storage event, which the program does not cause either). Until the page has its
// heading nothing is sent; then the record read from the back-end goes once whole (change 0), and
// every next second one numbered change: new loads, rates and activity, and each history moved on
// by one sample (the back-end's histories are newest first: a remove at the end, an add at the
// front), as json::diff makes them.
std::string system_change_script(unsigned n) {
  const auto number = [&](double base, unsigned spread) { return std::to_string(base + (n * 7919U) % spread / 10.0); };
  std::string ops;
  const auto op = [&](std::string_view kind, std::string_view path, const std::string& value) {
    if (!ops.empty()) ops += ',';
    ops += R"({"op":")" + std::string(kind) + R"(","path":")" + std::string(path) + '"';
    if (kind != "remove") ops += R"(,"value":)" + value;
    ops += '}';
  };
  const auto moved = [&](std::string_view history, const std::string& value) {
    op("remove", std::string(history) + "/59", "");
    op("add", std::string(history) + "/0", value);
  };
  const std::string load = number(10, 200);
  op("replace", "/cpu/current_load", load);
  op("replace", "/cpu/average_load", number(12, 50));
  op("replace", "/cpu/current_temperature", number(50, 80));
  moved("/cpu/load_history", load);
  const std::string usage = number(40, 30);
  op("replace", "/ram/usage", usage);
  op("replace", "/ram/used", number(13000, 900));
  op("replace", "/ram/available", number(19600, 900));
  moved("/ram/load_history", usage);
  const std::string activity = number(1, 60);
  op("replace", "/disks/0/read_rate", number(1048576, 40000));
  op("replace", "/disks/0/write_rate", number(524288, 40000));
  op("replace", "/disks/0/activity", activity);
  moved("/disks/0/activity_history", activity);
  moved("/network_adapters/0/utilization_history", number(1, 40));
  moved("/network_adapters/1/utilization_history", "0");
  moved("/history_timestamps_ms", "Date.now()");
  return R"js((() => { const b = window.__VEXA_SIMULATED__; if (b && window.__vexaFedSystem) b.dispatch("system_change", {"seq":)js" +
         std::to_string(n) + R"js(,"ops":[)js" + ops + "]}); })();";
}

// Answers whether the page has been given the record.
constexpr const char* kFirstSystemScript = R"js((() => {
  const b = window.__VEXA_SIMULATED__;
  if (!b || !document.querySelector("h1")) return false;
  window.__vexaFedSystem = true;
  b.invoke("get_system_state", {}).then((r) => b.dispatch("system_update", { ...r, changeSeq: 0 }));
  return true;
})())js";

gboolean feed_each_second(gpointer view) {
  static unsigned change = 0;
  static bool whole_sent = false;
  auto* web_view = WEBKIT_WEB_VIEW(view);
  if (!whole_sent) {
    // A page without its heading yet is asked again the next second.
    webkit_web_view_evaluate_javascript(
        web_view, kFirstSystemScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          if (JSCValue* fed = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
            if (jsc_value_to_boolean(fed)) whole_sent = true;
            g_object_unref(fed);
          }
        },
        nullptr);
    return G_SOURCE_CONTINUE;
  }
  const std::string script = system_change_script(++change);
  webkit_web_view_evaluate_javascript(web_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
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
  std::string each_second = "0";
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
      each_second = argv[i + 1];
  }
  if (export_dir.empty() || !std::filesystem::is_regular_file(export_dir / "index.html")) {
    std::fprintf(stderr,
                 "usage: bare_webkit_window.exe --export DIR [--width W] [--height H] [--x X] [--y Y] [--path P]"
                 " [--evaluate-each-second 1|changes]\n"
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

  WebKitSettings* settings = webkit_settings_new();
  if (!vexa::shell::gpu_render_node_present("/dev/dri"))
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, ("vexa-app://localhost" + path).c_str());
  if (each_second == "1") g_timeout_add_seconds(1, evaluate_each_second, view);
  if (each_second == "changes") g_timeout_add_seconds(1, feed_each_second, view);
  gtk_main();

  if (window != nullptr) gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
