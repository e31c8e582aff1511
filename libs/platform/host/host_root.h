#pragma once
// The folder that holds this machine's simulated Windows state: drives, pipes, registry,
// service table, ... Named by VEXA_HOST_ROOT; every process of one run shares it and every
// test makes its own.

#include <filesystem>
#include <string>

namespace vexa::platform::host {

inline constexpr const char* kHostRootEnv = "VEXA_HOST_ROOT";

// VEXA_HOST_ROOT, or "$XDG_STATE_HOME/vexa/host" (default "~/.local/state/vexa/host").
// Read on every call, so a test can point a process at its own root before using the layer.
[[nodiscard]] std::filesystem::path host_root();
// The root of a process whose environment names none: "$XDG_STATE_HOME/vexa/host" or
// "~/.local/state/vexa/host".
[[nodiscard]] std::filesystem::path default_host_root();

// Only installation (`vexa_host.exe install`) creates a root. Every other tool checks that the
// root it would act on exists first, so that a mistyped VEXA_HOST_ROOT is reported as such
// instead of being created empty and then answering "service not installed".
[[nodiscard]] bool host_root_exists(const std::filesystem::path& root);
// "host root not found: <root> (...)", the line a tool prints for a root that does not exist.
[[nodiscard]] std::string host_root_not_found_text(const std::filesystem::path& root);

}  // namespace vexa::platform::host
