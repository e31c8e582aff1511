#include "service/vexa-service/src/platform/windows/background_startup.h"

#include "libs/runtime/log.h"

namespace vexa::service::platform_windows {

namespace {
constexpr std::string_view kTarget = "vexa_service::platform::windows::pipe_server";
}

asio::awaitable<void> background_startup_task(runtime::WatchReceiver<bool> flag, runtime::BlockingPool& blocking,
                                              ReconcileBackgroundStartup reconcile) {
  for (;;) {
    auto changed = co_await flag.changed();
    if (!changed) co_return;
    const bool automatic = flag.get_and_mark_seen();
    auto pass = blocking.spawn([reconcile, automatic] { return reconcile(automatic); });
    auto outcome = co_await pass.join();
    if (!outcome) {
      log::error(kTarget, "Background service startup task failed: {}", outcome.error().text);
    } else if (!*outcome) {
      log::error(kTarget, "Failed to reconcile {} startup: {}", kServiceName,
                 platform::windows_error_text(outcome->error()));
    } else if (**outcome) {
      log::info(kTarget, "Updated {} background service startup mode", kServiceName);
    }
  }
}

}  // namespace vexa::service::platform_windows
