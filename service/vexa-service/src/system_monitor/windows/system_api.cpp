#include "service/vexa-service/src/system_monitor/windows/system_api.h"

#include "libs/runtime/log.h"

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

}  // namespace vexa::service::system_monitor
