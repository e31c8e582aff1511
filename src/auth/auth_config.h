#pragma once
// The identity provider as this program knows it: its base address, the API audience, the
// program's public client id, the redirect address and the id of the key that signs the ID
// tokens. Built in (kept scrambled in the program file, read once on first use); each can be
// replaced from the environment, so a test or an outside check can stand up its own provider:
//   VEXA_AUTH_URL        replaces "https://" + the provider's domain (no trailing "/")
//   VEXA_AUTH_AUDIENCE, VEXA_AUTH_CLIENT_ID, VEXA_AUTH_KEY_ID
// The redirect address is fixed: the provider sends the browser back to it and the program's
// deep-link registration catches it.
//
// `auth_init` reads them once into the area's context (auth_context.h), where every user finds
// them. Immutable afterwards; any thread.

#include <string>

namespace vexa::app::auth {

struct AuthConfig {
  std::string base_url;  // "https://<domain>", no trailing "/"
  std::string audience;
  std::string client_id;
  std::string redirect_uri;
  std::string signing_key_id;

  // The issuer an ID token must name: the base address and "/".
  [[nodiscard]] std::string issuer() const { return base_url + "/"; }
};

// The built-in values with the environment's replacements.
[[nodiscard]] AuthConfig load_auth_config();

}  // namespace vexa::app::auth
