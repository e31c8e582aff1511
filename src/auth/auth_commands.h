#pragma once
// The account commands of the front-end:
//   get_auth_url                 -> the provider's sign-in address (a pending sign-in is kept)
//   get_auth_state {refresh?}    -> the session's front-end form, after waiting at most 10 s for
//                                   the start-up restore to settle; "Auth" when nobody is signed in
//   logout {doBrowser?}          -> null; ends the session, and with doBrowser opens the
//                                   provider's "/oidc/logout" page in the browser
// `refresh` and `doBrowser` may be left out (false); a value that is not a boolean is refused
// before the command runs. Each command runs as a task on the program's runtime.

#include <chrono>

#include "libs/shell/invocation.h"

namespace vexa::app::auth {

inline constexpr std::chrono::seconds kAuthBootstrapWait{10};

void get_auth_url_command(shell::Invocation inv);
void get_auth_state_command(shell::Invocation inv);
void logout_command(shell::Invocation inv);

}  // namespace vexa::app::auth
