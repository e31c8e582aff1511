// The host's dialogs: a queued answer first; with nothing queued, the program VEXA_HOST_DIALOGS
// names shows the dialog, and its picks come back in their Windows form.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/host_file_system.h"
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
    // The script finds its folder from $0, so the files it reads and writes stay beside it
    // whatever working directory it is started in.
    std::ofstream script(program());
    script << "#!/bin/sh\n"
           << "here=\"$(dirname \"$0\")\"\n"
           << "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
           << "[ -f \"$here/answer\" ] && cat \"$here/answer\"\n"
           << "exit \"$(cat \"$here/status\")\"\n";
    // Closed before it is run: Linux refuses to execute a file that is still open for writing.
    script.close();
    fs::permissions(program(), fs::perms::owner_all);
    // The script ends with the number in "status", so that file must exist before the first run.
    // The default is success with nothing printed.
    answer({}, 0);
    ::setenv("VEXA_HOST_DIALOGS", program().c_str(), 1);
  }
  // Clears the variable so that a later test does not start a program from a folder that is gone.
  ~FakeDialogProgram() { ::unsetenv("VEXA_HOST_DIALOGS"); }

  // Both files are rewritten from the start, so a call replaces the previous answer completely.
  // With no lines, "answer" is left empty and the script prints nothing.
  void answer(const std::vector<std::string>& lines, int status) {
    std::ofstream out(folder_.path() / "answer");
    for (const auto& line : lines) out << line << "\n";
    std::ofstream(folder_.path() / "status") << status << "\n";
  }
  [[nodiscard]] fs::path program() const { return folder_.path() / "show-dialog"; }
  // The arguments of the last run; empty when it never ran.
  [[nodiscard]] std::vector<std::string> arguments() const {
    // Arguments are split at newlines, so one that itself held a newline would come back as two
    // entries.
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
  // The program variable is looked up when a dialog is asked for, not here: tests below point it
  // elsewhere after this line and the same object follows. root_ must come before this member and
  // documents_, which are built from it.
  std::shared_ptr<Dialogs> dialogs_ = make_dialogs(root_.path());
  const std::string user_ = linux_user_name();
  const fs::path documents_ = root_.drive_c() / "Users" / user_ / "Documents";
};

TEST_F(HostDialogsTest, AQueuedAnswerComesFirstAndTheProgramIsNotRun) {
  // The queued answer is JSON text. The raw string keeps the doubled backslashes for the JSON
  // parser, which turns each pair into one.
  queue_dialog_answer(root_.path(), R"("C:\\Users\\Public\\queued.bin")");
  auto got = dialogs_->pick_save({.title = "Save"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), "C:\\Users\\Public\\queued.bin");
  // No "arguments" file means the script never ran, so the path can only have come from the queue.
  EXPECT_TRUE(program_.arguments().empty());
}

TEST_F(HostDialogsTest, TheSavePickerStartsInDocumentsAndGivesTheWindowsPath) {
  // The program answers with a Linux path; the picker has to turn it into the C: path checked
  // below.
  program_.answer({(documents_ / "VEXA-debug.bin").string()}, 0);
  auto got = dialogs_->pick_save({.title = "Export Debug Info",
                                  .filters = {{"Debug Info", {"bin"}}},
                                  .default_path = std::string("VEXA-debug.bin")});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), "C:\\Users\\" + user_ + "\\Documents\\VEXA-debug.bin");
  // A bare file name as default is placed in the Documents folder before the program sees it. A
  // filter travels as one argument, its name and extensions parted by a bar.
  EXPECT_EQ(program_.arguments(),
            (std::vector<std::string>{"save", "Export Debug Info", (documents_ / "VEXA-debug.bin").string(),
                                      "Debug Info|bin"}));
}

// Outside the drives the Linux tree is read-only to the program, but for the file its user chose
// to save to (by the picker or a queued answer): that one is written and written again; the folder
// around it stays refused.
TEST_F(HostDialogsTest, AFileChosenOutsideTheDrivesCanBeWrittenAndOnlyThatFile) {
  TempFolder elsewhere{"vexa-saved-elsewhere"};
  const auto files = make_file_system(root_.path());
  const DriveTable drives(root_.path());
  // Gives the Windows spelling of a host path, so the test asks for exactly the names the program
  // under test would use.
  const auto windows = [&](const fs::path& host) { return drives.to_windows(host).text(); };
  const fs::path picked = elsewhere.path() / "picked debug.bin";
  const fs::path queued = elsewhere.path() / "queued.csv";
  // The same object writes this very path successfully later on, so the choice in the picker is
  // what makes the difference.
  EXPECT_EQ(files->write_file(WinPath(windows(picked)), std::vector<std::uint8_t>{1}).error().code, win::kAccessDenied)
      << "not chosen yet";

  program_.answer({picked.string()}, 0);
  auto got = dialogs_->pick_save({.title = "Export Debug Info", .default_path = std::string("VEXA-debug.bin")});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value_or(""), windows(picked));
  // dump() adds the quotes and escapes the backslashes. The program would still answer with the
  // picked path, so getting the queued one shows that the queue was used.
  queue_dialog_answer(root_.path(), nlohmann::json(windows(queued)).dump());
  ASSERT_EQ(dialogs_->pick_save({.title = "Save"}).value().value_or(""), windows(queued));

  for (const auto& chosen : {picked, queued}) {
    SCOPED_TRACE(chosen.string());
    // Round 1 creates the file with three bytes of 1 and round 2 overwrites it with three bytes of
    // 2: the permission is not used up by the first write.
    for (const std::uint8_t round : {1, 2}) {
      EXPECT_TRUE(files->write_file(WinPath(windows(chosen)), std::vector<std::uint8_t>(3, round)));
      std::ifstream in(chosen, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3, static_cast<char>(round)));
    }
  }
  EXPECT_TRUE(files->replace_file(WinPath(windows(picked)), std::vector<std::uint8_t>{7}, {}))
      << "a replacement beside the chosen file";
  // The file held three bytes after the loop, so a size of 1 shows the whole content was replaced.
  EXPECT_EQ(fs::file_size(picked), 1u);
  // As a recording is saved: a temporary file beside it, written, then put in its place.
  auto replacement = files->create_replacement(WinPath(windows(queued)), "queued.csv.saving", 64);
  ASSERT_TRUE(replacement) << replacement.error().code;
  // The parentheses make this five bytes of value 9. Writing and flushing come before
  // replace_target, so the target's name never stands for half-written content.
  EXPECT_TRUE((*replacement)->write(std::vector<std::uint8_t>(5, 9)));
  EXPECT_TRUE((*replacement)->flush_to_disk());
  EXPECT_TRUE((*replacement)->replace_target());
  EXPECT_EQ(fs::file_size(queued), 5u);
  // The temporary name was allowed only on the way to the chosen file and must not be left in the
  // user's folder.
  EXPECT_FALSE(fs::exists(elsewhere.path() / "queued.csv.saving"));
  // A sibling in the same folder is still denied, so the permission belongs to the chosen files
  // and not to their folder.
  EXPECT_EQ(
      files->write_file(WinPath(windows(elsewhere.path() / "other.bin")), std::vector<std::uint8_t>{1}).error().code,
      win::kAccessDenied);
  EXPECT_EQ(files->create_directory(WinPath(windows(elsewhere.path() / "folder"))).error().code, win::kAccessDenied);
}

TEST_F(HostDialogsTest, TheSavePickerStartsAtAWindowsDefaultPathUnderTheDrives) {
  fs::create_directories(root_.drive_c() / "Exports");
  // Status 1 is the program's way to say the user cancelled. That is a successful result without a
  // value, unlike status 2, which a later test expects as an error.
  program_.answer({}, 1);
  auto got = dialogs_->pick_save({.title = "Save", .default_path = std::string("C:\\Exports\\report.txt")});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value()) << "a cancel picks nothing";
  // Without filters the list stops after the kind, the title and the starting path; the one filter
  // in the test above made a fourth argument.
  ASSERT_EQ(program_.arguments().size(), 3u);
  EXPECT_EQ(program_.arguments()[2], (root_.drive_c() / "Exports" / "report.txt").string());
}

TEST_F(HostDialogsTest, TheOpenPickerGivesEveryPickOnlyWhenSeveralAreAsked) {
  // The second pick lies outside the C: drive's folder and comes back under Z:, which maps the
  // Linux root.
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
    // The program prints both picks in both cases, so when one file is asked for it is the picker
    // that drops the rest and keeps the first.
    program_.answer(picks, 0);
    auto got = dialogs_->pick_open({.title = "Pick", .filters = {{"Images", {"png", "jpg"}}}, .multiple = c.multiple});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value_or(std::vector<std::string>{}), c.want);
    // With no default path the picker hands over the Documents folder with a trailing slash, which
    // marks a folder to start in and not a file name. The extensions of one filter are joined by
    // spaces.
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
  // Status 0 is the confirming button and 1 the other. A box with only an OK button has nothing to
  // refuse, so it counts as confirmed even when the status is 1.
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
  // The kind and the buttons reach the program as lower-case words after the title and the text.
  EXPECT_EQ(program_.arguments(), (std::vector<std::string>{"message", "T", "x", "error", "yesno"}));
}

TEST_F(HostDialogsTest, AProgramThatShowsNothingFailsTheDialog) {
  // A status that is neither confirmation nor cancel means that no dialog was shown. The caller
  // gets an error, so it can tell this from a user who cancelled, and a program that does not
  // exist gives the same code.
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
  // The pid is written under a temporary name and then renamed, so the file holds a whole pid from
  // the moment it exists. exec turns the shell itself into the sleep, which keeps that pid the
  // dialog's own.
  std::ofstream(program) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".new'\nmv '" << pid_file.string()
                         << ".new' '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("VEXA_HOST_DIALOGS", program.c_str(), 1);
  // The asker is a separate process so that it can be killed outright. SIGKILL cannot be caught,
  // so no clean-up code in the asker can be what ends the dialog.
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
  // Opened while the asker still lives, the descriptor stays tied to this process even if its pid
  // is used again. It also allows waiting for a process that is not the test's own child, which
  // waitpid cannot do.
  const UniqueFd dialog(pidfd_open(shown));
  ASSERT_GE(dialog.get(), 0);

  ::kill(asking, SIGKILL);
  ::waitpid(asking, nullptr, 0);
  // A pidfd becomes readable when its process ends, so poll returns 1 at that moment and 0 after
  // 20 s without it.
  pollfd ended{dialog.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 20000), 1) << "the dialog outlived the program that asked for it";
  // No event means the sleep is still running; it is ended here so that it does not linger for up
  // to ten minutes.
  if (ended.revents == 0) ::kill(shown, SIGKILL);
}

// The first line written to the FIFO at `path` within 20 s ("" when none came).
std::string line_from_fifo(const fs::path& path) {
  // Opening a FIFO for reading normally waits for a writer. O_NONBLOCK returns at once, so a
  // program that never starts cannot hold the test here.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos) {
    // Worked out anew in each round, so the 20 s cover the whole line however many pieces it comes
    // in.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
    char buf[256];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A read of 0 ends the wait only together with POLLHUP, when the writers have gone; after a
    // failed read the loop polls again until the time is up.
    if (n > 0)
      text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 && (ready.revents & POLLHUP) != 0)
      break;
  }
  // Cuts at the newline: "up\n" gives "up". When no newline came, find gives npos and substr
  // returns whatever did arrive, perhaps nothing.
  return text.substr(0, text.find('\n'));
}

// Writes `text` to the FIFO at `path` when something reads it now; false when nothing does.
bool write_to_fifo(const fs::path& path, std::string_view text) {
  // Opening a FIFO for writing with O_NONBLOCK fails when nothing has it open for reading, which
  // is how this reports that no dialog is waiting.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A picker on screen keeps the window from the user: a second click on the button that opened it
// never reaches the window, so a picker asked for meanwhile shows nothing and is a cancel. The
// dialog program here reports each run on one FIFO and answers with the line the test writes to
// another; each of its steps gives up after 20 s, so a fault fails the test instead of holding it.
TEST_F(HostDialogsTest, APickerAskedForWhileOneIsShownIsACancelAndShowsNothing) {
  TempFolder folder{"vexa-dialog-held"};
  const fs::path program = folder.path() / "show-dialog", started = folder.path() / "started",
                 release = folder.path() / "release", runs = folder.path() / "runs";
  // Both FIFOs must exist before the script runs, or its redirections would create ordinary files
  // and nothing would wait.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // The script logs its first argument, then opens the release FIFO for reading and writing, which
  // does not block. Only after that does it report "up", so a reader is in place before the test
  // can try to write. Opening the started FIFO for writing does block until it is read, hence the
  // inner shell under timeout. At the end head prints the released line as the user's pick.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "echo \"$1\" >> '" << runs.string() << "'\n"
                         << "exec 3<> '" << release.string() << "'\n"
                         << "timeout 20 sh -c 'echo up > \"$0\"' '" << started.string() << "' || exit 3\n"
                         << "timeout 20 head -n 1 <&3\n";
  fs::permissions(program, fs::perms::owner_all);
  ::setenv("VEXA_HOST_DIALOGS", program.c_str(), 1);

  // Written by the asking thread and read only after the join. It starts as a cancel, which the
  // check for the exported path would reject.
  WinResult<std::optional<std::string>> first = std::optional<std::string>{};
  std::thread asking([&] { first = dialogs_->pick_save({.title = "Export"}); });
  // Waiting for this line fixes the order: the two pickers below are asked for while the first is
  // surely running.
  const std::string up = line_from_fifo(started);  // the first picker is on screen
  auto second_save = dialogs_->pick_save({.title = "Export"});
  auto second_open = dialogs_->pick_open({.title = "Pick"});
  // The first picker is released and its thread joined before any ASSERT. A fatal assertion
  // returns from the test at once, and destroying a thread that can still be joined ends the whole
  // process.
  const bool released = write_to_fifo(release, (documents_ / "export.bin").string() + "\n");
  asking.join();
  EXPECT_TRUE(released) << "the first picker was still on screen";

  EXPECT_EQ(up, "up");
  ASSERT_TRUE(second_save.has_value());
  ASSERT_TRUE(second_open.has_value());
  EXPECT_FALSE(second_save->has_value());
  EXPECT_FALSE(second_open->has_value());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value_or(""), "C:\\Users\\" + user_ + "\\Documents\\export.bin");
  std::vector<std::string> ran;
  std::ifstream in(runs);
  for (std::string line; std::getline(in, line);) ran.push_back(line);
  EXPECT_EQ(ran, (std::vector<std::string>{"save"})) << "the refused pickers ran no program";
  // The host keeps its own record of dialogs shown. Of the three pickers asked for so far, only
  // the first may appear in it.
  std::ifstream shown(root_.path() / "desktop" / "dialogs_shown.jsonl");
  int lines = 0;
  for (std::string line; std::getline(shown, line);) ++lines;
  EXPECT_EQ(lines, 1) << "a refused picker is not recorded as shown";

  // Closed, the next picker shows again.
  ::setenv("VEXA_HOST_DIALOGS", program_.program().c_str(), 1);
  // Back to the plain fake program, which answers at once. A value here shows that the block ended
  // with the first dialog and does not outlast it.
  program_.answer({(documents_ / "a.png").string()}, 0);
  auto third = dialogs_->pick_open({.title = "Pick"});
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
  EXPECT_FALSE(program_.arguments().empty());
}

TEST_F(HostDialogsTest, WithoutAProgramNothingQueuedIsACancel) {
  ::unsetenv("VEXA_HOST_DIALOGS");
  auto got = dialogs_->pick_save({.title = "Save"});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  // With no program to show it, a message counts as confirmed, so a caller waiting on OK goes on,
  // while a picker above has no path to give and counts as cancelled.
  auto ok = dialogs_->message({.title = "Done", .text = "Saved"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(*ok);
}

}  // namespace
}  // namespace vexa::platform::host
