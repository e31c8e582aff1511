/*
 * Waits for Windows network changes on a thread of its own and turns each burst into one signal on
 * a channel. start_network_monitor creates the exit event, shares it between the thread and the
 * returned guard, and moves the sender into the thread. Interface changes arrive through a
 * callback that sets an event, address changes through an overlapped request on a second event,
 * and one loop waits on both together with the exit event. The wait timeout holds the loop's
 * state: infinite while idle, the debounce time once a change has been seen.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/network_monitor.h"

#include <array>

#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

constexpr auto kTarget = kNetworkMonitorLogTarget;

// Eight digits with leading zeros, so code 5 reads 0x00000005.
std::string status_text(std::uint32_t code) { return fmt::format("0x{:08X}", code); }

}  // namespace

void signal_interface_change(void* caller_context, const platform::IpInterfaceRow* row,
                             std::uint32_t notification_type) {
  (void)row, (void)notification_type;
  // Does no more than set the event; the logging and sending are left to the monitor thread.
  if (caller_context != nullptr) (void)static_cast<platform::Event*>(caller_context)->set();
}

std::expected<void, platform::WinError> run_network_monitor(const NetworkMonitorPlatform& platform,
                                                            NetworkChangeSender sender,
                                                            std::shared_ptr<platform::Event> exit_event) {
  // A lambda, so that every return, early errors included, passes through the sender release and
  // the error line below it. Both platform pointers must be set here; start_network_monitor checks
  // them.
  auto body = [&]() -> std::expected<void, platform::WinError> {
    log::info(kTarget, "[NetworkMonitor] starting network change monitor");
    auto& ip = *platform.ip_helper;
    auto interface_event = platform.events->create_auto_reset_event();
    if (!interface_event) return std::unexpected(interface_event.error());
    std::optional<platform::ChangeNotificationHandle> registration;
    // The context is a raw pointer to the event, so the registration has to be cancelled before
    // `interface_event` goes out of scope.
    if (auto r = ip.notify_ip_interface_change(platform::iphlp::kAfUnspec, signal_interface_change,
                                               interface_event->get(), false))
      registration = *r;
    else
      log::warn(kTarget, "[NetworkMonitor] NotifyIpInterfaceChange failed: {}", status_text(r.error().code));
    auto address_event = platform.events->create_auto_reset_event();
    if (!address_event) {
      // This early return skips the cancellation after the loop, so it has to cancel the
      // registration itself.
      if (registration) (void)ip.cancel_mib_change_notify2(*registration);
      return std::unexpected(address_event.error());
    }
    platform::AddressChangeOverlapped overlapped{.event = *address_event};
    // The positions matter: the loop tells the events apart by index. The exit event is first
    // because the wait reports the lowest signalled index, so a stop wins over a steady stream of
    // changes.
    const std::array<std::shared_ptr<platform::Event>, 3> handles{exit_event, *address_event, *interface_event};
    const auto debounce_ms = static_cast<std::uint32_t>(platform.debounce.count());
    std::uint32_t timeout = platform::wait::kInfinite;
    for (;;) {
      // One request reports one change, so it is issued again before the next wait. "Pending" is
      // the normal answer of an overlapped call, not a failure.
      if (const auto armed = ip.notify_addr_change(overlapped);
          armed != 0 && armed != platform::iphlp::kErrorIoPending) {
        log::warn(kTarget, "[NetworkMonitor] NotifyAddrChange failed: {}", status_text(armed));
        break;
      }
      const auto result = platform.events->wait_for_multiple_objects(handles, timeout);
      if (result == platform::wait::kObject0 + 1 || result == platform::wait::kObject0 + 2) {
        (void)(*address_event)->reset();
        (void)(*interface_event)->reset();
        // Each further change starts the quiet period again. With 250 ms, changes at 0, 100 and
        // 200 ms give one signal at about 450 ms.
        timeout = debounce_ms;
        continue;
      }
      // Reached only after a change, since the idle wait has no timeout.
      if (result == platform::wait::kTimeout) {
        log::info(kTarget, "[NetworkMonitor] debounced network change detected");
        // Does not block. A full channel already holds unread signals, and as they carry no data,
        // dropping one more loses nothing.
        if (auto sent = sender.try_send(NetworkChangeSignal{}); !sent) {
          if (sent.error() == runtime::TrySendError::Closed) {
            log::info(kTarget, "[NetworkMonitor] receiver dropped, exiting");
            break;
          }
          log::trace(kTarget, "[NetworkMonitor] channel full, dropping duplicate signal");
        }
        timeout = platform::wait::kInfinite;
        continue;
      }
      if (result == platform::wait::kObject0) {
        log::info(kTarget, "[NetworkMonitor] exit event received, shutting down");
        break;
      }
      log::warn(kTarget, "[NetworkMonitor] WaitForMultipleObjects returned unexpected: WAIT_EVENT({})", result);
      break;
    }
    // Done while the event and the overlapped structure still exist, because both notifications
    // refer to them.
    if (registration) (void)ip.cancel_mib_change_notify2(*registration);
    (void)ip.cancel_ip_change_notify(overlapped);
    log::info(kTarget, "[NetworkMonitor] network change monitor stopped");
    return {};
  };
  auto result = body();
  { auto released = std::move(sender); }
  if (!result) log::error(kTarget, "[NetworkMonitor] monitor loop failed: {}", platform::os_error_text(result.error()));
  return result;
}

NetworkMonitorGuard::NetworkMonitorGuard(runtime::NamedThread thread, std::shared_ptr<platform::Event> exit_event)
    : thread_(std::move(thread)), exit_event_(std::move(exit_event)) {}

NetworkMonitorGuard::~NetworkMonitorGuard() {
  // A moved-from guard holds a null exit event and no thread, so it must leave before the event is
  // used. Returning the guard by value creates such an object.
  if (!thread_.joinable()) return;
  (void)exit_event_->set();
  // Joining without the signal could block forever, as the idle loop waits with no timeout. The
  // event stays set until a wait consumes it, so a signal sent before the thread's first wait is
  // not lost.
  thread_.join();
  exit_event_.reset();
}

std::expected<NetworkMonitorGuard, platform::WinError> start_network_monitor(NetworkMonitorPlatform platform,
                                                                             NetworkChangeSender sender) {
  if (!platform.events || !platform.ip_helper)
    return std::unexpected(platform::WinError{platform::iphlp::kErrorNotSupported});
  auto exit_event = platform.events->create_auto_reset_event();
  if (!exit_event) return std::unexpected(exit_event.error());
  // The thread gets its own reference to the exit event. The lambda is mutable so that it can move
  // the sender on, and the result can be ignored because run_network_monitor has logged any error.
  runtime::NamedThread thread(
      std::string(kNetworkMonitorThreadName),
      [platform = std::move(platform), sender = std::move(sender), exit = *exit_event]() mutable {
        (void)run_network_monitor(platform, std::move(sender), exit);
      });
  return NetworkMonitorGuard(std::move(thread), std::move(*exit_event));
}

}  // namespace vexa::service::vpn_service::utilities
