#pragma once
// The network adapters with the addresses the VPN's firewall and split tunnel look at, read with
// GetAdaptersAddresses (AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS). Keeps no state; any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "libs/platform/ip_helper.h"

namespace vexa::service::vpn_service {

struct AdapterIpv4Address {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t prefix_length = 0;  // the on-link prefix length
  friend bool operator==(const AdapterIpv4Address&, const AdapterIpv4Address&) = default;
};

struct AdapterAddressInfo {
  std::uint32_t if_index = 0;
  std::uint64_t luid = 0;
  std::vector<AdapterIpv4Address> ipv4_addresses;  // unicast, in list order
  std::vector<std::array<std::uint8_t, 4>> dns_v4;
  std::vector<std::array<std::uint8_t, 16>> dns_v6;
  std::optional<std::array<std::uint8_t, 4>> ipv4_gateway;  // the first IPv4 gateway
  friend bool operator==(const AdapterAddressInfo&, const AdapterAddressInfo&) = default;
};

inline constexpr std::uint32_t kAdapterAddressesInitialBytes = 15000;
inline constexpr int kAdapterAddressesRetries = 5;

// One record per adapter in the order Windows reports them (adapters without addresses included).
// Starts with a 15000-byte buffer and retries at most 5 times while the call answers 111, growing
// the buffer to the reported size; failure: the last call's status (111 after the fifth retry).
[[nodiscard]] std::expected<std::vector<AdapterAddressInfo>, std::uint32_t> list_adapter_addresses(
    platform::IpHelper& ip_helper);

}  // namespace vexa::service::vpn_service
