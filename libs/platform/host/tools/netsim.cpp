// netsim.exe: edits and dumps the simulated IP stack of VEXA_HOST_ROOT (never the real one).
//   netsim.exe dump                                   JSON {"interfaces":[...],"routes":[...]}
//   netsim.exe add-interface LUID INDEX ALIAS [METRIC]
//   netsim.exe remove-interface LUID                  its addresses and routes go with it
//   netsim.exe set-connected LUID yes|no             the operational status (no: media disconnected)
//   netsim.exe set-details LUID IFTYPE [DNS_SUFFIX]    interface type number and DNS suffix
//   netsim.exe add-address LUID ADDRESS/PREFIX
//   netsim.exe set-dns LUID [ADDRESS...]              replaces the interface's DNS servers
//   netsim.exe set-gateways LUID [ADDRESS...]
//   netsim.exe add-route LUID DESTINATION/PREFIX NEXT_HOP METRIC
//   netsim.exe remove-route LUID DESTINATION/PREFIX NEXT_HOP
//   netsim.exe notify --interface|--address          raises one change notification, changing nothing
// Every change raises the interface (interfaces, routes, gateways) or address notification.
// LUIDs are decimal or 0x-hexadecimal. Exit 0 on success; 1 with "netsim.exe: error N" otherwise.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_root.h"
#include "libs/platform/host/network_change_feed.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;

namespace {

constexpr std::string_view kUsage =
    "usage: netsim.exe dump\n"
    "       netsim.exe add-interface LUID INDEX ALIAS [METRIC]\n"
    "       netsim.exe remove-interface LUID\n"
    "       netsim.exe set-connected LUID yes|no\n"
    "       netsim.exe set-details LUID IFTYPE [DNS_SUFFIX]\n"
    "       netsim.exe add-address LUID ADDRESS/PREFIX\n"
    "       netsim.exe set-dns LUID [ADDRESS...]\n"
    "       netsim.exe set-gateways LUID [ADDRESS...]\n"
    "       netsim.exe add-route LUID DESTINATION/PREFIX NEXT_HOP METRIC\n"
    "       netsim.exe remove-route LUID DESTINATION/PREFIX NEXT_HOP\n"
    "       netsim.exe notify --interface|--address\n";

int usage() {
  fmt::print(stderr, "{}", kUsage);
  return 1;
}

std::optional<std::pair<platform::IpAddress, std::uint8_t>> parse_prefix(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto a = host::parse_ip_address(text.substr(0, slash));
  if (!a) return std::nullopt;
  return std::pair{*a,
                   static_cast<std::uint8_t>(std::strtoul(std::string(text.substr(slash + 1)).c_str(), nullptr, 10))};
}

// The route of `luid` to PREFIX through NEXT-HOP (metric 0), or nothing when either does not parse.
std::optional<platform::ForwardRow> route_row(std::uint64_t luid, std::string_view prefix, std::string_view next_hop) {
  auto p = parse_prefix(prefix);
  auto hop = host::parse_ip_address(next_hop);
  if (!p || !hop) return std::nullopt;
  platform::ForwardRow row;
  row.luid = luid;
  row.destination = p->first;
  row.prefix_length = p->second;
  row.next_hop = *hop;
  return row;
}

int report(const platform::WinResult<void>& r) {
  if (r) return 0;
  fmt::print(stderr, "netsim.exe: error {}\n", r.error().code);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    fmt::print("{}", kUsage);
    return 0;
  }
  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print(stderr, "{}\n", host::host_root_not_found_text(root));
    return 1;
  }
  if (command == "dump" && argc == 2) {
    auto state = host::network_state_json(root);
    if (!state) return report(std::unexpected(state.error()));
    fmt::print("{}\n", state->dump(2));
    return 0;
  }
  if (command == "notify" && argc == 3) {
    const std::string_view kind = argv[2];
    if (kind != "--interface" && kind != "--address") return usage();
    host::record_network_change(root,
                                kind == "--interface" ? host::NetworkChange::Interface : host::NetworkChange::Address);
    return 0;
  }
  if (argc < 3) return usage();
  const std::uint64_t luid = std::strtoull(argv[2], nullptr, 0);
  if (command == "add-interface" && (argc == 5 || argc == 6)) {
    host::SimInterface i;
    i.luid = luid;
    i.if_index = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    i.alias = argv[4];
    if (argc == 6) i.metric = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    return report(host::sim_add_interface(root, i));
  }
  if (command == "remove-interface" && argc == 3) return report(host::sim_remove_interface(root, luid));
  if (command == "set-connected" && argc == 4 &&
      (std::string_view(argv[3]) == "yes" || std::string_view(argv[3]) == "no"))
    return report(host::sim_set_interface_connected(root, luid, std::string_view(argv[3]) == "yes"));
  if (command == "set-details" && (argc == 4 || argc == 5))
    return report(host::sim_set_interface_details(
        root, luid, static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), argc == 5 ? argv[4] : ""));
  if (command == "add-address" && argc == 4) {
    auto p = parse_prefix(argv[3]);
    if (!p) return usage();
    return report(host::sim_add_address(root, luid, p->first, p->second));
  }
  if ((command == "set-dns" || command == "set-gateways") && argc >= 3) {
    std::vector<platform::IpAddress> list;
    for (int i = 3; i < argc; ++i) {
      auto a = host::parse_ip_address(argv[i]);
      if (!a) return usage();
      list.push_back(*a);
    }
    return report(command == "set-dns" ? host::sim_set_dns_servers(root, luid, list)
                                       : host::sim_set_gateways(root, luid, list));
  }
  if (command == "add-route" && argc == 6) {
    auto row = route_row(luid, argv[3], argv[4]);
    if (!row) return usage();
    row->metric = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    return report(host::sim_add_route(root, *row));
  }
  if (command == "remove-route" && argc == 5) {
    auto row = route_row(luid, argv[3], argv[4]);
    if (!row) return usage();
    return report(host::sim_remove_route(root, *row));
  }
  return usage();
}
