#include "service/vexa-service/src/database/ledger_migration.h"

#include <array>
#include <limits>
#include <map>
#include <optional>

#include <fmt/core.h>

#include "libs/codec/decoder.h"
#include "libs/runtime/log.h"
#include "libs/runtime/unicode_lower.h"
#include "libs/runtime/utf8.h"
#include "service/vexa-service/src/background_control/isolation_ledger.h"
#include "service/vexa-service/src/process_masks/ledger.h"

namespace vexa::service::database {
namespace {

using background_control::StoppedService;
using process_masks::ProcessMaskRecord;
using Kind = LedgerMigrationError::Kind;

constexpr std::array<std::string_view, 4> kLedgerKeys = {kSchemaMarkerKey, background_control::kStoppedServicesKey,
                                                         process_masks::kProcessMaskLedgerKey,
                                                         background_control::kIsolationLedgerKey};
constexpr std::size_t kMarker = 0;
constexpr std::size_t kServices = 1;
constexpr std::size_t kProcesses = 2;
constexpr std::size_t kIsolation = 3;

constexpr codec::ChargeSchedule kUnbudgeted{std::numeric_limits<std::uint64_t>::max(),
                                            codec::ChargeSchedule::ItemCharge::InMemory};

using StoredValues = std::array<std::optional<std::string>, 4>;

constexpr auto kLogTarget = "vexa_service";

// A discarded ledger may have held restore duties (services to start again, CPU sets to put
// back): say which one goes and why before the transaction removes it.
void log_discard(std::size_t key, std::string_view reason) {
  log::warn(kLogTarget, "discarding invalid live boost ledger {}: {}", kLedgerKeys[key], reason);
}

// What the transaction does with one key.
struct Plan {
  enum class Action : std::uint8_t { Keep, Write, Remove };
  Action action = Action::Keep;
  std::vector<std::uint8_t> bytes;
  static Plan write(std::vector<std::uint8_t> b) { return {Action::Write, std::move(b)}; }
  static Plan remove() { return {Action::Remove, {}}; }
};

LedgerMigrationError storage(const store::Error& error) { return {Kind::Storage, error.text}; }

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::expected<void, store::Error> apply(store::Transaction& tx, const store::Tree& tree, std::string_view key,
                                        const Plan& plan) {
  switch (plan.action) {
    case Plan::Action::Keep: return {};
    case Plan::Action::Write: return tx.insert(tree, key, std::span<const std::uint8_t>(plan.bytes));
    case Plan::Action::Remove: return tx.remove(tree, key);
  }
  return {};
}

bool is_zero_mask(const process_masks::DesiredMask& mask) {
  if (const auto* m = std::get_if<system::Mask>(&mask)) return m->mask == 0;
  return std::get<system::CpuSetIds>(mask).ids.empty();
}

bool valid_executable_name(std::string_view name) { return is_utf8(name) && name.find('\0') == std::string_view::npos; }

// Builds the pid -> record map of a decoded process-mask ledger; any fault discards the ledger.
std::expected<background_control::ProcessMaskRecordMap, LedgerMigrationError> validate_process_records(
    std::vector<ProcessMaskRecord> records) {
  background_control::ProcessMaskRecordMap by_pid;
  for (auto& record : records) {
    const auto pid = record.identity.pid;
    if (pid == 0) return std::unexpected(LedgerMigrationError{Kind::Malformed, "zero process id"});
    if (!valid_executable_name(record.identity.executable))
      return std::unexpected(LedgerMigrationError{Kind::Malformed, "process executable name"});
    if (record.desired && is_zero_mask(*record.desired))
      return std::unexpected(LedgerMigrationError{Kind::Malformed, "zero desired process mask"});
    auto [it, inserted] = by_pid.try_emplace(pid, record);
    if (!inserted && !(it->second == record))
      return std::unexpected(
          LedgerMigrationError{Kind::Conflict, fmt::format("duplicate process record for pid {}", pid)});
  }
  return by_pid;
}

}  // namespace

std::string_view source_name(ServiceLedgerSource source) {
  switch (source) {
    case ServiceLedgerSource::Missing: return "Missing";
    case ServiceLedgerSource::ProductionLegacy: return "ProductionLegacy";
    case ServiceLedgerSource::CurrentV2: return "CurrentV2";
  }
  return "Missing";
}

std::string_view source_name(ProcessLedgerSource source) {
  switch (source) {
    case ProcessLedgerSource::Missing: return "Missing";
    case ProcessLedgerSource::CurrentV1: return "CurrentV1";
    case ProcessLedgerSource::CurrentV2: return "CurrentV2";
  }
  return "Missing";
}

std::string migration_report_line(const LedgerMigrationReport& r) {
  return fmt::format(
      "zuzi vizur ledger migration version={} service_source={} process_source={} service_entries={} "
      "process_entries={} isolation_entries={} already_complete={} reset={}",
      r.version, source_name(r.service_source), source_name(r.process_source), r.service_entries, r.process_entries,
      r.isolation_entries, r.already_complete, r.reset);
}

std::string LedgerMigrationError::text() const {
  switch (kind) {
    case Kind::Storage: return fmt::format("{} unavailable: {}", store::kStoreName, detail);
    case Kind::Malformed: return fmt::format("malformed {}", detail);
    case Kind::Unsupported: return fmt::format("unsupported {}", detail);
    case Kind::Conflict: return fmt::format("migration conflict: {}", detail);
    case Kind::Encode: return fmt::format("failed to encode {}", detail);
    case Kind::DataChanged: return "ledger data changed during migration";
  }
  return {};
}

bool LedgerMigrationError::makes_database_unavailable() const {
  return kind == Kind::Malformed || kind == Kind::Unsupported || kind == Kind::Conflict || kind == Kind::Encode;
}

std::optional<std::vector<StoppedService>> parse_legacy_stopped_services(std::span<const std::uint8_t> stored) {
  codec::Decoder d(stored, kUnbudgeted);
  auto count = d.length();
  // An entry takes at least two bytes (an empty name's length and the startup type).
  if (!count || *count > d.remaining() / 2) return std::nullopt;
  std::vector<StoppedService> entries;
  entries.reserve(static_cast<std::size_t>(*count));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = d.str();
    if (!name) return std::nullopt;
    auto startup_type = d.u8();
    if (!startup_type) return std::nullopt;
    StoppedService entry;
    entry.per_user = background_control::is_per_user_service(*name);
    entry.name = std::move(*name);
    entry.startup_type = *startup_type;
    entry.restore_flag = true;
    entry.phase = background_control::StopPhase::Verified;
    entries.push_back(std::move(entry));
  }
  if (d.remaining() != 0) return std::nullopt;
  return entries;
}

std::expected<std::vector<StoppedService>, LedgerMigrationError> normalize_stopped_services(
    const std::vector<StoppedService>& entries) {
  std::map<std::string, StoppedService> by_key;  // lower-cased name -> first entry
  for (const auto& entry : entries) {
    if (!background_control::is_valid_service_name(entry.name))
      return std::unexpected(LedgerMigrationError{Kind::Malformed, "service name"});
    if (entry.startup_type > background_control::kStartupDisabled)
      return std::unexpected(LedgerMigrationError{Kind::Malformed, "service startup type"});
    auto [it, inserted] = by_key.try_emplace(unicode_lower(entry.name), entry);
    if (inserted) continue;
    const auto& first = it->second;
    if (first.startup_type != entry.startup_type)
      return std::unexpected(
          LedgerMigrationError{Kind::Conflict, fmt::format("service {} has conflicting startup types", entry.name)});
    if (first.restore_flag != entry.restore_flag || first.phase != entry.phase)
      return std::unexpected(
          LedgerMigrationError{Kind::Conflict, fmt::format("service {} has conflicting recovery state", entry.name)});
  }
  std::vector<StoppedService> normalized;
  normalized.reserve(by_key.size());
  for (auto& [key, entry] : by_key) normalized.push_back(std::move(entry));
  return normalized;
}

std::expected<LedgerMigrationReport, LedgerMigrationError> migrate_live_boost_ledger(const store::Database& database) {
  const auto tree = database.default_tree();

  // 1. Read the four keys once; they are both the expected values of the transaction and what a
  // failed flush restores.
  StoredValues read;
  for (std::size_t i = 0; i < kLedgerKeys.size(); ++i) {
    auto value = tree.get(kLedgerKeys[i]);
    if (!value) return std::unexpected(storage(value.error()));
    read[i] = std::move(*value);
  }

  LedgerMigrationReport report;

  // 2. Schema marker.
  bool marked = false;
  if (const auto& marker = read[kMarker]) {
    if (marker->size() == 1) {
      if (static_cast<std::uint8_t>((*marker)[0]) != kLiveBoostLedgerSchemaVersion)
        return std::unexpected(LedgerMigrationError{Kind::Unsupported, "schema marker version"});
      marked = true;
    } else {
      report.reset = true;
    }
  }

  // 3. Stopped-services ledger.
  Plan service_plan;
  if (const auto& stored = read[kServices]) {
    std::optional<std::vector<StoppedService>> normalized;
    std::string refused = "neither the current nor the legacy form decodes";
    if (auto current = background_control::decode_stopped_services_ledger(as_bytes(*stored))) {
      if (auto n = normalize_stopped_services(*current)) {
        normalized = std::move(*n);
        report.service_source = ServiceLedgerSource::CurrentV2;
      } else {
        refused = n.error().text();
      }
    } else if (auto legacy = parse_legacy_stopped_services(as_bytes(*stored))) {
      if (auto n = normalize_stopped_services(*legacy)) {
        service_plan = Plan::write(background_control::encode_stopped_services_ledger(*n));
        normalized = std::move(*n);
        report.service_source = ServiceLedgerSource::ProductionLegacy;
      } else {
        refused = n.error().text();
      }
    }
    if (normalized) {
      report.service_entries = normalized->size();
    } else {
      log_discard(kServices, refused);
      service_plan = Plan::remove();
      report.reset = true;
    }
  }

  // 4. Process-mask ledger.
  Plan process_plan;
  background_control::ProcessMaskRecordMap records;
  bool rewrite_processes = false;
  if (const auto& stored = read[kProcesses]) {
    auto decoded = process_masks::decode_process_mask_ledger(as_bytes(*stored));
    auto validated = decoded ? validate_process_records(std::move(decoded->records))
                             : std::expected<background_control::ProcessMaskRecordMap, LedgerMigrationError>(
                                   std::unexpected(LedgerMigrationError{Kind::Malformed, "process-mask ledger"}));
    if (!decoded) {
      log_discard(kProcesses, decoded.error().text());
    } else if (!validated) {
      log_discard(kProcesses, validated.error().text());
    }
    if (validated) {
      records = std::move(*validated);
      const bool first_form = decoded->form == process_masks::LedgerForm::First;
      report.process_source = first_form ? ProcessLedgerSource::CurrentV1 : ProcessLedgerSource::CurrentV2;
      rewrite_processes = first_form;
    } else {
      process_plan = Plan::remove();
      report.reset = true;
    }
  }

  // 5. A marker of version 1 stands only when nothing of an older form is left.
  if (marked) {
    const bool old_forms_left = report.service_source == ServiceLedgerSource::ProductionLegacy ||
                                report.process_source == ProcessLedgerSource::CurrentV1 || read[kIsolation].has_value();
    if (old_forms_left) {
      report.reset = true;
    } else if (!report.reset) {
      report.already_complete = true;
      report.process_entries = records.size();
      return report;
    }
  }

  // 6. The legacy isolation ledger is merged into the process-mask records; the key always goes.
  if (const auto& stored = read[kIsolation]) {
    auto legacy = background_control::parse_legacy_isolation_ledger(as_bytes(*stored));
    std::optional<LedgerMigrationError> refused;
    if (!legacy) {
      refused = LedgerMigrationError{Kind::Malformed, "background isolation ledger"};
    } else {
      for (const auto& [pid, mask] : legacy->masks) {
        const bool known = std::any_of(legacy->identities.begin(), legacy->identities.end(),
                                       [pid = pid](const auto& identity) { return identity.pid == pid; });
        if (!known) {
          refused = LedgerMigrationError{
              Kind::Conflict, fmt::format("background isolation mask for pid {} has no identity entry", pid)};
          break;
        }
      }
    }
    if (!refused) {
      auto merged = records;
      if (auto m = background_control::merge_isolation_ledger(legacy->identities, legacy->masks, merged); m) {
        records = std::move(merged);
        report.isolation_entries = legacy->identities.size();
        if (!legacy->identities.empty()) rewrite_processes = true;
      } else {
        const auto kind = m.error().kind == background_control::IsolationMergeError::Kind::Malformed ? Kind::Malformed
                                                                                                     : Kind::Conflict;
        refused = LedgerMigrationError{kind, m.error().text};
      }
    }
    if (refused) {
      log_discard(kIsolation, refused->text());
      report.reset = true;
    }
  }
  report.process_entries = records.size();

  // 7. Rewrite the process-mask ledger in the current form, in ascending order of process id.
  if (rewrite_processes) {
    std::vector<ProcessMaskRecord> ordered;
    ordered.reserve(records.size());
    for (const auto& [pid, record] : records) ordered.push_back(record);
    auto bytes = process_masks::encode_process_mask_ledger(ordered);
    if (!bytes) return std::unexpected(LedgerMigrationError{Kind::Encode, "process-mask ledger"});
    process_plan = Plan::write(std::move(*bytes));
  }

  // 8. One transaction: unchanged keys, then the plans, the isolation key's removal and the marker.
  bool data_changed = false;
  const std::string marker_value(1, static_cast<char>(kLiveBoostLedgerSchemaVersion));
  auto ended = database.transaction([&](store::Transaction& tx) -> std::expected<store::TransactionEnd, store::Error> {
    for (std::size_t i = 0; i < kLedgerKeys.size(); ++i) {
      auto current = tx.get(tree, kLedgerKeys[i]);
      if (!current) return std::unexpected(current.error());
      if (*current != read[i]) {
        data_changed = true;
        return store::TransactionEnd::Abort;
      }
    }
    if (auto r = apply(tx, tree, kLedgerKeys[kServices], service_plan); !r) return std::unexpected(r.error());
    if (auto r = apply(tx, tree, kLedgerKeys[kProcesses], process_plan); !r) return std::unexpected(r.error());
    if (auto r = tx.remove(tree, kLedgerKeys[kIsolation]); !r) return std::unexpected(r.error());
    if (auto r = tx.insert(tree, kLedgerKeys[kMarker], marker_value); !r) return std::unexpected(r.error());
    return store::TransactionEnd::Commit;
  });
  if (!ended) return std::unexpected(storage(ended.error()));
  if (data_changed || *ended == store::TransactionEnd::Abort)
    return std::unexpected(LedgerMigrationError{Kind::DataChanged, {}});

  // 9./10. On disk, or the values read at the start are put back.
  auto flushed = database.flush();
  if (flushed) return report;
  auto restored =
      database.transaction([&](store::Transaction& tx) -> std::expected<store::TransactionEnd, store::Error> {
        for (std::size_t i = 0; i < kLedgerKeys.size(); ++i) {
          auto r = read[i] ? tx.insert(tree, kLedgerKeys[i], *read[i]) : tx.remove(tree, kLedgerKeys[i]);
          if (!r) return std::unexpected(r.error());
        }
        return store::TransactionEnd::Commit;
      });
  if (!restored) return std::unexpected(storage(restored.error()));
  if (auto again = database.flush(); !again) return std::unexpected(storage(again.error()));
  return std::unexpected(storage(flushed.error()));
}

}  // namespace vexa::service::database
