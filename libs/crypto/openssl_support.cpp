#include "libs/crypto/openssl_support.h"

#include <openssl/err.h>

namespace vexa::crypto::detail {

std::string openssl_failure_text(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (const unsigned long code = ERR_get_error()) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += first ? ": " : "; ";
    text += reason;
    first = false;
  }
  return text;
}

}  // namespace vexa::crypto::detail
