#pragma once
// Where the support-chat backend is and how long a message send may take. Built in (kept
// scrambled in the program file, made plain at each use), replaceable for tests and outside
// checks:
//   VEXA_SUPPORT_URL   replaces the HTTPS base address ("https://host[:port]", no trailing "/");
//                      the WebSocket address is the same address with "wss" ("ws" for "http").
// A test may hand its own `SupportConfig` in the support context (support_context.h); without one
// the built-in values (with the environment's replacement) hold.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vexa::app::support {

inline constexpr std::chrono::seconds kSendTimeout{300};

struct SupportConfig {
  std::string http_base;  // "https://<host>", the requests' paths are appended
  std::string ws_url;     // handed to the front-end only; no native code connects to it
  std::chrono::milliseconds send_timeout = kSendTimeout;
};

// The built-in addresses with the environment's replacement.
[[nodiscard]] SupportConfig load_support_config();
// The handed configuration, else `load_support_config()`.
[[nodiscard]] SupportConfig support_config(const std::shared_ptr<SupportConfig>& handed);
// "https://h" -> "wss://h", "http://h" -> "ws://h"; any other text is returned unchanged.
[[nodiscard]] std::string websocket_address(std::string_view http_base);

}  // namespace vexa::app::support
