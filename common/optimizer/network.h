#pragma once
// The optimizer's network tools that need system rights:
//   - WMI operations on ROOT\StandardCimv2 (blocking; a blocking-pool thread): emptying the DNS
//     client cache (also used by the VPN tunnel and the split tunnel) and restarting every
//     physical, connected, enabled adapter, with Disable + Enable where Restart fails;
//   - the dispatcher of the desktop's `NetworkAdminRequest` and the full network reset with
//     netsh and ipconfig (asynchronous, on the optimizer host's task; the WMI work goes to the
//     blocking pool). The tools are started by their full path in the system folder, never by
//     search path.
// Log target common::optimizer::run::platform_impl::network. Nothing is kept between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_request.h"
#include "common/optimizer/errors.h"
#include "libs/platform/processes.h"
#include "libs/platform/win_path.h"
#include "libs/platform/wmi.h"
#include "libs/runtime/blocking_pool.h"
#include "libs/runtime/debug_text.h"

namespace vexa::optimizer {

inline constexpr std::string_view kNetworkLogTarget = "common::optimizer::run::platform_impl::network";
inline constexpr std::string_view kStandardCimv2 = "ROOT\\StandardCimv2";
inline constexpr std::string_view kAdapterQuery =
    "SELECT * FROM MSFT_NetAdapter WHERE ConnectorPresent = 1 AND HardwareInterface = 1 AND State != 3";
// How long one netsh or ipconfig run may take from its start to its exit.
inline constexpr std::chrono::seconds kNetworkCommandLimit{60};

// One adapter of the query: its WMI object path (what the methods address) and its name.
struct Win32Adapter {
  std::string path;
  std::string name;
  static constexpr std::string_view kRecordName = "Win32Adapter";
  static constexpr auto kRecordFields =
      std::tuple{debug::field("path", &Win32Adapter::path), debug::field("name", &Win32Adapter::name)};
  friend bool operator==(const Win32Adapter&, const Win32Adapter&) = default;
};

// A failed WMI call, as its HRESULT and the system's message.
[[nodiscard]] diagnostics::WindowsError wmi_error(platform::HResult hr);

// Calls MSFT_DNSClientCache.Clear; its own return value is not read.
[[nodiscard]] std::expected<void, diagnostics::WindowsError> clear_dns_client_cache(platform::WmiLocator& wmi);

// Restart on one adapter: a non-zero ReturnValue is "Restart returned N".
[[nodiscard]] std::expected<void, OptimizerRunError> restart_adapter(platform::WmiServices& services,
                                                                     std::string_view adapter_path);
// Disable, then at once Enable ("Disable failed for <path>: N", "Enable failed for <path>: N").
[[nodiscard]] std::expected<void, OptimizerRunError> disable_enable_adapter(platform::WmiServices& services,
                                                                            std::string_view adapter_path);
// Fails only when the connection, the query or reading a row fails; per-adapter failures are
// logged and the next adapter is tried.
[[nodiscard]] std::expected<void, OptimizerRunError> restart_network_adapters(platform::WmiLocator& wmi);

// What the network admin requests use. `system_folder` is where the tools are (C:\Windows\System32).
struct NetworkTools {
  std::shared_ptr<platform::WmiLocator> wmi;
  std::shared_ptr<platform::Processes> processes;
  runtime::BlockingPool* pool = nullptr;
  platform::WinPath system_folder;
  std::chrono::nanoseconds command_limit = kNetworkCommandLimit;
  std::chrono::nanoseconds exit_poll_interval = std::chrono::milliseconds(10);
};

// "netsh winsock reset": the program, then the arguments, each after one blank.
[[nodiscard]] std::string command_display_text(std::string_view program, std::span<const std::string> args);
// The non-empty trimmed lines of stdout then stderr joined with " | ", cut to 200 bytes of whole
// characters followed by "..." when longer.
[[nodiscard]] std::string output_failure_summary(std::span<const std::uint8_t> out, std::span<const std::uint8_t> err);

// Runs `<system folder>\<program>.exe` with `args`, output captured, for at most the command limit.
[[nodiscard]] asio::awaitable<std::expected<void, OptimizerRunError>> run_network_admin_command(
    const NetworkTools& tools, std::string program, std::vector<std::string> args);

// FlushDns, RestartAdapter or NetworkReset (winsock reset, int ip reset, DNS cache, ipconfig
// /release and /renew, stopping at the first failure).
[[nodiscard]] asio::awaitable<std::expected<void, OptimizerRunError>> run_network_admin_request(
    const NetworkTools& tools, ipc::NetworkAdminRequest request);

}  // namespace vexa::optimizer
