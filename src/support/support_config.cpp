#include "src/support/support_config.h"

#include <cstdlib>

#include "libs/runtime/unscramble.h"
#include "src/app/data_folder.h"

namespace vexa::app::support {
namespace {

inline constexpr auto kSupportHttpBase = scramble(kDesktopKey, "https://support.vexa-digital.invalid");
inline constexpr auto kSupportWsUrl = scramble(kDesktopKey, "wss://support.vexa-digital.invalid");

}  // namespace

std::string websocket_address(std::string_view http_base) {
  if (http_base.starts_with("https://")) return "wss://" + std::string(http_base.substr(8));
  if (http_base.starts_with("http://")) return "ws://" + std::string(http_base.substr(7));
  return std::string(http_base);
}

SupportConfig load_support_config() {
  SupportConfig c;
  const char* url = std::getenv("VEXA_SUPPORT_URL");
  if (url != nullptr && *url != '\0') {
    c.http_base = url;
    while (!c.http_base.empty() && c.http_base.back() == '/') c.http_base.pop_back();
    c.ws_url = websocket_address(c.http_base);
  } else {
    c.http_base = unscramble_str(kDesktopKey, kSupportHttpBase);
    c.ws_url = unscramble_str(kDesktopKey, kSupportWsUrl);
  }
  return c;
}

SupportConfig support_config(const std::shared_ptr<SupportConfig>& handed) {
  if (handed) return *handed;
  return load_support_config();
}

}  // namespace vexa::app::support
