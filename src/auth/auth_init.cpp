#include "src/auth/auth_init.h"

namespace vexa::app {

std::expected<AuthSetupItems, std::string> auth_init(shell::Shell& shell) {
  shell.manage(std::make_shared<AuthState>());
  return AuthSetupItems{};
}

}  // namespace vexa::app
