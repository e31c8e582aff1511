#pragma once
// A test thread's wait for what another thread hands over through a channel: parked on the
// channel's own event with a deadline on the steady clock, so the test goes on the moment the item
// arrives and never looks again and again.

#include <chrono>
#include <optional>
#include <utility>

#include <asio.hpp>

#include "libs/runtime/local_set.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa {

// The next item of `channel` (a runtime Channel or Receiver), or nothing when none came within
// `limit` or the channel closed empty.
template <typename Ch>
auto recv_within(const Ch& channel, std::chrono::milliseconds limit) {
  using Item = typename decltype(channel.try_recv())::value_type;
  runtime::LocalSet set;
  auto waited =
      set.block_on([](const Ch& ch, std::chrono::milliseconds within) -> asio::awaitable<std::optional<Item>> {
        auto got = co_await runtime::select(ch.on_recv(), runtime::Deadline(runtime::Clock::now() + within));
        if (got.index() == 0) co_return std::move(std::get<0>(got));
        co_return std::nullopt;
      }(channel, limit));
  return waited ? std::move(*waited) : std::optional<Item>();
}

}  // namespace vexa
