#pragma once
// Sign-in and the account: what start-up needs of it before the area is built. `auth_init`
// registers the authentication state first of all shared state and hands the refresh task's
// inputs to the setup.

#include <expected>
#include <mutex>
#include <string>

#include "libs/shell/shell.h"

namespace vexa::app {

// The signed-in session; empty until sign-in exists.
struct AuthState {
  std::mutex mu;
  std::string profile_json;
};

struct AuthSetupItems {};

[[nodiscard]] std::expected<AuthSetupItems, std::string> auth_init(shell::Shell& shell);

}  // namespace vexa::app
