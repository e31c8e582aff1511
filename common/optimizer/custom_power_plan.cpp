/*
 * Chooses one power scheme, switches to it and reports the result, under a process-wide lock. When
 * enabling, the recorded copy is used if it still exists; otherwise an installed copy is adopted
 * or a new one made, and its GUID is written to the registry before the switch. Other copies are
 * deleted only after a successful switch, and a registry marker then stops later passes from
 * repeating that cleanup. Errors before the switch give a failed outcome, while the switch's own
 * error travels inside an applied one.
 */
#include "common/optimizer/custom_power_plan.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "common/optimizer/registry.h"
#include "common/optimizer/tweaks.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

using diagnostics::IoError;
using diagnostics::IoErrorKind;

constexpr std::string_view kNoDuplicateGuid = "Windows returned no duplicated power plan";

// The power plan switch lock: a holder that leaves by an exception poisons it.
struct SwitchLock {
  std::mutex mutex;
  bool poisoned = false;
};

SwitchLock& switch_lock() {
  static SwitchLock lock;
  return lock;
}

class SwitchLockHolder {
 public:
  // `guard_` is declared first, so the mutex is held before the count is taken. Comparing counts,
  // not testing for any exception, keeps a holder created during unwinding from poisoning the lock
  // by itself.
  SwitchLockHolder() : guard_(switch_lock().mutex), exceptions_(std::uncaught_exceptions()) {}
  ~SwitchLockHolder() {
    // The destructor's body runs before `guard_` is destroyed, so the flag is written while the
    // mutex is still held. Nothing here clears it again: later runs in this process fail.
    if (std::uncaught_exceptions() > exceptions_) switch_lock().poisoned = true;
  }
  SwitchLockHolder(const SwitchLockHolder&) = delete;
  SwitchLockHolder& operator=(const SwitchLockHolder&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

// Dereferences without a check, so it is only for the scheme constants of the header; text from
// the registry goes through `parse_scheme_guid`.
platform::Guid scheme_guid(std::string_view text) { return *platform::parse_guid(text); }

IoError os(platform::WinError e) { return IoError::from_os(e); }

std::expected<platform::Guid, IoError> duplicate_ultimate(platform::PowerSchemes& power) {
  auto made = power.duplicate_scheme(scheme_guid(kUltimatePerformanceScheme));
  if (!made) return std::unexpected(os(made.error()));
  // Success without a GUID is turned into an error here, so callers get either a usable scheme or
  // a failure.
  if (!*made) return std::unexpected(IoError::custom(IoErrorKind::Other, std::string(kNoDuplicateGuid)));
  return **made;
}

// The installed copies of Ultimate Performance: every scheme but the source whose name and
// description are those Windows gives a fresh duplicate.
std::expected<std::vector<platform::Guid>, IoError> find_ultimate_copies(platform::PowerSchemes& power) {
  // A throwaway duplicate supplies the name and description to compare with, so no fixed text has
  // to match what this Windows installation uses.
  auto temporary = duplicate_ultimate(power);
  if (!temporary) return std::unexpected(temporary.error());
  auto name = read_power_scheme_name(power, *temporary);
  auto description = name ? read_power_scheme_description(power, *temporary)
                          : std::expected<std::string, IoError>(std::unexpected(name.error()));
  // Deleted before the schemes are listed, so that it is not counted as a copy, and before the
  // read errors are returned, so that a failed read does not leave it behind.
  if (auto deleted = power.delete_scheme(*temporary); !deleted)
    log::warn(kTweaksLogTarget, "Optimizer: failed to delete temporary power plan {}: {}",
              power_scheme_text(*temporary), os(deleted.error()).text());
  if (!name) return std::unexpected(name.error());
  if (!description) return std::unexpected(description.error());

  auto schemes = enumerate_power_schemes(power);
  if (!schemes) return std::unexpected(schemes.error());
  const auto source = scheme_guid(kUltimatePerformanceScheme);
  std::vector<platform::Guid> copies;
  for (const auto& scheme : *schemes) {
    if (scheme == source) continue;
    auto n = read_power_scheme_name(power, scheme);
    // A scheme whose text cannot be read is passed over, which also keeps it out of the later
    // deletion.
    if (!n || *n != *name) continue;
    auto d = read_power_scheme_description(power, scheme);
    if (!d || *d != *description) continue;
    copies.push_back(scheme);
  }
  return copies;
}

// The recorded managed copy when it still exists; nullopt when there is none.
std::expected<std::optional<platform::Guid>, IoError> read_managed_copy(platform::Registry& registry,
                                                                        const platform::RegistryKey& key,
                                                                        platform::PowerSchemes& power) {
  auto value = registry.query_value(key, kManagedPowerSchemeValue);
  if (!value) {
    // Only a missing value means that no copy is recorded. Other registry errors end the pass, so
    // an unreadable record is not replaced by a new one.
    if (value.error().code == platform::win::kFileNotFound) return std::nullopt;
    return std::unexpected(os(value.error()));
  }
  auto text = platform::registry_value_as_text(*value);
  if (!text) return std::unexpected(os(text.error()));
  auto guid = parse_scheme_guid(*text);
  // Text that is no GUID, like a recorded scheme that is no longer installed, counts as no record;
  // the caller then picks a copy and overwrites the value.
  if (!guid) return std::nullopt;
  auto schemes = enumerate_power_schemes(power);
  if (!schemes) return std::unexpected(schemes.error());
  if (std::find(schemes->begin(), schemes->end(), *guid) == schemes->end()) return std::nullopt;
  return guid;
}

// Any 4-byte DWORD counts as the marker, whatever its number. A failed query counts as not
// recorded, so the cleanup is tried again.
bool cleanup_recorded(platform::Registry& registry, const platform::RegistryKey& key) {
  auto value = registry.query_value(key, kUntrackedSchemesRemovedValue);
  if (!value || value->bytes.size() != 4) return false;
  return value->type == platform::reg::kDword || value->type == platform::reg::kDwordBigEndian;
}

void delete_untracked(const CustomPowerPlanTools& tools, const platform::RegistryKey& key,
                      const std::vector<platform::Guid>& untracked) {
  std::size_t deleted = 0;
  bool failed = false;
  for (const auto& copy : untracked) {
    if (auto r = tools.power.delete_scheme(copy); !r) {
      failed = true;
      log::warn(kTweaksLogTarget, "Optimizer: failed to delete untracked power plan {}: {}", power_scheme_text(copy),
                os(r.error()).text());
      continue;
    }
    ++deleted;
  }
  if (deleted > 0) log::info(kTweaksLogTarget, "Optimizer: removed {} untracked Ultimate Performance copies", deleted);
  // The marker is written only when no deletion failed. With three copies and one refusal, two are
  // gone and the next pass still finds the cleanup due. An empty list writes the marker at once.
  if (failed) return;
  if (auto r = tools.registry.set_value(key, kUntrackedSchemesRemovedValue, platform::RegistryValue::dword(1)); !r)
    log::warn(kTweaksLogTarget, "Optimizer: could not record untracked power plan cleanup: {}", os(r.error()).text());
}

CustomPowerPlanOutcome apply_enabled(const CustomPowerPlanTools& tools) {
  const auto hklm = platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine);
  auto created = create_registry_key(tools.registry, hklm, kOptimizerStateKey, platform::reg::kKeyAllAccess);
  if (!created) return CustomPowerPlanOutcome::failed(os(created.error()));
  const auto& key = created->key;

  auto managed = read_managed_copy(tools.registry, key, tools.power);
  if (!managed) return CustomPowerPlanOutcome::failed(managed.error());
  const bool cleanup_due = !cleanup_recorded(tools.registry, key);

  std::optional<std::vector<platform::Guid>> copies;
  // Listing the copies creates and deletes a scheme, so it is skipped once a managed copy exists
  // and the cleanup is recorded. If listing fails, `copies` stays empty of a value: a new copy may
  // still be made, but nothing is deleted and no marker is written.
  if (!*managed || cleanup_due) {
    auto found = find_ultimate_copies(tools.power);
    if (found)
      copies = std::move(*found);
    else
      log::warn(kTweaksLogTarget, "Optimizer: could not list Ultimate Performance copies: {}", found.error().text());
  }

  if (!*managed) {
    std::optional<platform::Guid> chosen;
    bool created_copy = false;
    if (copies) {
      auto active = tools.power.active_scheme();
      // A copy that is already active is preferred, then the first one listed. With copies A, B, C
      // and B active, B becomes the managed one and A and C are left for the cleanup.
      if (active && *active && std::find(copies->begin(), copies->end(), **active) != copies->end())
        chosen = **active;
      else if (!copies->empty())
        chosen = copies->front();
    }
    if (!chosen) {
      auto made = duplicate_ultimate(tools.power);
      if (!made) return CustomPowerPlanOutcome::failed(made.error());
      chosen = *made;
      created_copy = true;
    }
    auto written = tools.registry.set_value(key, kManagedPowerSchemeValue,
                                            platform::RegistryValue::string(power_scheme_text(*chosen)));
    if (!written) {
      // Without its record a new copy would be unknown to the next pass, so it is deleted again.
      // An adopted copy was there before this run and stays.
      if (created_copy)
        if (auto r = tools.power.delete_scheme(*chosen); !r)
          log::warn(kTweaksLogTarget, "Optimizer: failed to delete untracked power plan {}: {}",
                    power_scheme_text(*chosen), os(r.error()).text());
      return CustomPowerPlanOutcome::failed(os(written.error()));
    }
    *managed = chosen;
  }

  std::vector<platform::Guid> untracked;
  if (cleanup_due && copies)
    std::copy_if(copies->begin(), copies->end(), std::back_inserter(untracked),
                 [&](const platform::Guid& g) { return g != **managed; });

  // The switch comes before the deletion because the active plan may itself be one of the
  // untracked copies. If it fails, they all stay and the cleanup remains due.
  auto switched = switch_power_scheme_keeping_timeouts(tools.power, **managed);
  if (switched && cleanup_due && copies) delete_untracked(tools, key, untracked);
  return CustomPowerPlanOutcome::applied(power_scheme_text(**managed), std::move(switched));
}

}  // namespace

std::optional<platform::Guid> parse_scheme_guid(std::string_view text) {
  if (text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    std::string hyphenated;
    hyphenated.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
      // Hyphens go in before digits 8, 12, 16 and 20, giving groups of 8-4-4-4-12: 32 digits
      // become 36 characters, as in 381b4222-f694-41f0-9685-ff5bb260df2e.
      if (i == 8 || i == 12 || i == 16 || i == 20) hyphenated.push_back('-');
      hyphenated.push_back(text[i]);
    }
    return platform::parse_guid(hyphenated);
  }
  return platform::parse_guid(text);
}

bool machine_has_battery(platform::WmiLocator& wmi) {
  auto services = wmi.connect_server("ROOT\\CIMV2");
  if (!services) return false;
  auto rows = (*services)->exec_query("WQL", "SELECT Name FROM Win32_Battery",
                                      platform::wbem::kFlagForwardOnly | platform::wbem::kFlagReturnImmediately);
  if (!rows) return false;
  bool any = false;
  for (;;) {
    auto row = (*rows)->next();
    // The query returns immediately, so its errors can surface here. Rows are therefore read to
    // the end, and a late error gives false even after a battery was seen.
    if (!row) return false;
    if (!*row) break;
    auto name = (*row)->get("Name");
    if (!name) return false;
    any = true;
  }
  return any;
}

CustomPowerPlanOutcome apply_custom_power_plan(const CustomPowerPlanTools& tools, bool enabled) {
  // Checked before the lock is taken, so a slow WMI query does not hold up another run. It applies
  // to both directions: with a battery, switching off does not select Balanced either.
  if (machine_has_battery(tools.wmi)) return CustomPowerPlanOutcome::skipped();
  const SwitchLockHolder holder;
  // Read only after `holder` has the mutex, which also guards the flag.
  if (switch_lock().poisoned)
    return CustomPowerPlanOutcome::failed(IoError::custom(IoErrorKind::Other, "power plan switch lock poisoned"));
  // Switching off leaves the managed copy and its registry record in place, so enabling again can
  // reuse them.
  if (!enabled) {
    const auto balanced = scheme_guid(kBalancedPowerScheme);
    return CustomPowerPlanOutcome::applied(std::string(kBalancedPowerScheme),
                                           switch_power_scheme_keeping_timeouts(tools.power, balanced));
  }
  return apply_enabled(tools);
}

}  // namespace vexa::optimizer
