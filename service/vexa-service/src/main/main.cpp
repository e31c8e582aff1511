// vexa_service: the Windows service VEXAService. Started by the service control manager it runs
// the service until it is stopped and exits with 0; started any other way the dispatcher refuses
// it, and it prints "Error: ..." and exits with 1.

#include <cstdio>
#include <memory>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/scm_dispatcher.h"
#include "libs/platform/host/wmi.h"
#include "libs/runtime/log.h"
#include "libs/system/cpu_info_reader.h"
#include "libs/system/system_details.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/main/service_main.h"
#include "service/vexa-service/src/platform/windows/service_entry.h"

int main() {
  using namespace vexa::service;
  vexa::runtime::set_current_thread_name("main");
  const auto platform = vexa::platform::host::make_platform();
  auto dispatcher = std::make_shared<vexa::platform::host::HostServiceDispatcher>();

  // The system monitor's own reads: the CPU topology and the registry and WMI details.
  const auto root = vexa::platform::host::host_root();
  auto wmi = std::make_shared<vexa::platform::host::HostWmi>(root);
  system_monitor::SystemApi system_api{
      .cpu_info = std::make_shared<system_monitor::HostCpuInfo>(
          [root]() -> std::expected<vexa::system::CpuInfo, vexa::system::CpuTopologyError> {
            auto processor = vexa::platform::host::HostProcessorInformation::open(root);
            if (!processor)
              return std::unexpected(
                  vexa::system::CpuTopologyError::windows_failure(vexa::system::WindowsError::from(processor.error())));
            return vexa::system::read_cpu_info(**processor);
          }),
      .read_details = [registry = platform.registry, wmi](const vexa::system::SystemDetailsSink& sink) {
        return vexa::system::read_system_details(*registry, *wmi, sink);
      }};
  ServiceMainDependencies dependencies{platform,
                                       dispatcher,
                                       std::make_shared<database::SharedDatabase>(
                                           database::program_data_locator(platform.known_folders, platform.files)),
                                       {},
                                       {},
                                       std::move(system_api)};
  auto result = platform_windows::run_service_dispatcher(
      platform, *dispatcher, [&](std::vector<std::string> args) { service_main(std::move(args), dependencies); });
  // Lines still queued reach the file before the process ends.
  vexa::log::shutdown();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().debug_text().c_str());
    return 1;
  }
  return 0;
}
