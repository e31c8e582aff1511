#include "service/vexa-service/src/vpn_service/platform/windows/adapter_addresses.h"

#include <variant>

namespace vexa::service::vpn_service {

std::expected<std::vector<AdapterAddressInfo>, std::uint32_t> list_adapter_addresses(platform::IpHelper& ip_helper) {
  std::uint32_t buffer_bytes = kAdapterAddressesInitialBytes;
  for (int attempt = 0;; ++attempt) {
    std::uint32_t reported = buffer_bytes;
    auto adapters = ip_helper.get_adapters_addresses(platform::iphlp::kAfUnspec,
                                                     platform::iphlp::kGaaFlagIncludeGateways, reported);
    if (!adapters) {
      if (adapters.error().code != platform::iphlp::kErrorBufferOverflow || attempt >= kAdapterAddressesRetries)
        return std::unexpected(adapters.error().code);
      if (reported > buffer_bytes) buffer_bytes = reported;
      continue;
    }
    std::vector<AdapterAddressInfo> out;
    out.reserve(adapters->size());
    for (const auto& a : *adapters) {
      AdapterAddressInfo info;
      info.if_index = a.if_index;
      info.luid = a.luid;
      for (const auto& u : a.unicast)
        if (const auto* v4 = std::get_if<platform::Ipv4Address>(&u.address))
          info.ipv4_addresses.push_back({*v4, u.on_link_prefix_length});
      for (const auto& d : a.dns_servers) {
        if (const auto* v4 = std::get_if<platform::Ipv4Address>(&d))
          info.dns_v4.push_back(*v4);
        else if (const auto* v6 = std::get_if<platform::Ipv6Address>(&d))
          info.dns_v6.push_back(*v6);
      }
      for (const auto& g : a.gateways)
        if (const auto* v4 = std::get_if<platform::Ipv4Address>(&g)) {
          info.ipv4_gateway = *v4;
          break;
        }
      out.push_back(std::move(info));
    }
    return out;
  }
}

}  // namespace vexa::service::vpn_service
