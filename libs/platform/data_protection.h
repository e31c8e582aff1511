#pragma once
// Data protection (CryptProtectData / CryptUnprotectData) in the scope of the calling account:
// a blob protected by one process is unprotected by any process of the same account and refused
// to every other account. A thread that acts as a pipe client protects for the client's account.
// Errors: 13 (ERROR_INVALID_DATA) for bytes that are not a protected blob or were altered;
// 0x8009000B (NTE_BAD_KEY_STATE, "Key not valid for use in specified state.") for a blob of
// another account, or when the account's stored key is not its own or is open to others (protect
// then fails with 5). Thread-safe.

#include <cstdint>
#include <span>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) = 0;
  [[nodiscard]] virtual WinResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) = 0;
};

// Whether `bytes` start like a protected blob, so that a reader can accept older values stored
// unprotected. Says nothing of whether the blob will unprotect.
[[nodiscard]] bool is_protected_blob(std::span<const std::uint8_t> bytes);

// The leading bytes of every protected blob.
inline constexpr std::uint8_t kProtectedBlobMagic[6] = {'V', 'X', 'D', 'P', 'A', 1};

}  // namespace vexa::platform
