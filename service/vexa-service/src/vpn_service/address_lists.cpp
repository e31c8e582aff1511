#include "service/vexa-service/src/vpn_service/address_lists.h"

#include <algorithm>
#include <variant>

#include "libs/runtime/panic.h"

namespace vexa::service::vpn_service {
namespace {

constexpr std::uint8_t max_prefix(AddressFamily family) { return family == AddressFamily::V4 ? 32 : 128; }

AddressFamily family_of(const ipc::IpAddr& address) {
  return std::holds_alternative<ipc::ip::V4>(address) ? AddressFamily::V4 : AddressFamily::V6;
}

bool ascii_case_insensitive_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void append_missing(std::vector<std::string>& out, std::span<const std::string> walked,
                    std::span<const std::string> searched) {
  for (const auto& entry : walked) {
    const bool found = std::any_of(searched.begin(), searched.end(), [&](const std::string& other) {
      return ascii_case_insensitive_equal(entry, other);
    });
    if (!found) out.push_back(entry);
  }
}

}  // namespace

std::expected<IpAddrMask, InvalidPrefixLength> make_ip_addr_mask(ipc::IpAddr address, std::uint8_t cidr) {
  const auto max = max_prefix(family_of(address));
  if (cidr > max) return std::unexpected(InvalidPrefixLength{cidr, max});
  return IpAddrMask{std::move(address), cidr};
}

std::vector<AdapterIpNetwork> convert_ip_addr_masks(std::span<const IpAddrMask> masks) {
  std::vector<AdapterIpNetwork> out;
  if (masks.empty()) return out;
  out.reserve(masks.size());
  for (const auto& mask : masks) {
    AdapterIpNetwork network;
    network.family = family_of(mask.address);
    VEXA_ASSERT(mask.prefix_length <= max_prefix(network.family),
                "IpAddrMask prefix fits its address family after construction or decoding");
    std::visit([&](const auto& ip) { std::copy(ip.octets.begin(), ip.octets.end(), network.address.begin()); },
               static_cast<const std::variant<ipc::ip::V4, ipc::ip::V6>&>(mask.address));
    network.cidr = mask.prefix_length;
    out.push_back(network);
  }
  return out;
}

std::vector<IpAddrMask> convert_ipnets(std::span<const AdapterIpNetwork> networks) {
  std::vector<IpAddrMask> out;
  out.reserve(networks.size());
  for (const auto& network : networks) {
    ipc::IpAddr address;
    if (network.family == AddressFamily::V4) {
      ipc::ip::V4 v4;
      std::copy_n(network.address.begin(), 4, v4.octets.begin());
      address = v4;
    } else {
      address = ipc::ip::V6{network.address};
    }
    auto mask = make_ip_addr_mask(std::move(address), network.cidr);
    VEXA_ASSERT(mask.has_value(), "IpNet prefix fits its address family: {}", debug::dbg(mask.error()));
    out.push_back(std::move(*mask));
  }
  return out;
}

std::vector<std::string> app_list_difference(std::span<const std::string> a, std::span<const std::string> b) {
  std::vector<std::string> out;
  append_missing(out, a, b);
  append_missing(out, b, a);
  return out;
}

bool route_lists_equal(std::span<const ipc::SplitTunnelRouteEntry> a, std::span<const ipc::SplitTunnelRouteEntry> b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].route_type != b[i].route_type || a[i].active != b[i].active || a[i].system != b[i].system ||
        a[i].value != b[i].value) {
      return false;
    }
  }
  return true;
}

bool same_route_lists(std::span<const ipc::SplitTunnelRouteEntry> a, std::span<const ipc::SplitTunnelRouteEntry> b) {
  return a.size() == b.size() && route_lists_equal(a, b);
}

bool same_split_tunnel_config(const ipc::SplitTunnelConfig& applied, const ipc::SplitTunnelConfig& next) {
  return applied.enabled == next.enabled && applied.mode == next.mode && applied.dns_mode == next.dns_mode &&
         applied.apps == next.apps && same_route_lists(applied.routes, next.routes);
}

}  // namespace vexa::service::vpn_service
