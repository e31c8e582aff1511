#include "src/auth/account_api/account_api_config.h"

#include <algorithm>
#include <cstdlib>

#include "libs/runtime/log.h"
#include "libs/runtime/unscramble.h"
#include "src/app/data_folder.h"

namespace vexa::app::auth {
namespace {

inline constexpr auto kHost = scramble(kDesktopKey, "account.vexa-digital.invalid");
inline constexpr auto kCheckPath = scramble(kDesktopKey, "/v1/account/email/verification/check");
inline constexpr auto kResendPath = scramble(kDesktopKey, "/v1/account/email/verification/resend");
inline constexpr auto kNamePath = scramble(kDesktopKey, "/v1/account/username");
inline constexpr auto kFlagsPath = scramble(kDesktopKey, "/v1/feature_flags/public");
inline constexpr auto kInitVpnPath = scramble(kDesktopKey, "/v1/vpn/init_connection");
inline constexpr auto kServerListPath = scramble(kDesktopKey, "/v1/vpn/server_list");
inline constexpr auto kSupportTokenPath = scramble(kDesktopKey, "/v1/support/token");
inline constexpr auto kUuidQuery = scramble(kDesktopKey, "SELECT UUID FROM Win32_ComputerSystemProduct");
// Binary values as hexadecimal text.
inline constexpr auto kMessageKeyHex =
    scramble(kDesktopKey, "3f9a17c2e85b04d6a1730c9e5f28b4d7e60a93c51f8d2b7460e9a3c15d7f08b2");
inline constexpr auto kUpdateTokenKeyHex =
    scramble(kDesktopKey, "b7042e9d5ac3f1860d5e7a29c4b8130fe6295d7a0c4e83b1f7a26d590e3c84f1");
inline constexpr auto kUpdateTokenIvHex = scramble(kDesktopKey, "5c0e93a7d12f6b48e8a3517c0d94b26f");
inline constexpr auto kMachineIdPrefixHex = scramble(kDesktopKey, "564558412d6d616368696e652d69642d763100");

constexpr std::string_view kTarget = "VEXA::auth";

template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& hex) {
  std::array<std::uint8_t, N> out{};
  auto nibble = [](char c) -> std::uint8_t { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return out;
}

template <std::size_t N>
void replace_from_setting(platform::Registry& registry, const platform::RegistryKey& key, std::string_view name,
                          std::array<std::uint8_t, N>& value) {
  auto stored = registry.query_value(key, name);
  if (!stored) return;
  if (stored->type != platform::reg::kBinary || stored->bytes.size() != N) {
    log::warn(kTarget, "ignoring setting {}: expected {} bytes of REG_BINARY", name, N);
    return;
  }
  std::copy(stored->bytes.begin(), stored->bytes.end(), value.begin());
}

}  // namespace

AccountApiConfig load_account_api_config() {
  AccountApiConfig c;
  const char* url = std::getenv("VEXA_ACCOUNT_API_URL");
  c.base_url = url != nullptr && *url != '\0' ? std::string(url) : "https://" + unscramble_str(kDesktopKey, kHost);
  while (!c.base_url.empty() && c.base_url.back() == '/') c.base_url.pop_back();
  c.email_verification_check_path = unscramble_str(kDesktopKey, kCheckPath);
  c.email_verification_resend_path = unscramble_str(kDesktopKey, kResendPath);
  c.update_account_name_path = unscramble_str(kDesktopKey, kNamePath);
  c.public_feature_flags_path = unscramble_str(kDesktopKey, kFlagsPath);
  c.init_vpn_connection_path = unscramble_str(kDesktopKey, kInitVpnPath);
  c.get_server_list_path = unscramble_str(kDesktopKey, kServerListPath);
  c.support_token_path = unscramble_str(kDesktopKey, kSupportTokenPath);
  return c;
}

AccountKeys builtin_account_keys() {
  AccountKeys k;
  k.message_key = from_hex<32>(unscramble_str(kDesktopKey, kMessageKeyHex));
  k.update_token_key = from_hex<32>(unscramble_str(kDesktopKey, kUpdateTokenKeyHex));
  k.update_token_iv = from_hex<16>(unscramble_str(kDesktopKey, kUpdateTokenIvHex));
  return k;
}

AccountKeys load_account_keys(platform::Registry& registry) {
  AccountKeys k = builtin_account_keys();
  auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                               kVexaSettingsKey, platform::reg::kKeyRead);
  if (!key) return k;
  replace_from_setting(registry, *key, kMessageKeyValue, k.message_key);
  replace_from_setting(registry, *key, kUpdateTokenKeyValue, k.update_token_key);
  replace_from_setting(registry, *key, kUpdateTokenIvValue, k.update_token_iv);
  return k;
}

std::string machine_uuid_query() { return unscramble_str(kDesktopKey, kUuidQuery); }

std::array<std::uint8_t, 19> machine_id_prefix() {
  return from_hex<19>(unscramble_str(kDesktopKey, kMachineIdPrefixHex));
}

}  // namespace vexa::app::auth
