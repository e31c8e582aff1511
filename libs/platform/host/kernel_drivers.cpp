/*
 * Simulates kernel driver services without loading any driver. A per-service JSON file under the
 * root is laid over built-in defaults to give a behaviour record, and loading or unloading a
 * driver turns that record's callout keys into registrations with the filtering engine or removes
 * them. Nothing is cached here: the unload step reads the file again, so its callout list has to
 * stay the same while the driver runs.
 */
#include "libs/platform/host/kernel_drivers.h"

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/platform/host/host_filtering_engine.h"

namespace vexa::platform::host {
namespace {

std::filesystem::path behaviour_file(const std::filesystem::path& root, std::string_view name) {
  return root / "drivers" / (std::string(name) + ".json");
}

// The callout keys of the drivers this host stands in for.
std::vector<Guid> known_callouts(std::string_view name) {
  if (iequals(name, "ZorurododiSplitTunnel"))
    return {Guid{0x5DF29179, 0x344E, 0x4F9C, {0xA4, 0x5D, 0xC3, 0x0F, 0x95, 0x9B, 0x01, 0x2D}},
            Guid{0xB53C4ADE, 0x7A35, 0x4A63, {0xB6, 0x90, 0xD9, 0x6B, 0xD4, 0x26, 0x23, 0x03}}};
  return {};
}

}  // namespace

// Starts from the built-in keys and default values, so a missing file or one that is not a JSON
// object yields a usable behaviour and never an error.
KernelDriverBehaviour load_kernel_driver_behaviour(const std::filesystem::path& root, std::string_view service_name) {
  KernelDriverBehaviour b;
  b.callouts = known_callouts(service_name);
  std::ifstream in(behaviour_file(root, service_name));
  if (!in) return b;
  // With exceptions turned off, malformed text parses to a discarded value, which the object check
  // then rejects.
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return b;
  b.register_after_ms = j.value("register_after_ms", 0u);
  b.never_register = j.value("never_register", false);
  b.start_error = j.value("start_error", 0u);
  b.stays_stopped = j.value("stays_stopped", false);
  b.win32_exit_code = j.value("win32_exit_code", 0u);
  b.service_exit_code = j.value("service_exit_code", 0u);
  // An array replaces the built-in keys entirely, so an empty one leaves the driver with none. A
  // value of another type keeps the built-in keys, and entries that are not GUID text are skipped.
  if (auto it = j.find("callouts"); it != j.end() && it->is_array()) {
    b.callouts.clear();
    for (const auto& k : *it)
      if (k.is_string())
        if (auto g = parse_guid(k.get<std::string>())) b.callouts.push_back(*g);
  }
  return b;
}

// The callout list is written even when empty, and on the next load that empty list overrides the
// built-in keys. To change one setting, start from a loaded behaviour.
bool write_kernel_driver_behaviour(const std::filesystem::path& root, std::string_view service_name,
                                   const KernelDriverBehaviour& b) {
  nlohmann::json callouts = nlohmann::json::array();
  for (const auto& g : b.callouts) callouts.push_back(guid_text(g));
  const nlohmann::json j{{"register_after_ms", b.register_after_ms},
                         {"never_register", b.never_register},
                         {"start_error", b.start_error},
                         {"stays_stopped", b.stays_stopped},
                         {"win32_exit_code", b.win32_exit_code},
                         {"service_exit_code", b.service_exit_code},
                         {"callouts", callouts}};
  std::error_code ec;
  // The error code is not looked at: without the folder the stream cannot open, and the function
  // returns false.
  std::filesystem::create_directories(root / "drivers", ec);
  std::ofstream out(behaviour_file(root, service_name), std::ios::trunc);
  return static_cast<bool>(out << j.dump(2));
}

WinPath kernel_driver_image_path(std::string_view binary_path) {
  std::string text(binary_path);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  // Prefixes are matched on the lowered copy but cut from the original text, so the path keeps its
  // case.
  const std::string lower = ascii_lower(text);
  // The prefix is 12 characters: "\SystemRoot\system32\x.sys" becomes "C:\Windows\system32\x.sys".
  if (lower.starts_with("\\systemroot\\")) return WinPath("C:\\Windows") / text.substr(12);
  if (lower.starts_with("\\??\\")) return WinPath(text.substr(4));
  // Nothing is cut here, since System32 is itself a folder below C:\Windows.
  if (lower.starts_with("system32\\")) return WinPath("C:\\Windows") / text;
  return WinPath(text);
}

WinResult<void> kernel_driver_loaded(const std::filesystem::path& root, std::string_view service_name,
                                     const KernelDriverBehaviour& behaviour) {
  (void)service_name;
  if (behaviour.never_register) return {};
  // Computed once before the loop, so all delayed keys share one due time.
  const auto at = std::chrono::system_clock::now() + std::chrono::milliseconds(behaviour.register_after_ms);
  for (const auto& key : behaviour.callouts) {
    auto r = behaviour.register_after_ms == 0 ? register_callout_key(root, key)
                                              : schedule_callout_registration(root, key, at);
    // Stops at the first failure; keys handled earlier stay registered or scheduled.
    if (!r) return r;
  }
  return {};
}

WinResult<void> kernel_driver_unloaded(const std::filesystem::path& root, std::string_view service_name) {
  // The loop's reference to the member keeps the whole temporary behaviour alive until the loop
  // ends.
  for (const auto& key : load_kernel_driver_behaviour(root, service_name).callouts)
    if (auto r = unregister_callout_key(root, key); !r) return r;
  return {};
}

}  // namespace vexa::platform::host
