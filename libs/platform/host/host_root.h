#pragma once
// The folder that holds this machine's simulated Windows state: drives, pipes, registry,
// service table, ... Named by VEXA_HOST_ROOT; every process of one run shares it and every
// test makes its own.

#include <filesystem>

namespace vexa::platform::host {

inline constexpr const char* kHostRootEnv = "VEXA_HOST_ROOT";

// VEXA_HOST_ROOT, or "$XDG_STATE_HOME/vexa/host" (default "~/.local/state/vexa/host").
// Read on every call, so a test can point a process at its own root before using the layer.
[[nodiscard]] std::filesystem::path host_root();

}  // namespace vexa::platform::host
