#pragma once
// The GTK back-end: WebKitGTK 4.1 windows for people. Pages come from "vexa-app://localhost/"
// (registered secure and CORS-enabled), served from the context's asset table; local files from
// "vexa-asset://localhost/<Windows path>", limited to the context's asset scope (asset_scope.h).
// The bootstrap (bridge object, label, page globals) is a user script injected at document start
// in the top frame; pages reach the back-end through the script-message handler "vexa" and the
// back-end answers by evaluating script in the page. Only pages of the app scheme count as the
// program's own; a window never navigates to another origin: such links, and links opening new
// windows, go to the opener (managed state `Opener`, when registered). Media of the program's own
// pages plays without a user gesture. A window whose web process dies (a crash, a kill, its memory
// limit) reloads the page it showed and logs why; after three such ends within a minute it is
// left as it is.
//
// Pages are composited with OpenGL only where the machine has a GPU render node
// (gpu_render_node_present): elsewhere Mesa draws GL on the CPU, and each repaint of a page (a
// figure that changes every second) would composite the whole window on every core.
//
// A page's own connections (a WebSocket, a fetch) trust the system's roots only: WebKit reads no
// SSL_CERT_FILE. One more server certificate can be trusted for one host (`TrustedServer`, from
// VEXA_LOCAL_TLS_CERT and VEXA_LOCAL_TLS_HOST: the local services' chat), and only when it
// chains to the authority in SSL_CERT_FILE and names that host; any other is refused and logged.
//
// Trays use Ayatana AppIndicator when a status-notifier host is on the session bus; otherwise
// they are records like the headless back-end's.
//
// GTK wants the process's default main context: the shell's UI thread runs it, and nothing else
// in the process may iterate it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/shell/gtk/render_node.h"
#include "libs/shell/headless/headless_backend.h"
#include "libs/shell/shell.h"

namespace vexa::shell {

inline constexpr std::string_view kAppScheme = "vexa-app";
inline constexpr std::string_view kAppOrigin = "vexa-app://localhost";
inline constexpr std::string_view kAssetScheme = "vexa-asset";

// A server certificate the windows' pages trust for one host beyond the system's roots.
struct TrustedServer {
  std::filesystem::path certificate;  // PEM, the server's own certificate
  std::string host;                   // the host it is trusted for (an address or a name)
  std::filesystem::path authority;    // PEM of the authority that must have signed it
};

// Empty when `server.certificate` chains to `server.authority`, is valid now and names
// `server.host`; otherwise why it is refused.
[[nodiscard]] std::expected<void, std::string> check_trusted_server(const TrustedServer& server);

// The certificate VEXA_LOCAL_TLS_CERT names for the host VEXA_LOCAL_TLS_HOST, to be checked
// against SSL_CERT_FILE; none without VEXA_LOCAL_TLS_CERT.
[[nodiscard]] std::optional<TrustedServer> trusted_server_from_env();

struct GtkOptions {
  std::filesystem::path root;                             // the host root (tray records without a host)
  std::shared_ptr<platform::FileSystem> files;            // maps the asset scheme's Windows paths
  std::shared_ptr<platform::KnownFolders> known_folders;  // the asset scope's folder variables
  // Debug builds: the windows' web views answer WebKit's WebDriver (WebKitWebDriver starts the
  // program with WEBKIT_INSPECTOR_SERVER set); its new browsing context is the main window.
  // Release builds refuse it and log so.
  bool automation = false;
  // Where the GPU render nodes are (renderD*); none: pages are painted without compositing.
  std::filesystem::path dri_folder = "/dev/dri";
  // Trusted by the pages once it passes check_trusted_server; a refused one is logged.
  std::optional<TrustedServer> trusted_server;
};

[[nodiscard]] std::unique_ptr<Backend> make_gtk_backend(GtkOptions options);

// True when GTK can open a display here.
[[nodiscard]] bool gtk_display_available();

// The back-end VEXA_SHELL asks for ("headless" or "gtk"); without it, GTK when a display is
// available, else headless. `root` is the host root (empty: read from the environment);
// `automation` asks GTK windows to answer WebDriver (GtkOptions::automation).
[[nodiscard]] std::unique_ptr<Backend> make_backend_from_env(
    std::shared_ptr<platform::FileSystem> files, std::shared_ptr<platform::KnownFolders> known_folders = nullptr,
    std::filesystem::path root = {}, bool automation = false);

// Writes a PNG of what window `label` shows (its page's visible area). Waits for the UI thread.
std::expected<void, ShellError> snapshot_window(Shell& shell, std::string_view label, const std::filesystem::path& png);

}  // namespace vexa::shell
