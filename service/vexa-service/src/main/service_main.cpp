#include "service/vexa-service/src/main/service_main.h"

#include <exception>
#include <optional>

#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/platform/windows/service_entry.h"

namespace vexa::service {

void service_main(std::vector<std::string> args, const ServiceMainDependencies& dependencies) {
  // The start arguments are kept for the life of the call and have no effect on the service.
  const std::vector<std::string> start_arguments = std::move(args);

  std::optional<runtime::Runtime> rt;
  try {
    rt.emplace(dependencies.runtime);
  } catch (const std::system_error& e) {
    log::error(platform_windows::kPlatformLogTarget, "failed to start runtime Os {{ code: {}, message: \"{}\" }}",
               e.code().value(), e.what());
    return;
  }

  const auto& facilities = dependencies.platform;
  ServiceEnvironment environment{.platform = std::make_shared<platform_windows::ServicePlatform>(
                                     facilities.service_dispatcher, facilities.files, facilities.processes),
                                 .runtime = &*rt,
                                 .database = dependencies.database,
                                 .facilities = facilities,
                                 .system_api = system_monitor::make_system_api(facilities),
                                 .durations = dependencies.durations};
  {
    // This thread polls run_service and the tasks it keeps on this thread (pipe server, process monitor).
    runtime::LocalSet local;
    auto result = local.block_on(run_service(std::move(environment)));
    if (!result) {
      log::error(platform_windows::kPlatformLogTarget, "run_service failed {}", result.error().text);
    } else if (!*result) {
      log::error(platform_windows::kPlatformLogTarget, "run_service failed {}", result->error().debug_text());
    }
  }
  rt->shutdown();
}

}  // namespace vexa::service
