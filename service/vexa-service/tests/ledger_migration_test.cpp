#include "service/vexa-service/src/database/ledger_migration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "libs/runtime/log.h"

#include "service/vexa-service/src/background_control/isolation_ledger.h"
#include "service/vexa-service/src/process_masks/ledger.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::database {
namespace {

using background_control::StoppedService;
using background_control::StopPhase;
using process_masks::ProcessMaskRecord;

constexpr std::string_view kServices = "backgroundControlStoppedServices";
constexpr std::string_view kProcesses = "processMaskCoordinatorLedgerV1";
constexpr std::string_view kIsolation = "backgroundIsolationLedger";

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Legacy stopped-services form: count, then (name, startup type) pairs.
std::string legacy_services(std::vector<std::pair<std::string, std::uint8_t>> entries) {
  std::string out(1, static_cast<char>(entries.size()));
  for (const auto& [name, type] : entries) {
    out.push_back(static_cast<char>(name.size()));
    out += name;
    out.push_back(static_cast<char>(type));
  }
  return out;
}

// Legacy isolation form: identities (pid, name), then masks (pid, mask); all values below 251.
std::string legacy_isolation(std::vector<std::pair<std::uint8_t, std::string>> identities,
                             std::vector<std::pair<std::uint8_t, std::uint8_t>> masks) {
  std::string out(1, static_cast<char>(identities.size()));
  for (const auto& [pid, name] : identities) {
    out.push_back(static_cast<char>(pid));
    out.push_back(static_cast<char>(name.size()));
    out += name;
  }
  out.push_back(static_cast<char>(masks.size()));
  for (const auto& [pid, mask] : masks) {
    out.push_back(static_cast<char>(pid));
    out.push_back(static_cast<char>(mask));
  }
  return out;
}

ProcessMaskRecord desktop_record(std::uint32_t pid, std::string executable, std::uint64_t mask) {
  ProcessMaskRecord r;
  r.identity = {pid, std::move(executable), 1};
  r.owner = process_masks::owner::Desktop{1};
  r.desired = process_masks::DesiredMask(system::Mask{system::MaskKind::CpuSet, mask});
  return r;
}

// Runs the migration with the log written to a file of the test's folder; returns the log.
std::string migrate_logged(const store::Database& database, const std::filesystem::path& folder,
                           std::expected<LedgerMigrationReport, LedgerMigrationError>& result) {
  const auto file = folder / "service.log";
  log::init({.file = file});
  result = migrate_live_boost_ledger(database);
  log::shutdown();  // writes every queued line before it returns
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LedgerMigration : public ::testing::Test {
 protected:
  void SetUp() override { database_.emplace(store::Database::open(folder_.path() / "service.db").value()); }
  store::Tree tree() { return database_->default_tree(); }
  void put(std::string_view key, const std::string& value) { ASSERT_TRUE(tree().insert(key, value)); }
  std::optional<std::string> get(std::string_view key) { return tree().get(key).value(); }

  TempFolder folder_;
  std::optional<store::Database> database_;
};

TEST_F(LedgerMigration, EmptyDatabaseGetsOnlyTheMarker) {
  auto report = migrate_live_boost_ledger(*database_);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, LedgerMigrationReport{});
  EXPECT_EQ(migration_report_line(*report),
            "zuzi vizur ledger migration version=1 service_source=Missing process_source=Missing service_entries=0 "
            "process_entries=0 isolation_entries=0 already_complete=false reset=false");
  EXPECT_EQ(get(kSchemaMarkerKey), std::string(1, '\x01'));
  EXPECT_EQ(tree().scan_prefix("").value().size(), 1u);

  auto again = migrate_live_boost_ledger(*database_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_complete);
}

TEST_F(LedgerMigration, MarkerOfAnotherVersionIsUnsupportedAndNothingIsTouched) {
  put(kSchemaMarkerKey, std::string(1, '\x02'));
  put(kServices, "garbage");
  auto report = migrate_live_boost_ledger(*database_);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "unsupported schema marker version");
  EXPECT_TRUE(report.error().makes_database_unavailable());
  EXPECT_EQ(get(kServices), "garbage");
}

TEST_F(LedgerMigration, MarkerOfTwoBytesIsTreatedAsUnmigrated) {
  put(kSchemaMarkerKey, std::string("\x01\x01", 2));
  auto report = migrate_live_boost_ledger(*database_);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->reset);
  EXPECT_FALSE(report->already_complete);
  EXPECT_EQ(get(kSchemaMarkerKey), std::string(1, '\x01'));
}

TEST_F(LedgerMigration, LegacyServicesAreNormalisedAndRewrittenInTheCurrentForm) {
  put(kServices, legacy_services({{"SysMain", 2}, {"sysmain", 2}, {"OneSyncSvc_ab", 1}}));
  auto report = migrate_live_boost_ledger(*database_);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->service_source, ServiceLedgerSource::ProductionLegacy);
  EXPECT_EQ(report->service_entries, 2u);
  EXPECT_FALSE(report->reset);
  const std::vector<StoppedService> want = {
      {"OneSyncSvc_ab", 1, true, StopPhase::Verified, true},
      {"SysMain", 2, true, StopPhase::Verified, false},
  };
  EXPECT_EQ(background_control::decode_stopped_services_ledger(bytes(*get(kServices))).value(), want);
}

TEST_F(LedgerMigration, UnacceptableSourcesAreDiscardedAndReported) {
  struct Case {
    std::string_view name;
    std::string_view key;
    std::string value;
    std::string_view want_log;  // the discard is logged with its reason before the key goes
  };
  const std::vector<ProcessMaskRecord> zero_pid = {desktop_record(0, "game", 3)};
  const Case cases[] = {
      {"conflicting_startup_types", kServices, legacy_services({{"SysMain", 2}, {"SYSMAIN", 3}}),
       "WARN [vexa_service] discarding invalid live boost ledger backgroundControlStoppedServices: migration "
       "conflict: service SYSMAIN has conflicting startup types"},
      {"legacy_services_with_a_trailing_byte", kServices, legacy_services({{"SysMain", 2}}) + "x",
       "WARN [vexa_service] discarding invalid live boost ledger backgroundControlStoppedServices: neither the "
       "current nor the legacy form decodes"},
      {"process_record_with_pid_0", kProcesses, text(process_masks::encode_process_mask_ledger(zero_pid).value()),
       "WARN [vexa_service] discarding invalid live boost ledger processMaskCoordinatorLedgerV1: malformed zero "
       "process id"},
      {"undecodable_process_ledger", kProcesses, "\x07",
       "WARN [vexa_service] discarding invalid live boost ledger processMaskCoordinatorLedgerV1: ledger decode "
       "error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    auto database = store::Database::open(folder.path() / "service.db").value();
    ASSERT_TRUE(database.default_tree().insert(c.key, c.value));
    std::expected<LedgerMigrationReport, LedgerMigrationError> report;
    const auto logged = migrate_logged(database, folder.path(), report);
    EXPECT_NE(logged.find(c.want_log), std::string::npos) << logged;
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->reset);
    EXPECT_EQ(report->service_source, ServiceLedgerSource::Missing);
    EXPECT_EQ(report->process_source, ProcessLedgerSource::Missing);
    EXPECT_FALSE(database.default_tree().get(c.key).value());
  }
}

TEST_F(LedgerMigration, IsolationLedgerIsMergedIntoTheProcessRecordsAndRemoved) {
  const std::vector<ProcessMaskRecord> records = {desktop_record(20, "game", 3)};
  put(kProcesses, text(process_masks::encode_process_mask_ledger(records).value()));
  put(kIsolation,
      legacy_isolation({{9, "Discord.exe"}, {9, "discord.EXE"}, {20, "GAME"}, {11, "idle.exe"}}, {{9, 12}, {20, 4}}));
  auto report = migrate_live_boost_ledger(*database_);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->process_source, ProcessLedgerSource::CurrentV2);
  EXPECT_EQ(report->isolation_entries, 4u);
  EXPECT_EQ(report->process_entries, 3u);
  EXPECT_FALSE(report->reset);
  EXPECT_FALSE(get(kIsolation));

  auto stored = process_masks::decode_process_mask_ledger(bytes(*get(kProcesses))).value().records;
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].identity.pid, 9u);  // ascending process ids
  EXPECT_EQ(stored[0].identity.executable, "Discord.exe");
  EXPECT_TRUE(std::holds_alternative<process_masks::owner::BackgroundIsolation>(stored[0].owner));
  EXPECT_EQ(stored[0].desired, process_masks::DesiredMask(system::Mask{system::MaskKind::CpuSet, 12}));
  EXPECT_EQ(stored[1].identity.pid, 11u);
  EXPECT_FALSE(stored[1].desired);   // no mask entry: nothing to apply
  EXPECT_EQ(stored[2], records[0]);  // the game boost keeps its own record
}

TEST_F(LedgerMigration, IsolationMaskWithoutIdentityDiscardsOnlyTheIsolationLedger) {
  const std::vector<ProcessMaskRecord> records = {desktop_record(20, "game", 3)};
  const auto process_value = text(process_masks::encode_process_mask_ledger(records).value());
  put(kProcesses, process_value);
  put(kIsolation, legacy_isolation({{9, "a.exe"}}, {{10, 1}}));
  std::expected<LedgerMigrationReport, LedgerMigrationError> report;
  const auto logged = migrate_logged(*database_, folder_.path(), report);
  EXPECT_NE(logged.find("WARN [vexa_service] discarding invalid live boost ledger backgroundIsolationLedger: "
                        "migration conflict: background isolation mask for pid 10 has no identity entry"),
            std::string::npos)
      << logged;
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_TRUE(report->reset);
  EXPECT_EQ(report->process_entries, 1u);
  EXPECT_EQ(report->isolation_entries, 0u);
  EXPECT_EQ(get(kProcesses), process_value);
  EXPECT_FALSE(get(kIsolation));
}

TEST(IsolationLedgerMerge, ConflictingNamesAndBadIdentitiesAreRefused) {
  background_control::ProcessMaskRecordMap records;
  records.emplace(5, desktop_record(5, "game", 3));
  struct Case {
    std::string_view name;
    std::vector<background_control::LegacyIsolationIdentity> identities;
    std::string_view text;
  };
  const Case cases[] = {
      {"zero_pid", {{0, "a"}}, "zero process id"},
      {"nul_in_name", {{1, std::string("a\0b", 3)}}, "process executable name"},
      {"two_names_for_one_pid", {{1, "a.exe"}, {1, "b.exe"}}, "pid 1 identifies both a.exe and b.exe"},
      {"record_of_another_process", {{5, "other.exe"}}, "pid 5 identifies both game and other.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copy = records;
    auto merged = background_control::merge_isolation_ledger(c.identities, {}, copy);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().text, c.text);
  }
}

TEST(StoppedServicesNormalisation, ConflictsAreNamed) {
  const std::vector<StoppedService> recovery_conflict = {{"Spooler", 1, true, StopPhase::Verified, false},
                                                         {"SPOOLER", 1, true, StopPhase::Pending, false}};
  EXPECT_EQ(normalize_stopped_services(recovery_conflict).error().text(),
            "migration conflict: service SPOOLER has conflicting recovery state");
  const std::vector<StoppedService> bad_type = {{"Spooler", 4, true, StopPhase::Verified, false}};
  EXPECT_EQ(normalize_stopped_services(bad_type).error().text(), "malformed service startup type");
}

}  // namespace
}  // namespace vexa::service::database
