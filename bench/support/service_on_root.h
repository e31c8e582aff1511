#pragma once
// The installed service of a benchmark's temporary host root, as the host's service control
// manager reports it.

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/root_command.h"

namespace vexa::bench {

// The pid of the running VEXAService on `root`, from `sc.exe queryex` of the programs in `bin`;
// nothing while it does not run.
inline std::optional<pid_t> service_pid(const std::filesystem::path& root, const std::string& bin) {
  const auto query = vexa::testing::run_on_root(root, bin + "/sc.exe queryex VEXAService");
  const auto at = query.output.find("PID");
  if (at == std::string::npos) return std::nullopt;
  const auto colon = query.output.find(':', at);
  if (colon == std::string::npos) return std::nullopt;
  const long pid = std::strtol(query.output.c_str() + colon + 1, nullptr, 10);
  return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

}  // namespace vexa::bench
