#pragma once
// The registry and the service control manager keep their state in SQLite files of the root,
// which can fail to open (a root that cannot be written, a corrupt file), and the processor
// facility reads the root's topology file, which can fail to parse. The Platform bundle cannot
// report that when it is built, so these forms open on the first call and give the open failure
// as that call's Windows error (the registry's 1015/1016, the manager's 1055/1065, the topology
// file's 13), as a broken hive or service database does on Windows; a later call tries again.
// Once open, a facility keeps what it read: a processor's topology does not change while a
// program runs.

#include <filesystem>
#include <memory>

#include "libs/platform/cpu_topology.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace vexa::platform::host {

[[nodiscard]] std::unique_ptr<Registry> make_registry(const std::filesystem::path& root);
[[nodiscard]] std::unique_ptr<ServiceControlManager> make_service_control_manager(const std::filesystem::path& root);
// Before it has opened, CPUID answers from the real instruction.
[[nodiscard]] std::unique_ptr<ProcessorInformation> make_processor_information(const std::filesystem::path& root);

}  // namespace vexa::platform::host
