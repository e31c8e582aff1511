#pragma once
// `forward_to_actor`: how the pipe connection hands a request to an actor when it is prepared to
// wait for room, at most until a deadline (the caller passes now + 250 ms), giving up early when
// the service or the connection is being shut down. It never waits for the actor to act.
//
// Two forms, chosen by the destination:
//   waiting form  - actor inboxes: the forward queues for a free slot like any sender;
//   polling form  - the process-mask coordinator's queue and the loopback queue, which are never
//                   waited on: one attempt, then another every millisecond while full.
// Both test the service token, then the connection token, before anything else (a forward started
// after a cancellation fails even with room). At the deadline they differ: the waiting form still
// delivers into a slot that is free at that moment, the polling form reports a time-out without
// trying. On any failure the item is released. Runs inside the connection's task only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::service::platform_windows {

enum class ForwardError : std::uint8_t { ServiceShutdown, ConnectionCancelled, ForwardTimedOut, ReceiverClosed };

// "service shutdown", "connection cancelled", "forward timed out", "receiver closed".
[[nodiscard]] constexpr std::string_view forward_error_text(ForwardError error) {
  switch (error) {
    case ForwardError::ServiceShutdown: return "service shutdown";
    case ForwardError::ConnectionCancelled: return "connection cancelled";
    case ForwardError::ForwardTimedOut: return "forward timed out";
    case ForwardError::ReceiverClosed: return "receiver closed";
  }
  return "forward failed";
}

using ForwardResult = std::expected<void, ForwardError>;

// `item` is taken by reference (g++ 12 destroys a prvalue argument of a coroutine twice); it is
// moved from only when delivered.
template <typename T>
[[nodiscard]] asio::awaitable<ForwardResult> forward_to_actor(const runtime::Sender<T>& destination,
                                                              std::type_identity_t<T>&& item,
                                                              runtime::Clock::time_point deadline,
                                                              const runtime::CancellationToken& service,
                                                              const runtime::CancellationToken& connection) {
  for (;;) {
    if (service.is_cancelled()) co_return std::unexpected(ForwardError::ServiceShutdown);
    if (connection.is_cancelled()) co_return std::unexpected(ForwardError::ConnectionCancelled);
    auto sent = destination.try_send(std::move(item));
    if (sent) co_return ForwardResult{};
    if (sent.error() == runtime::TrySendError::Closed) co_return std::unexpected(ForwardError::ReceiverClosed);
    if (runtime::Clock::now() >= deadline) co_return std::unexpected(ForwardError::ForwardTimedOut);
    // Wait for room together with the tokens and the deadline. The send event takes a copy of the
    // item; when another event wins, that copy is dropped and the loop decides on the original.
    T offered(item);
    auto woke = co_await runtime::select(service.on_cancelled(), connection.on_cancelled(), runtime::Deadline(deadline),
                                         destination.on_send(std::move(offered)));
    if (woke.index() == 3) {
      if (std::get<3>(woke).has_value()) co_return ForwardResult{};
      co_return std::unexpected(ForwardError::ReceiverClosed);
    }
  }
}

template <typename T>
[[nodiscard]] asio::awaitable<ForwardResult> forward_polling(
    const runtime::Sender<T>& destination, std::type_identity_t<T>&& item, runtime::Clock::time_point deadline,
    const runtime::CancellationToken& service, const runtime::CancellationToken& connection,
    std::chrono::milliseconds retry = std::chrono::milliseconds(1)) {
  for (;;) {
    if (service.is_cancelled()) co_return std::unexpected(ForwardError::ServiceShutdown);
    if (connection.is_cancelled()) co_return std::unexpected(ForwardError::ConnectionCancelled);
    if (runtime::Clock::now() >= deadline) co_return std::unexpected(ForwardError::ForwardTimedOut);
    auto sent = destination.try_send(std::move(item));
    if (sent) co_return ForwardResult{};
    if (sent.error() == runtime::TrySendError::Closed) co_return std::unexpected(ForwardError::ReceiverClosed);
    (void)co_await runtime::select(service.on_cancelled(), connection.on_cancelled(), runtime::Deadline(deadline),
                                   runtime::after(retry));
  }
}

}  // namespace vexa::service::platform_windows
