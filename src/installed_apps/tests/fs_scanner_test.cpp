/*
 * Checks the folder scanners for Program Files, AppData and Pearlabyss: how deep they look, which
 * folders they leave out and what they report when their root is absent. Each test lays out files
 * on the simulated disk, calls one scanner with an empty context and compares the paths in the
 * order found. No catalogue of known games is needed here, unlike in the Epic and GOG scans.
 */
#include "src/installed_apps/scanners/fs.h"

#include <gtest/gtest.h>

#include "libs/platform/host/accounts.h"
#include "src/installed_apps/tests/scan_fixture.h"

namespace vexa::app::installed_apps {
namespace {

using platform::WinPath;
using testing::rejected;

// Keeps the output order, which the comparisons rely on. std::get throws if a candidate is of
// another kind, so the kind is checked too.
std::vector<std::string> paths_of(const ProviderOutput& out) {
  std::vector<std::string> paths;
  for (const auto& c : out.candidates) paths.push_back(std::get<ExecutableFind>(c).path.text());
  return paths;
}

class FolderScanners : public testing::ScanFixture {
 protected:
  // The simulated profile is named after the Linux user running the tests, so paths below it
  // cannot be constants.
  static std::string profile() { return "C:\\Users\\" + platform::host::linux_user_name(); }
};

TEST_F(FolderScanners, ProgramFilesWalksTwoLevelsAndFiltersALinkToItsParent) {
  make_file("C:\\Program Files\\Vendor\\tool.exe");
  // Three levels below Program Files and therefore not found, while tool.exe at two levels is.
  make_file("C:\\Program Files\\Vendor\\Sub\\deeper.exe");
  // Following this link would lead back into the tree being walked. It accounts for the one
  // Filtered count below.
  make_link("C:\\Program Files\\Vendor\\Up", host("C:\\Program Files"));
  make_file("C:\\Program Files (x86)\\Old\\old.exe");
  const auto out = scan_program_files(platform_, {});
  EXPECT_EQ(paths_of(out),
            (std::vector<std::string>{"C:\\Program Files\\Vendor\\tool.exe", "C:\\Program Files (x86)\\Old\\old.exe"}));
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 1u);
  EXPECT_EQ(out.summary.status, ProviderStatus::Ok);
  EXPECT_FALSE(std::get<ExecutableFind>(out.candidates[0]).user_scope);
}

TEST_F(FolderScanners, AppDataSkipsVendorFoldersOfTheRoamingFolder) {
  // The first three and Python311 are skipped, which gives the four Filtered counts. Apple is
  // kept, so being a vendor's name is not enough to be left out.
  for (const char* child : {"Microsoft", "NVIDIA Corporation", "Code", "Python311", "Apple", "MyGame"})
    make_file(profile() + "\\AppData\\Roaming\\" + child + "\\app.exe");
  // A file lying directly in Roaming is neither found nor counted, whereas one lying directly in
  // Local\Programs is found.
  make_file(profile() + "\\AppData\\Roaming\\loose.exe");
  make_file(profile() + "\\AppData\\Local\\Programs\\direct.exe");
  const auto out = scan_appdata(platform_, {});
  EXPECT_EQ(paths_of(out), (std::vector<std::string>{profile() + "\\AppData\\Local\\Programs\\direct.exe",
                                                     profile() + "\\AppData\\Roaming\\Apple\\app.exe",
                                                     profile() + "\\AppData\\Roaming\\MyGame\\app.exe"}));
  EXPECT_EQ(rejected(out.summary, RejectReason::Filtered), 4u);
  EXPECT_TRUE(std::get<ExecutableFind>(out.candidates[0]).user_scope);
}

TEST_F(FolderScanners, AppDataWithoutProfileFindsNothingAndRecordsNothing) {
  // Passing nullopt removes the variable, which leaves no profile folder to search. That is not
  // counted as a rejection.
  ASSERT_TRUE(platform::host::set_environment_variable(root(), "USERPROFILE", std::nullopt));
  const auto out = scan_appdata(platform_, {});
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_EQ(out.summary.status, ProviderStatus::Empty);
  EXPECT_TRUE(out.summary.records_rejected.empty());
}

TEST_F(FolderScanners, PearlabyssMissingIsEmptyNotPartial) {
  const auto missing = scan_pearlabyss(platform_, {});
  // A NotFound count would turn the empty scan into Partial, so the absent folder must leave no
  // count at all.
  EXPECT_EQ(rejected(missing.summary, RejectReason::NotFound), 0u);
  EXPECT_TRUE(missing.summary.errors.empty());
  EXPECT_EQ(missing.summary.status, ProviderStatus::Empty);
  make_file("C:\\Pearlabyss\\BlackDesert\\bin64\\BlackDesert64.exe");
  // Four levels below Pearlabyss, one more than BlackDesert64.exe, and so beyond the reach of the
  // scan.
  make_file("C:\\Pearlabyss\\BlackDesert\\bin64\\x\\too_deep.exe");
  EXPECT_EQ(paths_of(scan_pearlabyss(platform_, {})),
            std::vector<std::string>{"C:\\Pearlabyss\\BlackDesert\\bin64\\BlackDesert64.exe"});
}

}  // namespace
}  // namespace vexa::app::installed_apps
