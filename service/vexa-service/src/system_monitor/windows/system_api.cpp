#include "service/vexa-service/src/system_monitor/windows/system_api.h"

#include "libs/platform/cpu_topology.h"
#include "libs/platform/registry.h"
#include "libs/platform/wmi.h"
#include "libs/runtime/log.h"
#include "service/vexa-service/src/system_monitor/windows/actor.h"

namespace vexa::service::system_monitor {

const system::CpuInfo& HostCpuInfo::get() {
  std::call_once(once_, [this] {
    auto read = read_ ? read_() : std::unexpected(system::CpuTopologyError::invalid_topology("no CPU reader"));
    if (read) {
      value_ = std::move(*read);
    } else {
      log::error(kSystemApiTarget, "failed to query host CPU topology: {}", system::debug_text(read.error()));
    }
    computed_.store(true, std::memory_order_release);
  });
  return value_;
}

const system::CpuInfo* HostCpuInfo::computed() const {
  return computed_.load(std::memory_order_acquire) ? &value_ : nullptr;
}

SystemApi make_system_api(const vexa::platform::Platform& platform) {
  return SystemApi{
      .cpu_info =
          std::make_shared<HostCpuInfo>([processor = platform.processor] { return system::read_cpu_info(*processor); }),
      .read_details = [registry = platform.registry, wmi = platform.wmi](const system::SystemDetailsSink& sink) {
        return system::read_system_details(*registry, *wmi, sink);
      }};
}

}  // namespace vexa::service::system_monitor
