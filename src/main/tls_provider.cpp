#include "src/main/tls_provider.h"

#include <atomic>

#include <openssl/ssl.h>

namespace vexa::app {

std::expected<void, std::string> install_tls_provider() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return std::unexpected(std::string("a TLS crypto provider is already installed"));
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
    return std::unexpected(std::string("the TLS crypto provider could not be initialised"));
  return {};
}

}  // namespace vexa::app
