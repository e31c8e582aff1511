#pragma once
// What the optimizer host accepts from a client before it starts anything:
//   - a verification contract only within the fixed limits (1 to 256 expectations, 1 to 64
//     checks per tweak, 1024 checks in all) and only of items from the optimizer's own
//     catalogues and registry plans, each once;
//   - an optimizer run only of catalogued items: scheduled-task paths of the task catalogue
//     (ASCII case ignored), package names of the debloat catalogue (exactly) and service keys of
//     the service catalogue (exactly, at most 256 bytes, no NUL). Anything else would let any
//     desktop user switch any task or remove any app for every user of the machine.
// Pure functions of their inputs and the catalogues; any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ipc/optimizer_request.h"
#include "common/ipc/verification_contract.h"

namespace vexa::service::optimizer_host {

inline constexpr std::size_t kMaxContractExpectations = 256;
inline constexpr std::size_t kMaxTweakChecks = 64;
inline constexpr std::size_t kMaxContractChecks = 1024;

// True when the contract may be verified for the user `user_sid` (registry plans under
// HKEY_USERS are built for that SID).
[[nodiscard]] bool validate_verification_contract(std::span<const ipc::VerificationExpectation> expectations,
                                                  std::string_view user_sid);

inline constexpr std::string_view kInvalidOptimizerRequest = "ERROR_INVALID_OPTIMIZER_REQUEST";
// The first item of the configuration outside the catalogues ("scheduler task 'X' is not in the
// optimizer's catalogue", ...), or none when every item is known.
[[nodiscard]] std::optional<std::string> refused_optimizer_item(const ipc::OptimizerConfig& config);

}  // namespace vexa::service::optimizer_host
