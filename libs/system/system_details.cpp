#include "libs/system/system_details.h"

#include <charconv>
#include <ctime>

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/system/scrambled_texts.h"

namespace vexa::system {
namespace {

constexpr std::string_view kLogTarget = "vexa_system::system_details";
constexpr std::chrono::seconds kEventWindow{2'592'000};  // 30 days

const platform::RegistryKey kHklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);

platform::WinResult<platform::RegistryKey> open_machine_key(platform::Registry& registry, const std::string& path) {
  return registry.open_key(kHklm, path, platform::reg::kKeyRead);
}

std::optional<std::vector<std::uint8_t>> read_raw(platform::Registry& registry, const platform::RegistryKey& key,
                                                  std::string_view name) {
  auto value = registry.query_value(key, name);
  if (!value || value->type > platform::reg::kQword) return std::nullopt;
  return value->bytes;
}

}  // namespace

std::string rewrite_product_name(std::string product_name, std::string_view build_number) {
  std::string_view digits = build_number;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t build = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), build);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || build <= 22000)
    return product_name;
  constexpr std::string_view kFrom = "Windows 10 ";
  constexpr std::string_view kTo = "Windows 11 ";
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = product_name.find(kFrom, at)) != std::string::npos; at = hit + kFrom.size()) {
    out.append(product_name, at, hit - at);
    out.append(kTo);
  }
  out.append(product_name, at);
  return out;
}

std::optional<std::string> microcode_from_update_revision(const std::vector<std::uint8_t>& bytes) {
  for (auto b : bytes)
    if (b != 0) return fmt::format("0x{:02X}", b);
  return std::nullopt;
}

std::string event_time_bound(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now - kEventWindow);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S.000000+000", &tm);
  return buf;
}

details_update::RegistryDetails read_registry_details(platform::Registry& registry) {
  details_update::RegistryDetails out;
  if (auto key = open_machine_key(registry, unscramble_str(scrambled::kWindowsVersionKey)); !key) {
    log::error(kLogTarget, "failed to open CurrentVersion registry key: {}", platform::windows_error_text(key.error()));
  } else {
    const std::string build = platform::read_registry_text_or_none(registry, *key, "CurrentBuildNumber").value_or("");
    if (auto product = platform::read_registry_text_or_none(registry, *key, "ProductName"))
      out.operating_system = rewrite_product_name(std::move(*product), build);
    out.display_version = platform::read_registry_text_or_none(registry, *key, "DisplayVersion");
  }
  if (auto key = open_machine_key(registry, unscramble_str(scrambled::kBiosKey)); !key) {
    log::error(kLogTarget, "failed to open BIOS registry key: {}", platform::windows_error_text(key.error()));
  } else {
    out.bios_release = platform::read_registry_text_or_none(registry, *key, "BIOSReleaseDate");
    out.bios_version = platform::read_registry_text_or_none(registry, *key, "BIOSVersion");
  }
  if (auto key = open_machine_key(registry, unscramble_str(scrambled::kComputerNameKey)))
    out.name = platform::read_registry_text_or_none(registry, *key, "ComputerName");
  if (auto key = open_machine_key(registry, unscramble_str(scrambled::kProcessorKey)))
    if (auto raw = read_raw(registry, *key, "Update Revision"))
      out.microcode_version = microcode_from_update_revision(*raw);
  return out;
}

std::expected<void, SystemDetailsError> read_system_details(platform::Registry& registry, platform::WmiLocator& wmi,
                                                            const SystemDetailsSink& send,
                                                            std::chrono::system_clock::time_point now) {
  if (!send(read_registry_details(registry)))
    return std::unexpected(SystemDetailsError{SystemDetailsError::Kind::Send, {}, {}});

  auto services = wmi.connect_server("ROOT\\CIMV2");
  if (!services)
    return std::unexpected(SystemDetailsError{SystemDetailsError::Kind::Wmi, WmiError::call(services.error()), {}});

  const std::string since = event_time_bound(now);
  std::vector<SectionFailure> failures;
  for (WmiQueryKind kind : kWmiQueryKinds) {
    auto update = query_system_events(**services, since, kind);
    if (!update) {
      failures.push_back(SectionFailure{kind, std::move(update.error())});
      continue;
    }
    if (!send(std::move(*update))) return std::unexpected(SystemDetailsError{SystemDetailsError::Kind::Send, {}, {}});
  }
  if (!failures.empty())
    return std::unexpected(SystemDetailsError{SystemDetailsError::Kind::Sections, {}, std::move(failures)});
  return {};
}

void debug_text(debug::DebugWriter& w, const SectionFailure& failure) {
  w.record("SectionFailure")
      .field("section", debug::Bare{wmi_query_kind_name(failure.section)})
      .field("status", failure.status)
      .finish();
}

void debug_text(debug::DebugWriter& w, const SystemDetailsError& error) {
  switch (error.kind) {
    case SystemDetailsError::Kind::Wmi: w.tuple("Wmi").field(error.wmi).finish(); return;
    case SystemDetailsError::Kind::Sections: w.tuple("Sections").field(error.sections).finish(); return;
    case SystemDetailsError::Kind::Send: w.raw("Send"); return;
  }
}

}  // namespace vexa::system
