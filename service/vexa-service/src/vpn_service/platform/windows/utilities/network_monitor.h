#pragma once
// The network-change monitor: one named thread ("vpn-network-monitor") that listens to the IP
// interface-change and address-change notifications, merges each burst into one signal once the
// notifications have been quiet for the debounce time (250 ms), and puts that signal on the
// bounded channel (16) that the VPN host reads. The thread carries no data about what changed.
//
// It ends on its exit event, on a closed channel, on a failed address-change request or an
// unexpected wait result; both registrations are cancelled on every exit. A failed
// interface-change registration is not fatal: address changes still produce signals.
// Log target `kNetworkMonitorLogTarget`, prefix "[NetworkMonitor] ".

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "libs/platform/ip_helper.h"
#include "libs/platform/sync_events.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/named_thread.h"

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kNetworkMonitorLogTarget =
    "vexa_service::vpn_service::platform::windows::utilities::network_monitor";
inline constexpr std::size_t kNetworkChangeCapacity = 16;
inline constexpr std::string_view kNetworkMonitorThreadName = "vpn-network-monitor";

struct NetworkChangeSignal {};
using NetworkChangeSender = runtime::Sender<NetworkChangeSignal>;
using NetworkChangeReceiver = runtime::Receiver<NetworkChangeSignal>;

struct NetworkMonitorPlatform {
  std::shared_ptr<platform::IpHelper> ip_helper;
  std::shared_ptr<platform::Events> events;
  std::chrono::milliseconds debounce = std::chrono::milliseconds{250};
};

// The interface-change callback: sets the event given as its context (when not null).
void signal_interface_change(void* caller_context, const platform::IpInterfaceRow* row,
                             std::uint32_t notification_type);

// The thread body: runs until one of its exit conditions; an event that cannot be created ends it
// with that error (after the ERROR line). The sender is released when it returns.
std::expected<void, platform::WinError> run_network_monitor(const NetworkMonitorPlatform& platform,
                                                            NetworkChangeSender sender,
                                                            std::shared_ptr<platform::Event> exit_event);

// The running monitor: letting it go signals the exit event and joins the thread.
class NetworkMonitorGuard {
 public:
  NetworkMonitorGuard(runtime::NamedThread thread, std::shared_ptr<platform::Event> exit_event);
  NetworkMonitorGuard(NetworkMonitorGuard&&) noexcept = default;
  NetworkMonitorGuard& operator=(NetworkMonitorGuard&&) noexcept = delete;
  ~NetworkMonitorGuard();

 private:
  runtime::NamedThread thread_;
  std::shared_ptr<platform::Event> exit_event_;
};

// Creates the exit event and starts the thread with `sender`; the event's creation error
// otherwise (the sender is then dropped).
[[nodiscard]] std::expected<NetworkMonitorGuard, platform::WinError> start_network_monitor(
    NetworkMonitorPlatform platform, NetworkChangeSender sender);

}  // namespace vexa::service::vpn_service::utilities
