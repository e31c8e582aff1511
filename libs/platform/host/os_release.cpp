/*
 * Parses os-release into a map line by line, splitting at the first "=", so a value may itself
 * contain one.
 */
#include "libs/platform/host/os_release.h"

#include <fstream>

namespace vexa::platform::host {

std::map<std::string, std::string> read_os_release(const std::filesystem::path& etc_root) {
  std::map<std::string, std::string> out;
  std::ifstream in(etc_root / "os-release");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string value = line.substr(eq + 1);
    // Only a matching pair is stripped; the length check keeps a lone quote from counting as both
    // ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

}  // namespace vexa::platform::host
