#pragma once
// The machine as the account area identifies it: the hardware UUID that WMI reports
// (Win32_ComputerSystemProduct.UUID in ROOT\CIMV2, the query kept scrambled), the device token the
// front-end sends with its update requests (the UUID text under AES-256-CBC with PKCS#7 padding,
// the update-token key and fixed IV, as lowercase hexadecimal) and the 32-byte machine
// identifier (SHA-256 over a built-in 19-byte prefix and the UUID text).
// WMI calls block: run these on the blocking pool.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "libs/platform/wmi.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_error.h"

namespace vexa::app::auth {

inline constexpr std::string_view kCimv2 = "ROOT\\CIMV2";

// The "UUID" of the first row that has it as a string; MissingHWID when none does, Wmi when the
// connection or the query fails.
[[nodiscard]] std::expected<std::string, AuthError> read_machine_uuid(platform::WmiLocator& wmi);
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, AuthError> compute_machine_id(platform::WmiLocator& wmi);
// Lowercase hexadecimal of the ciphertext alone: 32 * (n / 16 + 1) characters for n bytes.
[[nodiscard]] std::string encrypt_update_token(std::string_view uuid, const UpdateTokenKey& key,
                                               const UpdateTokenIv& iv);

}  // namespace vexa::app::auth
