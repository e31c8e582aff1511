#include "service/vexa-service/src/background_control/service_control/reconcile.h"

#include <algorithm>
#include <map>
#include <utility>

#include "common/background_control/service_names.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"

namespace vexa::service::background_control {
namespace {

using ::vexa::background_control::eq_ignore_case;
using ::vexa::background_control::is_per_user_service_instance;
using ::vexa::background_control::is_protected_service;
using ::vexa::background_control::is_service_template;
using ::vexa::background_control::service_control_stop_list;
using ::vexa::background_control::service_name_matches_pattern;

constexpr std::string_view kTarget = "vexa_service::background_control::service_control";

StartupType startup_type_of(const StoppedService& record) { return static_cast<StartupType>(record.startup_type); }

bool persist_ledger(StoppedServicesLedgerStore& store, const std::vector<StoppedService>& ledger) {
  return ledger.empty() ? store.clear().has_value() : store.save(ledger).has_value();
}

template <typename List, typename Name>
auto find_named(List& list, std::string_view name, Name name_of) {
  return std::find_if(list.begin(), list.end(), [&](const auto& item) { return eq_ignore_case(name_of(item), name); });
}
auto find_record(std::vector<StoppedService>& ledger, std::string_view name) {
  return find_named(ledger, name, [](const StoppedService& r) -> std::string_view { return r.name; });
}
auto find_listed(const std::vector<InstalledService>& listing, std::string_view name) {
  return find_named(listing, name, [](const InstalledService& s) -> std::string_view { return s.name; });
}
bool is_skipped(const ServiceControlState& state, std::string_view name) {
  return std::any_of(state.skipped_services.begin(), state.skipped_services.end(),
                     [&](const std::string& skipped) { return eq_ignore_case(skipped, name); });
}
void skip(ServiceControlState& state, std::string_view name) {
  if (!is_skipped(state, name)) state.skipped_services.emplace_back(name);
}

enum class RestoreOutcome : std::uint8_t { DroppedUnchanged, Restored, Kept };

// Removes record i and persists; a failed save puts it back (it then counts as kept).
bool drop_record(ServiceControlState& state, StoppedServicesLedgerStore& store, std::size_t i) {
  StoppedService record = state.ledger[i];
  state.ledger.erase(state.ledger.begin() + static_cast<std::ptrdiff_t>(i));
  if (persist_ledger(store, state.ledger)) return true;
  state.ledger.insert(state.ledger.begin() + static_cast<std::ptrdiff_t>(i), std::move(record));
  return false;
}

bool startup_type_is(ServiceControlPlatform& platform, const StoppedService& record) {
  const auto type = platform.query_startup_type(record.name);
  return type && *type == startup_type_of(record);
}

// Puts the service of record i back: its startup type, then its running state.
RestoreOutcome restore_service_record(ServiceControlState& state, ServiceControlPlatform& platform,
                                      StoppedServicesLedgerStore& store, std::size_t i) {
  const StoppedService record = state.ledger[i];
  if (record.per_user && service_presence(platform, record.name) == ServicePresence::Absent)
    return drop_record(state, store, i) ? RestoreOutcome::DroppedUnchanged : RestoreOutcome::Kept;
  if (record.phase != StopPhase::Verified) {
    const auto presence = service_presence(platform, record.name);
    const bool listed = presence == ServicePresence::Running || presence == ServicePresence::NotRunning;
    // A pending record's service was never changed. A restoring one is back because an earlier
    // attempt started it (a start returns while the service is still START_PENDING): that
    // restoration is complete now, and counts as one.
    if (listed && (presence == ServicePresence::Running) == record.restore_flag &&
        (record.per_user || startup_type_is(platform, record))) {
      if (!drop_record(state, store, i)) return RestoreOutcome::Kept;
      return record.phase == StopPhase::Restoring ? RestoreOutcome::Restored : RestoreOutcome::DroppedUnchanged;
    }
  }

  state.ledger[i].phase = StopPhase::Restoring;
  if (!store.save(state.ledger)) {
    state.ledger[i] = record;
    return RestoreOutcome::Kept;
  }

  bool type_verified = true;
  if (record.per_user) {
    if (record.restore_flag && !platform.start_runtime_only(record.name)) return RestoreOutcome::Kept;
  } else {
    const StartupType saved = startup_type_of(record);
    if (record.restore_flag && saved == StartupType::Disabled) {
      if (!platform.set_startup_type(record.name, StartupType::Manual)) return RestoreOutcome::Kept;
      if (!platform.start(record.name)) return RestoreOutcome::Kept;
      if (!platform.set_startup_type(record.name, StartupType::Disabled)) return RestoreOutcome::Kept;
    } else {
      if (!platform.set_startup_type(record.name, saved)) return RestoreOutcome::Kept;
      if (record.restore_flag && !platform.start(record.name)) return RestoreOutcome::Kept;
    }
    type_verified = startup_type_is(platform, record);
  }

  const auto listing = platform.list_services();
  if (!listing) return RestoreOutcome::Kept;
  const auto listed = find_listed(*listing, record.name);
  if (listed == listing->end()) return RestoreOutcome::Kept;
  const bool running = listed->state == platform::svc::kRunning;
  if (running != record.restore_flag || !type_verified) return RestoreOutcome::Kept;
  return drop_record(state, store, i) ? RestoreOutcome::Restored : RestoreOutcome::Kept;
}

struct ServiceTarget {
  std::string name;  // as listed
  bool per_user = false;
};

// key: the lower-cased name; the map keeps the targets in that order.
std::map<std::string, ServiceTarget> select_targets(const ServiceControlState& state,
                                                    const std::vector<InstalledService>& listing) {
  const std::vector<std::string> entries =
      state.mode == ServiceControlMode::Custom ? state.custom_services : service_control_stop_list(state.mode);
  std::map<std::string, ServiceTarget> targets;
  for (const auto& entry : entries) {
    const bool from_template = is_service_template(entry);
    for (const auto& service : listing) {
      if (!service_name_matches_pattern(entry, service.name)) continue;
      auto [it, inserted] = targets.try_emplace(unicode_lower(service.name));
      if (inserted) {
        it->second = ServiceTarget{service.name, is_per_user_service_instance(service.name) || from_template};
      } else {
        it->second.per_user = it->second.per_user || from_template;
      }
    }
  }
  std::string protected_names;
  for (auto it = targets.begin(); it != targets.end();) {
    if (!is_protected_service(it->second.name)) {
      ++it;
      continue;
    }
    if (!protected_names.empty()) protected_names += ", ";
    protected_names += it->second.name;
    it = targets.erase(it);
  }
  if (!protected_names.empty())
    log::warn(kTarget, "background_control: skipping protected service-control targets: {}", protected_names);
  return targets;
}

// What a running service is set to before its stop: Manual and Disabled services become
// Disabled, automatic ones Manual.
StartupType stop_startup_type(StartupType saved) {
  return saved == StartupType::Manual || saved == StartupType::Disabled ? StartupType::Disabled : StartupType::Manual;
}

}  // namespace

ServicePresence service_presence(ServiceControlPlatform& platform, std::string_view name) {
  const auto listing = platform.list_services();
  if (!listing) return ServicePresence::ListingFailed;
  const auto listed = find_listed(*listing, name);
  if (listed == listing->end()) return ServicePresence::Absent;
  return listed->state == platform::svc::kRunning ? ServicePresence::Running : ServicePresence::NotRunning;
}

RestoreCounts restore_all_services(ServiceControlState& state, ServiceControlPlatform& platform,
                                   StoppedServicesLedgerStore& store) {
  RestoreCounts counts;
  for (std::size_t i = 0; i < state.ledger.size();) {
    switch (restore_service_record(state, platform, store, i)) {
      case RestoreOutcome::Restored: ++counts.restored; break;
      case RestoreOutcome::DroppedUnchanged: break;
      case RestoreOutcome::Kept: ++i; break;
    }
  }
  counts.kept = state.ledger.size();
  return counts;
}

void reconcile_service_targets(ServiceControlState& state, ServiceControlPlatform& platform,
                               StoppedServicesLedgerStore& store) {
  const auto listing = platform.list_services();
  if (!listing) return;
  const auto targets = select_targets(state, *listing);
  auto is_target = [&](std::string_view name) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](const auto& t) { return eq_ignore_case(t.second.name, name); });
  };

  for (std::size_t i = 0; i < state.ledger.size();) {
    if (is_target(state.ledger[i].name) || restore_service_record(state, platform, store, i) == RestoreOutcome::Kept)
      ++i;
  }

  const auto snapshot_a = state.ledger;
  std::vector<std::pair<std::string, bool>> to_stop;  // (name, running)
  for (const auto& [key, target] : targets) {
    if (is_skipped(state, target.name)) continue;
    const auto listed = find_listed(*listing, target.name);
    const bool running = listed != listing->end() && listed->state == platform::svc::kRunning;
    const auto record = find_record(state.ledger, target.name);
    if (record != state.ledger.end()) {
      if (running || record->phase != StopPhase::Verified) to_stop.emplace_back(target.name, running);
    } else if (running) {
      if (const auto type = platform.query_startup_type(target.name)) {
        state.ledger.push_back(
            StoppedService{target.name, static_cast<std::uint8_t>(*type), true, StopPhase::Pending, target.per_user});
        to_stop.emplace_back(target.name, true);
      } else {
        skip(state, target.name);
      }
    }
  }
  if (to_stop.empty()) return;

  // Write-ahead: nothing is changed without its stored record.
  std::stable_sort(state.ledger.begin(), state.ledger.end(),
                   [](const StoppedService& a, const StoppedService& b) { return a.name < b.name; });
  if (state.ledger != snapshot_a && !persist_ledger(store, state.ledger)) {
    state.ledger = snapshot_a;
    return;
  }

  const auto snapshot_b = state.ledger;
  std::vector<std::string> stopped;
  for (const auto& [name, running] : to_stop) {
    if (!running) {
      stopped.push_back(name);
      continue;
    }
    const auto record = find_record(state.ledger, name);
    if (record == state.ledger.end()) continue;
    if (record->per_user) {
      if (platform.stop(name)) {
        stopped.push_back(name);
      } else {
        state.ledger.erase(record);
        skip(state, name);
      }
      continue;
    }
    const StartupType saved = startup_type_of(*record);
    if (platform.set_startup_type(name, stop_startup_type(saved)) && platform.stop(name)) {
      stopped.push_back(name);
      continue;
    }
    // The stop failed: put the startup type back at once; the record goes only when that is
    // confirmed, else a later restoration tries again.
    if (platform.set_startup_type(name, saved) && startup_type_is(platform, *record)) state.ledger.erase(record);
    skip(state, name);
  }
  if (state.ledger != snapshot_b && !persist_ledger(store, state.ledger)) {
    state.ledger = snapshot_b;
    return;
  }

  const auto snapshot_c = state.ledger;
  const auto verification = platform.list_services();
  if (!verification) {
    for (const auto& name : stopped) skip(state, name);
    return;
  }
  for (const auto& name : stopped) {
    const auto record = find_record(state.ledger, name);
    if (record == state.ledger.end()) continue;
    const auto listed = find_listed(*verification, name);
    if (listed != verification->end() && listed->state == platform::svc::kRunning) {
      // Running right after an accepted stop: restarted, or a service that reports its stop late
      // and is about to end. Its type goes back and it is left alone while the game runs, but the
      // record stays (as never changed) so that the restoration starts it if it did end.
      const bool good = record->per_user || (platform.set_startup_type(name, startup_type_of(*record)) &&
                                             startup_type_is(platform, *record));
      if (good) record->phase = StopPhase::Pending;
      skip(state, name);
    } else {
      record->phase = StopPhase::Verified;
    }
  }
  if (state.ledger != snapshot_c && !persist_ledger(store, state.ledger)) state.ledger = snapshot_c;
}

ReconcileResult run_service_reconciliation(ServiceControlState state, ServiceControlPlatform& platform,
                                           StoppedServicesLedgerStore& store) {
  ReconcileResult result;
  if (state.active && state.mode != ServiceControlMode::Disabled) {
    reconcile_service_targets(state, platform, store);
  } else {
    const auto counts = restore_all_services(state, platform, store);
    result.restored = counts.restored;
    result.kept = counts.kept;
  }
  result.state = std::move(state);
  return result;
}

}  // namespace vexa::service::background_control
