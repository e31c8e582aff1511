#include "service/vexa-service/src/vpn_service/config_store.h"

#include <span>

#include "libs/platform/data_protection.h"

namespace vexa::service::vpn_service {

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
