#pragma once
// The generated application context: the program's identity and information, its windows (all
// created hidden, by the tray and window code), the permission table of plug-in commands by
// window label, the opener's scope, the local-file asset scope, the deep-link scheme, the
// updater's endpoint and key, and the built-in front-end. Built once at start on its own
// large-stack thread; a value that does not parse stops start-up.

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/icon_resources.h"
#include "libs/platform/system_metrics.h"
#include "libs/shell/context.h"

namespace vexa::app {

// With `metrics` and `icons`, the context carries the default window icon (default_icon.h).
[[nodiscard]] shell::Context generate_context(shell::AssetTable assets, platform::SystemMetrics* metrics = nullptr,
                                              platform::IconResources* icons = nullptr);

// The update server's address template: VEXA_UPDATE_URL (else the built-in base) + the path
// "/{{target}}/{{arch}}/{{current_version}}".
[[nodiscard]] std::string update_endpoint();
// The package signing key (minisign public key, Base64): the build setting VEXA_UPDATE_PUBLIC_KEY;
// outside release builds the environment variable of that name replaces it. Empty: no key.
[[nodiscard]] std::string update_public_key(bool release_build);
// The start-up warning of a build without the package signing key (no update can ever be offered
// until the build setting is given), else none.
[[nodiscard]] std::optional<std::string> missing_update_key_warning(std::string_view public_key);
// The development server's address when VEXA_DEV_SERVER=1 in a non-release build, else none.
[[nodiscard]] std::optional<std::string> dev_server_url(bool release_build);

}  // namespace vexa::app
