#pragma once
// Who the connected desktop user is, and doing file work in that user's name.
//
// `identify_pipe_client` runs once per connection on the connection's task, after the key
// exchange: it impersonates the client only for as long as it takes to open the thread token and
// reverts before it returns, so no asynchronous task ever runs impersonated. The resulting
// `PipeClientIdentity` is shared read-only (the connection, the optimizer host, the frame monitor,
// every piece of work in the user's name) and closes its token when the last holder lets go.
//
// `act_as_client` runs one piece of blocking work with the client's token on the calling thread,
// which must be a blocking-pool thread, and reverts afterwards also when the work fails or throws.
// A failed revert ends the process after flushing its log line: a service thread never goes on
// with a client's token.
//
// Administrators: the client counts as one only when the BUILTIN\Administrators group is enabled
// in its token. A deny-only entry (an administrator account running without elevation) does not
// count, because machine-wide changes made on the client's behalf require real elevation.
//
// Log target: vexa_service::platform::windows::pipe_security.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/platform/access_token.h"
#include "libs/platform/named_pipe.h"
#include "service/vexa-service/src/platform/windows/pipe_security.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::platform_windows {

inline constexpr std::string_view kPipeSecurityLogTarget = "vexa_service::platform::windows::pipe_security";

// `PipeClientIdentity` and `SharedClientIdentity` are the service's wiring (wiring/channels.h):
// the actors receive them in their inbox items.

// True when the groups hold BUILTIN\Administrators enabled and not for deny only.
[[nodiscard]] bool holds_enabled_administrators(const std::vector<platform::TokenGroup>& groups);

[[nodiscard]] std::expected<SharedClientIdentity, PipeSecurityError> identify_pipe_client(
    platform::Impersonation& impersonation, platform::PipeServer& pipe);

// The Windows session of the client's token.
[[nodiscard]] platform::WinResult<std::uint32_t> token_session_id(const PipeClientIdentity& identity);

// Back to the service's own token; ends the process when that fails.
void revert_impersonation(platform::Impersonation& impersonation);

// Runs `work()` with the client's token on this (blocking-pool) thread. `SetToken` when the token
// cannot be set (the work does not run); otherwise the work's result. An exception of the work
// passes through after the revert.
template <typename F>
[[nodiscard]] auto act_as_client(platform::Impersonation& impersonation, SharedClientIdentity identity, F&& work)
    -> std::expected<std::invoke_result_t<F&>, PipeSecurityError> {
  using R = std::invoke_result_t<F&>;
  if (auto set = impersonation.set_thread_token(*identity->token); !set) {
    return std::unexpected(PipeSecurityError::from_call(PipeSecurityError::Kind::SetToken, set.error()));
  }
  struct RevertOnExit {
    platform::Impersonation& impersonation;
    ~RevertOnExit() { revert_impersonation(impersonation); }
  } revert{impersonation};
  if constexpr (std::is_void_v<R>) {
    work();
    return {};
  } else {
    return std::expected<R, PipeSecurityError>(std::in_place, work());
  }
}

}  // namespace vexa::service::platform_windows
