#pragma once
// The WLAN client on this machine: wireless interfaces and their saved profiles in
// "<root>/wlan.json", read afresh by every call and rewritten by a deletion,
//   {"interfaces": [{"guid": "{...}", "description": "Wi-Fi", "profiles": ["Home", "Office"]}]}
// (no file: no wireless interface). Faults (faults.h), facility "wlan": open, enum_interfaces,
// get_profile_list, delete_profile (qualified by the profile name: "wlan.delete_profile.Office"),
// each holding the status code the call answers; a count and skip make one call of several fail.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/wlan.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<Wlan> make_host_wlan(const std::filesystem::path& root);

struct SimWlanInterface {
  Guid guid;
  std::string description;
  std::vector<std::string> profiles;
};
// Test handles.
[[nodiscard]] bool set_wlan_interfaces(const std::filesystem::path& root, const std::vector<SimWlanInterface>& list);
[[nodiscard]] std::vector<SimWlanInterface> wlan_interfaces(const std::filesystem::path& root);

}  // namespace vexa::platform::host
