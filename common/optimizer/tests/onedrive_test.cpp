// The OneDrive removal against a whole host platform: a running OneDrive.exe, the uninstaller
// stand-in in System32 or SysWOW64, the user's folders removed while acting as the user, the
// root-folder tasks, and the restore-point bracket.

#include "common/optimizer/onedrive.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/optimizer/scrambled_texts.h"
#include "common/optimizer/tests/tool_test_support.h"
#include "libs/platform/host/host_impersonation.h"
#include "libs/platform/host/host_system_restore.h"
#include "libs/platform/host/host_task_scheduler.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tool_scenario.h"
#include "libs/platform/registry.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
// Both the owner of the user's folders and the uid in the impersonated peer. The two must agree,
// or the removal would meet folders it may not empty while acting as the user.
constexpr std::uint32_t kUserUid = 4242;

// Both sides go through the function, so equality is checked without fixing which letter case it
// settles on. "OneDrive2.exe" shows that a shared prefix is not enough for a match.
TEST(OneDriveProcessName, ComparesWithoutLetterCase) {
  EXPECT_EQ(normalize_process_name("ONEDRIVE.EXE"), normalize_process_name("OneDrive.exe"));
  EXPECT_NE(normalize_process_name("OneDrive2.exe"), normalize_process_name("OneDrive.exe"));
}

// Builds a profile with OneDrive leftovers, four tasks and a request that carries the user's
// token. The uninstaller and the running client are left to the tests, because a missing
// uninstaller is a case of its own.
class OneDriveRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_tests::use_root_for_tools(root_.path());
    platform_ = platform::host::make_platform(root_.path());
    const fs::path user = root_.drive_c() / "Users" / "player" / "AppData";
    local_ = user / "Local";
    roaming_ = user / "Roaming";
    for (const auto& p :
         {local_ / "Microsoft" / "OneDrive" / "logs", roaming_ / "Microsoft" / "Windows" / "Start Menu" / "Programs"})
      fs::create_directories(p);
    // Giving files to another uid needs root. The result is dropped so that the fixture still
    // builds without root, for the tests that do not depend on ownership.
    for (const auto& p : {user, local_, roaming_}) (void)::chown(p.c_str(), kUserUid, kUserUid);
    chown_tree(local_ / "Microsoft");
    chown_tree(roaming_ / "Microsoft");
    // Written after the chown, so the files belong to the test process. The user can still delete
    // them, because deletion needs write access to the folder and not to the file.
    write(local_ / "Microsoft" / "OneDrive" / "logs" / "sync.log");
    write(roaming_ / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "OneDrive.lnk");
    // Another account's folder inside the user's: the user may not empty it.
    fs::create_directories(local_ / "Microsoft" / "OneDrive" / "shared");
    // Created after chown_tree has run, so the folder keeps the test process as its owner. Moving
    // this above the chown would hand it to the user, and other.txt would no longer survive.
    write(local_ / "Microsoft" / "OneDrive" / "shared" / "other.txt");
    // Mode 0755: others may list the folder but not unlink in it. Setting it outright keeps the
    // umask of the test process from deciding the outcome.
    fs::permissions(local_ / "Microsoft" / "OneDrive" / "shared", fs::perms::owner_all | fs::perms::group_read |
                                                                      fs::perms::group_exec | fs::perms::others_read |
                                                                      fs::perms::others_exec);
    // These two trees lie outside the profile and are not handed to the user.
    fs::create_directories(root_.drive_c() / "ProgramData" / "Microsoft OneDrive" / "setup");
    write(root_.drive_c() / "OneDriveTemp" / "x.tmp");
    // Two tasks must go and two are near misses: one differs in letter case, the other sits in the
    // Microsoft subfolder instead of the root. The string_view makes the last flag compare text,
    // where two char pointers would compare addresses.
    for (const char* task : {"OneDrive Standalone Update Task-S-1-5-21-1", "onedrive lower case", "OneDrive",
                             "Microsoft\\OneDrive Reporting Task"})
      ASSERT_TRUE(platform::host::put_scheduled_task(root_.path(), {task, true, std::string_view(task) == "OneDrive"}));

    // Pairs the pid of this process with the user's uid, so the token stands for the user while
    // the test itself keeps running under its own identity.
    platform::host::PipePeer peer{
        static_cast<std::uint32_t>(::getpid()), kUserUid, kUserUid, {}, platform::ImpersonationLevel::Impersonation};
    auto token = std::make_shared<platform::host::HostAccessToken>(root_.path(), peer);
    request_.user_sid = token->user_sid().value_or("S-1-5-21-1");
    // The Windows spelling of local_. The folder names must stay in step with the ones built at
    // the top of SetUp, or the removal would look at paths that do not exist. Both folders share
    // one token.
    request_.local_data = {platform::WinPath("C:\\Users\\player\\AppData\\Local"), token};
    request_.roaming_data = {platform::WinPath("C:\\Users\\player\\AppData\\Roaming"), token};
  }
  void TearDown() override {
    // A child that was killed but not yet waited for is still a zombie, so the signal does no harm
    // and waitpid clears it.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    log::shutdown();
  }

  // Makes the parent folders too. One byte is enough, since the tests look at existence and not at
  // content.
  static void write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // The recursive iterator does not yield its starting folder, hence the separate chown for it.
  static void chown_tree(const fs::path& p) {
    (void)::chown(p.c_str(), kUserUid, kUserUid);
    for (const auto& e : fs::recursive_directory_iterator(p)) (void)::chown(e.path().c_str(), kUserUid, kUserUid);
  }
  void place_uninstaller(std::string_view folder) {
    tool_tests::place_tools(root_.drive_c(), {"OneDriveSetup.exe"}, folder);
  }
  // A process whose image is named OneDrive.exe.
  pid_t start_client(std::string_view image_name) {
    // A renamed copy of a real program, so that the kernel reports the wanted image name.
    // copy_file fails on an existing target, so a test can use a given name once.
    const fs::path image = root_.path() / "client" / image_name;
    fs::create_directories(image.parent_path());
    fs::copy_file("/bin/sleep", image);
    const pid_t pid = ::fork();
    // The child leaves through _exit if exec fails, so it does not run the exit handlers copied
    // from the test process. The 30 second sleep bounds the life of a child nobody kills.
    if (pid == 0) {
      ::execl(image.c_str(), image.c_str(), "30", nullptr);
      ::_exit(127);
    }
    // Recorded before the wait, so TearDown also ends the child when a later assertion stops the
    // test.
    children_.push_back(pid);
    // Wait for the exec to show the new image.
    for (int i = 0; i < 2000; ++i) {
      std::error_code ec;
      // Until exec succeeds the link names the test binary. A read error gives an empty path,
      // which does not match either, so the loop retries about 2000 times at 1 ms and then goes on
      // regardless.
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == image) break;
      ::usleep(1000);
    }
    return pid;
  }
  // Blocks until the child is gone and reaps it, so it works once per pid. A sleep that runs out
  // by itself exits normally and gives false, which tells a kill from a natural end.
  static bool ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
  }
  std::string log_text() { return tool_tests::logged_text(root_.path()); }
  // A failed listing is reported as a test failure and then treated as an empty list. The order is
  // the one the store returns, which the caller's comparison relies on.
  std::vector<std::string> task_paths() {
    std::vector<std::string> out;
    const auto tasks = platform::host::list_scheduled_tasks(root_.path());
    EXPECT_TRUE(tasks);
    for (const auto& t : tasks.value_or(std::vector<platform::host::StoredTask>{})) out.push_back(t.path);
    return out;
  }

  // Declared first and therefore destroyed last, after the platform and the tokens that were built
  // on its path.
  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
  fs::path local_, roaming_;
  OneDriveRemovalRequest request_;
  std::vector<pid_t> children_;
};

TEST_F(OneDriveRemoval, RemovesTheClientItsFilesTasksAndRegistryEntriesInsideARestorePoint) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as the user needs root";
  // Both folders get a copy, so the single run expected below proves that the second one is not
  // started as well.
  place_uninstaller("System32");
  place_uninstaller("SysWOW64");
  const pid_t client = start_client("ONEDRIVE.EXE");

  ASSERT_TRUE(remove_onedrive(platform_, request_));

  EXPECT_TRUE(ended(client));
  // The pid has been reaped and may be reused, so TearDown must not signal it.
  children_.clear();
  const auto runs = platform::host::tool_runs(root_.path(), "OneDriveSetup");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, std::vector<std::string>{"/uninstall"});

  EXPECT_FALSE(fs::exists(local_ / "Microsoft" / "OneDrive" / "logs"));
  // The file the user may not delete stays, and the removal has still reported success.
  EXPECT_TRUE(fs::exists(local_ / "Microsoft" / "OneDrive" / "shared" / "other.txt"));
  EXPECT_FALSE(fs::exists(roaming_ / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "OneDrive.lnk"));
  EXPECT_FALSE(fs::exists(root_.drive_c() / "ProgramData" / "Microsoft OneDrive"));
  EXPECT_FALSE(fs::exists(root_.drive_c() / "OneDriveTemp"));

  EXPECT_EQ(task_paths(), (std::vector<std::string>{"Microsoft\\OneDrive Reporting Task", "onedrive lower case"}));

  auto& registry = *platform_.registry;
  auto key = registry.open_key(platform::RegistryKey::predefined(platform::PredefinedKey::LocalMachine),
                               unscramble_str(scrambled::kOneDrivePolicyKey), platform::reg::kKeyRead);
  ASSERT_TRUE(key);
  EXPECT_EQ(registry.query_value(*key, unscramble_str(scrambled::kOneDrivePolicyValue)),
            platform::RegistryValue::dword(1));

  // One record with ended set means that the begin and end calls share a single point.
  const auto points = platform::host::list_restore_points(root_.path()).value();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].description, "VEXA Remove OneDrive");
  EXPECT_TRUE(points[0].ended);
  EXPECT_NE(log_text().find("successfully created Remove OneDrive after point"), std::string::npos);
}

// Runs without root, because it looks at the tool run and the log and not at the deleted folders.
TEST_F(OneDriveRemoval, UninstallerOnlyInSysWow64IsRunFromThere) {
  place_uninstaller("SysWOW64");
  ASSERT_TRUE(platform::host::set_tool_scenario(root_.path(), "OneDriveSetup",
                                                nlohmann::ordered_json{{"runs", {platform::host::tool_run(3)}}}));
  ASSERT_TRUE(remove_onedrive(platform_, request_));
  ASSERT_EQ(platform::host::tool_runs(root_.path(), "OneDriveSetup").size(), 1u);
  EXPECT_NE(log_text().find("OneDriveSetup was not in System32"), std::string::npos);
}

// The open point and the surviving sync.log fix the order: the restore point comes first, then the
// uninstaller, and the user's files are not touched if it cannot be found.
TEST_F(OneDriveRemoval, NoUninstallerFailsWithoutAnAfterPoint) {
  const auto result = remove_onedrive(platform_, request_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to remove OneDrive: " + platform::os_error_text(platform::WinError{platform::win::kFileNotFound}));
  const auto points = platform::host::list_restore_points(root_.path()).value();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_FALSE(points[0].ended);
  EXPECT_TRUE(fs::exists(local_ / "Microsoft" / "OneDrive" / "logs" / "sync.log"));
  const auto log = log_text();
  EXPECT_EQ(log.find("after point"), std::string::npos);
}

// Here a refused point is just logged. The optimizer pass treats the same setting as the end of
// the run.
TEST_F(OneDriveRemoval, RestorePointServiceOffStillCompletes) {
  place_uninstaller("System32");
  ASSERT_TRUE(platform::host::set_system_restore_enabled(root_.path(), false));
  ASSERT_TRUE(remove_onedrive(platform_, request_));
  EXPECT_NE(log_text().find("OneDrive before point was not created: "), std::string::npos);
}

}  // namespace
}  // namespace vexa::optimizer
