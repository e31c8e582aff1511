#pragma once
// Kernel driver services on this machine: no driver is ever loaded. StartService of a kernel driver
// checks its image file (the binary path's "\SystemRoot" is C:\Windows, "\??\" and "System32\..."
// forms as Windows reads them) and puts the service RUNNING without a process; Stop puts it
// STOPPED at once. While running, a driver the host knows registers its callout keys with the
// filtering engine, `register_after_ms` after its start (or never); stopping it unregisters them.
//
// A test shapes a driver's behaviour in "<root>/drivers/<service name>.json":
//   {"register_after_ms": 3000, "never_register": false, "start_error": 0,
//    "stays_stopped": false, "win32_exit_code": 0, "service_exit_code": 0,
//    "callouts": ["{5DF29179-...}"]}
// start_error: StartService fails with it. stays_stopped: StartService succeeds but the service
// is STOPPED at once with the exit codes. Without "callouts" the driver's own keys are used (the
// split-tunnel callout driver ZorurododiSplitTunnel has two; other drivers none).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/win_error.h"
#include "libs/platform/win_path.h"

namespace vexa::platform::host {

struct KernelDriverBehaviour {
  std::uint32_t register_after_ms = 0;
  bool never_register = false;
  std::uint32_t start_error = 0;
  bool stays_stopped = false;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::vector<Guid> callouts;
};

[[nodiscard]] KernelDriverBehaviour load_kernel_driver_behaviour(const std::filesystem::path& root,
                                                                 std::string_view service_name);
[[nodiscard]] bool write_kernel_driver_behaviour(const std::filesystem::path& root, std::string_view service_name,
                                                 const KernelDriverBehaviour& behaviour);

// The Windows path of a driver's image from its binary path ("\SystemRoot\system32\DRIVERS\x.sys").
[[nodiscard]] WinPath kernel_driver_image_path(std::string_view binary_path);

// The driver was loaded / unloaded: its callouts become known (at once or later) / unknown.
[[nodiscard]] WinResult<void> kernel_driver_loaded(const std::filesystem::path& root, std::string_view service_name,
                                                   const KernelDriverBehaviour& behaviour);
[[nodiscard]] WinResult<void> kernel_driver_unloaded(const std::filesystem::path& root, std::string_view service_name);

}  // namespace vexa::platform::host
