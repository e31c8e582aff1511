/*
 * Checks a table of injected faults that lives as files in the "faults" folder under a root. set
 * writes a file named after a facility, an operation and optionally an object; take looks for a
 * matching file, uses up one count if it has one, and returns the error or nothing. Since the
 * files are the shared state, other tables, threads, processes and shell scripts can all steer the
 * same calls. A hold file parks a call instead of failing it, inside take or inside hold_after,
 * until clear removes it.
 */
#include "libs/platform/host/faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/tests/temp_root.h"

namespace vexa::platform::host {
namespace {

TEST(FaultTable, CountedFaultsAreSharedAcrossProcesses) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  // Three uses in total: the child takes one, the parent's first two calls take the others and its
  // third finds nothing. A count kept in memory would be copied by the fork and leave the parent
  // all three.
  faults.set("pipe", "open", win::kPipeBusy, 3);
  const pid_t child = ::fork();
  // The child builds its own table and reports through its exit status, because a test failure
  // recorded in its memory would never reach the parent. _exit skips the destructors and exit
  // handlers inherited from the parent, including the one of root.
  if (child == 0) {
    const bool took = FaultTable(root.path()).take("pipe", "open").has_value();
    ::_exit(took ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  EXPECT_EQ(faults.take("pipe", "open"), std::nullopt);
}

// A fault set, cleared and set again in quick succession, by this table or another process's,
// is seen by the very next call: the folder's state is never taken from a stale listing.
TEST(FaultTable, AFaultSetJustAfterACallThatFoundNoneIsTaken) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  const FaultTable other(root.path());
  // Many quick rounds make it likely that several changes fall within one step of the file
  // system's clock, where the folder's modification time alone cannot tell the old state from the
  // new.
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(faults.take("registry", "OpenKey", "hklm"), std::nullopt) << round;
    ASSERT_TRUE(other.set("registry", "OpenKey", win::kAccessDenied, 1, "hklm"));
    ASSERT_EQ(faults.take("registry", "OpenKey", "hklm"), WinError{win::kAccessDenied}) << round;
    other.clear("registry", "OpenKey", "hklm");
  }
  // A table that saw the folder empty, last changed an hour ago, still sees a new file.
  const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // Sets both access and modification time back, so the folder looks long settled and a table has
  // the best excuse to trust what it saw earlier.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / "faults").c_str(), hour_ago, 0), 0);
  ASSERT_EQ(faults.take("registry", "QueryValue"), std::nullopt);
  // Asked a second time on purpose: the first call can note that the folder is empty, and this one
  // can rely on that note.
  ASSERT_EQ(faults.take("registry", "QueryValue"), std::nullopt);
  ASSERT_TRUE(other.set("registry", "QueryValue", win::kFileNotFound));
  EXPECT_EQ(faults.take("registry", "QueryValue"), WinError{win::kFileNotFound});
}

// Before the fault folder exists the table watches the root: the folder's making, by another
// process, is seen at the next call, also after the root has long been still, and a root
// removed and made again is looked up anew.
TEST(FaultTable, AFolderMadeAfterCallsThatFoundNoneIsSeen) {
  testing::TempRoot base;
  // A subfolder of the temporary root, so that it can be deleted and made again while base still
  // owns the surroundings.
  const auto root = base.path() / "root";
  const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  std::filesystem::create_directories(root);
  ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), hour_ago, 0), 0);
  const FaultTable faults(root);
  ASSERT_EQ(faults.take("drawing", "fill"), std::nullopt);
  ASSERT_EQ(faults.take("drawing", "fill"), std::nullopt);

  // The new folder has the same path and the same backdated time but is another directory. A table
  // that went on watching the one it had opened before would never see what is made here.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ASSERT_EQ(::utimensat(AT_FDCWD, root.c_str(), hour_ago, 0), 0);
  ASSERT_EQ(faults.take("drawing", "fill"), std::nullopt);
  ASSERT_EQ(faults.take("drawing", "fill"), std::nullopt);

  const pid_t child = ::fork();
  // The recreated root is empty, so the child's set has to make the fault folder as well as the
  // file.
  if (child == 0) ::_exit(FaultTable(root).set("drawing", "fill", 7) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(faults.take("drawing", "fill"), WinError{7});
}

// Waits (bounded) until `file` exists: the held call runs on another thread.
bool appears(const std::filesystem::path& file) {
  // 2000 polls of 5 ms bound the wait at roughly ten seconds.
  for (int i = 0; i < 2000; ++i) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(FaultTable, HoldParksTheCallBeforeItActsUntilTheFileGoes) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set_hold("cpu_sets", "set_affinity", kHoldBefore));
  // The marker file a parked call leaves beside its hold file. It is named after facility and
  // operation and goes away once the call is released.
  const auto held = root.path() / "faults" / "cpu_sets.set_affinity.held";
  std::atomic<bool> returned = false;
  // Starts as an error, so that finding nothing at the end proves take really returned and
  // assigned it.
  std::optional<WinError> outcome = WinError{1};
  std::thread call([&] {
    outcome = faults.take("cpu_sets", "set_affinity");
    faults.hold_after("cpu_sets", "set_affinity");  // a "hold" file does not park after acting
    returned = true;
  });
  // Waiting for the marker comes first: without it, a false `returned` could merely mean that the
  // thread had not started yet.
  ASSERT_TRUE(appears(held));
  EXPECT_FALSE(returned.load());
  faults.clear("cpu_sets", "set_affinity");
  // clear has to come before this, or the join would wait on a call that is still parked. After
  // the join, outcome can be read without a lock because the thread has ended.
  call.join();
  EXPECT_EQ(outcome, std::nullopt) << "a released hold lets the call act";
  EXPECT_FALSE(std::filesystem::exists(held));
}

TEST(FaultTable, HoldAfterParksTheCallOnceItActed) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set_hold("cpu_sets", "set_default", kHoldAfter));
  EXPECT_EQ(faults.take("cpu_sets", "set_default"), std::nullopt) << "nothing held before acting";
  const auto held = root.path() / "faults" / "cpu_sets.set_default.held";
  std::atomic<bool> returned = false;
  std::thread call([&] {
    // Callers use take, then do their work, then call hold_after. This kind of hold lets take
    // through and stops the call only here, when its effect is already in place.
    faults.hold_after("cpu_sets", "set_default");
    returned = true;
  });
  ASSERT_TRUE(appears(held));
  EXPECT_FALSE(returned.load());
  faults.clear("cpu_sets", "set_default");
  call.join();
  EXPECT_FALSE(std::filesystem::exists(held));
}

TEST(FaultTable, QualifiedFaultOnlyHitsItsObject) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  // No count means no limit, so both matching calls below fail. The object becomes part of the
  // file name, which is why the overlay pipe is not hit.
  faults.set("pipe", "open", win::kAccessDenied, std::nullopt, "vexa-service-pipe");
  EXPECT_EQ(faults.take("pipe", "open", "vexa-overlay-pipe"), std::nullopt);
  EXPECT_EQ(faults.take("pipe", "open", "vexa-service-pipe"), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("pipe", "open", "vexa-service-pipe"), WinError{win::kAccessDenied});
}

TEST(FaultTable, ShellWrittenFilesAreRead) {
  testing::TempRoot root;
  // Codes may be written in hexadecimal, as here, or in decimal, as in later tests, and the
  // trailing newline that echo adds is accepted.
  std::ofstream(root.path() / "faults" / "com.initialize") << "0x80010106\n";
  std::ofstream(root.path() / "faults" / "file.read") << "garbage\n";
  const FaultTable faults(root.path());
  EXPECT_EQ(faults.take("com", "initialize"), WinError{0x80010106u});
  EXPECT_EQ(faults.take("file", "read"), std::nullopt) << "an unreadable fault file is ignored";
}

// The table looks names up in its open fault folder: a file written by a shell after earlier
// calls, or into a folder that did not exist when the table was made, is seen by the next call,
// also through a copy of the table.
TEST(FaultTable, FaultsWrittenBetweenCallsAreSeenEvenWhenTheFolderCameLater) {
  testing::TempRoot root(false);
  const FaultTable faults(root.path());
  // Copied before any lookup, so both tables start without having found a fault folder and must
  // each discover it later.
  const FaultTable copy = faults;
  EXPECT_EQ(faults.take("file", "delete", "a.bin"), std::nullopt);
  std::filesystem::create_directories(root.path() / "faults");
  EXPECT_EQ(copy.take("file", "delete", "a.bin"), std::nullopt);
  // The fields are the error code and then the count: error 32, once.
  std::ofstream(root.path() / "faults" / "file.delete.a.bin") << "32 1\n";
  EXPECT_EQ(copy.take("file", "delete", "b.bin"), std::nullopt);
  EXPECT_EQ(faults.take("file", "delete", "a.bin"), WinError{32});
  EXPECT_EQ(copy.take("file", "delete", "a.bin"), std::nullopt) << "the one counted use is taken";
  // A name without an object covers the whole operation, so the call for b.bin that passed before
  // now fails.
  std::ofstream(root.path() / "faults" / "file.delete") << "5\n";
  EXPECT_EQ(copy.take("file", "delete", "b.bin"), WinError{5});
}

TEST(FaultTable, SkippedCallsPassBeforeTheCountedOnesFail) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  // Count 1 and skip 2: calls one and two pass, the third fails and uses up the count, and the
  // fourth passes again.
  ASSERT_TRUE(faults.set("scm", "StartService", win::kAccessDenied, 1, {}, 2));
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  EXPECT_EQ(faults.take("scm", "StartService"), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("scm", "StartService"), std::nullopt);
  // "*" for the count: every call after the skipped ones fails.
  std::ofstream(root.path() / "faults" / "scm.OpenService") << "1055 * 1\n";
  // The third field is the number of calls to skip, here one.
  EXPECT_EQ(faults.take("scm", "OpenService"), std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(faults.take("scm", "OpenService"), WinError{1055});
}

TEST(FaultTable, QualifiersAreTriedMostSpecificFirstThenTheOperationWideFault) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  // The caller lists the qualifiers from narrow to wide, and take tries them in that order before
  // the fault without an object. The middle one has no fault here and is simply passed over.
  const std::vector<std::string> objects = {"hklm\\x|v", "hklm\\x|*", "*|v"};
  // Set from widest to narrowest, the reverse of the order expected below, so age of the files
  // cannot explain the result. With one use each, every take uncovers the next wider fault.
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kInvalidData, 1));
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kAccessDenied, 1, "*|v"));
  ASSERT_TRUE(faults.set("registry", "SetValue", win::kKeyDeleted, 1, "hklm\\x|v"));
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kKeyDeleted});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kAccessDenied});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), WinError{win::kInvalidData});
  EXPECT_EQ(faults.take("registry", "SetValue", objects), std::nullopt);
}

TEST(FaultTable, ObjectsWithSlashesAreEscapedAndClearAllEmptiesOneFacility) {
  testing::TempRoot root;
  const FaultTable faults(root.path());
  ASSERT_TRUE(faults.set("registry", "OpenKey", win::kAccessDenied, std::nullopt, "a/b%|*"));
  // A slash would split the file name into folders, so it is stored as %2F. The percent sign
  // becomes %25, which keeps an object that already contains "%2F" distinct from one with a slash.
  EXPECT_TRUE(std::filesystem::exists(root.path() / "faults" / "registry.OpenKey.a%2Fb%25|*"));
  EXPECT_EQ(faults.take("registry", "OpenKey", "a/b%|*"), WinError{win::kAccessDenied});
  ASSERT_TRUE(faults.set("pipe", "open", win::kPipeBusy));
  faults.clear_all("registry");
  EXPECT_EQ(faults.take("registry", "OpenKey", "a/b%|*"), std::nullopt);
  EXPECT_EQ(faults.take("pipe", "open"), WinError{win::kPipeBusy});
  // Three hundred characters exceed the 255 bytes that common Linux file systems allow for one
  // name.
  EXPECT_FALSE(faults.set("registry", "OpenKey", win::kAccessDenied, 1, std::string(300, 'k')))
      << "an object too long for a file name is refused, not silently dropped";
}

}  // namespace
}  // namespace vexa::platform::host
