#include "src/auth/auth_config.h"

#include <cstdlib>

#include "libs/runtime/unscramble.h"
#include "src/app/data_folder.h"

namespace vexa::app::auth {
namespace {

inline constexpr auto kProviderDomain = scramble(kDesktopKey, "login.vexa-digital.invalid");
inline constexpr auto kAudience = scramble(kDesktopKey, "https://api.vexa-digital.invalid");
inline constexpr auto kClientId = scramble(kDesktopKey, "vx9Qm2Lw7TzR4cKp1HsD8nEa3YbUf6Jg");
inline constexpr auto kRedirectUri = scramble(kDesktopKey, "vexa://auth/callback");
inline constexpr auto kSigningKeyId = scramble(kDesktopKey, "vexa-signing-2026");

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

}  // namespace

AuthConfig load_auth_config() {
  AuthConfig c;
  c.base_url = env_or("VEXA_AUTH_URL", "https://" + unscramble_str(kDesktopKey, kProviderDomain));
  while (!c.base_url.empty() && c.base_url.back() == '/') c.base_url.pop_back();
  c.audience = env_or("VEXA_AUTH_AUDIENCE", unscramble_str(kDesktopKey, kAudience));
  c.client_id = env_or("VEXA_AUTH_CLIENT_ID", unscramble_str(kDesktopKey, kClientId));
  c.redirect_uri = unscramble_str(kDesktopKey, kRedirectUri);
  c.signing_key_id = env_or("VEXA_AUTH_KEY_ID", unscramble_str(kDesktopKey, kSigningKeyId));
  return c;
}

}  // namespace vexa::app::auth
