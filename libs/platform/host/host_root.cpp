#include "libs/platform/host/host_root.h"

#include <cstdlib>
#include <system_error>

#include <fmt/core.h>

namespace vexa::platform::host {

std::filesystem::path host_root() {
  if (const char* root = std::getenv(kHostRootEnv); root != nullptr && *root != '\0') return root;
  return default_host_root();
}

std::filesystem::path default_host_root() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0')
    return std::filesystem::path(state) / "vexa" / "host";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state" / "vexa" / "host";
}

bool host_root_exists(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::is_directory(root, ec);
}

std::string host_root_not_found_text(const std::filesystem::path& root) {
  return fmt::format(
      "host root not found: {} (set {} to an installed root, or create one with "
      "\"vexa_host.exe install\")",
      root.string(), kHostRootEnv);
}

}  // namespace vexa::platform::host
