/*
 * Fills a root's registry, and then its WMI data, from the Linux machine underneath: os-release,
 * the firmware's DMI files, the host name and /proc/cpuinfo. seed_host_root opens the registry and
 * gathers the processor description, and seed_registry_from_host writes the values through
 * seed_text and seed_value. Values that already exist are kept, so seeding again only fills gaps.
 * A source that is missing leaves its value out, whereas a registry error stops the seeding and is
 * returned.
 */
#include "libs/platform/host/machine_seed.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/machine_sensors.h"
#include "libs/platform/host/os_release.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/wmi.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

// The hive seed_value writes to when the caller names none.
const RegistryKey kHklm = RegistryKey::predefined(PredefinedKey::LocalMachine);

// Strips both ends and keeps inner spaces; text of only whitespace becomes "". The casts are
// needed because isspace is undefined for negative char values.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Only the first line counts. A missing, unreadable or blank file gives nullopt, which seed_text
// takes as "write no value".
std::optional<std::string> read_line(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  line = trim(line);
  if (line.empty()) return std::nullopt;
  return line;
}

// One map per processor of /proc/cpuinfo.
std::vector<std::map<std::string, std::string>> read_cpuinfo(const fs::path& proc_root) {
  std::vector<std::map<std::string, std::string>> out;
  std::ifstream in(proc_root / "cpuinfo");
  std::string line;
  std::map<std::string, std::string> current;
  while (std::getline(in, line)) {
    if (trim(line).empty()) {
      // Consecutive blank lines must not add empty processors, since the position in the result
      // serves as the processor number.
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from map has unspecified contents, so it is emptied before the next block.
      current.clear();
      continue;
    }
    const auto colon = line.find(':');
    // Splits at the first colon, so a value may contain more of them. emplace keeps the first
    // value if a key repeats within a block.
    if (colon != std::string::npos) current.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  // Adds the last block when the file does not end with a blank line.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Sets `name` under <root>\<path> (HKLM unless named) unless the value exists.
WinResult<void> seed_value(Registry& registry, std::string_view path, std::string_view name, const RegistryValue& value,
                           const RegistryKey& root = kHklm) {
  // Also returns the key when it already exists, so the path is in place even if the value is then
  // left alone.
  auto key = registry.create_key(root, path, reg::kKeyAllAccess);
  if (!key) return std::unexpected(key.error());
  auto existing = registry.query_value(key->key, name);
  if (existing) return {};
  // Only "not found" means the value is free to write. Any other error is passed on, as the value
  // may exist.
  if (existing.error().code != win::kFileNotFound) return std::unexpected(existing.error());
  return registry.set_value(key->key, name, value);
}

// Absent text counts as success and touches nothing, not even the key. Callers that need the key
// regardless create it themselves.
WinResult<void> seed_text(Registry& registry, std::string_view path, std::string_view name,
                          const std::optional<std::string>& text) {
  if (!text) return {};
  return seed_value(registry, path, name, RegistryValue::string(*text));
}

// An empty value is treated like a missing one, so no empty strings reach the registry.
std::optional<std::string> field(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

// Returns at the first registry error. What was written before stays, and a later run skips it and
// continues with the rest.
WinResult<void> seed_registry_from_host(Registry& registry, const MachineSources& sources,
                                        const std::optional<ProcessorTopologyModel>& processors,
                                        std::string_view posed_name) {
  constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
  constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\";

  const auto os = read_os_release(sources.etc_root);
  if (auto r = seed_text(registry, kVersionKey, "ProductName", field(os, "PRETTY_NAME")); !r) return r;
  if (auto r = seed_text(registry, kVersionKey, "DisplayVersion", field(os, "VERSION_ID")); !r) return r;
  // The Windows build this machine poses as (Windows 11 23H2).
  if (auto r = seed_text(registry, kVersionKey, "CurrentBuildNumber", std::string("22631")); !r) return r;

  const fs::path dmi = sources.sys_root / "class" / "dmi" / "id";
  const std::pair<const char*, const char*> kBiosValues[] = {
      {"BIOSVendor", "bios_vendor"},         {"BIOSVersion", "bios_version"},
      {"BIOSReleaseDate", "bios_date"},      {"SystemManufacturer", "sys_vendor"},
      {"SystemProductName", "product_name"}, {"SystemFamily", "product_family"},
      {"SystemVersion", "product_version"},  {"BaseBoardManufacturer", "board_vendor"},
      {"BaseBoardProduct", "board_name"},    {"BaseBoardVersion", "board_version"},
  };
  // Every Windows machine has the BIOS key; a machine without firmware tables (some virtual
  // machines) gets it with no values.
  if (auto key = registry.create_key(kHklm, kBiosKey, reg::kKeyAllAccess); !key) return std::unexpected(key.error());
  // Each file is optional: one that is absent or readable only by root just leaves its value out.
  for (const auto& [name, file] : kBiosValues)
    if (auto r = seed_text(registry, kBiosKey, name, read_line(dmi / file)); !r) return r;

  // Keys every Windows installation has, which programs open before reading what is under them:
  // the Explorer's shared verb store and the file classes of the machine and of the user.
  for (auto path : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CommandStore\\shell", "SOFTWARE\\Classes"})
    if (auto key = registry.create_key(kHklm, path, reg::kKeyAllAccess); !key) return std::unexpected(key.error());
  if (auto key = registry.create_key(RegistryKey::predefined(PredefinedKey::CurrentUser), "Software\\Classes",
                                     reg::kKeyAllAccess);
      !key)
    return std::unexpected(key.error());
  // The user's Explorer settings a new Windows profile is given: Peek at the desktop is off.
  if (auto r = seed_value(registry, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced",
                          "DisablePreviewDesktop", RegistryValue::dword(1),
                          RegistryKey::predefined(PredefinedKey::CurrentUser));
      !r)
    return r;

  // One byte less is offered to gethostname, so the last byte stays zero and the name is
  // terminated even if it was cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    // Windows keeps the NetBIOS form of the name: upper case, at most 15 characters.
    std::string name(host);
    // The domain goes first, then the length limit applies: "workstation-room12.lan" becomes
    // "workstation-room12", then "workstation-roo", and is stored as "WORKSTATION-ROO".
    if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    if (name.size() > 15) name.resize(15);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Both keys get the same name, but each is checked separately, so a name already set in one of
    // them is kept.
    for (auto path : {"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                      "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"})
      if (auto r = seed_text(registry, path, "ComputerName", name); !r) return r;
  }

  // One key per logical processor of the processor description (the posed one where the root
  // poses one); each takes this machine's /proc/cpuinfo entry of the same number, or its first
  // entry for a processor this machine lacks.
  const auto cpuinfo = read_cpuinfo(sources.proc_root);
  std::vector<std::uint32_t> numbers;
  if (processors)
    for (const auto& core : processors_by_core(*processors)) numbers.insert(numbers.end(), core.begin(), core.end());
  // The numbers were collected core by core, which need not be ascending order.
  std::ranges::sort(numbers);
  // Without a processor description, the processors are those of cpuinfo, numbered from 0. If that
  // is empty too, no processor key is created.
  if (numbers.empty())
    for (std::uint32_t i = 0; i < cpuinfo.size(); ++i) numbers.push_back(i);
  // A vendor field of all zero bytes counts as not posed, and each processor then takes vendor_id
  // from cpuinfo.
  std::optional<std::string> posed_vendor;
  if (processors && std::ranges::any_of(processors->vendor, [](std::uint8_t b) { return b != 0; }))
    posed_vendor = std::string(processors->vendor.begin(), processors->vendor.end());
  const std::map<std::string, std::string> none;
  for (const std::uint32_t i : numbers) {
    // With 8 entries in cpuinfo and 16 processors described, number 5 takes entry 5 and number 10
    // takes entry 0. With no entries at all, p refers to the empty map, every field is absent, and
    // only described or posed values can be written.
    const auto& p = i < cpuinfo.size() ? cpuinfo[i] : cpuinfo.empty() ? none : cpuinfo.front();
    const std::string path = std::string(kProcessorKey) + std::to_string(i);
    // Created up front so that the processor can be counted even when none of its values is known.
    if (auto key = registry.create_key(kHklm, path, reg::kKeyAllAccess); !key) return std::unexpected(key.error());
    const auto name =
        processor_name(processors, posed_name, field(p, "model name").value_or(""), field(p, "vendor_id").value_or(""));
    // An empty name is turned into nullopt, because seed_text would store an empty string as a
    // value.
    if (auto r = seed_text(registry, path, "ProcessorNameString",
                           name.empty() ? std::nullopt : std::optional<std::string>(name));
        !r)
      return r;
    if (auto r = seed_text(registry, path, "VendorIdentifier", posed_vendor ? posed_vendor : field(p, "vendor_id")); !r)
      return r;
    // Written only when all three parts are known, for example "x86 Family 6 Model 151 Stepping
    // 2".
    if (auto family = field(p, "cpu family"), model = field(p, "model"), stepping = field(p, "stepping");
        family && model && stepping) {
      const std::string id = "x86 Family " + *family + " Model " + *model + " Stepping " + *stepping;
      if (auto r = seed_text(registry, path, "Identifier", id); !r) return r;
    }
    if (auto mhz = field(p, "cpu MHz")) {
      // Rounded to the nearest whole number: "3599.998" gives 3600. The frequency in cpuinfo can
      // vary between readings, but the first one stored is kept.
      const auto value = static_cast<std::uint32_t>(std::lround(std::strtod(mhz->c_str(), nullptr)));
      if (auto r = seed_value(registry, path, "~MHz", RegistryValue::dword(value)); !r) return r;
    }
    if (auto microcode = field(p, "microcode")) {
      // Windows keeps the revision in the high half of an 8-byte REG_BINARY.
      std::string_view digits = *microcode;
      // from_chars does not accept a "0x" prefix, even in base 16; it would stop after the 0.
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      std::uint32_t revision = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), revision, 16);
      // The whole text must be a hexadecimal number that fits 32 bits; otherwise the value is left
      // out.
      if (ec == std::errc() && end == digits.data() + digits.size()) {
        // The low four bytes stay zero and the revision follows, lowest byte first: "0x12f" gives
        // 00 00 00 00 2f 01 00 00.
        std::vector<std::uint8_t> bytes(8, 0);
        for (int b = 0; b < 4; ++b)
          bytes[static_cast<std::size_t>(4 + b)] = static_cast<std::uint8_t>(revision >> (8 * b));
        if (auto r = seed_value(registry, path, "Update Revision", RegistryValue::binary(bytes)); !r) return r;
      }
    }
  }
  return {};
}

// The registry comes first, and a failure there returns before any WMI data is seeded.
WinResult<void> seed_host_root(const fs::path& root, const MachineSources& sources) {
  auto registry = HostRegistry::open(root);
  if (!registry) return std::unexpected(registry.error());
  // The processor description and the posed name belong to the root, so a root that poses another
  // processor is seeded with that one.
  if (auto r = seed_registry_from_host(**registry, sources, processor_description(root, sources.sys_root),
                                       read_topology_name(root));
      !r)
    return r;
  return seed_wmi_from_host(root, sources.sys_root, sources.proc_root, sources.etc_root);
}

}  // namespace vexa::platform::host
