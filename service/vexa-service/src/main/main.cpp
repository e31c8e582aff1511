// vexa_service: the Windows service VEXAService. Started by the service control manager it runs
// the service until it is stopped and exits with 0; started any other way the dispatcher refuses
// it, and it prints "Error: ..." and exits with 1.

#include <cstdio>
#include <memory>

#include "libs/platform/host/machine.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/database/shared_database.h"
#include "service/vexa-service/src/main/service_main.h"
#include "service/vexa-service/src/platform/windows/service_entry.h"

int main() {
  using namespace vexa::service;
  vexa::runtime::set_current_thread_name("main");
  const auto platform = vexa::platform::host::make_platform();
  ServiceMainDependencies dependencies{.platform = platform,
                                       .database = std::make_shared<database::SharedDatabase>(
                                           database::program_data_locator(platform.known_folders, platform.files)),
                                       .runtime = {},
                                       .durations = {}};
  auto result = platform_windows::run_service_dispatcher(
      platform, [&](std::vector<std::string> args) { service_main(std::move(args), dependencies); });
  // Lines still queued reach the file before the process ends.
  vexa::log::shutdown();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().debug_text().c_str());
    return 1;
  }
  return 0;
}
