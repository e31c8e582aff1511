// web_window.exe: one web address shown in a WebKitGTK window of the shell's toolkit, the
// system browser's part on a machine that has none (services/local/open-url starts it for the
// sign-in page and the links the product opens). It trusts the usual roots and, beyond them,
// only the authority in the file SSL_CERT_FILE names (the local services' one): a server whose
// certificate chains to neither is refused with the browser's error page. A link to another
// scheme (the product's "vexa://" redirect) is handed to the program the user registered for it
// in the host registry (HKCU\Software\Classes\<scheme>\shell\open\command), as Windows does.
// "--automation" lets WebKit's WebDriver drive the window (WebKitWebDriver starts the program).
// The program ends when its window is closed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/platform/host/deferred_open.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_path.h"
#include "libs/shell/gtk/gtk_backend.h"
#include "libs/shell/plugins/deep_link.h"

extern char** environ;

namespace {

// What the window did that its page does not show (a refused certificate, a link handed on): a
// line on standard error, read by whoever started the program (the tests wait on it).
template <typename... Args>
void note(fmt::format_string<Args...> format, Args&&... args) {
  std::cerr << "web_window: " << fmt::format(format, std::forward<Args>(args)...) << std::endl;
}

constexpr const char* kUsage = R"(usage: web_window.exe [--automation] [--title TEXT] URL

Shows URL (http or https) in a window and ends when the window is closed.
  --automation  the window answers WebKit's WebDriver (WebKitWebDriver starts the program with
                this and its own options); its page is the session's first browsing context
  --title TEXT  the window's title (default: the page's own)
  --help        this text
Servers are trusted when their certificate chains to the system's roots or to the authority in
the file SSL_CERT_FILE names. A link to a scheme other than http/https is started with the
command registered for it under HKCU\Software\Classes\<scheme>\shell\open\command in the host
registry of VEXA_HOST_ROOT ("%1" stands for the address); without one it is not followed.
exit code: 0 when the window was closed, 2 for usage errors, 1 when no display can be opened
)";

struct Window {
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  GTlsDatabase* extra_roots = nullptr;  // SSL_CERT_FILE's authority, or null
  std::string fixed_title;
};

bool web_address(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

// The command line registered for `scheme` (its default value), split as Windows' command-line
// rules split a simple line: quoted words or words between blanks; "%1" becomes `uri`.
std::vector<std::string> registered_command(std::string_view scheme, const std::string& uri) {
  namespace platform = vexa::platform;
  // The page names the scheme: only a well-formed one becomes part of a registry key name.
  if (!vexa::shell::valid_url_scheme(scheme)) return {};
  const std::filesystem::path root = platform::host::host_root();
  auto registry = platform::host::make_registry(root);
  auto hkcu = platform::RegistryKey::predefined(platform::PredefinedKey::CurrentUser);
  auto key = registry->open_key(hkcu, "Software\\Classes\\" + std::string(scheme) + "\\shell\\open\\command",
                                platform::reg::kKeyQueryValue);
  if (!key) return {};
  auto line = platform::read_registry_text(*registry, *key, "");
  if (!line) return {};
  std::vector<std::string> words;
  const std::string& text = *line;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      const auto end = text.find('"', i + 1);
      word = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      const auto end = text.find(' ', i);
      word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    words.push_back(word == "%1" ? uri : word);
  }
  if (words.empty()) return {};
  // The program is a Windows path of the root (C:\...\, Z:\...); its host file is where the drive maps.
  auto host = platform::host::DriveTable(root).to_host(platform::WinPath(words[0]));
  if (!host) return {};
  words[0] = host->path.string();
  return words;
}

// Hands `uri` to its scheme's registered program (no shell between), waiting in a thread of its own.
void hand_to_scheme_handler(const std::string& uri) {
  const std::string scheme = uri.substr(0, uri.find(':'));
  auto argv = registered_command(scheme, uri);
  if (argv.empty()) {
    note("no program is registered for {}: links; not followed", scheme);
    return;
  }
  note("{}: link handed to {}", scheme, argv[0]);
  std::thread([argv]() mutable {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      note("{} could not be started", argv[0]);
      return;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view text = uri != nullptr ? uri : "";
  if (web_address(text) || text == "about:blank") {
    // A link that asks for a new window opens here: this program has one window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(view, uri);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (text.find(':') != std::string_view::npos && !text.starts_with("data:") && !text.starts_with("javascript:"))
    hand_to_scheme_handler(std::string(text));
  return TRUE;
}

// A certificate the system's roots do not vouch for: accepted for its host only when it chains to
// SSL_CERT_FILE's authority and names the host, then the page is asked for again.
gboolean on_tls_error(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                      GTlsCertificateFlags errors, gpointer data) {
  auto* w = static_cast<Window*>(data);
  GUri* parsed = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  const std::string host = parsed != nullptr && g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);
  if (w->extra_roots == nullptr || host.empty()) {
    note("{}: certificate refused (flags {:#x})", failing_uri, static_cast<unsigned>(errors));
    return FALSE;
  }
  GSocketConnectable* identity = g_network_address_new(host.c_str(), 0);
  GError* error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(w->extra_roots, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error != nullptr || flags != 0) {
    note("{}: certificate refused by SSL_CERT_FILE's authority too (flags {:#x}{}{})", failing_uri,
         static_cast<unsigned>(flags), error != nullptr ? ", " : "", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return FALSE;
  }
  webkit_web_context_allow_tls_certificate_for_host(w->context, certificate, host.c_str());
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Window*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "VEXA web window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  std::string url, title;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--automation") {
      automation = true;
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else if (!a.starts_with("--") && url.empty()) {
      url = a;
    } else if (a.starts_with("--")) {
      // WebKitWebDriver adds options of its own; they are not this program's.
      continue;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!web_address(url)) {
    std::cerr << "web_window.exe: not a web address: " << url << "\n" << kUsage;
    return 2;
  }
  if (!vexa::shell::gtk_display_available() || !gtk_init_check(nullptr, nullptr)) {
    std::cerr << "web_window.exe: GTK cannot open a display\n";
    return 1;
  }

  Window w;
  w.fixed_title = title;
  w.context = webkit_web_context_new_ephemeral();
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    GError* error = nullptr;
    w.extra_roots = g_tls_file_database_new(ca, &error);
    if (error != nullptr) {
      std::cerr << "web_window.exe: SSL_CERT_FILE " << ca << " is not read: " << error->message << "\n";
      g_error_free(error);
      w.extra_roots = nullptr;
    }
  }
  if (automation) {
    webkit_web_context_set_automation_allowed(w.context, TRUE);
    g_signal_connect(w.context, "automation-started", G_CALLBACK(on_automation_started), &w);
  }
  w.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), &w);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w.view));
  if (!title.empty())
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  else
    g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(w.view, url.c_str());
  gtk_main();
  if (w.extra_roots != nullptr) g_object_unref(w.extra_roots);
  g_object_unref(w.context);
  return 0;
}
