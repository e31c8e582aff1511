#include "src/main/tls_provider.h"

#include <atomic>

#include <openssl/ssl.h>

namespace vexa::app {

std::expected<void, std::string> install_tls_provider() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return std::unexpected(std::string("a TLS crypto provider is already installed"));
  // No clean-up at exit: a blocking-pool job still running when the program ends (a request's
  // first connection loading the trust roots) would go on using what the clean-up frees.
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                       nullptr) != 1)
    return std::unexpected(std::string("the TLS crypto provider could not be initialised"));
  return {};
}

}  // namespace vexa::app
