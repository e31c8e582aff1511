#pragma once
// What a second start of the program asks the running instance (its whole argument list, element
// 0 included, and its working folder, which is not used), tested in this order:
//   shutdown        any argument is "--shutdown": the exit request with code 69 (once)
//   debug_file      any argument is "--debug-file": the diagnostics file on the Desktop
//   oauth_redirect  a second argument that is an absolute URL whose query has "code": a sign-in
//   relaunch        the program path alone: the main window comes up
//   unrecognized    anything else
// A sign-in redirect is used only when it is addressed to the program's redirect address
// (scheme, host and path), its code is new in this process, and its `state` names a sign-in this
// program started (get_auth_url); otherwise it is dropped with a WARN line. It never waits: the
// sign-in and the export run as tasks. Called on the shell's UI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/shell/shell.h"

namespace vexa::app {

// The parts of an absolute URL a redirect is judged by; nothing when `text` is not one.
struct RedirectUrl {
  std::string scheme;
  std::string host;
  std::string path;
  std::optional<std::string> code;   // the first "code" pair, form-decoded
  std::optional<std::string> state;  // the first "state" pair, form-decoded
};
[[nodiscard]] std::optional<RedirectUrl> parse_redirect_url(std::string_view text);

// The event name of the table above.
[[nodiscard]] std::string_view second_start_event(const std::vector<std::string>& args);

void handle_single_instance_invocation(shell::Shell& shell, const std::vector<std::string>& args,
                                       const std::string& working_folder);

}  // namespace vexa::app
