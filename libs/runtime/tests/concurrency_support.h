#pragma once
// Helpers for the tests of the concurrency vocabulary.

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "libs/runtime/local_set.h"

namespace vexa::runtime::testing {

// Runs `body` on a fresh LocalSet driven by the calling thread and returns its value; a task
// failure fails the test.
template <typename T>
T run_local(asio::awaitable<T> body) {
  LocalSet set;
  auto result = set.block_on(std::move(body));
  if (!result) {
    ADD_FAILURE() << result.error().text;
    throw std::runtime_error(result.error().text);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace vexa::runtime::testing
