#pragma once
// The address of a Unix domain socket file. Paths longer than sun_path go through an O_PATH
// descriptor of the folder ("/proc/self/fd/N/NAME"), which `holder` keeps open while the address
// is used.

#include <fcntl.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {

inline std::optional<sockaddr_un> unix_socket_address(const std::filesystem::path& file, UniqueFd& holder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = file.string();
  if (text.size() >= sizeof address.sun_path) {
    holder = UniqueFd(::open(file.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!holder.valid()) return std::nullopt;
    text = fmt::format("/proc/self/fd/{}/{}", holder.get(), file.filename().string());
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace vexa::platform::host
