#pragma once
// What a second start of the program asks the running instance (its whole argument list, element
// 0 included, and its working folder, which is not used), tested in this order:
//   shutdown        any argument is "--shutdown": the exit request with code 69 (once)
//   debug_file      any argument is "--debug-file": the diagnostics file on the Desktop
//   update_prompt   a second argument "vexa://update-available" (the update toast's link): the
//                   main window comes up and is told (`update_prompt_requested`) to check for
//                   the update and offer it
//   oauth_redirect  a second argument that is an absolute URL whose query has "code": a sign-in
//   relaunch        the program path alone: the main window comes up
//   unrecognized    anything else
// A sign-in redirect is used only when it is addressed to the program's redirect address
// (scheme, host and path), its code is new in this process, and its `state` names a sign-in this
// program started (get_auth_url); otherwise it is dropped with a WARN line. A redirect without a
// code but with "error" (the user cancelled at the provider) uses up the pending sign-in its state
// names and is announced with `error_event` "login-failed". It never waits: the
// sign-in and the export run as tasks. Called on the shell's UI thread.
//
// The objects a second start acts on come in one `SecondStartContext`, made by the setup and
// registered with the shell (a second start is handled only once the program runs, when the setup
// is done); the entry takes it once and hands it on. The export still waits for the option
// database to be registered, as a start that is still opening it registers it later.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/shell/shell.h"

namespace vexa::app {

struct AppServices;         // src/app/app.h
struct LastSystemSnapshot;  // src/state/shared_state.h
struct MainWindowContext;   // src/main_window/main_window.h
namespace auth {
struct AuthContext;    // src/auth/auth_context.h
struct RedirectCache;  // src/auth/session.h
}  // namespace auth

// `shell` for the exit request, the windows and the events.
struct SecondStartContext {
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<auth::AuthContext> account;
  std::shared_ptr<auth::RedirectCache> redirect_cache;   // the codes already used in this process
  std::shared_ptr<LastSystemSnapshot> system_snapshot;   // the export needs one
  std::shared_ptr<const MainWindowContext> main_window;  // brought up by a relaunch and the update link
};

// The parts of an absolute URL a redirect is judged by; nothing when `text` is not one.
struct RedirectUrl {
  std::string scheme;
  std::string host;
  std::string path;
  std::optional<std::string> code;   // the first "code" pair, form-decoded
  std::optional<std::string> state;  // the first "state" pair, form-decoded
  std::optional<std::string> error;  // the first "error" pair (a provider's refusal), form-decoded
};
[[nodiscard]] std::optional<RedirectUrl> parse_redirect_url(std::string_view text);

inline constexpr std::string_view kUpdatePromptRequestedEvent = "update_prompt_requested";
// The update toast's link: "vexa://update-available" (scheme and host in any case, nothing else).
[[nodiscard]] bool is_update_toast_link(std::string_view text);

// The event name of the table above.
[[nodiscard]] std::string_view second_start_event(const std::vector<std::string>& args);

void handle_single_instance_invocation(shell::Shell& shell, const std::vector<std::string>& args,
                                       const std::string& working_folder);

}  // namespace vexa::app
