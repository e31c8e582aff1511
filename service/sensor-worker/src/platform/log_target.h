#pragma once
// The log target of the worker's entry, session, transport and sensor refresh.

#include <string_view>

namespace vexa::sensor_worker {

inline constexpr std::string_view kSessionLogTarget = "sensor_worker_x86_64_pc_windows_msvc::platform::windows";

}  // namespace vexa::sensor_worker
