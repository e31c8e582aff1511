#pragma once
// The TLS layer's process-wide crypto provider (OpenSSL): initialised once, first thing of a
// normal start, so that every HTTPS connection of the program uses the same library state. A
// second installation is refused, as the start-up treats it as a fault.

#include <expected>
#include <string>

namespace vexa::app {

[[nodiscard]] std::expected<void, std::string> install_tls_provider();

}  // namespace vexa::app
