#include "common/optimizer/restore_points.h"

#include <optional>
#include <variant>

#include "common/optimizer/registry.h"
#include "common/optimizer/scrambled_texts.h"
#include "libs/platform/utf16.h"
#include "libs/runtime/log.h"
#include "libs/runtime/poison_mutex.h"

namespace vexa::optimizer {

namespace {

constexpr std::uint32_t kEFail = 0x80004005;

PoisonMutex<std::monostate>& restore_point_lock() {
  static PoisonMutex<std::monostate> lock;
  return lock;
}

bool is_dword_zero(const platform::RegistryValue& value) {
  return value.type == platform::reg::kDword && value.bytes == platform::RegistryValue::dword(0).bytes;
}

bool is_not_found(platform::WinError e) {
  return e.code == platform::win::kFileNotFound || e.code == platform::win::kPathNotFound;
}

// The override of the creation frequency, alive while a BEGIN is made: the open key and the value's
// state before (nullopt: it did not exist).
struct FrequencyOverride {
  platform::RegistryKey key;
  std::optional<platform::RegistryValue> previous;
};

void warn_override(std::string_view error) {
  log::warn(kRestorePointsLogTarget, "[RestorePoint] Could not override creation frequency: {}", error);
}

std::string os_text(platform::WinError e) { return diagnostics::IoError::from_os(e).text(); }

std::optional<FrequencyOverride> override_frequency(platform::Registry& registry) {
  const std::string path = unscramble_str(scrambled::kSystemRestoreKey);
  auto created = create_registry_key(registry, platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                                     path, platform::reg::kKeySetValue | platform::reg::kKeyQueryValue);
  if (!created) {
    warn_override(os_text(created.error()));
    return std::nullopt;
  }
  FrequencyOverride record{std::move(created->key), std::nullopt};
  auto current = registry.query_value(record.key, kRestorePointFrequencyValue);
  if (current) {
    if (is_dword_zero(*current)) return std::nullopt;
    record.previous = std::move(*current);
  } else if (!is_not_found(current.error())) {
    warn_override(os_text(current.error()));
    return std::nullopt;
  }
  if (auto set =
          set_raw_registry_value(registry, record.key, kRestorePointFrequencyValue, platform::RegistryValue::dword(0));
      !set) {
    warn_override(os_text(set.error()));
    return std::nullopt;
  }
  return record;
}

// Puts the value back, but only while it still holds our 0: a value someone else changed meanwhile
// is theirs.
void restore_frequency(platform::Registry& registry, const FrequencyOverride& record) {
  const auto warn = [](platform::WinError e) {
    log::warn(kRestorePointsLogTarget, "[RestorePoint] Could not restore creation frequency: {}", os_text(e));
  };
  auto current = registry.query_value(record.key, kRestorePointFrequencyValue);
  if (!current) {
    if (!is_not_found(current.error())) warn(current.error());
    return;
  }
  if (!is_dword_zero(*current)) return;
  if (!record.previous) {
    if (auto deleted = delete_value_if_present(registry, record.key, kRestorePointFrequencyValue); !deleted) {
      warn(deleted.error());
    }
    return;
  }
  if (auto set = set_raw_registry_value(registry, record.key, kRestorePointFrequencyValue, *record.previous); !set) {
    warn(set.error());
  }
}

}  // namespace

RestorePointError restore_point_error(std::uint32_t last_error) {
  if (last_error == 0) return RestorePointError{kEFail, "Unspecified error"};
  return diagnostics::windows_error(platform::WinError{last_error});
}

std::u16string restore_point_description(std::string_view description) {
  std::u16string units = platform::utf8_to_utf16(description);
  if (units.size() > kRestorePointDescriptionUnits) units.resize(kRestorePointDescriptionUnits);
  return units;
}

std::expected<std::int64_t, RestorePointError> create_before_restore_point(platform::Registry& registry,
                                                                           platform::SystemRestore& restore,
                                                                           std::string_view description) {
  log::info(kRestorePointsLogTarget, "[RestorePoint] Creating system restore point (before): '{}'", description);
  auto guard = restore_point_lock().lock();
  if (guard.poisoned()) {
    log::warn(kRestorePointsLogTarget, "[RestorePoint] restore point lock poisoned; recovering");
    guard.clear_poison();
  }
  const std::optional<FrequencyOverride> record = override_frequency(registry);

  const platform::RestorePointResult result = restore.set_restore_point(
      platform::RestorePointRequest{.event_type = platform::restore_point::kBeginSystemChange,
                                    .restore_point_type = platform::restore_point::kApplicationInstall,
                                    .sequence_number = 0,
                                    .description = restore_point_description(description)});
  std::expected<std::int64_t, RestorePointError> outcome;
  if (result.succeeded) {
    log::info(kRestorePointsLogTarget, "[RestorePoint] Restore point created successfully (before)");
    outcome = result.sequence_number;
  } else {
    RestorePointError error = restore_point_error(result.last_error);
    log::error(kRestorePointsLogTarget,
               "[RestorePoint] failed to create before restore point (description='{}', status={}): {}", description,
               result.status, error.text());
    outcome = std::unexpected(std::move(error));
  }
  if (record) restore_frequency(registry, *record);
  return outcome;
}

std::expected<void, RestorePointError> finalize_after_restore_point(platform::SystemRestore& restore,
                                                                    std::string_view description,
                                                                    std::int64_t sequence_number) {
  log::info(kRestorePointsLogTarget, "[RestorePoint] Finalizing restore point (after): description='{}', sequence={}",
            description, sequence_number);
  const platform::RestorePointResult result = restore.set_restore_point(
      platform::RestorePointRequest{.event_type = platform::restore_point::kEndSystemChange,
                                    .restore_point_type = platform::restore_point::kApplicationInstall,
                                    .sequence_number = sequence_number,
                                    .description = restore_point_description(description)});
  if (result.succeeded) {
    log::info(kRestorePointsLogTarget, "[RestorePoint] Restore point finalized successfully: sequence={}",
              sequence_number);
    return {};
  }
  RestorePointError error = restore_point_error(result.last_error);
  log::error(kRestorePointsLogTarget,
             "[RestorePoint] failed to create after restore point (description='{}', sequence={}, status={}): {}",
             description, sequence_number, result.status, error.text());
  return std::unexpected(std::move(error));
}

}  // namespace vexa::optimizer
