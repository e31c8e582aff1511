#include "service/vexa-service/src/vpn_service/config_store.h"

#include <span>

#include "libs/codec/record.h"
#include "libs/platform/data_protection.h"
#include "libs/runtime/log.h"

namespace vexa::service::vpn_service {

namespace {
constexpr std::string_view kConfigStoreTarget = "vexa_service::vpn_service::platform::windows::utilities::config_store";
}  // namespace

void store_last_vpn_config(const ipc::VpnInterfaceConfig& config,
                           const std::function<std::optional<store::Database>()>& open_database,
                           vexa::platform::DataProtection& protection) {
  auto db = open_database();
  if (!db) {
    log::warn(kConfigStoreTarget, "TREE missing in set lastVpnConfig");
    return;
  }
  for (const auto& peer : config.peers)
    if (peer.last_handshake && peer.last_handshake->nanoseconds >= 1'000'000'000u) {
      log::warn(kConfigStoreTarget, "failed to encode lastVpnConfig");
      return;
    }
  const auto plain = codec::encode_to_vec(config);
  // Never written in the clear: the record holds the private and pre-shared keys.
  auto protected_bytes = protection.protect(plain);
  if (!protected_bytes) {
    log::error(kConfigStoreTarget, "failed to set lastVpnConfig: {}",
               vexa::platform::os_error_text(protected_bytes.error()));
    return;
  }
  if (auto r = db->default_tree().insert(kLastVpnConfigKey, std::span<const std::uint8_t>(*protected_bytes)); !r)
    log::error(kConfigStoreTarget, "failed to set lastVpnConfig: {}", r.error().text);
  (void)db->flush();
}

void clear_last_vpn_config(const std::function<std::optional<store::Database>()>& open_database) {
  auto db = open_database();
  if (!db) return;
  (void)db->default_tree().remove(kLastVpnConfigKey);
  (void)db->flush();
}

std::optional<ipc::VpnInterfaceConfig> load_last_vpn_config(const store::Tree& tree,
                                                            vexa::platform::DataProtection& protection) {
  auto stored = tree.get(kLastVpnConfigKey);
  if (!stored || !*stored || (*stored)->size() > kLastVpnConfigLimitBytes) return std::nullopt;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>((*stored)->data()), (*stored)->size());
  if (!vexa::platform::is_protected_blob(bytes)) return ipc::decode_stored_vpn_config(bytes);
  auto plain = protection.unprotect(bytes);
  if (!plain) return std::nullopt;
  return ipc::decode_stored_vpn_config(*plain);
}

}  // namespace vexa::service::vpn_service
