#include "service/vexa-service/src/database/shared_database.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "libs/runtime/log.h"
#include "libs/runtime/sqlite.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::database {
namespace {

using namespace std::chrono_literals;

class SharedDatabaseTest : public ::testing::Test {
 protected:
  DatabaseLocation location() const {
    return {vexa::platform::WinPath("C:\\ProgramData\\VEXA\\service.db"), folder_.path() / "service.db"};
  }
  SharedDatabaseOptions options() {
    SharedDatabaseOptions o;
    o.sleep = [this](std::chrono::milliseconds d) { sleeps_.push_back(d); };
    o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
    o.store.busy_timeout = 1ms;
    return o;
  }
  SharedDatabase make() {
    return SharedDatabase([this] { return std::optional(location()); }, options());
  }

  TempFolder folder_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(SharedDatabaseTest, FirstOpenMigratesAndLaterCallsShareTheHandle) {
  auto shared = make();
  auto first = shared.open();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
  ASSERT_TRUE(first->default_tree().insert("probe", "1"));
  auto second = shared.open();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->default_tree().get("probe").value(), "1");
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(SharedDatabaseTest, CorruptDatabaseIsQuarantinedAndAFreshOneCreated) {
  {
    std::ofstream corrupt(location().native_path, std::ios::binary);
    corrupt << std::string(4096, '\x5A');
  }
  auto shared = make();
  auto opened = shared.open();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "service.db.corrupt-1700000000"));
  EXPECT_EQ(opened->default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
  EXPECT_TRUE(sleeps_.empty());  // a quarantine uses up no attempt
}

// A locked database: the first call runs the schedule (four attempts 250 ms apart, each failing at
// once rather than waiting out the busy time-out); later calls never wait: within the reopen
// interval they answer at once, after it they try once, and the database opens once it is free.
TEST_F(SharedDatabaseTest, ALockedDatabaseRunsTheScheduleOnceAndLaterCallsNeverWait) {
  // Another connection holds the database exclusively: every open finds it locked.
  { auto setup = store::Database::open(location().native_path).value(); }
  auto holder = sqlite::Database::open(location().native_path).value();
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));

  auto o = options();
  o.store.busy_timeout = 2s;  // the usual wait: an attempt must not spend it
  auto monotonic = std::chrono::steady_clock::time_point{};
  o.monotonic_now = [&] { return monotonic; };
  int locates = 0;
  SharedDatabase shared(
      [&] {
        ++locates;
        return std::optional(location());
      },
      o);
  EXPECT_FALSE(shared.open());
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{250ms, 250ms, 250ms}));
  EXPECT_EQ(locates, 1);
  for (int call = 0; call < 3; ++call) EXPECT_FALSE(shared.open());  // the other users at start-up
  EXPECT_EQ(locates, 1);
  EXPECT_EQ(sleeps_.size(), 3u);

  monotonic += kLockedReopenInterval;
  EXPECT_FALSE(shared.open());
  EXPECT_EQ(locates, 2) << "one attempt";
  EXPECT_EQ(sleeps_.size(), 3u) << "and no wait";

  ASSERT_TRUE(holder.exec("COMMIT"));
  EXPECT_FALSE(shared.open()) << "not before the interval has passed";
  monotonic += kLockedReopenInterval;
  auto opened = shared.open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(sleeps_.size(), 3u);
  EXPECT_TRUE(opened->default_tree().insert("probe", "1"));
}

TEST_F(SharedDatabaseTest, UnsupportedMarkerMakesTheDatabaseUnavailableForTheProcess) {
  {
    auto database = store::Database::open(location().native_path).value();
    ASSERT_TRUE(database.default_tree().insert("liveBoostLedgerSchemaVersion", std::string(1, '\x02')));
  }
  auto shared = make();
  EXPECT_FALSE(shared.open());
  // Repairing the file does not help this process: the slot stays unavailable.
  {
    auto database = store::Database::open(location().native_path).value();
    ASSERT_TRUE(database.default_tree().remove("liveBoostLedgerSchemaVersion"));
  }
  EXPECT_FALSE(shared.open());
}

TEST_F(SharedDatabaseTest, WithoutProgramDataEveryCallReturnsNothing) {
  SharedDatabase shared([] { return std::optional<DatabaseLocation>(); }, options());
  EXPECT_FALSE(shared.open());
  EXPECT_FALSE(shared.open());
}

TEST_F(SharedDatabaseTest, ConcurrentFirstCallersGetTheSameDatabase) {
  auto shared = make();
  std::optional<store::Database> a, b;
  std::thread ta([&] { a = shared.open(); });
  std::thread tb([&] { b = shared.open(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->default_tree().insert("seen", "yes"));
  EXPECT_EQ(b->default_tree().get("seen").value(), "yes");
}

// Every user of the database asks for it at start-up; a database that cannot be opened (its
// folder is a file) is one ERROR line in the log, not one per call, and a different failure is
// logged again.
TEST_F(SharedDatabaseTest, TheSameFailureIsLoggedOnceHoweverOftenItRecurs) {
  { std::ofstream(folder_.path() / "VEXA") << "a file where the folder belongs"; }
  const auto log_file = folder_.path() / "service.log";
  log::init({.file = log_file});
  bool program_data = true;
  SharedDatabase shared(
      [&]() -> std::optional<DatabaseLocation> {
        if (!program_data) return std::nullopt;
        return DatabaseLocation{location().path, folder_.path() / "VEXA" / "service.db"};
      },
      options());
  for (int call = 0; call < 4; ++call) EXPECT_FALSE(shared.open());
  program_data = false;
  EXPECT_FALSE(shared.open());
  log::shutdown();

  std::ifstream in(log_file);
  std::vector<std::string> errors;
  for (std::string line; std::getline(in, line);)
    if (line.find(" ERROR [vexa_service] shared SQLite database unavailable: ") != std::string::npos)
      errors.push_back(line);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("failed to open SQLite database at C:\\ProgramData\\VEXA\\service.db: "), std::string::npos)
      << errors[0];
  EXPECT_NE(errors[1].find("ProgramData directory is unavailable"), std::string::npos) << errors[1];
}

// A folder in the database's place can never be a live database: it is moved aside with what it
// holds, the warning says why, and a fresh database is opened and migrated in this one call.
TEST_F(SharedDatabaseTest, FolderInPlaceOfTheDatabaseIsMovedAsideAndReplaced) {
  std::filesystem::create_directories(location().native_path);
  { std::ofstream(location().native_path / "kept.txt") << "kept"; }
  const auto log_file = folder_.path() / "service.log";
  log::init({.file = log_file});
  auto shared = make();
  auto db = shared.open();
  log::shutdown();
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(location().native_path));
  EXPECT_EQ(db->default_tree().get("liveBoostLedgerSchemaVersion").value(), std::string(1, '\x01'));
  const auto aside = folder_.path() / "service.db.corrupt-1700000000";
  EXPECT_TRUE(std::filesystem::is_regular_file(aside / "kept.txt"));
  std::ifstream in(log_file);
  const std::string log_text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log_text.find("WARN [vexa_service] quarantined corrupted SQLite database C:\\ProgramData\\VEXA\\service.db "
                          "to C:\\ProgramData\\VEXA\\service.db.corrupt-1700000000; rollback data remains available "
                          "(cause: the database path is a folder, not a file)"),
            std::string::npos)
      << log_text;
  EXPECT_TRUE(sleeps_.empty());
}

TEST(SharedDatabaseError, TextsNameTheirValues) {
  SharedDatabaseError quarantine{SharedDatabaseError::Kind::QuarantineFailed, "C:\\x\\service.db", "malformed",
                                 "C:\\x\\service.db.corrupt-5", "Access is denied."};
  EXPECT_EQ(quarantine.text(),
            "SQLite reported corruption at C:\\x\\service.db (malformed); failed to quarantine it at "
            "C:\\x\\service.db.corrupt-5: Access is denied.");
  SharedDatabaseError replacement{SharedDatabaseError::Kind::ReplacementFailed, {}, "disk full", "C:\\q"};
  EXPECT_EQ(replacement.text(), "database was quarantined at C:\\q, but replacement creation failed: disk full");
  EXPECT_EQ(SharedDatabaseError{SharedDatabaseError::Kind::ProgramDataUnavailable}.text(),
            "ProgramData directory is unavailable");
}

}  // namespace
}  // namespace vexa::service::database
