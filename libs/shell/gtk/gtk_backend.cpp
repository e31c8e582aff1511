/*
 * Shows the shell's windows as GTK 3 windows with a WebKit page each, and its tray icons as app
 * indicators. Orders come in as whole records, which are compared with what is already shown so
 * that only differences reach GTK. User actions and page messages travel the other way, through
 * static signal handlers that call back into the shell. Handlers without a pointer of their own
 * find the running back-end through one process-wide pointer, set by a successful start and
 * cleared by stop. GTK and WebKit objects belong to the UI thread, so a caller on another thread
 * has to post its work there, as the snapshot function at the end does.
 */
#include "libs/shell/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/runtime/log.h"
#include "libs/shell/asset_scope.h"
#include "libs/shell/bridge.h"
#include "libs/shell/headless/headless_backend.h"
#include "libs/shell/plugins/opener.h"
#include "libs/shell/tray_records.h"

namespace vexa::shell {
namespace {

constexpr std::string_view kTarget = "VEXA::shell::gtk";

// The certificate of `server`, or why it is refused (the caller owns the reference).
std::expected<GTlsCertificate*, std::string> load_trusted_server(const TrustedServer& server) {
  // Both texts are needed before any file is read: without a host there is no identity to compare,
  // and without an authority no chain can be built.
  if (server.host.empty()) return std::unexpected(std::string("no host to trust it for"));
  if (server.authority.empty()) return std::unexpected(std::string("no authority (SSL_CERT_FILE) to check it against"));
  // Takes over the GError: its message is copied into the text before it is freed, so callers must
  // not touch it afterwards.
  auto failed = [](std::string_view what, GError* error) {
    std::string text = fmt::format("{}: {}", what, error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  };
  GError* error = nullptr;
  GTlsDatabase* authority = g_tls_file_database_new(server.authority.c_str(), &error);
  if (authority == nullptr)
    return failed(fmt::format("the authority {} is not read", server.authority.string()), error);
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(server.certificate.c_str(), &error);
  if (certificate == nullptr) {
    g_object_unref(authority);
    return failed("it is not read", error);
  }
  // The identity carries the host alone; port 0 stands for no particular port, as a certificate
  // names hosts and not ports.
  GSocketConnectable* identity = g_network_address_new(server.host.c_str(), 0);
  // Zero flags mean the chain leads to the authority, the dates hold and the name fits. `error` is
  // a separate outcome, set when the check itself could not be carried out, so both are tested
  // below.
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  g_object_unref(authority);
  if (error != nullptr || flags != 0) {
    g_object_unref(certificate);
    if (error != nullptr) return failed("its chain is not checked", error);
    std::string why;
    const std::pair<GTlsCertificateFlags, const char*> reasons[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "not signed by the authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "not for this host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "not valid"},
    };
    // Several flags may be set at once and are joined in table order: an expired certificate for
    // another name gives "not for this host, expired".
    for (const auto& [flag, text] : reasons)
      if ((flags & flag) != 0) why += (why.empty() ? "" : ", ") + std::string(text);
    return std::unexpected(why);
  }
  return certificate;
}

// The origin must be the whole address or be followed by a slash. A bare prefix test would also
// accept a longer host name that merely begins with the same characters. A null address is not an
// own page.
bool own_page(const char* uri) {
  return uri != nullptr &&
         (std::string_view(uri) == kAppOrigin || std::string_view(uri).starts_with(std::string(kAppOrigin) + "/"));
}

// Turns a window's configured address into one WebKit can load. `/vpn_tray` is appended to the
// application origin, `index.html` becomes the origin with `/`, and an address that has a scheme
// already passes through unchanged.
std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // A folder's index page is the folder's route: the pages know "/", never "/index.html" (the
  // asset table answers the folder with its index.html).
  constexpr std::string_view kIndex = "index.html";
  // The character before the name must be a slash, so `/myindex.html` keeps its name. Reading it
  // is within bounds because the path begins with a slash by now and is thus longer than the bare
  // file name.
  if (path.ends_with(kIndex) && path[path.size() - kIndex.size() - 1] == '/') path.resize(path.size() - kIndex.size());
  return std::string(kAppOrigin) + path;
}

// Answers a scheme request with status 200 and the whole body from memory. `policy` is given for
// application pages only; files of the asset scheme are sent without one.
void finish_with_bytes(WebKitURISchemeRequest* request, const std::string& content_type,
                       std::vector<std::uint8_t> bytes, const std::optional<std::string>& policy = std::nullopt) {
  // Copies the bytes, so WebKit may read the stream after this function has returned and the
  // vector is gone.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type as a header field too: scripts read a response's type from its headers (the client
  // router takes a route's payload only when it says so, and reloads the whole page otherwise).
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // The asset scheme is another origin than the pages, whose scripts could not read its answers
  // without this field.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  // The response takes ownership of the headers, which is why they are not released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// Fails the load with a GError. The 404 is the code inside that error and not an HTTP status, so
// the page sees a network failure and no response.
void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(g_quark_from_static_string("vexa-shell"), 404, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

namespace {

// A page painted without compositing must not start a view transition: WebKit (2.50) enters
// compositing mode for one all the same, drops the root layers at its next layer update as
// nothing may be composited, and then reads the dropped scrollbar host layer as soon as the
// document gains or loses its scrollbar, which ends the web process (a null read). Without the
// API the pages change routes without the cross-fade.
void disable_view_transitions(WebKitSettings* settings) {
  // The list is ours to release, while each feature in it is borrowed. Identifiers this WebKit
  // does not know simply never turn up, so the loop works with any set of features.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "ViewTransitions" || id == "CrossDocumentViewTransitions")
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(features);
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Asks the session bus whether somebody owns the watcher's name. No bus, a failed call and no
// answer within 1000 ms all count as no host, and the icons then start out as records. The call
// blocks the UI thread for that long at most.
bool status_notifier_host_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// What one indicator shows at present. `update_tray` compares each new record with these fields to
// decide whether the image, its description or the menu has to be replaced. `menu` is borrowed,
// since the indicator holds the reference.
struct NativeTray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<TrayMenuItem> shown_menu;  // what `menu` was built from
  int icon_serial = 0;
  TrayImage image;                  // the pixels of `icon_file`
  std::string tooltip;              // the icon's accessible description as set
  std::filesystem::path icon_file;  // the image the indicator names; empty before the first
};

// The native side of one window. Its address is the user data of the signal handlers, so it lives
// on the heap and must not be freed before `close_native` has disconnected them. Position and size
// are the last ones known, whether asked for by a record or reported by GTK.
struct NativeWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<gint64> reloads;  // when the page was reloaded after its web process died (monotonic µs)
  bool reloading = false;       // such a reload is under way
};

// The limits for bringing back a page whose web process ended: this many reloads inside the
// sliding span below, counted for each window by itself.
constexpr std::size_t kMaxReloads = 3;
constexpr gint64 kReloadWindow = 60 * G_USEC_PER_SEC;

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkOptions options) : options_(std::move(options)) {}
  // Covers a back-end dropped without an explicit stop. A second `stop` finds its maps empty and
  // its pointers null, and does nothing.
  ~GtkBackend() override { stop(); }

  std::string_view name() const override { return "gtk"; }
  bool uses_default_context() const override { return true; }

  std::expected<void, ShellError> start(Shell& shell) override {
    shell_ = &shell;
    // Unlike `gtk_init`, this form returns when no display can be opened instead of ending the
    // process, so the caller gets an error to handle.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(ShellError{"GTK cannot open a display"});
    // A context of our own, made and released on this thread: the process-wide default one would
    // be torn down by an exit handler on another thread, which WebKit refuses.
    context_ = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string app(kAppScheme), asset(kAssetScheme);
    // Both schemes have to be known to the context before a view loads from them. The handlers get
    // no user data; they look the back-end up through `current`, so a request arriving after
    // `stop` is answered with an error.
    webkit_web_context_register_uri_scheme(context_, app.c_str(), &GtkBackend::on_app_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context_, asset.c_str(), &GtkBackend::on_asset_request, nullptr, nullptr);
    // A secure scheme is not treated as mixed content and its pages count as a secure context.
    // CORS is enabled for the application scheme only.
    webkit_security_manager_register_uri_scheme_as_secure(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
    if (options_.automation) {
#ifdef NDEBUG
      log::warn(kTarget, "automation is for debug builds; the windows do not answer WebDriver");
      // The option is cleared and not just ignored, because `create_window` reads it again for
      // each view it makes.
      options_.automation = false;
#else
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
      log::info(kTarget, "windows answer WebDriver");
#endif
    }
    if (options_.trusted_server) trust_server(*options_.trusted_server);
    // Settled once, before the first window, because `create_window` reads it while it prepares
    // the settings of each view.
    composite_ = gpu_render_node_present(options_.dri_folder);
    if (!composite_) log::info(kTarget, "no GPU render node: pages are painted without compositing");
    // Published last, when the context is complete. A start that failed above leaves the pointer
    // as it was.
    current() = this;
    return {};
  }

  // The pages' connections to `server.host` accept its certificate, once it passed the check.
  void trust_server(const TrustedServer& server) {
    // A certificate that fails its check is logged and left out, and the start goes on: pages then
    // meet the ordinary TLS rules for that host.
    auto certificate = load_trusted_server(server);
    if (!certificate) {
      log::warn(kTarget, "the certificate {} is not trusted for {}: {}", server.certificate.string(), server.host,
                certificate.error());
      return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context_, *certificate, server.host.c_str());
    // The context keeps a reference of its own, so the one handed over by the check is released
    // here.
    g_object_unref(*certificate);
    log::info(kTarget, "pages trust the certificate {} for {}", server.certificate.string(), server.host);
  }

  void stop() override {
    // The wait for a tray host ends first, since its callback uses this object and would create
    // new indicators during the clean-up.
    if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
    watcher_watch_ = 0;
    for (auto& [_, t] : trays_) {
      app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(t->indicator);
    }
    trays_.clear();
    // The map is emptied before the windows are closed, so a lookup made while GTK tears one down
    // finds no half-closed window.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [_, w] : windows) close_native(*w);
    if (context_ != nullptr) {
      // Released after the views that were built on it, and on the thread that made it.
      g_object_unref(context_);
      context_ = nullptr;
    }
    if (current() == this) current() = nullptr;
  }

  // Builds the window from the inside out: scripts and message channel, then settings, the view,
  // and the GTK window around it. The load comes last, so its first document already has the
  // bridge. The result is the native handle the shell keeps for the window.
  std::expected<std::uint64_t, ShellError> create_window(const WindowRecord& record) override {
    auto w = std::make_unique<NativeWindow>();
    w->label = record.label;
    // This reference is kept in the record until `close_native`, apart from the one the view
    // takes.
    w->content = webkit_user_content_manager_new();
    const std::string bootstrap =
        bridge::bootstrap_script(record.label, shell_->page_globals(record.label), bridge::Carrier::ScriptMessage);
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
    // These run at document start too, in the order they are added, so they come after the
    // bootstrap script and may rely on what it set up. They are confined to the top frame, as it
    // is.
    for (const auto& init : shell_->init_scripts(record.label)) {
      WebKitUserScript* added = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(w->content, added);
      webkit_user_script_unref(added);
    }
    // The signal is connected before the handler is registered, so no message can arrive while
    // nobody listens.
    g_signal_connect(w->content, "script-message-received::vexa", G_CALLBACK(&GtkBackend::on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler(w->content, "vexa");

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    WebKitSettings* settings = webkit_settings_new();
    // Together with the autoplay policy this lets pages start sound and video without a click.
    // Scripts still cannot open windows by themselves.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!composite_) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      disable_view_transitions(settings);
    }
    // Context, content manager, policies and the automation flag can be set only while the view is
    // constructed, hence the property list in place of setters afterwards.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                           w->content, "website-policies", policies, "settings", settings,
                                           "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both from here on.
    g_object_unref(policies);
    g_object_unref(settings);
    // These two handlers get the back-end as their data, the next two the window. `close_native`
    // therefore disconnects the view once for each pointer.
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
    g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create), this);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_object_set_data(G_OBJECT(w->window), "vexa-backend", this);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w.get());
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state), w.get());
    g_signal_connect(w->window, "map-event", G_CALLBACK(&GtkBackend::on_map), w.get());
    // The visual can be chosen only before the window is realised, which happens a few lines
    // further down.
    if (record.transparent) make_transparent(*w);
    apply_to(*w, record, true);
    gtk_widget_show(GTK_WIDGET(w->view));
    // Realising creates the underlying window without showing it, so even a window that starts
    // hidden has a native handle.
    gtk_widget_realize(w->window);
    std::uint64_t handle = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) handle = GDK_WINDOW_XID(gdk_window);
    // Without X11 there is no window id. The widget's address stands in: it is not zero and is
    // unique among the windows that exist, but means nothing to another program.
    if (handle == 0) handle = reinterpret_cast<std::uintptr_t>(w->window);
    if (record.visible) gtk_widget_show(w->window);
    webkit_web_view_load_uri(w->view, page_url(record.url).c_str());
    // Moving the pointer into the map leaves the object where it is, so the handlers connected
    // above keep valid data. The load reports back only once the UI loop runs, when the window can
    // already be found by its label.
    windows_[record.label] = std::move(w);
    return handle;
  }

  void apply(const WindowRecord& record) override {
    auto it = windows_.find(record.label);
    if (it != windows_.end()) apply_to(*it->second, record, false);
  }

  void destroy_window(const WindowRecord& record) override {
    auto it = windows_.find(record.label);
    if (it == windows_.end()) return;
    // Taken out of the map first, so nothing called during the closing can reach the window by its
    // label; the record itself lives until the end of this function.
    auto w = std::move(it->second);
    windows_.erase(it);
    close_native(*w);
  }

  // Hands one bridge message to the page as a script. True means the script was passed to WebKit,
  // not that the page ran it, since no completion callback is given. An unknown label and a
  // message over the limit give false.
  bool send_to_page(std::string_view label, const std::string& message) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    if (message.size() > bridge::kMaxMessageBytes) {
      log::warn(kTarget, "message of {} bytes to window {} refused: larger than the bridge limit", message.size(),
                label);
      return false;
    }
    const std::string script = bridge::receive_script(message);
    webkit_web_view_evaluate_javascript(it->second->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
  }

  std::expected<std::vector<Monitor>, ShellError> monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(ShellError{"monitor query failed: no display"});
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int scale = gdk_monitor_get_scale_factor(m);
      const char* model = gdk_monitor_get_model(m);
      Monitor mon;
      mon.name = model != nullptr ? model : fmt::format("\\\\.\\DISPLAY{}", i + 1);
      // GDK reports application pixels, and the shell's monitors are in device pixels: a 1920 by
      // 1080 area at scale 2 becomes 3840 by 2160.
      mon.x = r.x * scale;
      mon.y = r.y * scale;
      mon.width = static_cast<std::uint32_t>(r.width * scale);
      mon.height = static_cast<std::uint32_t>(r.height * scale);
      mon.scale = scale;
      // A display server may name no primary monitor at all; a sole monitor counts as primary in
      // any case.
      mon.primary = gdk_monitor_is_primary(m) != FALSE || (n == 1);
      out.push_back(std::move(mon));
    }
    return out;
  }

  void start_dragging(const WindowRecord& record) override {
    auto it = windows_.find(record.label);
    if (it == windows_.end()) return;
    GdkDisplay* display = gtk_widget_get_display(it->second->window);
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    // The window manager carries out the move from here, as if button 1 had been pressed at the
    // pointer's present place. It needs root coordinates, which is what the device query gives.
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(it->second->window), 1, x, y, GDK_CURRENT_TIME);
  }

  std::expected<void, ShellError> create_tray(const TrayIcon& tray) override {
    // The bus is asked once, for the first icon. After that the answer changes only when the
    // watcher appears, so later icons cost no further blocking call.
    if (!indicators_checked_) {
      indicators_ = status_notifier_host_running();
      indicators_checked_ = true;
      if (!indicators_) {
        log::info(kTarget, "no status-notifier host: tray icons are kept as records");
        // A panel started after the program (a login's autostart often comes first) takes the
        // icons once it is there.
        watcher_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &GtkBackend::on_watcher_appeared, nullptr, this, nullptr);
      }
    }
    if (!indicators_) return keep_record(tray);
    return create_indicator(tray);
  }

  std::expected<void, ShellError> create_indicator(const TrayIcon& tray) {
    auto native = std::make_unique<NativeTray>();
    native->id = tray.id;
    native->indicator = app_indicator_new(tray.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    // The entry has to be in the map before the update below, which would take an unknown id for
    // an icon to be kept as a record. The indicator starts with an empty icon name, and the update
    // fills in the rest.
    trays_[tray.id] = std::move(native);
    return update_tray(tray);
  }

  std::expected<void, ShellError> update_tray(const TrayIcon& tray) override {
    // No indicator for the id means the icon lives as a record, and the record is what gets
    // renewed.
    auto it = trays_.find(tray.id);
    if (it == trays_.end()) return keep_record(tray);
    NativeTray& t = *it->second;
    // Every change of a menu row comes here with the whole icon: the image is written and the
    // menu rebuilt only when they changed (a new file each time would pile up for as long as
    // the program runs, and a rebuilt menu closes the panel's open one).
    const bool new_image = !tray.icon.rgba.empty() && (t.icon_file.empty() || tray.icon != t.image);
    if (new_image) {
      const auto folder = options_.root / "desktop" / "tray-icons";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      // A new name for every image: the indicator host caches icons by name.
      const std::string name = fmt::format("{}-{}", tray.id, ++t.icon_serial);
      // The pixbuf borrows the pixels and copies nothing. It needs four bytes per pixel without
      // row padding, and must be released while `tray` is still alive, as happens right after the
      // file is saved.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
          tray.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(tray.icon.width),
          static_cast<int>(tray.icon.height), static_cast<int>(tray.icon.width * 4), nullptr, nullptr);
      const auto file = folder / (name + ".png");
      const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
      g_object_unref(pixbuf);
      // Leaves the image fields as they were, so the next update sees a new image again and
      // retries under the next serial number.
      if (!saved) return std::unexpected(ShellError{fmt::format("cannot write the icon of tray `{}`", tray.id)});
      app_indicator_set_icon_theme_path(t.indicator, folder.c_str());
      app_indicator_set_icon_full(t.indicator, name.c_str(), tray.tooltip.c_str());
      // The former file goes only after the indicator names its successor, so the name it shows
      // always has a file behind it. On the first image there is none to remove.
      if (!t.icon_file.empty()) std::filesystem::remove(t.icon_file, ec);
      t.icon_file = file;
      t.image = tray.icon;
      t.tooltip = tray.tooltip;
    } else if (!t.icon_file.empty() && tray.tooltip != t.tooltip) {
      // Only the description changed: the same icon name is set again with the new text. The name
      // is the file's stem, `main-2` for `main-2.png`.
      app_indicator_set_icon_full(t.indicator, t.icon_file.stem().c_str(), tray.tooltip.c_str());
      t.tooltip = tray.tooltip;
    }
    app_indicator_set_title(t.indicator, tray.title.c_str());
    // The first update sets a menu even when it has no items, because an indicator is not
    // displayed without one. Setting it also drops the indicator's hold on the menu shown before.
    if (t.menu == nullptr || tray.menu != t.shown_menu) {
      GtkWidget* menu = build_menu(tray.id, tray.menu);
      app_indicator_set_menu(t.indicator, GTK_MENU(menu));
      t.menu = menu;
      t.shown_menu = tray.menu;
    }
    // The status comes last, so a new icon appears with its image, title and menu in place.
    app_indicator_set_status(t.indicator, tray.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  void remove_tray(std::string_view id) override {
    auto it = trays_.find(id);
    if (it == trays_.end()) {
      // The remembered copy has to go along with the file, or a tray host appearing later would
      // bring the removed icon back.
      if (auto kept = recorded_.find(id); kept != recorded_.end()) recorded_.erase(kept);
      remove_tray_record(options_.root, id);
      return;
    }
    app_indicator_set_status(it->second->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(it->second->indicator);
    std::error_code ec;
    if (!it->second->icon_file.empty()) std::filesystem::remove(it->second->icon_file, ec);
    trays_.erase(it);
  }

  // Starts an asynchronous picture of the visible part of a page, and must run on the UI thread.
  // An error returned here means that `done` will never be called; otherwise it is called once, on
  // the same thread, with the outcome.
  std::expected<void, ShellError> snapshot(std::string_view label, const std::filesystem::path& png,
                                           std::function<void(std::expected<void, ShellError>)> done) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::unexpected(ShellError{fmt::format("window `{}` not found", label)});
    struct Pending {
      std::filesystem::path png;
      std::function<void(std::expected<void, ShellError>)> done;
    };
    // Travels through WebKit as a raw pointer; the callback puts it back into a `unique_ptr`,
    // which frees it on each of its return paths.
    auto* pending = new Pending{png, std::move(done)};
    webkit_web_view_get_snapshot(
        it->second->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            std::string text = error ? error->message : "snapshot failed";
            g_clear_error(&error);
            return p->done(std::unexpected(ShellError{text}));
          }
          const auto status = cairo_surface_write_to_png(surface, p->png.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) return p->done(std::unexpected(ShellError{"cannot write the PNG"}));
          p->done({});
        },
        pending);
    return {};
  }

 private:
  // Writes the record first and remembers the icon only if that succeeded. A later call with the
  // same id replaces both.
  std::expected<void, ShellError> keep_record(const TrayIcon& tray) {
    if (!write_tray_record(options_.root, tray))
      return std::unexpected(ShellError{fmt::format("cannot write the record of tray icon `{}`", tray.id)});
    recorded_.insert_or_assign(tray.id, tray);
    return {};
  }

  // The status-notifier watcher came onto the bus: the icons kept as records become indicators.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    // The watch ends with its first report, so the change from records to indicators happens once
    // and is not undone if the host leaves the bus again.
    auto* self = static_cast<GtkBackend*>(data);
    g_bus_unwatch_name(self->watcher_watch_);
    self->watcher_watch_ = 0;
    self->indicators_ = true;
    log::info(kTarget, "a status-notifier host appeared: {} tray icons shown there", self->recorded_.size());
    // Works on a moved-out copy, which leaves `recorded_` empty from here on: each icon belongs
    // either to the records or to the indicators. One that cannot be shown is logged, and the
    // others still follow.
    auto kept = std::move(self->recorded_);
    self->recorded_.clear();
    for (const auto& [id, tray] : kept) {
      remove_tray_record(self->options_.root, id);
      if (auto created = self->create_indicator(tray); !created)
        log::warn(kTarget, "tray icon {} not shown: {}", id, created.error().text);
    }
  }

  // Builds one menu level and calls itself for the children. A row with children only opens its
  // submenu and a separator does nothing, so neither gets a click handler.
  GtkWidget* build_menu(const std::string& tray_id, const std::vector<TrayMenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      if (item.separator) {
        w = gtk_separator_menu_item_new();
      } else if (item.checked) {
        w = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Setting the mark emits `activate` when it changes the state. The handler is connected
        // further down, so building a menu with ticked rows does not look like a click on them.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), *item.checked ? TRUE : FALSE);
      } else {
        w = gtk_menu_item_new_with_label(item.text.c_str());
      }
      gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
      if (!item.children.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build_menu(tray_id, item.children));
      } else if (!item.separator) {
        // Both ids are copied and freed with the widget, because the menu outlives the record it
        // was built from.
        g_object_set_data_full(G_OBJECT(w), "vexa-tray", g_strdup(tray_id.c_str()), g_free);
        g_object_set_data_full(G_OBJECT(w), "vexa-item", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(&GtkBackend::on_menu_item), nullptr);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    return menu;
  }

  // Rebuilds the event from the two ids stored on the row. It asks `current` for the back-end
  // instead of carrying a pointer, as a menu may be held by others after the back-end has stopped.
  static void on_menu_item(GtkMenuItem* item, gpointer) {
    GtkBackend* self = current();
    if (self == nullptr) return;
    TrayEvent e;
    e.kind = TrayEvent::Kind::MenuItem;
    e.tray_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vexa-tray"));
    e.item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vexa-item"));
    self->shell_->native_tray_event(e);
  }

  // The one running back-end, or null before a start and after a stop. It is read and written
  // without a lock, so it belongs to the UI thread.
  static GtkBackend*& current() {
    static GtkBackend* backend = nullptr;
    return backend;
  }

  // Ends a window in an order that keeps late signals away: handlers first, then the script
  // channel, then the widget, which takes the view with it, and last our reference to the content
  // manager. Without the disconnects, destroying the widget could still call handlers whose data
  // is about to be freed.
  void close_native(NativeWindow& w) {
    g_signal_handlers_disconnect_by_data(w.content, &w);
    g_signal_handlers_disconnect_by_data(w.window, &w);
    g_signal_handlers_disconnect_by_data(w.view, this);
    g_signal_handlers_disconnect_by_data(w.view, &w);
    webkit_user_content_manager_unregister_script_message_handler(w.content, "vexa");
    gtk_widget_destroy(w.window);
    g_object_unref(w.content);
  }

  // Before the window is realised: a 32-bit visual (premultiplied alpha, what a compositor blends
  // and what the overlay mirrors), no theme background, and a page drawn over transparency.
  static void make_transparent(NativeWindow& w) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window)); rgba != nullptr)
      gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }

  // Brings a window in line with its record. The plain properties are set every time, while size
  // and position are touched only when they differ from the last known ones. With `creating` the
  // window is not shown yet, and the part on visibility and state is left out.
  void apply_to(NativeWindow& w, const WindowRecord& r, bool creating) {
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, r.title.c_str());
    gtk_window_set_decorated(win, r.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(win, r.resizable ? TRUE : FALSE);
    gtk_window_set_keep_above(win, r.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(win, r.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_deletable(win, r.closable ? TRUE : FALSE);
    gtk_window_set_accept_focus(win, r.focusable ? TRUE : FALSE);
    GdkGeometry geometry{};
    int hints = 0;
    if (r.min_width || r.min_height) {
      // One side of a pair may be unset while the hint covers both, so a minimum falls back to 0
      // and a maximum to 32767, which in practice limits nothing.
      geometry.min_width = static_cast<int>(r.min_width.value_or(0));
      geometry.min_height = static_cast<int>(r.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (r.max_width || r.max_height) {
      geometry.max_width = static_cast<int>(r.max_width.value_or(32767));
      geometry.max_height = static_cast<int>(r.max_height.value_or(32767));
      hints |= GDK_HINT_MAX_SIZE;
    }
    // Called even with no hints, which lifts limits that an earlier record had set.
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    if (creating || w.width != static_cast<int>(r.width) || w.height != static_cast<int>(r.height)) {
      if (creating)
        gtk_window_set_default_size(win, static_cast<int>(r.width), static_cast<int>(r.height));
      else
        gtk_window_resize(win, static_cast<int>(r.width), static_cast<int>(r.height));
      // Noted before GTK confirms it, so the answering event is not taken for a resize by the
      // user. Going from 800 to 1000 wide stores 1000 here; the event then reports 1000, equals
      // the field, and `on_configure` stays silent.
      w.width = static_cast<int>(r.width);
      w.height = static_cast<int>(r.height);
    }
    if (creating || w.x != r.x || w.y != r.y) {
      gtk_window_move(win, r.x, r.y);
      w.x = r.x;
      w.y = r.y;
    }
    // `create_window` shows the new window itself, after it has been realised.
    if (creating) return;
    const bool shown = gtk_widget_get_visible(w.window) != FALSE;
    if (r.visible && !shown) gtk_widget_show(w.window);
    if (!r.visible && shown) gtk_widget_hide(w.window);
    // Minimised wins over visible, and a window that is hidden and not minimised is left as it is.
    if (r.minimized)
      gtk_window_iconify(win);
    else if (r.visible)
      gtk_window_deiconify(win);
    if (r.maximized)
      gtk_window_maximize(win);
    else
      gtk_window_unmaximize(win);
    // Presenting a hidden window would show it, hence the second condition.
    if (r.focused && r.visible) gtk_window_present(win);
  }

  // Takes one message from a page to the shell. Values that are not strings are dropped, and the
  // size is checked before anything parses the text.
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GtkBackend* self = current();
    if (self == nullptr) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const std::size_t size = std::strlen(text);
    if (size > bridge::kMaxMessageBytes) {
      log::warn(kTarget, "message of {} bytes from window {} refused: larger than the bridge limit", size, w->label);
    } else {
      // Whether the sender is an own page is read from the view's address at this moment and never
      // from the message, so a page cannot claim it for itself.
      const bool local = own_page(webkit_web_view_get_uri(w->view));
      // The view of the text is valid only during this call, as the buffer is freed right after
      // it.
      self->shell_->page_message(w->label, local, std::string_view(text, size));
    }
    g_free(text);
  }

  // Navigation stays on the program's own pages; anything else goes to the opener.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // Returning FALSE leaves other decisions, such as those about responses, to WebKit's default.
    // The cast below relies on this test, because only navigation decisions carry an action.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (own_page(uri) || (uri != nullptr && std::string_view(uri) == "about:blank"))) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // From here on nothing loads in the window. An own page wanted in a new window is dropped
    // without reaching the opener, which gets outside addresses only.
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && !own_page(uri)) self->hand_to_opener(uri);
    return TRUE;
  }

  // A WebDriver session starts: its first browsing context is the main window (else any window);
  // every window's view is already under automation, so later windows appear as its handles.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "VEXA");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_view), data);
    log::info(kTarget, "WebDriver session {} started", webkit_automation_session_get_id(session));
  }

  // The driver may ask before the program made its first window (it connects as the process
  // starts): the UI loop runs on, here, until the program made one (at most 30 s).
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (self->windows_.empty() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    // Without a window named `main` the first in label order is taken, as the map is sorted. Null,
    // when there is still no window, leaves the session without a view.
    auto main = self->windows_.find("main");
    if (main != self->windows_.end()) return main->second->view;
    return self->windows_.empty() ? nullptr : self->windows_.begin()->second->view;
  }

  // A window whose web process died shows its page again, as a browser's reload would: a page
  // that keeps killing its process is left after kMaxReloads within kReloadWindow. An end asked
  // for through the API is not a failure and is not undone.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      log::info(kTarget, "the web process of window {} {}", w->label, why);
      return;
    }
    const gint64 now = g_get_monotonic_time();
    // Only ends inside the span count. After reloads at 0, 10 and 20 s, an end at 30 s finds three
    // entries and is left alone; at 65 s the entry from 0 s would be gone and the page would load
    // again.
    std::erase_if(w->reloads, [now](gint64 at) { return now - at > kReloadWindow; });
    if (w->reloads.size() >= kMaxReloads) {
      log::error(kTarget, "the web process of window {} {}; not reloaded: it ended {} times within a minute", w->label,
                 why, w->reloads.size() + 1);
      return;
    }
    w->reloads.push_back(now);
    // Tells `on_load_changed` that the next finished load is this recovery, so that ordinary
    // navigation is not logged as one.
    w->reloading = true;
    const char* uri = webkit_web_view_get_uri(view);
    log::error(kTarget, "the web process of window {} {}; reloading {}", w->label, why,
               log::escape_controls(uri != nullptr ? uri : ""));
    webkit_web_view_reload(view);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (!w->reloading || event != WEBKIT_LOAD_FINISHED) return;
    w->reloading = false;
    const char* uri = webkit_web_view_get_uri(view);
    log::info(kTarget, "window {} shows {} again", w->label, log::escape_controls(uri != nullptr ? uri : ""));
  }

  // Null tells WebKit that no view was made, so a page never gets a second window this way; its
  // address goes to the opener instead.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr) self->hand_to_opener(uri);
    return nullptr;
  }

  void hand_to_opener(const char* uri) {
    // The opener is optional state of the shell. Without one the link goes nowhere and the refusal
    // is logged without its address.
    auto opener = shell_->try_state<Opener>();
    if (!opener) {
      log::info(kTarget, "navigation away from the program's pages refused");
      return;
    }
    // The user's program may take a moment to answer: the window goes on meanwhile.
    std::thread([opener, url = std::string(uri)] {
      // Runs on a detached thread with its own copies of the opener handle and the address. It
      // must not use the back-end, which may be gone before the user's program answers.
      if (auto r = opener->open_url(url); !r)
        log::info(kTarget, "link not opened: {}", log::escape_controls(r.error()));
    }).detach();
  }

  // Serves the program's pages from the built-in asset table. A missing path is looked up as `/`,
  // and an unknown one fails the load with the table's own error text.
  static void on_app_request(WebKitURISchemeRequest* request, gpointer) {
    GtkBackend* self = current();
    if (self == nullptr) return finish_with_error(request, "the shell is gone");
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Context& context = self->shell_->context();
    auto asset = context.assets.get(path != nullptr ? path : "/");
    if (!asset) return finish_with_error(request, asset.error());
    // Worked out before the bytes are moved into the answer, since it is derived from the asset's
    // content as well as from the configured policy.
    auto policy = content_security_policy(context.content_security_policy, context.assets, *asset);
    finish_with_bytes(request, asset->content_type, std::move(asset->bytes), policy);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    GtkBackend* self = current();
    if (self == nullptr) return finish_with_error(request, "the shell is gone");
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const std::string wanted = path != nullptr ? path : "";
    // Files are served only to a view that shows an own page, and only if the back-end was given a
    // file system to resolve paths with. A request that belongs to no view is refused as well.
    if (view == nullptr || !own_page(webkit_web_view_get_uri(view)) || !self->options_.files)
      return finish_with_error(request, std::string(kAssetScopeRefusal) + percent_decode(wanted));
    auto file = resolve_scoped_asset(wanted, self->shell_->context().asset_scope, *self->options_.files,
                                     self->options_.known_folders.get());
    if (!file) return finish_with_error(request, file.error());
    gchar* contents = nullptr;
    gsize length = 0;
    // A file that is in scope but cannot be read gets the same text as one out of scope, so the
    // page learns nothing more about it.
    if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr))
      return finish_with_error(request, std::string(kAssetScopeRefusal) + percent_decode(wanted));
    std::vector<std::uint8_t> bytes(contents, contents + length);
    g_free(contents);
    // The bytes are looked at besides the name, so this has to come before they are moved away.
    const std::string type = content_type_for(file->string(), bytes);
    finish_with_bytes(request, type, std::move(bytes));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (GtkBackend* self = current()) self->shell_->native_window_event({w->label, WindowEventKind::CloseRequested});
    // TRUE keeps GTK from destroying the window. The click is only a request: the window goes when
    // the shell calls `destroy_window`.
    return TRUE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GtkBackend* self = current();
    if (self == nullptr) return FALSE;
    const std::string label = w->label;
    // GTK sends this event for moves and resizes alike, often with nothing new in it. Comparing
    // with the stored values reports real changes only, and a single event may yield both a move
    // and a resize.
    if (e->x != w->x || e->y != w->y) {
      w->x = e->x;
      w->y = e->y;
      self->shell_->native_window_event({label, WindowEventKind::Moved, e->x, e->y});
    }
    if (e->width != w->width || e->height != w->height) {
      w->width = e->width;
      w->height = e->height;
      self->shell_->native_window_event({label, WindowEventKind::Resized, 0, 0, static_cast<std::uint32_t>(e->width),
                                         static_cast<std::uint32_t>(e->height)});
    }
    // FALSE lets GTK go on with its own handling, which lays out the page to the new size.
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (GtkBackend* self = current()) self->shell_->native_window_event({w->label, WindowEventKind::Focused});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    if (GtkBackend* self = current()) self->shell_->native_window_event({w->label, WindowEventKind::Unfocused});
    return FALSE;
  }

  // Another program mapped a window held hidden (a mirror shows it without activating it). GTK
  // would unmap it again at once; the map is followed as a show instead, so the window paints
  // and its record says it is shown.
  static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    // True for a window shown in the usual way, by `create_window` or `apply_to`, which needs
    // nothing more here.
    if (gtk_widget_get_visible(widget) != FALSE) return FALSE;
    auto* w = static_cast<NativeWindow*>(data);
    // Focus is switched off around the show, so the window does not take it from the program in
    // use, and on again for later shows.
    gtk_window_set_focus_on_map(GTK_WINDOW(widget), FALSE);
    gtk_widget_show(widget);
    gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
    if (GtkBackend* self = current()) self->shell_->native_window_event({w->label, WindowEventKind::Shown});
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GtkBackend* self = current();
    if (self == nullptr) return FALSE;
    // The event comes for every change of state. Both masks are tested so that only the step into
    // the minimised state is reported, and not a maximise that happens while already minimised.
    if ((e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
      self->shell_->native_window_event({w->label, WindowEventKind::Minimized});
    return FALSE;
  }

  // `start` may switch the automation flag off in here; the other options stay as given.
  GtkOptions options_;
  // Borrowed, set by `start`. The shell has to outlive the signal handlers that call it.
  Shell* shell_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool indicators_checked_ = false;
  bool indicators_ = false;
  guint watcher_watch_ = 0;  // the wait for a status-notifier watcher, while icons are records
  // The icons kept as records while no status-notifier host exists, by id.
  std::map<std::string, TrayIcon, std::less<>> recorded_;
  bool composite_ = true;  // pages composited with OpenGL (a GPU render node is present)
  // The transparent comparison lets a `string_view` be looked up without building a string.
  std::map<std::string, std::unique_ptr<NativeTray>, std::less<>> trays_;
  std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
};

}  // namespace

// Looks at the environment only and opens nothing; a variable that is set but empty counts as
// absent. Whether the display really answers is found out in `start`.
bool gtk_display_available() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Runs the same check as `start` would, so a problem can be told beforehand. The certificate is
// released at once and nothing is registered.
std::expected<void, std::string> check_trusted_server(const TrustedServer& server) {
  auto certificate = load_trusted_server(server);
  if (!certificate) return std::unexpected(certificate.error());
  g_object_unref(*certificate);
  return {};
}

std::optional<TrustedServer> trusted_server_from_env() {
  auto text = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  const std::string certificate = text("VEXA_LOCAL_TLS_CERT");
  // The certificate alone decides whether the feature is wanted. A missing host or authority is
  // passed on as an empty text, which the check refuses with a reason instead of ignoring the
  // setting silently.
  if (certificate.empty()) return std::nullopt;
  return TrustedServer{certificate, text("VEXA_LOCAL_TLS_HOST"), text("SSL_CERT_FILE")};
}

std::unique_ptr<Backend> make_gtk_backend(GtkOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

std::unique_ptr<Backend> make_backend_from_env(std::shared_ptr<platform::FileSystem> files,
                                               std::shared_ptr<platform::KnownFolders> known_folders,
                                               std::filesystem::path root, bool automation) {
  const char* forced = std::getenv("VEXA_SHELL");
  const std::string_view choice = forced != nullptr ? forced : "";
  // `gtk` forces this back-end even without a display, and `headless` the other one. Unset or any
  // other value lets the display decide.
  const bool gtk = choice == "gtk" || (choice != "headless" && gtk_display_available());
  if (gtk) {
    GtkOptions o;
    // The folder goes through the headless options here too, so both back-ends settle their root
    // in the same way.
    o.root = headless_options_from_env(std::move(root)).root;
    o.files = std::move(files);
    o.known_folders = std::move(known_folders);
    o.automation = automation;
    o.trusted_server = trusted_server_from_env();
    return make_gtk_backend(std::move(o));
  }
  return make_headless_backend(headless_options_from_env(std::move(root)));
}

// Takes a picture and waits for it, from a thread other than the UI one. On the UI thread the wait
// would hold up the very loop that has to deliver the result.
std::expected<void, ShellError> snapshot_window(Shell& shell, std::string_view label,
                                                const std::filesystem::path& png) {
  auto* gtk = dynamic_cast<GtkBackend*>(&shell.backend());
  if (gtk == nullptr) return std::unexpected(ShellError{"snapshots need the GTK back-end"});
  // Shared, because the posted task and the completion callback both need it and the callback is
  // stored in a copyable `std::function`.
  auto promise = std::make_shared<std::promise<std::expected<void, ShellError>>>();
  auto future = promise->get_future();
  auto posted = shell.run_on_ui([gtk, promise, label = std::string(label), png] {
    auto started =
        gtk->snapshot(label, png, [promise](std::expected<void, ShellError> r) { promise->set_value(std::move(r)); });
    // The callback is not called when the start failed, so the promise is fulfilled here; either
    // way it is set once and the wait below ends.
    if (!started) promise->set_value(std::unexpected(started.error()));
  });
  if (!posted) return std::unexpected(posted.error());
  return future.get();
}

}  // namespace vexa::shell

#if defined(__SANITIZE_ADDRESS__)
// GTK, WebKit and their font and script libraries keep caches for the life of the process and
// never free them: not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  // The leak checker looks for a function of this name by itself and reads one pattern per line. A
  // pattern covers a leak when it matches any frame of the allocation's stack, so leaks of our own
  // that were allocated through these libraries are hidden as well.
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libfreetype.so\n"
         "leak:libX11.so\n"
         "leak:libdbus-1.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n";
}

// WebKit's script engine releases shared_ptr control blocks through this program's copy of the
// inline library code, where the vptr check meets types it knows nothing of (ubsan.supp).
extern "C" const char* __ubsan_default_options() { return "suppressions=" VEXA_SHELL_UBSAN_SUPPRESSIONS; }
#endif
