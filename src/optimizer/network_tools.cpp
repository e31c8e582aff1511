#include "src/optimizer/network_tools.h"

#include <fmt/core.h>

#include "libs/platform/ip_address.h"

namespace vexa::app::optimizer {
namespace {

constexpr std::uint32_t kWlanClientVersion = 2;
// The call with a buffer is repeated at most five times after the first.
constexpr int kAdapterRetries = 5;

// ConvertLengthToIpv4Mask: a prefix of 0 to 32 bits; nothing for a longer one.
std::optional<platform::Ipv4Address> ipv4_mask(std::uint8_t prefix_length) {
  if (prefix_length > 32) return std::nullopt;
  const std::uint32_t bits = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_length);
  return platform::Ipv4Address{static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                               static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// "8-4-4-4-12" upper-case hexadecimal, no braces.
std::string bare_guid(const platform::Guid& g) {
  const std::string text = platform::guid_text(g);
  return text.substr(1, text.size() - 2);
}

}  // namespace

std::string_view adapter_type_name(std::uint32_t if_type) {
  switch (if_type) {
    case 6: return "Ethernet";
    case 9: return "Token Ring";
    case 23: return "PPP";
    case 24: return "Software Loopback";
    case 37: return "ATM";
    case 71: return "Wireless LAN";
    case 131: return "Tunnel";
    case 144: return "High performance Firewire";
    default: return "Other";
  }
}

std::expected<std::optional<std::string>, std::string> adapter_listing(platform::IpHelper& ip) {
  constexpr auto kFamily = platform::iphlp::kAfUnspec;
  constexpr auto kFlags = platform::iphlp::kGaaFlagIncludeGateways;
  std::uint32_t size = 0;
  auto sized = ip.get_adapters_addresses(kFamily, kFlags, size);
  if (!sized && sized.error().code != platform::iphlp::kErrorBufferOverflow)
    return std::unexpected(fmt::format("Failed to size adapter addresses buffer: {}", sized.error().code));
  if (size == 0) return std::optional<std::string>{};
  std::optional<std::vector<platform::AdapterAddresses>> adapters;
  for (int retries = 0;; ++retries) {
    auto got = ip.get_adapters_addresses(kFamily, kFlags, size);
    if (got) {
      adapters = std::move(*got);
      break;
    }
    if (got.error().code != platform::iphlp::kErrorBufferOverflow)
      return std::unexpected(fmt::format("Failed to get adapter addresses: {}", got.error().code));
    if (retries == kAdapterRetries || size == 0)
      return std::unexpected(std::string("Failed to get adapter addresses after retries"));
  }
  std::string out;
  for (const auto& a : *adapters) {
    out += fmt::format("{} adapter {}:\n\n", adapter_type_name(a.if_type), a.friendly_name);
    out += fmt::format(" Connection-specific DNS Suffix: {}\n", a.dns_suffix);
    if (!a.connected) out += " Media State: disconnected\n";
    for (const auto& u : a.unicast) {
      const auto* v4 = std::get_if<platform::Ipv4Address>(&u.address);
      if (v4 == nullptr) continue;
      out += fmt::format(" IPv4 Address: {}\n", platform::ip_address_text(u.address));
      if (auto mask = ipv4_mask(u.on_link_prefix_length))
        out += fmt::format(" Subnet mask: {}\n", platform::ip_address_text(platform::IpAddress(*mask)));
    }
    for (const auto& g : a.gateways)
      if (std::holds_alternative<platform::Ipv4Address>(g))
        out += fmt::format(" Default Gateway: {}\n", platform::ip_address_text(g));
    out += "\n";
  }
  return std::optional<std::string>(std::move(out));
}

std::expected<void, std::string> clear_wifi_profiles(platform::Wlan& wlan) {
  auto client = wlan.open(kWlanClientVersion);
  if (!client)
    return std::unexpected(fmt::format("Failed to open WLAN handle with status code: {}", client.error().code));
  auto interfaces = (*client)->enum_interfaces();
  if (!interfaces)
    return std::unexpected(fmt::format("Failed to enumerate interfaces with status code: {}", interfaces.error().code));
  for (const auto& i : *interfaces) {
    auto profiles = (*client)->profile_names(i.guid);
    if (!profiles)
      return std::unexpected(fmt::format("Failed to get profile list for interface {} with status code: {}",
                                         bare_guid(i.guid), profiles.error().code));
    for (const auto& name : *profiles)
      if (auto deleted = (*client)->delete_profile(i.guid, name); !deleted)
        return std::unexpected(
            fmt::format("Failed to delete profile '{}' with status code: {}", name, deleted.error().code));
  }
  return {};
}

}  // namespace vexa::app::optimizer
