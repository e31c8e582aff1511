#pragma once
// The TLS layer's process-wide crypto provider (OpenSSL): initialised once, before anything else
// of the program calls OpenSSL, so that every HTTPS connection of the program uses the same library
// state. The library state lives until the process has ended, since the first initialisation
// decides whether OpenSSL frees it at exit and threads left running then may still use it. A
// second installation is refused, as the start-up treats it as a fault.

#include <expected>
#include <string>

namespace vexa::app {

[[nodiscard]] std::expected<void, std::string> install_tls_provider();

}  // namespace vexa::app
