#include "src/personalize/startup/startup_switching.h"

#include "libs/platform/file_system.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"

namespace vexa::app::personalize::startup {
namespace {

using optimizer::RegistryError;
using optimizer::RegistryOperation;

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace

std::array<std::uint8_t, 12> approval_bytes(bool enabled, platform::FileTime now) {
  std::array<std::uint8_t, 12> out{};
  out[0] = enabled ? 2 : 3;
  const std::uint64_t stamp = enabled ? 0 : std::max(now, platform::kUnixEpochAsFileTime);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return out;
}

std::expected<bool, CustomizeError> startup_entry_exists(const platform::Platform& platform, Hive hive,
                                                         StartupSource source, std::string_view name) {
  if (auto path = run_key_path(source)) {
    if (name.empty()) return false;
    auto key = optimizer::open_key_if_exists(*platform.registry, hive_key(hive), *path, platform::reg::kKeyRead);
    if (!key) return std::unexpected(RegistryError::from(RegistryOperation::Open, *path, std::nullopt, key.error()));
    if (!*key) return false;
    auto value = platform.registry->query_value(**key, name);
    if (!value) {
      if (value.error().code == platform::win::kFileNotFound) return false;
      return std::unexpected(RegistryError::from(RegistryOperation::Read, *path, name, value.error()));
    }
    return value->type == platform::reg::kSz || value->type == platform::reg::kExpandSz;
  }
  if (!plain_file_name(name) || platform::iequals(name, "desktop.ini")) return false;
  const auto known =
      source == StartupSource::UserFolder ? platform::KnownFolder::Startup : platform::KnownFolder::CommonStartup;
  auto folder = platform.known_folders->get_unverified(known);
  if (!folder) return std::unexpected(CustomizeError::system(win32_error_of(folder.error())));
  auto attributes = platform.files->attributes(folder->join(name));
  if (!attributes) return false;
  return !attributes->directory && !attributes->reparse_point;
}

std::expected<void, CustomizeError> set_startup_approved_state(const platform::Platform& platform, StartupSource source,
                                                               std::string_view name, bool enabled,
                                                               platform::FileTime now) {
  const Hive hive = source_hive(source);
  auto exists = startup_entry_exists(platform, hive, source, name);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CustomizeError(CustomizeFault::UnknownStartupItem));
  const auto bytes = approval_bytes(enabled, now);
  if (auto written = optimizer::write_registry_value(*platform.registry, hive_key(hive), approval_key_path(source),
                                                     name, platform::RegistryValue::binary(bytes));
      !written)
    return std::unexpected(CustomizeError(std::move(written.error())));
  return {};
}

std::expected<bool, CustomizeError> read_startup_approved_enabled(const platform::Platform& platform,
                                                                  StartupSource source, std::string_view name) {
  auto value = optimizer::read_registry_value(*platform.registry, hive_key(source_hive(source)),
                                              approval_key_path(source), name);
  if (!value) return std::unexpected(CustomizeError(std::move(value.error())));
  return approval_enabled(*value);
}

}  // namespace vexa::app::personalize::startup
