#pragma once
// The refresh manager: one long-lived task that keeps the signed-in session alive. It restores the
// session at start from the stored refresh token (first attempt 50 ms after its start), refreshes
// it at the instant published in `AuthTokenExpiry`, early when a caller asked
// (`request_auth_refresh`), retries failures with a bounded, jittered back-off (1, 2, 4, 8, 16 s
// plus 0-500 ms, five times) and then once after 300 s, and ends the session (logout clean-up)
// when the provider refuses the refresh token for good (400/403 "invalid_grant") or answers for
// another account. It works only through the session objects of the context it is handed at its
// start (auth_context.h) and the token exchange.
//
// Owns its deadlines and retry count; takes the auth session lock for an attempt's first step and
// for the classification of its result, never while it waits. Ends on the token's cancellation
// or when the refresh signal closes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "libs/runtime/cancellation.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/watch.h"
#include "src/auth/session.h"

namespace vexa::app::auth {

inline constexpr std::string_view kRefreshManagerTarget = "VEXA::auth";

struct RefreshDurations {
  std::chrono::milliseconds first_attempt_delay{50};
  std::uint32_t retry_budget = 5;
  std::chrono::milliseconds slow_retry{300'000};
  std::chrono::milliseconds backoff_base{1000};
  std::uint32_t backoff_max_exponent = 5;  // 1, 2, 4, 8, 16, 32 s
  std::chrono::milliseconds jitter_max{500};
};

// Back-off before retry `n` (0 counts as 1), given the jitter drawn for it.
[[nodiscard]] std::chrono::milliseconds refresh_backoff(std::uint32_t n, std::chrono::milliseconds jitter,
                                                        const RefreshDurations& durations = {});

struct RefreshManagerOptions {
  RefreshDurations durations;
  // A uniformly drawn jitter in [0, max] (both ends); default: the thread's generator.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds max)> jitter;
};

[[nodiscard]] asio::awaitable<void> refresh_manager(std::shared_ptr<const AuthContext> auth,
                                                    runtime::WatchReceiver<std::optional<AuthTokenExpiry>> expiry,
                                                    runtime::WatchReceiver<AuthRefreshSignal> signal,
                                                    runtime::CancellationToken token,
                                                    RefreshManagerOptions options = {});

}  // namespace vexa::app::auth
