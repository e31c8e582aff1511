#pragma once
// The registry and the service control manager keep their state in SQLite files of the root,
// which can fail to open (a root that cannot be written, a corrupt file). The Platform bundle
// cannot report that when it is built, so these forms open on the first call and give the open
// failure as that call's Windows error (the registry's 1015/1016, the manager's 1055/1065), as a
// broken hive or service database does on Windows; a later call tries again.

#include <filesystem>
#include <memory>

#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<Registry> make_registry(const std::filesystem::path& root);
[[nodiscard]] std::unique_ptr<ServiceControlManager> make_service_control_manager(const std::filesystem::path& root);

}  // namespace vexa::platform::host
