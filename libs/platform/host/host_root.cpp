#include "libs/platform/host/host_root.h"

#include <cstdlib>

namespace vexa::platform::host {

std::filesystem::path host_root() {
  if (const char* root = std::getenv(kHostRootEnv); root != nullptr && *root != '\0') return root;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0')
    return std::filesystem::path(state) / "vexa" / "host";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state" / "vexa" / "host";
}

}  // namespace vexa::platform::host
