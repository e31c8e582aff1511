#pragma once
// Data protection on this machine: AES-256-GCM with one key per account, kept in
// "<root>/security/protect/<SID>/key" (32 random bytes, mode 0600, owned by the account's uid,
// created on the account's first protect). Each account's folder is its own (mode 0700) and the
// shared folder above admits only its owner (the installer), so no account can take another's
// key name first. The blob is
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
  void uninitialize() override {}

 private:
  FaultTable faults_;
};

// Creates the key folder of the account that `uid` stands for (installation does it for
// LocalSystem and the installing account; a first protect does it for any other).
[[nodiscard]] WinResult<void> make_key_folder(const std::filesystem::path& root, std::uint32_t uid);

[[nodiscard]] std::unique_ptr<DataProtection> make_data_protection(const std::filesystem::path& root);
[[nodiscard]] std::unique_ptr<Com> make_com(const std::filesystem::path& root);

}  // namespace vexa::platform::host
