#pragma once
// The account API as this program knows it: its base address, the paths of its methods and the
// keys it shares with the program. Built in (kept scrambled in the program file, read once by
// `auth_init`), each replaceable so a test or an outside check can stand up its own account API:
//   VEXA_ACCOUNT_API_URL   replaces "https://" + the API's host (no trailing "/")
//   HKLM\SOFTWARE\VEXA, REG_BINARY values, used when present with the right length:
//     AccountApiMessageKey  32 bytes, the HMAC key of the sealed envelope (envelope.h)
//     UpdateTokenKey        32 bytes, the AES-256 key of the device token (device.h)
//     UpdateTokenIv         16 bytes, its IV; fixed, because the update server decrypts the token
//                           and the same machine must always give the same token
// A value of another type or length is ignored (the built-in value holds) and logged once.
//
// Immutable once in the area's context (auth_context.h); any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "libs/platform/registry.h"

namespace vexa::app::auth {

using AccountApiMessageKey = std::array<std::uint8_t, 32>;
using UpdateTokenKey = std::array<std::uint8_t, 32>;
using UpdateTokenIv = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kVexaSettingsKey = "SOFTWARE\\VEXA";
inline constexpr std::string_view kMessageKeyValue = "AccountApiMessageKey";
inline constexpr std::string_view kUpdateTokenKeyValue = "UpdateTokenKey";
inline constexpr std::string_view kUpdateTokenIvValue = "UpdateTokenIv";

struct AccountApiConfig {
  std::string base_url;  // "https://<host>", no trailing "/"
  std::string email_verification_check_path;
  std::string email_verification_resend_path;
  std::string update_account_name_path;
  std::string public_feature_flags_path;
  std::string init_vpn_connection_path;
  std::string get_server_list_path;
  std::string support_token_path;  // POST with the bearer: a support-chat token

  [[nodiscard]] std::string url(std::string_view path) const { return base_url + std::string(path); }
};

struct AccountKeys {
  AccountApiMessageKey message_key{};
  UpdateTokenKey update_token_key{};
  UpdateTokenIv update_token_iv{};
};

// The built-in values with the environment's replacement of the base address.
[[nodiscard]] AccountApiConfig load_account_api_config();
// The built-in keys with the settings' replacements.
[[nodiscard]] AccountKeys load_account_keys(platform::Registry& registry);
[[nodiscard]] AccountKeys builtin_account_keys();

struct AccountApiState {
  AccountApiConfig config;
  AccountKeys keys;
};

// The machine identifier's built-in inputs (device.h).
[[nodiscard]] std::string machine_uuid_query();  // 44 characters of WQL
[[nodiscard]] std::array<std::uint8_t, 19> machine_id_prefix();

}  // namespace vexa::app::auth
