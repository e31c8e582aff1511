// reg.exe on this machine: the Windows registry tool over the registry of VEXA_HOST_ROOT.
// reg query|add|delete KEY [/v NAME | /ve | /va] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
// [/reg:32|/reg:64], with the real tool's output layout and messages; exit code 0 or 1.

#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/host/host_root.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"

namespace {

using namespace vexa::platform;

constexpr std::string_view kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr std::string_view kSuccess = "The operation completed successfully.";

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int syntax_error(std::string_view command, std::string_view detail = "") {
  fmt::print("ERROR: Invalid syntax.{}\nType \"REG {} /?\" for usage.\n", detail, upper(command));
  return 1;
}

int os_error(WinError e) {
  if (e.code == win::kFileNotFound || e.code == win::kPathNotFound) {
    fmt::print("{}\n", kNotFound);
  } else {
    fmt::print("ERROR: {}\n", service_error_text(e.code));
  }
  return 1;
}

struct KeyName {
  PredefinedKey root;
  std::string root_name;  // as reg.exe prints it
  std::string sub_key;
  std::string display() const { return sub_key.empty() ? root_name : root_name + "\\" + sub_key; }
};

std::optional<KeyName> parse_key(std::string_view text) {
  if (text.starts_with("\\\\")) return std::nullopt;  // remote machines are not reachable here
  const auto slash = text.find('\\');
  const auto root = text.substr(0, slash);
  std::string sub = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  struct Root {
    std::string_view short_name, long_name;
    PredefinedKey key;
  };
  constexpr Root kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", PredefinedKey::LocalMachine},
      {"HKCU", "HKEY_CURRENT_USER", PredefinedKey::CurrentUser},
      {"HKCR", "HKEY_CLASSES_ROOT", PredefinedKey::ClassesRoot},
      {"HKU", "HKEY_USERS", PredefinedKey::Users},
  };
  for (const auto& r : kRoots)
    if (iequals(root, r.short_name) || iequals(root, r.long_name)) return KeyName{r.key, std::string(r.long_name), sub};
  return std::nullopt;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

std::string type_text(std::uint32_t type) {
  const auto name = registry_type_name(type);
  return name.empty() ? fmt::format("REG_0x{:x}", type) : std::string(name);
}

std::string data_text(const RegistryValue& v) {
  switch (v.type) {
    case reg::kSz:
    case reg::kExpandSz: return registry_value_as_text(v).value_or("");
    case reg::kDword:
    case reg::kDwordBigEndian: {
      auto n = registry_value_as_dword(v);
      return n ? fmt::format("0x{:x}", *n) : hex_bytes(v.bytes);
    }
    case reg::kQword: {
      auto n = registry_value_as_qword(v);
      return n ? fmt::format("0x{:x}", *n) : hex_bytes(v.bytes);
    }
    case reg::kMultiSz: {
      auto items = registry_value_as_strings(v).value_or(std::vector<std::string>{});
      std::string out;
      for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : "\\0") + items[i];
      return out;
    }
    default: return hex_bytes(v.bytes);
  }
}

void print_value(std::string_view name, const RegistryValue& v) {
  fmt::print("    {}    {}    {}\n", name.empty() ? "(Default)" : name, type_text(v.type), data_text(v));
}

// Asks on standard input; only an answer beginning with y or Y goes ahead.
bool confirm(const std::string& question) {
  fmt::print("{}? ", question);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

struct Args {
  std::string command;
  KeyName key;
  std::optional<std::string> value_name;  // "" for /ve
  bool all_values = false;                // /va
  std::optional<std::string> type, data, separator;
  bool force = false;
  std::uint32_t view = 0;
};

std::optional<RegistryValue> parse_data(std::uint32_t type, const std::string& data, const std::string& separator) {
  auto parse_number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
    std::string_view text = data;
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
      text.remove_prefix(2);
      base = 16;
    }
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
    return n;
  };
  switch (type) {
    case reg::kDword:
    case reg::kDwordBigEndian: {
      auto n = parse_number(0xFFFFFFFFull);
      if (!n) return std::nullopt;
      auto v = RegistryValue::dword(static_cast<std::uint32_t>(*n));
      if (type == reg::kDwordBigEndian) {
        v.type = type;
        std::swap(v.bytes[0], v.bytes[3]);
        std::swap(v.bytes[1], v.bytes[2]);
      }
      return v;
    }
    case reg::kQword: {
      auto n = parse_number(~0ull);
      if (!n) return std::nullopt;
      return RegistryValue::qword(*n);
    }
    case reg::kMultiSz: {
      std::vector<std::string> items;
      std::size_t start = 0;
      while (!data.empty()) {
        const auto end = data.find(separator, start);
        items.push_back(data.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + separator.size();
      }
      return RegistryValue::multi_string(items);
    }
    case reg::kSz:
    case reg::kExpandSz: return RegistryValue::string(data, type);
    default: {
      if (data.size() % 2 != 0) return std::nullopt;
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        std::uint8_t b = 0;
        const auto [end, ec] = std::from_chars(data.data() + i, data.data() + i + 2, b, 16);
        if (ec != std::errc() || end != data.data() + i + 2) return std::nullopt;
        bytes.push_back(b);
      }
      return RegistryValue::binary(bytes, type);
    }
  }
}

std::optional<std::uint32_t> parse_type(std::string_view text) {
  for (std::uint32_t t : {reg::kSz, reg::kMultiSz, reg::kExpandSz, reg::kDword, reg::kQword, reg::kBinary, reg::kNone,
                          reg::kDwordBigEndian})
    if (iequals(text, registry_type_name(t))) return t;
  return std::nullopt;
}

int query(Registry& registry, const Args& a) {
  const auto root = RegistryKey::predefined(a.key.root);
  auto key = registry.open_key(root, a.key.sub_key, reg::kKeyRead | a.view);
  if (!key) return os_error(key.error());
  if (a.value_name) {
    auto value = registry.query_value(*key, *a.value_name);
    if (!value && !(value.error().code == win::kFileNotFound && a.value_name->empty())) return os_error(value.error());
    fmt::print("\n{}\n", a.key.display());
    if (value) {
      print_value(*a.value_name, *value);
    } else {
      fmt::print("    (Default)    REG_SZ    (value not set)\n");
    }
    fmt::print("\n");
    return 0;
  }
  std::vector<RegistryValueEntry> values;
  for (std::uint32_t i = 0;; ++i) {
    auto entry = registry.enum_value(*key, i);
    if (!entry && entry.error().code == win::kNoMoreItems) break;
    if (!entry) return os_error(entry.error());
    values.push_back(std::move(*entry));
  }
  fmt::print("\n");
  if (!values.empty()) {
    fmt::print("{}\n", a.key.display());
    for (const auto& v : values) print_value(v.name, v.value);
    fmt::print("\n");
  }
  for (std::uint32_t i = 0;; ++i) {
    auto name = registry.enum_key(*key, i);
    if (!name && name.error().code == win::kNoMoreItems) break;
    if (!name) return os_error(name.error());
    fmt::print("{}\\{}\n", a.key.display(), *name);
  }
  return 0;
}

int add(Registry& registry, const Args& a) {
  std::uint32_t type = reg::kSz;
  if (a.type) {
    auto parsed = parse_type(*a.type);
    if (!parsed) return syntax_error("add");
    type = *parsed;
  }
  std::optional<RegistryValue> value;
  if (a.value_name) {
    value = parse_data(type, a.data.value_or(""), a.separator.value_or("\\0"));
    if (!value) return syntax_error("add", " Specify valid numeric value for '/d'.");
  }
  const auto root = RegistryKey::predefined(a.key.root);
  auto key = registry.create_key(root, a.key.sub_key, reg::kKeyAllAccess | a.view);
  if (!key) return os_error(key.error());
  if (value) {
    if (!a.force && registry.query_value(key->key, *a.value_name)) {
      const auto shown = a.value_name->empty() ? std::string("(Default)") : *a.value_name;
      if (!confirm(fmt::format("Value {} exists, overwrite(Yes/No)", shown))) {
        fmt::print("The operation was canceled by the user.\n");
        return 1;
      }
    }
    if (auto r = registry.set_value(key->key, *a.value_name, *value); !r) return os_error(r.error());
  }
  fmt::print("{}\n", kSuccess);
  return 0;
}

int remove(Registry& registry, const Args& a) {
  const auto root = RegistryKey::predefined(a.key.root);
  if (!a.value_name && !a.all_values) {
    if (a.key.sub_key.empty()) return syntax_error("delete");
    if (auto probe = registry.open_key(root, a.key.sub_key, reg::kKeyRead | a.view); !probe)
      return os_error(probe.error());
    if (!a.force && !confirm(fmt::format("Permanently delete the registry key {} (Yes/No)", a.key.display()))) {
      fmt::print("The operation was canceled by the user.\n");
      return 1;
    }
    // reg delete removes the key with everything below it.
    if (a.view == 0) {
      if (auto r = registry.delete_tree(root, a.key.sub_key); !r) return os_error(r.error());
    } else {
      auto key = registry.open_key(root, a.key.sub_key, reg::kKeyAllAccess | a.view);
      if (!key) return os_error(key.error());
      if (auto r = registry.delete_tree(*key, ""); !r) return os_error(r.error());
      if (auto r = registry.delete_key(root, a.key.sub_key, a.view); !r) return os_error(r.error());
    }
    fmt::print("{}\n", kSuccess);
    return 0;
  }
  auto key = registry.open_key(root, a.key.sub_key, reg::kKeyRead | reg::kKeySetValue | a.view);
  if (!key) return os_error(key.error());
  std::vector<std::string> names;
  if (a.all_values) {
    for (std::uint32_t i = 0;; ++i) {
      auto entry = registry.enum_value(*key, i);
      if (!entry && entry.error().code == win::kNoMoreItems) break;
      if (!entry) return os_error(entry.error());
      names.push_back(entry->name);
    }
  } else {
    if (auto probe = registry.query_value(*key, *a.value_name); !probe) return os_error(probe.error());
    names.push_back(*a.value_name);
  }
  if (!a.force) {
    const auto question =
        a.all_values
            ? fmt::format("Delete all values under the registry key {} (Yes/No)", a.key.display())
            : fmt::format("Delete the registry value {} (Yes/No)", a.value_name->empty() ? "(Default)" : *a.value_name);
    if (!confirm(question)) {
      fmt::print("The operation was canceled by the user.\n");
      return 1;
    }
  }
  for (const auto& name : names)
    if (auto r = registry.delete_value(*key, name); !r) return os_error(r.error());
  fmt::print("{}\n", kSuccess);
  return 0;
}

bool asks_for_help(std::string_view arg) { return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help"; }

void print_usage() {
  fmt::print(
      "REG Operation [Parameter List]\n\n"
      "  Operation  [ QUERY | ADD | DELETE ]\n\n"
      "Return Code:\n\n"
      "  0 - Successful\n"
      "  1 - Failed\n\n"
      "For help on a specific operation type:\n\n"
      "  REG Operation /?\n\n"
      "Acts on the registry of the host root named by VEXA_HOST_ROOT.\n");
}

void print_operation_usage(std::string_view command) {
  const auto op = upper(command);
  if (op == "QUERY") {
    fmt::print(
        "REG QUERY KeyName [/v ValueName | /ve] [/reg:32 | /reg:64]\n\n"
        "  KeyName    ROOTKEY\\SubKey, ROOTKEY one of HKLM | HKCU | HKCR | HKU\n"
        "  /v         queries the named value\n"
        "  /ve        queries the default value (empty name)\n"
        "  without /v or /ve, every value and subkey of the key is listed\n");
  } else if (op == "ADD") {
    fmt::print(
        "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f] [/reg:32 | /reg:64]\n\n"
        "  /t         REG_SZ | REG_MULTI_SZ | REG_EXPAND_SZ | REG_DWORD | REG_QWORD | REG_BINARY | REG_NONE |\n"
        "             REG_DWORD_BIG_ENDIAN (REG_SZ when omitted)\n"
        "  /s         the separator between the strings of REG_MULTI_SZ data (\\0 when omitted)\n"
        "  /d         the data\n"
        "  /f         overwrites an existing value without asking\n");
  } else {
    fmt::print(
        "REG DELETE KeyName [/v ValueName | /ve | /va] [/f] [/reg:32 | /reg:64]\n\n"
        "  /v         deletes the named value\n"
        "  /ve        deletes the default value (empty name)\n"
        "  /va        deletes every value under the key\n"
        "  without /v, /ve or /va, the key and all its subkeys are deleted\n"
        "  /f         deletes without asking\n");
  }
}

int run(const std::vector<std::string>& argv) {
  if (!argv.empty() && asks_for_help(argv[0])) {
    print_usage();
    return 0;
  }
  if (argv.size() < 2) {
    fmt::print("ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
    return 1;
  }
  Args a;
  a.command = argv[0];
  const bool is_query = iequals(a.command, "query");
  const bool is_add = iequals(a.command, "add");
  const bool is_delete = iequals(a.command, "delete");
  if (!is_query && !is_add && !is_delete) {
    fmt::print("ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n");
    return 1;
  }
  if (asks_for_help(argv[1])) {
    print_operation_usage(a.command);
    return 0;
  }
  auto key = parse_key(argv[1]);
  if (!key) {
    fmt::print("ERROR: Invalid key name.\nType \"REG {} /?\" for usage.\n", upper(a.command));
    return 1;
  }
  a.key = *key;
  for (std::size_t i = 2; i < argv.size(); ++i) {
    const auto& o = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argv.size()) return std::nullopt;
      return argv[++i];
    };
    if (iequals(o, "/v")) {
      if (a.value_name || !(a.value_name = next())) return syntax_error(a.command);
    } else if (iequals(o, "/ve")) {
      if (a.value_name) return syntax_error(a.command);
      a.value_name = "";
    } else if (iequals(o, "/va") && is_delete) {
      a.all_values = true;
    } else if (iequals(o, "/t") && is_add) {
      if (!(a.type = next())) return syntax_error(a.command);
    } else if (iequals(o, "/d") && is_add) {
      if (!(a.data = next())) return syntax_error(a.command);
    } else if (iequals(o, "/s") && is_add) {
      if (!(a.separator = next()) || a.separator->empty()) return syntax_error(a.command);
    } else if (iequals(o, "/f") && !is_query) {
      a.force = true;
    } else if (iequals(o, "/reg:32")) {
      a.view = reg::kKeyWow64_32Key;
    } else if (iequals(o, "/reg:64")) {
      a.view = reg::kKeyWow64_64Key;
    } else {
      return syntax_error(a.command);
    }
  }
  if (a.all_values && a.value_name) return syntax_error(a.command);

  const auto root = host::host_root();
  if (!host::host_root_exists(root)) {
    fmt::print("ERROR: {}\n", host::host_root_not_found_text(root));
    return 1;
  }
  auto registry = host::HostRegistry::open(root);
  if (!registry) return os_error(registry.error());
  if (is_query) return query(**registry, a);
  if (is_add) return add(**registry, a);
  return remove(**registry, a);
}

}  // namespace

int main(int argc, char** argv) {
  const int code = run(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(stdout);
  return code;
}
