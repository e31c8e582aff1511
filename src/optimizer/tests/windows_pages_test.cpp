// The three Windows pages through the host's shell: what each hands to the shell, and the Windows
// error texts a failing start answers.

#include "src/optimizer/windows_pages.h"

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_shell_settings.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::app::optimizer {
namespace {

namespace host = platform::host;

// The shell keeps its log, its elevation answer and its faults under the temporary root. `root_`
// is declared first because `shell_` is built from its path and must be destroyed before it.
class WindowsPages : public ::testing::Test {
 protected:
  // Folds two layers into one: the outer optional says whether the command is known, the inner
  // result whether the start worked. An unknown name fails the test here.
  std::expected<void, std::string> open(std::string_view command) {
    auto got = open_windows_page(*shell_, command);
    EXPECT_TRUE(got.has_value()) << command;
    return got ? *got : std::unexpected(std::string("not a page command"));
  }
  host::testing::TempRoot root_;
  std::shared_ptr<platform::ShellSettings> shell_ = host::make_shell_settings(root_.path());
};

TEST_F(WindowsPages, SettingsPagesAreOpenedAsSettingsLinks) {
  ASSERT_TRUE(open("open_windows_update").has_value());
  ASSERT_TRUE(open("open_system_recovery").has_value());
  // Comparing the whole log also proves the order of the calls and that there were no others.
  EXPECT_EQ(host::read_shell_log(root_.path()),
            (std::vector<host::ShellLogEntry>{{"open", "ms-settings:windowsupdate", "open"},
                                              {"open", "ms-settings:recovery", "open"}}));
}

TEST_F(WindowsPages, DeclinedElevationAnswersTheCancelledText) {
  ASSERT_TRUE(host::set_elevation_answer(root_.path(), false));
  auto got = open("open_restore_point_utility");
  ASSERT_FALSE(got.has_value());
  // The cancel code 1223 is 0x4C7, which as an HRESULT becomes 0x800704C7.
  EXPECT_EQ(got.error(), "The operation was canceled by the user. (0x800704C7)");
  const auto log = host::read_shell_log(root_.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, "runas");
  EXPECT_EQ(log[0].text, "rstrui.exe");
  EXPECT_EQ(log[0].answer, "declined");
}

TEST_F(WindowsPages, FailedShellCallsAnswerTheirWindowsErrorText) {
  // The root has no System Restore program to start.
  auto missing = open("open_restore_point_utility");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The system cannot find the file specified. (0x80070002)");
  // The fault is set on shell_execute, the call that pages with the verb "open" go through.
  host::FaultTable(root_.path()).set("shell", "shell_execute", platform::win::kAccessDenied, 1);
  auto denied = open("open_windows_update");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error(), "Access is denied. (0x80070005)");
  // Called directly, since `open` would report the unknown name as a failure.
  EXPECT_FALSE(open_windows_page(*shell_, "open_something_else").has_value());
}

}  // namespace
}  // namespace vexa::app::optimizer
