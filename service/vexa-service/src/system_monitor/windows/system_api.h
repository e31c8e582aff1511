#pragma once
// The service's one CPU information (`HostCpuInfo`): read on first use, kept for the life of the
// process and never read again, shared by every part of the service that needs it (the system
// monitor's CPU-information tasks send it to the desktop; background isolation takes its masks).
//
// Made once per service process (service main) and handed to its users; any thread. The first
// `get` runs the reader on the calling thread (a blocking thread: the read makes system calls),
// concurrent first callers wait for that one read; later calls only read. A failed read logs one
// ERROR line "failed to query host CPU topology: ..." and the default `CpuInfo` (no logical
// processor names) is kept, so callers recognise the failure by the empty name list.

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>

#include "libs/system/cpu_info.h"
#include "libs/system/cpu_info_reader.h"

namespace vexa::service::system_monitor {

inline constexpr auto kSystemApiTarget = "vexa_service::system_monitor::windows::system_api";

class HostCpuInfo {
 public:
  using Reader = std::function<std::expected<system::CpuInfo, system::CpuTopologyError>()>;
  explicit HostCpuInfo(Reader read) : read_(std::move(read)) {}
  HostCpuInfo(const HostCpuInfo&) = delete;
  HostCpuInfo& operator=(const HostCpuInfo&) = delete;

  // The value, computed by the first call.
  [[nodiscard]] const system::CpuInfo& get();
  // The value once it has been computed, without computing it; nullptr before.
  [[nodiscard]] const system::CpuInfo* computed() const;

 private:
  Reader read_;
  std::once_flag once_;
  system::CpuInfo value_;              // written once, under once_
  std::atomic<bool> computed_{false};  // set after value_ was written
};

}  // namespace vexa::service::system_monitor
