#include "libs/system/wmi_queries.h"

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/system/scrambled_texts.h"

namespace vexa::system {
namespace {

constexpr std::string_view kLogTarget = "vexa_system::system_details";

const WmiValue* find(const PropertyRow& row, std::string_view name) {
  auto it = row.find(std::string(name));
  return it == row.end() ? nullptr : &it->second;
}
template <typename T>
const T* find_as(const PropertyRow& row, std::string_view name) {
  const WmiValue* v = find(row, name);
  return v == nullptr ? nullptr : std::get_if<T>(&v->v);
}

// Interleave properties: a non-negative i32, a u16 or a u32.
std::optional<std::uint32_t> interleave_value(const PropertyRow& row, std::string_view name) {
  const WmiValue* v = find(row, name);
  if (v == nullptr) return std::nullopt;
  if (auto* i = std::get_if<std::int32_t>(&v->v))
    return *i >= 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*i)) : std::nullopt;
  if (auto* u = std::get_if<std::uint16_t>(&v->v)) return *u;
  if (auto* u = std::get_if<std::uint32_t>(&v->v)) return *u;
  return std::nullopt;
}

std::string_view memory_type_name(std::uint32_t smbios_type) {
  switch (smbios_type) {
    case 20: return "DDR";
    case 21: return "DDR2";
    case 24: return "DDR3";
    case 26: return "DDR4";
    case 34: return "DDR5";
    default: return "Unknown";
  }
}

std::uint64_t base_speed_of(std::string_view type) {
  if (type == "DDR") return 200;
  if (type == "DDR2") return 400;
  if (type == "DDR3") return 800;
  if (type == "DDR4") return 2133;
  if (type == "DDR5") return 4800;
  return 0;
}

std::expected<SystemDetailsUpdate, WmiError> query_uptime(platform::WmiServices& services) {
  auto rows = exec_query(services, "SELECT LastBootUpTime FROM Win32_OperatingSystem");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> boot_times;
  for (;;) {
    auto next = (*rows)->next(platform::wbem::kInfinite);
    if (!next) return std::unexpected(WmiError::call(next.error()));
    if (!next->has_value()) break;
    auto text = text_field(**next, "LastBootUpTime");
    if (!text) return std::unexpected(text.error());
    auto converted = cim_datetime_to_rfc3339(*text);
    if (!converted) return std::unexpected(converted.error());
    boot_times.push_back(std::move(*converted));
  }
  details_update::Uptime update;
  if (!boot_times.empty()) update.boot_time = std::move(boot_times.front());
  return update;
}

std::expected<SystemDetailsUpdate, WmiError> query_memory(platform::WmiServices& services) {
  auto rows = read_property_rows(services, unscramble_str(scrambled::kMemoryQuery));
  if (!rows) return std::unexpected(rows.error());
  return memory_from_rows(*rows);
}

std::expected<SystemDetailsUpdate, WmiError> query_drivers(platform::WmiServices& services) {
  auto rows = read_property_rows(services, unscramble_str(scrambled::kDriversQuery));
  if (!rows) return std::unexpected(rows.error());
  details_update::Drivers update;
  for (const auto& row : *rows) {
    const WmiValue* friendly = find(row, "FriendlyName");
    const WmiValue* name =
        friendly != nullptr && !std::holds_alternative<WmiNull>(friendly->v) ? friendly : find(row, "DeviceName");
    const auto* name_text = name == nullptr ? nullptr : std::get_if<std::string>(&name->v);
    const auto* version = find_as<std::string>(row, "DriverVersion");
    const auto* date = find_as<std::string>(row, "DriverDate");
    if (name_text == nullptr || version == nullptr || date == nullptr) continue;
    std::string day = *date;
    if (date->size() >= 8 && std::all_of(date->begin(), date->begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
      day = date->substr(0, 4) + "-" + date->substr(4, 2) + "-" + date->substr(6, 2);
    update.drivers[*name_text] = Driver{*version, std::move(day)};
  }
  return update;
}

std::expected<SystemDetailsUpdate, WmiError> query_cpu(platform::WmiServices& services) {
  auto rows = read_property_rows(services, unscramble_str(scrambled::kCpuQuery));
  if (!rows) return std::unexpected(rows.error());
  details_update::Cpu update;
  for (const auto& row : *rows) {
    if (auto* v = find_as<std::uint32_t>(row, "MaxClockSpeed")) update.base_frequency = *v;
    if (auto* v = find_as<std::uint32_t>(row, "L2CacheSize")) update.l2_cache_size = *v;
    if (auto* v = find_as<std::uint32_t>(row, "L3CacheSize")) update.l3_cache_size = *v;
    if (auto* v = find_as<bool>(row, "VirtualizationFirmwareEnabled")) update.virtualization_enabled = *v;
  }
  return update;
}

// A window ordered by descending time key; entries without a key after all dated ones.
template <typename Event>
struct Windowed {
  Event event;
  std::optional<std::int64_t> key;
};

template <typename Event>
std::size_t insertion_position(const std::vector<Windowed<Event>>& window, const std::optional<std::int64_t>& key) {
  if (!key) return window.size();
  const auto it = std::partition_point(window.begin(), window.end(),
                                       [&](const Windowed<Event>& e) { return e.key.has_value() && *e.key >= *key; });
  return static_cast<std::size_t>(it - window.begin());
}

std::expected<SystemDetailsUpdate, WmiError> query_reliability(platform::WmiServices& services,
                                                               std::string_view since) {
  const std::string query = fmt::format(
      "SELECT EventIdentifier, ProductName, SourceName, TimeGenerated, Message FROM Win32_ReliabilityRecords WHERE "
      "(EventIdentifier = '1000' OR EventIdentifier = '1001' OR EventIdentifier = '1002' OR EventIdentifier = '1003') "
      "AND TimeGenerated >= '{}'",
      since);
  auto rows = exec_query(services, query);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Windowed<ReliabilityEvent>> window;
  window.reserve(kReliabilityWindow + 1);
  for (;;) {
    auto next = (*rows)->next(platform::wbem::kInfinite);
    if (!next) return std::unexpected(WmiError::call(next.error()));
    if (!next->has_value()) break;
    const platform::WmiObject& object = **next;
    auto id = u32_field(object, "EventIdentifier");
    if (!id) return std::unexpected(id.error());
    auto message = text_field(object, "Message");
    if (!message) return std::unexpected(message.error());
    auto source = optional_text_field(object, "SourceName");
    if (!source) return std::unexpected(source.error());
    auto product = optional_text_field(object, "ProductName");
    if (!product) return std::unexpected(product.error());
    auto time = text_field(object, "TimeGenerated");
    if (!time) return std::unexpected(time.error());

    if (!product->has_value()) continue;
    std::string product_name = cut_text(std::move(**product), kTextLimitBytes);
    const auto key = parse_event_time(*time);
    std::size_t p = insertion_position(window, key);
    if (p == kReliabilityWindow) continue;

    std::size_t same = 0;
    bool dropped = false;
    for (std::size_t q = 0; q < window.size(); ++q) {
      if (window[q].event.product_name != product_name) continue;
      if (++same < kReliabilityPerProduct) continue;
      if (p <= q) {
        window.erase(window.begin() + static_cast<std::ptrdiff_t>(q));
      } else {
        dropped = true;
      }
      break;
    }
    if (dropped) continue;

    ReliabilityEvent event;
    event.event_identifier = *id;
    event.message = cut_text(std::move(*message), kMessageLimitBytes);
    if (*source) event.source_name = cut_text(std::move(**source), kTextLimitBytes);
    event.product_name = std::move(product_name);
    event.time_generated = cut_text(std::move(*time), kTextLimitBytes);
    window.insert(window.begin() + static_cast<std::ptrdiff_t>(p), Windowed<ReliabilityEvent>{std::move(event), key});
    if (window.size() > kReliabilityWindow) window.resize(kReliabilityWindow);
  }
  details_update::Reliability update;
  for (auto& entry : window) {
    const std::string product = *entry.event.product_name;
    update.events[product].push_back(std::move(entry.event));
  }
  return update;
}

std::expected<SystemDetailsUpdate, WmiError> query_crashes(platform::WmiServices& services, std::string_view since) {
  const std::string query = fmt::format(
      "SELECT EventCode, Message, TimeGenerated FROM Win32_NTLogEvent WHERE Logfile = 'System' AND (EventCode = '41' "
      "OR EventCode = '6008') AND TimeGenerated >= '{}'",
      since);
  auto rows = exec_query(services, query);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Windowed<CrashEvent>> window;
  window.reserve(kCrashWindow + 1);
  for (;;) {
    auto next = (*rows)->next(platform::wbem::kInfinite);
    if (!next) return std::unexpected(WmiError::call(next.error()));
    if (!next->has_value()) break;
    const platform::WmiObject& object = **next;
    auto code = u16_field(object, "EventCode");
    if (!code) return std::unexpected(code.error());
    auto message = optional_text_field(object, "Message");
    if (!message) return std::unexpected(message.error());
    auto time = text_field(object, "TimeGenerated");
    if (!time) return std::unexpected(time.error());

    const auto key = parse_event_time(*time);
    const std::size_t p = insertion_position(window, key);
    if (p == kCrashWindow) continue;
    CrashEvent event;
    event.event_code = *code;
    if (*message) event.message = cut_text(std::move(**message), kMessageLimitBytes);
    event.time_generated = cut_text(std::move(*time), kTextLimitBytes);
    window.insert(window.begin() + static_cast<std::ptrdiff_t>(p), Windowed<CrashEvent>{std::move(event), key});
    if (window.size() > kCrashWindow) window.resize(kCrashWindow);
  }
  details_update::Crashes update;
  for (auto& entry : window) update.events.push_back(std::move(entry.event));
  return update;
}

}  // namespace

std::string_view wmi_query_kind_name(WmiQueryKind kind) {
  switch (kind) {
    case WmiQueryKind::Uptime: return "Uptime";
    case WmiQueryKind::Memory: return "Memory";
    case WmiQueryKind::Drivers: return "Drivers";
    case WmiQueryKind::Cpu: return "Cpu";
    case WmiQueryKind::Reliability: return "Reliability";
    case WmiQueryKind::Crashes: return "Crashes";
  }
  return "Unknown";
}

details_update::Memory memory_from_rows(const std::vector<PropertyRow>& rows) {
  details_update::Memory m;
  struct ModuleRow {
    std::optional<std::string> bank_label;
    std::optional<std::uint32_t> position;
    std::optional<std::uint32_t> depth;
  };
  std::vector<ModuleRow> modules_rows;
  for (const auto& row : rows) {
    if (auto* v = find_as<std::uint32_t>(row, "Speed")) m.speed = *v;
    if (auto* v = find_as<std::uint32_t>(row, "ConfiguredClockSpeed")) m.configured_speed = *v;
    if (auto* v = find_as<std::uint32_t>(row, "SMBIOSMemoryType")) m.type = memory_type_name(*v);
    ModuleRow module;
    if (auto* v = find_as<std::string>(row, "BankLabel")) module.bank_label = *v;
    module.position = interleave_value(row, "InterleavePosition");
    module.depth = interleave_value(row, "InterleaveDataDepth");
    modules_rows.push_back(std::move(module));
  }

  const std::uint64_t modules = std::max<std::uint64_t>(rows.size(), 1);
  auto plausible = [&](std::uint64_t c) {
    return (c == 1 || c == 2 || c == 3 || c == 4 || c == 6 || c == 8) && c <= modules;
  };

  std::optional<std::uint64_t> channels;
  std::set<std::uint32_t> positions;
  std::vector<std::uint32_t> depths;
  for (const auto& r : modules_rows) {
    if (r.position) positions.insert(*r.position);
    if (r.depth) depths.push_back(*r.depth);
  }
  std::optional<std::uint64_t> candidate;
  if (!depths.empty() && std::all_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d == 0; })) {
    candidate = 1;
  } else if (!depths.empty()) {
    candidate = std::max<std::uint64_t>(positions.size(), *std::max_element(depths.begin(), depths.end()));
  } else if (!positions.empty()) {
    candidate = positions.size();
  }
  if (candidate) {
    if (plausible(*candidate)) {
      channels = *candidate;
    } else {
      log::debug(kLogTarget, "ram channel detection: interleave method returned suspicious value v={} modules={}",
                 *candidate, modules);
    }
  }
  if (!channels) {
    std::vector<std::string> keys;
    for (const auto& r : modules_rows)
      if (auto key = parse_memory_bank_label(r.bank_label)) keys.push_back(std::move(*key));
    if (keys.empty()) {
      channels = 1;
    } else {
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      if (plausible(keys.size())) {
        channels = keys.size();
      } else {
        log::debug(kLogTarget, "ram channel detection: bank label method returned suspicious value v={} modules={}",
                   keys.size(), modules);
        channels = 1;
      }
    }
  }
  m.channels = *channels;
  const std::uint64_t base = base_speed_of(m.type);
  m.overclock_detected = !(m.configured_speed == base && m.speed == m.configured_speed);
  return m;
}

std::expected<SystemDetailsUpdate, WmiError> query_system_events(platform::WmiServices& services,
                                                                 std::string_view since, WmiQueryKind kind) {
  switch (kind) {
    case WmiQueryKind::Uptime: return query_uptime(services);
    case WmiQueryKind::Memory: return query_memory(services);
    case WmiQueryKind::Drivers: return query_drivers(services);
    case WmiQueryKind::Cpu: return query_cpu(services);
    case WmiQueryKind::Reliability: return query_reliability(services, since);
    case WmiQueryKind::Crashes: return query_crashes(services, since);
  }
  return std::unexpected(WmiError::row("unknown query kind"));
}

}  // namespace vexa::system
