#pragma once
// Access tokens and impersonation: who a pipe client is, and doing file work in its name.
//
// The Windows calls behind identify-and-act-as-client, one function each, so the product's code
// reads as the Windows sequence does and each step's failure is its own Windows error:
//   impersonate_pipe_client (ImpersonateNamedPipeClient) -> open_thread_token (OpenThreadToken)
//   -> revert_to_self (RevertToSelf) -> token queries (GetTokenInformation);
//   later, on a blocking thread: set_thread_token (SetThreadToken) ... revert_to_self.
// Impersonation is per thread: it lasts from impersonate/set until revert on the same thread and
// never leaks into another. While a thread impersonates a client at impersonation level or
// above, every file call it makes (file_system.h) uses the client's rights and creates files
// owned by the client. Thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class PipeServer;

// SECURITY_IMPERSONATION_LEVEL: what the client lets the server do with its identity.
enum class ImpersonationLevel : std::uint8_t {
  Anonymous = 0,
  Identification = 1,
  Impersonation = 2,
  Delegation = 3,
};

// Well-known SIDs in their text form.
namespace well_known_sid {
inline constexpr std::string_view kLocalSystem = "S-1-5-18";
inline constexpr std::string_view kBuiltinAdministrators = "S-1-5-32-544";
inline constexpr std::string_view kBuiltinUsers = "S-1-5-32-545";
inline constexpr std::string_view kInteractive = "S-1-5-4";
inline constexpr std::string_view kAuthenticatedUsers = "S-1-5-11";
inline constexpr std::string_view kEveryone = "S-1-1-0";
}  // namespace well_known_sid

// Group attribute bits of TOKEN_GROUPS.
namespace group_attr {
inline constexpr std::uint32_t kMandatory = 0x1;
inline constexpr std::uint32_t kEnabledByDefault = 0x2;
inline constexpr std::uint32_t kEnabled = 0x4;
inline constexpr std::uint32_t kOwner = 0x8;
inline constexpr std::uint32_t kUseForDenyOnly = 0x10;
}  // namespace group_attr

struct TokenGroup {
  std::string sid;  // "S-1-5-32-544"
  std::uint32_t attributes = 0;
  [[nodiscard]] bool enabled() const { return (attributes & group_attr::kEnabled) != 0; }
  [[nodiscard]] bool deny_only() const { return (attributes & group_attr::kUseForDenyOnly) != 0; }
  friend bool operator==(const TokenGroup&, const TokenGroup&) = default;
};

// An open token handle; closed when the last holder releases it. Each query can fail on its own.
class AccessToken {
 public:
  virtual ~AccessToken() = default;
  [[nodiscard]] virtual WinResult<ImpersonationLevel> impersonation_level() const = 0;
  [[nodiscard]] virtual WinResult<std::string> user_sid() const = 0;
  [[nodiscard]] virtual WinResult<std::vector<TokenGroup>> groups() const = 0;
  [[nodiscard]] virtual WinResult<std::uint32_t> session_id() const = 0;
};

class Impersonation {
 public:
  virtual ~Impersonation() = default;
  // The calling thread takes the identity of the client connected to `pipe`.
  [[nodiscard]] virtual WinResult<void> impersonate_pipe_client(PipeServer& pipe) = 0;
  // OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY): the calling process's own token.
  [[nodiscard]] virtual WinResult<std::shared_ptr<AccessToken>> open_process_token() {
    return std::unexpected(WinError{win::kCallNotImplemented});
  }
  // The calling thread's impersonation token (1008 when it is not impersonating).
  [[nodiscard]] virtual WinResult<std::shared_ptr<AccessToken>> open_thread_token() = 0;
  // The calling thread acts with `token` (which must come from open_thread_token); 1346 for a
  // token below impersonation level.
  [[nodiscard]] virtual WinResult<void> set_thread_token(const AccessToken& token) = 0;
  // Back to the process's own identity. A failure leaves the thread impersonating: callers end
  // the process (revert_or_terminate).
  [[nodiscard]] virtual WinResult<void> revert_to_self() = 0;
};

// RevertToSelf, and when it fails: log ERROR "RevertToSelf failed, aborting: {}" under
// `log_target`, flush the log synchronously and end the process at once (fast_fail, code 7).
void revert_or_terminate(Impersonation& impersonation, std::string_view log_target);

// Ends the process at once, without unwinding or clean-up (the fast-fail of Windows). The log is
// flushed first so that the line explaining why is on disk. The exit status is `code`.
[[noreturn]] void fast_fail(std::uint32_t code);
inline constexpr std::uint32_t kFastFailFatalAppExit = 7;

}  // namespace vexa::platform
