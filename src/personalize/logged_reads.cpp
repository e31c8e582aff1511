#include "src/personalize/logged_reads.h"

#include "libs/runtime/log.h"
#include "src/personalize/customize_error.h"

namespace vexa::app::personalize {
namespace {

using optimizer::RegistryError;
using optimizer::RegistryOperation;

bool not_found(platform::WinError e) {
  return e.code == platform::win::kFileNotFound || e.code == platform::win::kPathNotFound;
}

// The key opened for reading: nullopt when missing (silent) or unreadable (logged).
std::optional<platform::RegistryKey> open_for_reading(platform::Registry& registry, Hive hive, std::string_view path) {
  auto key = registry.open_key(hive_key(hive), path, platform::reg::kKeyRead);
  if (key) return std::move(*key);
  if (!not_found(key.error()))
    log_status_error(RegistryError::from(RegistryOperation::Open, path, std::nullopt, key.error()));
  return std::nullopt;
}

}  // namespace

platform::RegistryKey hive_key(Hive hive) {
  return platform::RegistryKey::predefined(hive == Hive::CurrentUser ? platform::PredefinedKey::CurrentUser
                                                                     : platform::PredefinedKey::LocalMachine);
}

std::nullopt_t log_status_error(const RegistryError& error) {
  log::warn(kWindowsTarget, "Windows customization status: {}", error.text());
  return std::nullopt;
}

namespace {

// The value of the key's `name`: absent when missing (silent) or unreadable (logged).
std::optional<platform::RegistryValue> query_logged(platform::Registry& registry, Hive hive, std::string_view path,
                                                    std::string_view name) {
  auto key = open_for_reading(registry, hive, path);
  if (!key) return std::nullopt;
  auto value = registry.query_value(*key, name);
  if (value) return std::move(*value);
  if (not_found(value.error())) return std::nullopt;
  return log_status_error(RegistryError::from(RegistryOperation::Read, path, name, value.error()));
}

}  // namespace

std::optional<std::uint32_t> read_registry_value_logged(platform::Registry& registry, Hive hive, std::string_view path,
                                                        std::string_view name) {
  auto value = query_logged(registry, hive, path, name);
  if (!value) return std::nullopt;
  auto number = platform::registry_value_as_dword(*value);
  if (!number) return log_status_error(RegistryError::from(RegistryOperation::Read, path, name, number.error()));
  if (*number >= 0x80000000u) return std::nullopt;
  return *number;
}

std::optional<std::string> read_registry_text_logged(platform::Registry& registry, Hive hive, std::string_view path,
                                                     std::string_view name) {
  auto value = query_logged(registry, hive, path, name);
  if (!value) return std::nullopt;
  auto text = platform::registry_value_as_text(*value);
  if (!text) return log_status_error(RegistryError::from(RegistryOperation::Read, path, name, text.error()));
  return std::move(*text);
}

std::optional<optimizer::RawRegistryValue> read_raw_value_logged(platform::Registry& registry, Hive hive,
                                                                 std::string_view path, std::string_view name) {
  auto value = optimizer::read_registry_value(registry, hive_key(hive), path, name);
  if (!value) return log_status_error(value.error());
  return std::move(*value);
}

}  // namespace vexa::app::personalize
