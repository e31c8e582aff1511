// The host's dialogs: a queued answer first; with nothing queued, the program VEXA_HOST_DIALOGS
// names shows the dialog, and its picks come back in their Windows form.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/unique_fd.h"
#include "tests/support/temp_folder.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

// A dialog program that writes its arguments, one a line, to "arguments" beside it, prints the
// lines of "answer" and exits with the status in "status".
class FakeDialogProgram {
 public:
  FakeDialogProgram() {
    std::ofstream script(program());
    script << "#!/bin/sh\n"
           << "here=\"$(dirname \"$0\")\"\n"
           << "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
           << "[ -f \"$here/answer\" ] && cat \"$here/answer\"\n"
           << "exit \"$(cat \"$here/status\")\"\n";
    script.close();
    fs::permissions(program(), fs::perms::owner_all);
    answer({}, 0);
    ::setenv("VEXA_HOST_DIALOGS", program().c_str(), 1);
  }
  ~FakeDialogProgram() { ::unsetenv("VEXA_HOST_DIALOGS"); }

  void answer(const std::vector<std::string>& lines, int status) {
    std::ofstream out(folder_.path() / "answer");
    for (const auto& line : lines) out << line << "\n";
    std::ofstream(folder_.path() / "status") << status << "\n";
  }
  [[nodiscard]] fs::path program() const { return folder_.path() / "show-dialog"; }
  // The arguments of the last run; empty when it never ran.
  [[nodiscard]] std::vector<std::string> arguments() const {
    std::vector<std::string> out;
    std::ifstream in(folder_.path() / "arguments");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void forget() { fs::remove(folder_.path() / "arguments"); }

 private:
  TempFolder folder_{"vexa-dialog-program"};
};

class HostDialogsTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  FakeDialogProgram program_;
  std::shared_ptr<Dialogs> dialogs_ = make_dialogs(root_.path());
  const std::string user_ = linux_user_name();
  const fs::path documents_ = root_.drive_c() / "Users" / user_ / "Documents";
};

TEST_F(HostDialogsTest, AQueuedAnswerComesFirstAndTheProgramIsNotRun) {
  queue_dialog_answer(root_.path(), R"("C:\\Users\\Public\\queued.bin")");
  auto got = dialogs_->pick_save({.title = "Save"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), "C:\\Users\\Public\\queued.bin");
  EXPECT_TRUE(program_.arguments().empty());
}

TEST_F(HostDialogsTest, TheSavePickerStartsInDocumentsAndGivesTheWindowsPath) {
  program_.answer({(documents_ / "VEXA-debug.bin").string()}, 0);
  auto got = dialogs_->pick_save({.title = "Export Debug Info",
                                  .filters = {{"Debug Info", {"bin"}}},
                                  .default_path = std::string("VEXA-debug.bin")});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), "C:\\Users\\" + user_ + "\\Documents\\VEXA-debug.bin");
  EXPECT_EQ(program_.arguments(),
            (std::vector<std::string>{"save", "Export Debug Info", (documents_ / "VEXA-debug.bin").string(),
                                      "Debug Info|bin"}));
}

TEST_F(HostDialogsTest, TheSavePickerStartsAtAWindowsDefaultPathUnderTheDrives) {
  fs::create_directories(root_.drive_c() / "Exports");
  program_.answer({}, 1);
  auto got = dialogs_->pick_save({.title = "Save", .default_path = std::string("C:\\Exports\\report.txt")});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value()) << "a cancel picks nothing";
  ASSERT_EQ(program_.arguments().size(), 3u);
  EXPECT_EQ(program_.arguments()[2], (root_.drive_c() / "Exports" / "report.txt").string());
}

TEST_F(HostDialogsTest, TheOpenPickerGivesEveryPickOnlyWhenSeveralAreAsked) {
  const std::vector<std::string> picks = {(documents_ / "a.png").string(), "/usr/share/b.png"};
  struct Case {
    bool multiple;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {true, {"C:\\Users\\" + user_ + "\\Documents\\a.png", "Z:\\usr\\share\\b.png"}},
      {false, {"C:\\Users\\" + user_ + "\\Documents\\a.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.multiple);
    program_.answer(picks, 0);
    auto got = dialogs_->pick_open({.title = "Pick", .filters = {{"Images", {"png", "jpg"}}}, .multiple = c.multiple});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value_or(std::vector<std::string>{}), c.want);
    EXPECT_EQ(program_.arguments(), (std::vector<std::string>{"open", "Pick", documents_.string() + "/",
                                                              c.multiple ? "1" : "0", "0", "Images|png jpg"}));
  }
}

TEST_F(HostDialogsTest, AMessageBoxAnswersByTheProgramsStatus) {
  struct Case {
    MessageButtons buttons;
    int status;
    bool want;
  };
  const Case cases[] = {
      {MessageButtons::YesNo, 0, true},    {MessageButtons::YesNo, 1, false}, {MessageButtons::OkCancel, 1, false},
      {MessageButtons::OkCancel, 0, true}, {MessageButtons::Ok, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    program_.answer({}, c.status);
    auto got = dialogs_->message(
        {.title = "Restart", .text = "Restart now?", .kind = MessageKind::Warning, .buttons = c.buttons});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  program_.answer({}, 0);
  ASSERT_TRUE(
      dialogs_->message({.title = "T", .text = "x", .kind = MessageKind::Error, .buttons = MessageButtons::YesNo}));
  EXPECT_EQ(program_.arguments(), (std::vector<std::string>{"message", "T", "x", "error", "yesno"}));
}

TEST_F(HostDialogsTest, AProgramThatShowsNothingFailsTheDialog) {
  program_.answer({}, 2);
  auto failed = dialogs_->pick_save({.title = "Save"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 1155u);

  ::setenv("VEXA_HOST_DIALOGS", (root_.path() / "no-such-program").c_str(), 1);
  auto missing = dialogs_->pick_open({.title = "Pick"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, 1155u);
}

// A dialog is its program's window: when the program that asked ends, however it ends, the
// dialog ends too.
TEST_F(HostDialogsTest, ADialogEndsWithTheProgramThatAskedForIt) {
  TempFolder folder{"vexa-dialog-hangs"};
  const fs::path program = folder.path() / "show-dialog", pid_file = folder.path() / "pid";
  std::ofstream(program) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".new'\nmv '" << pid_file.string()
                         << ".new' '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("VEXA_HOST_DIALOGS", program.c_str(), 1);
  const pid_t asking = ::fork();
  ASSERT_GE(asking, 0);
  if (asking == 0) {
    (void)make_dialogs(root_.path())->pick_save({.title = "Save"});
    ::_exit(0);
  }
  // The dialog shows: its program has written its pid.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file));
  pid_t shown = 0;
  std::ifstream(pid_file) >> shown;
  ASSERT_GT(shown, 0);
  const UniqueFd dialog(pidfd_open(shown));
  ASSERT_GE(dialog.get(), 0);

  ::kill(asking, SIGKILL);
  ::waitpid(asking, nullptr, 0);
  pollfd ended{dialog.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the dialog outlived the program that asked for it";
  if (ended.revents == 0) ::kill(shown, SIGKILL);
}

TEST_F(HostDialogsTest, WithoutAProgramNothingQueuedIsACancel) {
  ::unsetenv("VEXA_HOST_DIALOGS");
  auto got = dialogs_->pick_save({.title = "Save"});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  auto ok = dialogs_->message({.title = "Done", .text = "Saved"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
}

}  // namespace
}  // namespace vexa::platform::host
