#pragma once
// Data protection on this machine: AES-256-GCM with one key per account, kept in
// "<root>/security/protect/<SID>.key" (32 random bytes, mode 0600, owned by the account's uid,
// created on the account's first protect). The blob is
//   "VXDPA" 0x01 | SID length (u16 LE) | SID text | 12-byte nonce | ciphertext | 16-byte tag,
// with everything before the nonce authenticated as associated data. The account is the one the
// calling thread acts as (its file-system uid), so another account can neither claim the blob
// (the SID differs) nor read the key (the file's mode).
// Fault names: protect.protect, protect.unprotect.

#include <filesystem>
#include <memory>

#include "libs/platform/com.h"
#include "libs/platform/data_protection.h"
#include "libs/platform/host/faults.h"

namespace vexa::platform::host {

class HostDataProtection final : public DataProtection {
 public:
  explicit HostDataProtection(std::filesystem::path root);
  WinResult<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plain) override;
  WinResult<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob) override;

 private:
  std::filesystem::path root_;
  FaultTable faults_;
};

class HostCom final : public Com {
 public:
  explicit HostCom(std::filesystem::path root);
  WinResult<void> initialize(ComApartment apartment) override;

 private:
  FaultTable faults_;
};

[[nodiscard]] std::unique_ptr<DataProtection> make_data_protection(const std::filesystem::path& root);
[[nodiscard]] std::unique_ptr<Com> make_com(const std::filesystem::path& root);

}  // namespace vexa::platform::host
