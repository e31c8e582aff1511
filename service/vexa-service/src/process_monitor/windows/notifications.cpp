#include "service/vexa-service/src/process_monitor/windows/notifications.h"

#include <algorithm>
#include <limits>

#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::service::process_monitor {
namespace {
constexpr std::chrono::milliseconds kClosedCheckInterval{50};
}  // namespace

std::chrono::milliseconds notification_backoff_delay(std::uint32_t consecutive_failures,
                                                     const NotificationBackoff& backoff) {
  const std::uint32_t n = std::min<std::uint32_t>(consecutive_failures == 0 ? 0 : consecutive_failures - 1, 31);
  const long double delay = static_cast<long double>(backoff.first.count()) * static_cast<long double>(1ull << n);
  return delay >= static_cast<long double>(backoff.limit.count())
             ? backoff.limit
             : std::chrono::milliseconds(static_cast<std::int64_t>(delay));
}

asio::awaitable<void> notification_worker(NotificationSource source, runtime::Sender<ProcessNotification> sender,
                                          runtime::CancellationToken token, NotificationBackoff backoff) {
  std::uint32_t consecutive_failures = 0;
  while (!token.is_cancelled()) {
    SourceOutcome outcome = co_await source(sender, token);
    if (!outcome.error) co_return;
    if (outcome.events_delivered)
      consecutive_failures = 1;
    else if (consecutive_failures < std::numeric_limits<std::uint32_t>::max())
      ++consecutive_failures;

    auto report = sender.on_send(ProcessNotification{SourceFailed{*outcome.error}});
    auto cancelled = token.on_cancelled();
    auto reported = co_await runtime::select(std::move(cancelled), std::move(report));
    if (reported.index() == 0) co_return;
    if (!std::get<1>(reported)) co_return;  // the actor is gone

    // The back-off, watched in short slices for the actor's end (a closed channel has no event).
    const auto until = runtime::Clock::now() + notification_backoff_delay(consecutive_failures, backoff);
    while (runtime::Clock::now() < until) {
      if (sender.is_closed()) co_return;
      auto slice = runtime::Deadline(std::min(until, runtime::Clock::now() + kClosedCheckInterval));
      auto cancelled_again = token.on_cancelled();
      auto waited = co_await runtime::select(std::move(cancelled_again), std::move(slice));
      if (waited.index() == 0) co_return;
    }
    if (sender.is_closed()) co_return;
  }
}

}  // namespace vexa::service::process_monitor
