#pragma once
// Whether the desktop program runs as an administrator: its own token holds the Administrators
// group enabled (a deny-only membership, as a filtered token of a split admin account has, does
// not count). A token or group query that fails counts as not an administrator. Any thread.

#include "libs/platform/access_token.h"

namespace vexa::app {

[[nodiscard]] bool process_is_administrator(platform::Impersonation& tokens);
// The same test with the token or group query's error.
[[nodiscard]] platform::WinResult<bool> query_process_is_administrator(platform::Impersonation& tokens);

}  // namespace vexa::app
