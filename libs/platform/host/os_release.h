#pragma once
// This machine's os-release file, where the host's Windows version facts (the registry seed and
// the operating-system class of WMI) come from.

#include <filesystem>
#include <map>
#include <string>

namespace vexa::platform::host {

// <etc_root>/os-release as key → value, one pair a line, quotes around a value removed; comments and
// lines without "=" skipped. Empty when the file is missing.
[[nodiscard]] std::map<std::string, std::string> read_os_release(const std::filesystem::path& etc_root);

}  // namespace vexa::platform::host
