// wfp.exe: reads back the filtering platform of VEXA_HOST_ROOT and decides flows the way the
// platform would.
//   wfp.exe dump
//       JSON {"sublayers":[{key,name,weight,flags}],"filters":[{id,key,name,layer,sublayer,weight,
//       action,flags,[callout],[provider_context],conditions:[{field,match,type,...}]}],
//       "callouts":[...],"provider_contexts":[...]}
//   wfp.exe check --layer LAYER [--app PATH] [--protocol tcp|udp|N] --remote ADDRESS [--port N]
//                 [--local ADDRESS] [--interface LUID|auto]
//       LAYER: ale_auth_connect_v4, ale_auth_recv_accept_v4, ale_auth_connect_v6, ...
//       "auto" takes the interface and local address of GetBestRoute2 towards the remote address.
//       JSON {"decision":"permit|block|callout","filter":{...}|null,"sublayers":[{sublayer,
//       decision,filter_id,weight}],"interface":LUID|null}; a callout decision's filter carries its
//       callout and provider context.
//   wfp.exe register-callout KEY
//       what a callout driver does at load: lets FwpmCalloutAdd0 add KEY.
// Exit 0 on success; 1 with a message on standard error otherwise.

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/host_ip_helper.h"
#include "libs/platform/host/host_root.h"

namespace host = vexa::platform::host;
namespace platform = vexa::platform;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kUsage =
    "usage: wfp.exe dump\n"
    "       wfp.exe check --layer LAYER [--app PATH] [--protocol tcp|udp|N] --remote ADDRESS [--port N]\n"
    "                     [--local ADDRESS] [--interface LUID|auto]\n"
    "       wfp.exe register-callout KEY\n";

// Prints the usage to standard error and returns 1, so callers can pass the result on as the exit
// code.
int usage() {
  fmt::print(stderr, "{}", kUsage);
  return 1;
}

// Builds one Flow from the option map, reads the stored filter state and lets evaluate_flow
// decide. The map's keys keep their dashes, as in "--layer"; options that are not looked up here
// have no effect.
int check(const std::filesystem::path& root, const std::map<std::string, std::string>& args) {
  host::Flow flow;
  // The returned pointer leads into args and stays valid for the whole call. Null means the option
  // was not given, which is different from an empty value.
  auto get = [&](const std::string& k) -> const std::string* {
    auto it = args.find(k);
    return it == args.end() ? nullptr : &it->second;
  };
  const auto* layer = get("--layer");
  const auto* remote = get("--remote");
  if (layer == nullptr || remote == nullptr) return usage();
  auto l = platform::parse_layer_name(*layer);
  auto r = host::parse_ip_address(*remote);
  if (!l || !r) {
    fmt::print(stderr, "wfp.exe: bad layer or remote address\n");
    return 1;
  }
  flow.layer = *l;
  flow.remote_address = *r;
  if (const auto* app = get("--app")) flow.app_id = host::host_app_id(*app);
  if (const auto* protocol = get("--protocol")) {
    // 6 and 17 are the IP protocol numbers of TCP and UDP. Other text is read as a decimal number,
    // so "1" gives 1.
    if (*protocol == "tcp")
      flow.protocol = 6;
    else if (*protocol == "udp")
      flow.protocol = 17;
    else
      flow.protocol = static_cast<std::uint8_t>(std::strtoul(protocol->c_str(), nullptr, 10));
  }
  if (const auto* port = get("--port"))
    flow.remote_port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
  if (const auto* local = get("--local")) flow.local_address = host::parse_ip_address(*local);
  if (const auto* interface = get("--interface")) {
    if (*interface == "auto") {
      // Needs flow.remote_address, so the remote address has to be set before this point.
      auto best = host::make_host_ip_helper(root)->get_best_route2(flow.remote_address, std::nullopt);
      if (!best) {
        fmt::print(stderr, "wfp.exe: GetBestRoute2 failed: {}\n", best.error().code);
        return 1;
      }
      flow.local_interface = best->route.luid;
      // An address given with --local wins over the route's source address, which is why --local
      // is read before --interface.
      if (!flow.local_address) flow.local_address = best->source;
    } else {
      // Base 0 accepts decimal and 0x notation: "16" and "0x10" give the same LUID.
      flow.local_interface = std::strtoull(interface->c_str(), nullptr, 0);
    }
  }
  auto state = host::read_wfp_state(root);
  if (!state) {
    fmt::print(stderr, "wfp.exe: cannot read the filtering platform: {}\n", state.error().code);
    return 1;
  }
  const auto decision = host::evaluate_flow(state->filters, state->sublayers, flow);
  json out;
  out["decision"] = host::flow_verdict_name(decision.verdict);
  // The verdict may come without a filter; the key is then written as null, so readers find it in
  // both cases.
  out["filter"] = decision.filter != nullptr ? host::filter_json(*decision.filter) : json(nullptr);
  out["sublayers"] = json::array();
  for (const auto& s : decision.sublayers)
    out["sublayers"].push_back(json{{"sublayer", platform::guid_text(s.sublayer)},
                                    {"decision", host::flow_verdict_name(s.verdict)},
                                    {"filter_id", s.filter->id},
                                    {"weight", s.filter->weight}});
  out["interface"] = flow.local_interface ? json(*flow.local_interface) : json(nullptr);
  fmt::print("{}\n", out.dump(2));
  return 0;
}

}  // namespace

// Help is answered before the root is looked up, so it works without an existing root. The
// commands below need the root.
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
  // The exact argument count matters: "dump" with an extra argument matches no command and ends in
  // the usage text.
  if (command == "dump" && argc == 2) {
    auto state = host::read_wfp_state(root);
    if (!state) {
      fmt::print(stderr, "wfp.exe: cannot read the filtering platform: {}\n", state.error().code);
      return 1;
    }
    fmt::print("{}\n", host::wfp_state_json(*state).dump(2));
    return 0;
  }
  if (command == "register-callout" && argc == 3) {
    auto key = platform::parse_guid(argv[2]);
    if (!key) return usage();
    if (auto r = host::register_callout_key(root, *key); !r) {
      fmt::print(stderr, "wfp.exe: {}\n", r.error().code);
      return 1;
    }
    return 0;
  }
  if (command == "check") {
    std::map<std::string, std::string> args;
    // Takes the arguments after the command in pairs of name and value; a repeated option keeps
    // its last value.
    for (int i = 2; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    // An odd number of arguments means the last option has no value. With "check --layer" argc is
    // 3, one argument is left over and the usage is printed.
    if ((argc - 2) % 2 != 0) return usage();
    return check(root, args);
  }
  return usage();
}
