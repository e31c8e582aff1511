#pragma once
// The system resolver (getaddrinfo with port 0, any family): the addresses of a host name in the
// order the resolver returns them, duplicates and unspecified addresses included. Errors are the
// resolver's Windows Sockets numbers (11001 host not found, 11002 try again, ...). Blocking;
// thread-safe.

#include <string_view>
#include <vector>

#include "libs/platform/ip_address.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

inline constexpr std::uint32_t kWsaHostNotFound = 11001;

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  [[nodiscard]] virtual WinResult<std::vector<IpAddress>> resolve(std::string_view host_name) = 0;
};

}  // namespace vexa::platform
