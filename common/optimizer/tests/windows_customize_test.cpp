// Machine-wide customisations against the host's registry and drives: the Settings visibility
// policy edits, what each variant writes and deletes, and the startup approvals.

#include "common/optimizer/windows_customize.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/optimizer/scrambled_texts.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_known_folders.h"
#include "libs/platform/host/registry_store.h"
#include "libs/platform/host/tests/temp_root.h"

namespace vexa::optimizer {
namespace {

namespace fs = std::filesystem;
using platform::PredefinedKey;
using platform::RegistryKey;
using platform::RegistryValue;
namespace a = ipc::admin_op;

// Stands in for the user whose hive is edited: user paths in these tests start with this SID under
// HKEY_USERS.
constexpr std::string_view kSid = "S-1-5-21-1000";

// Gives each test an empty host registry, file system and known folders below one temp root.
// Members are built in declaration order, so root_ must stay above files_ and known_folders_,
// which take its path.
class WindowsCustomize : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::host::HostRegistry::open(root_.path());
    ASSERT_TRUE(opened);
    registry_ = std::move(*opened);
    // tools_ holds plain pointers to the fixture's members and owns nothing. It can only be filled
    // here because registry_ is null until open() has succeeded.
    tools_ = {registry_.get(), &files_, known_folders_.get()};
  }
  // Builds the same policy key for two hives: "SOFTWARE\..." for use under LocalMachine, or
  // "S-1-5-21-1000\Software\..." for use under Users. The caller must pair the flag with the
  // matching root.
  std::string visibility_path(bool machine) const {
    return (machine ? std::string("SOFTWARE") : std::string(kSid) + "\\Software") + "\\" +
           unscramble_str(scrambled::kSettingsVisibilityKey);
  }
  // A missing key, a missing value and a failed read all give nullopt. Tests that need to know
  // whether the key itself exists call open_key instead.
  std::optional<RegistryValue> read(PredefinedKey root, const std::string& path, const std::string& name) {
    auto key = registry_->open_key(RegistryKey::predefined(root), path, platform::reg::kKeyRead);
    if (!key) return std::nullopt;
    auto value = registry_->query_value(*key, name);
    if (!value) return std::nullopt;
    return *value;
  }
  // Creates the key when needed, so tests can plant values in an empty registry. It returns void
  // because the ASSERT macros can only be used in functions that do.
  void write(PredefinedKey root, const std::string& path, const std::string& name, const RegistryValue& value) {
    auto key = registry_->create_key(RegistryKey::predefined(root), path, platform::reg::kKeyWrite);
    ASSERT_TRUE(key);
    ASSERT_TRUE(registry_->set_value(key->key, name, value));
  }
  std::optional<RegistryValue> user_visibility() {
    return read(PredefinedKey::Users, visibility_path(false), unscramble_str(scrambled::kSettingsVisibilityValue));
  }
  void set_user_visibility(std::string_view text) {
    write(PredefinedKey::Users, visibility_path(false), unscramble_str(scrambled::kSettingsVisibilityValue),
          RegistryValue::string(text));
  }
  // Edits the policy under the user's root only, without going through the admin operation, so a
  // case sees the result and error text of a single edit.
  std::expected<void, std::string> visibility(bool show) {
    return update_settings_page_visibility(*registry_, {PredefinedKey::Users, std::string(kSid) + "\\Software"}, show);
  }
  // Takes the full route through the admin operation, which may touch both the machine and the
  // user's hive, with kSid as the user.
  std::expected<void, std::string> apply(ipc::WindowsCustomizeAdminOp op) {
    return apply_windows_customize_admin_op(tools_, std::string(kSid), std::move(op));
  }

  platform::host::testing::TempRoot root_;
  std::unique_ptr<platform::host::HostRegistry> registry_;
  platform::host::HostFileSystem files_{root_.path()};
  std::unique_ptr<platform::KnownFolders> known_folders_ = platform::host::make_known_folders(root_.path());
  CustomizeTools tools_;
};

TEST_F(WindowsCustomize, SettingsVisibilityEditsOnlyTheHomePage) {
  // In "HIDE:Apps; Home ;;gaming" the entry to remove is found despite its spaces and capital, the
  // empty piece goes, and the mode and the other pages keep their spelling: "HIDE:Apps;gaming". A
  // list left empty by showing home deletes the value, as "hide:home" shows. For "showonly" the
  // logic is reversed: showing home adds it, and hiding it is refused when it is the only page,
  // since no page would be left.
  struct Case {
    std::string_view name;
    // nullopt means that no value exists, which is a different case from the empty string in the
    // last row.
    std::optional<std::string_view> before;
    bool show;
    std::optional<std::string> after;  // nullopt: no value
    // When set, the call must fail with exactly this text, and the row's after repeats its before
    // because a refused edit must not change the stored policy.
    std::optional<std::string_view> error;
  } const cases[] = {
      {"no policy, hide", std::nullopt, false, "hide:home", std::nullopt},
      {"no policy, show", std::nullopt, true, std::nullopt, std::nullopt},
      {"hidden home shown", "hide:home", true, std::nullopt, std::nullopt},
      {"other pages kept", "HIDE:Apps; Home ;;gaming", true, "HIDE:Apps;gaming", std::nullopt},
      {"only home cannot go", "showonly:home", false, "showonly:home", kCannotHideOnlyHome},
      {"show only without home", "showonly:display;home", false, "showonly:display", std::nullopt},
      {"show only adds home", "showonly:display", true, "showonly:display;home", std::nullopt},
      {"empty pieces dropped", "hide:home;;", false, "hide:home", std::nullopt},
      {"unknown mode", "hidden:home", true, "hidden:home", kUnrecognizedVisibilityPolicy},
      {"no colon", "home", false, "home", kUnrecognizedVisibilityPolicy},
      {"empty value shown", "", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one registry, so the value left by the previous case is deleted first. In
    // the first case the key does not exist yet, and later the value may already be gone, so
    // neither failure matters here.
    auto key = registry_->open_key(RegistryKey::predefined(PredefinedKey::Users), visibility_path(false),
                                   platform::reg::kKeyAllAccess);
    if (key) (void)registry_->delete_value(*key, unscramble_str(scrambled::kSettingsVisibilityValue));
    if (c.before) set_user_visibility(*c.before);
    const auto result = visibility(c.show);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
    // Checked after failures as well, which is how the table proves that a refused edit leaves the
    // old text in place.
    const auto stored = user_visibility();
    if (c.after)
      EXPECT_EQ(stored, RegistryValue::string(*c.after));
    else
      EXPECT_EQ(stored, std::nullopt);
  }
}

TEST_F(WindowsCustomize, SettingsHomeShownChangesTheUserThenTheMachinePolicy) {
  set_user_visibility("hide:home");
  write(PredefinedKey::LocalMachine, visibility_path(true), unscramble_str(scrambled::kSettingsVisibilityValue),
        RegistryValue::string("hide:home;apps"));
  // Home is already hidden in both policies, so hiding it again must leave the machine's text as
  // it was, including the order of its pages.
  ASSERT_TRUE(apply(a::SettingsHome{false}));
  EXPECT_EQ(
      read(PredefinedKey::LocalMachine, visibility_path(true), unscramble_str(scrambled::kSettingsVisibilityValue)),
      RegistryValue::string("hide:home;apps"));
  // Showing home has to reach both hives. The user's list becomes empty and its value is deleted,
  // while the machine's list still holds "apps" and is kept as "hide:apps".
  ASSERT_TRUE(apply(a::SettingsHome{true}));
  EXPECT_EQ(user_visibility(), std::nullopt);
  EXPECT_EQ(
      read(PredefinedKey::LocalMachine, visibility_path(true), unscramble_str(scrambled::kSettingsVisibilityValue)),
      RegistryValue::string("hide:apps"));
}

TEST_F(WindowsCustomize, DelayFeatureUpdatesWritesFourValuesAndRemovesThem) {
  const std::string path = "SOFTWARE\\" + unscramble_str(scrambled::kWindowsUpdatePolicyKey);
  EXPECT_TRUE(apply(a::DelayFeatureUpdates{false}));  // nothing there yet
  ASSERT_TRUE(apply(a::DelayFeatureUpdates{true}));
  // Two switches set to 1, each with its number of days: 365 for feature updates and 4 for quality
  // updates. The same table serves to check that the values are gone afterwards.
  const std::pair<std::string, std::uint32_t> want[] = {{unscramble_str(scrambled::kDeferFeatureValue), 1},
                                                        {unscramble_str(scrambled::kDeferFeatureDaysValue), 365},
                                                        {unscramble_str(scrambled::kDeferQualityValue), 1},
                                                        {unscramble_str(scrambled::kDeferQualityDaysValue), 4}};
  for (const auto& [name, data] : want)
    EXPECT_EQ(read(PredefinedKey::LocalMachine, path, name), RegistryValue::dword(data));
  ASSERT_TRUE(apply(a::DelayFeatureUpdates{false}));
  // Switching off has to delete the values; a stored 0 would fail here.
  for (const auto& [name, data] : want) EXPECT_EQ(read(PredefinedKey::LocalMachine, path, name), std::nullopt);
}

TEST_F(WindowsCustomize, LocationServicesNeverCreatesTheOptionalKeys) {
  const std::string consent = "SOFTWARE\\" + unscramble_str(scrambled::kLocationConsentKey);
  const std::string value = unscramble_str(scrambled::kLocationConsentValue);
  ASSERT_TRUE(apply(a::LocationServices{false}));
  // The consent value is written although nothing existed before, so its key is created on demand,
  // unlike the policy and sensor keys.
  EXPECT_EQ(read(PredefinedKey::LocalMachine, consent, value), RegistryValue::string("Deny"));
  // Planted so that switching location on has something to delete; the value must be gone
  // afterwards, not set to 0.
  write(PredefinedKey::LocalMachine, "SOFTWARE\\" + unscramble_str(scrambled::kLocationPolicyKey),
        unscramble_str(scrambled::kDisableLocationValue), RegistryValue::dword(1));
  ASSERT_TRUE(apply(a::LocationServices{true}));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, consent, value), RegistryValue::string("Allow"));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, "SOFTWARE\\" + unscramble_str(scrambled::kLocationPolicyKey),
                 unscramble_str(scrambled::kDisableLocationValue)),
            std::nullopt);
  // The sensor key was never planted, so it must still be missing after one call in each
  // direction.
  EXPECT_FALSE(registry_->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine),
                                   "SOFTWARE\\" + unscramble_str(scrambled::kLocationSensorKey),
                                   platform::reg::kKeyRead));
}

TEST_F(WindowsCustomize, RecallOffLeavesTheThirdValueAndTheUserValues) {
  const std::string machine = "SOFTWARE\\" + unscramble_str(scrambled::kRecallPolicyKey);
  const std::string user = std::string(kSid) + "\\Software\\" + unscramble_str(scrambled::kRecallPolicyKey);
  // The two planted values are ones that switching Recall off must not touch. The user's value is
  // 0 while the machine's becomes 1, so a write to the wrong hive would show.
  write(PredefinedKey::LocalMachine, machine, unscramble_str(scrambled::kRecallEnablementValue),
        RegistryValue::dword(1));
  write(PredefinedKey::Users, user, unscramble_str(scrambled::kRecallAnalysisValue), RegistryValue::dword(0));
  ASSERT_TRUE(apply(a::Recall{false}));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, machine, unscramble_str(scrambled::kRecallAnalysisValue)),
            RegistryValue::dword(1));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, machine, unscramble_str(scrambled::kRecallSnapshotsValue)),
            RegistryValue::dword(1));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, machine, unscramble_str(scrambled::kRecallEnablementValue)),
            RegistryValue::dword(1));
  EXPECT_EQ(read(PredefinedKey::Users, user, unscramble_str(scrambled::kRecallAnalysisValue)), RegistryValue::dword(0));
  // Switching on is wider than switching off: it also deletes the third machine value and the
  // user's value, which the off call left alone.
  ASSERT_TRUE(apply(a::Recall{true}));
  EXPECT_EQ(read(PredefinedKey::LocalMachine, machine, unscramble_str(scrambled::kRecallEnablementValue)),
            std::nullopt);
  EXPECT_EQ(read(PredefinedKey::Users, user, unscramble_str(scrambled::kRecallAnalysisValue)), std::nullopt);
}

TEST_F(WindowsCustomize, StartupEntriesThatAreNotRegisteredWriteNothing) {
  const fs::path common_startup = root_.drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp";
  fs::create_directories(common_startup / "folder");
  // The file exists in lower case and is asked for in capitals below, so the refusal must ignore
  // case and cannot come from the file being missing.
  std::ofstream(common_startup / "desktop.ini") << "x";
  // A Run entry has to be text to count as registered, so this number must be refused although its
  // name exists.
  write(PredefinedKey::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)", "Numbered",
        RegistryValue::dword(1));
  using Source = ipc::MachineStartupSource;
  // The first three rows cover an empty name, a value that is not text and a missing value. The
  // others cover an ignored file, a folder, and names that are not a plain file name, such as ".."
  // or one with a backslash.
  const a::MachineStartupItem cases[] = {
      {Source::MachineRun, "", false},
      {Source::MachineRun, "Numbered", false},
      {Source::MachineRun, "Missing", false},
      {Source::CommonStartupFolder, "DESKTOP.INI", false},
      {Source::CommonStartupFolder, "folder", false},
      {Source::CommonStartupFolder, "..", false},
      {Source::CommonStartupFolder, "sub\\app.lnk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = apply(c);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kStartupEntryNotRegistered);
  }
  // No approval key may appear for a refused entry, so the check for registration has to come
  // before the key is created.
  EXPECT_FALSE(registry_->open_key(RegistryKey::predefined(PredefinedKey::LocalMachine),
                                   R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run)",
                                   platform::reg::kKeyRead));
}

TEST_F(WindowsCustomize, StartupApprovalIsTwelveBytesWithTheStateAndTime) {
  // The 32-bit Run key belongs to MachineRun32, and an expandable string counts as text just as a
  // plain one does.
  write(PredefinedKey::LocalMachine, R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Run)", "Tool",
        RegistryValue::string("C:\\tool.exe", platform::reg::kExpandSz));
  const fs::path common_startup = root_.drive_c() / "ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp";
  fs::create_directories(common_startup);
  std::ofstream(common_startup / "app.lnk") << "x";
  const std::string base = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\)";

  ASSERT_TRUE(apply(a::MachineStartupItem{ipc::MachineStartupSource::MachineRun32, "Tool", false}));
  // The approval for a 32-bit entry goes to "Run32" below the ordinary Explorer key, not below
  // WOW6432Node.
  auto disabled = read(PredefinedKey::LocalMachine, base + "Run32", "Tool");
  ASSERT_TRUE(disabled);
  ASSERT_EQ(disabled->bytes.size(), 12u);
  EXPECT_EQ(disabled->type, platform::reg::kBinary);
  EXPECT_EQ(disabled->bytes[0], 3);
  // The last eight bytes hold the time of the change, which differs from run to run, so the test
  // only asks that they are not all zero.
  EXPECT_NE(std::vector<std::uint8_t>(disabled->bytes.begin() + 4, disabled->bytes.end()),
            std::vector<std::uint8_t>(8, 0));

  ASSERT_TRUE(apply(a::MachineStartupItem{ipc::MachineStartupSource::CommonStartupFolder, "app.lnk", true}));
  // An enabled entry carries no time, so the whole value is known and can be compared: 2 followed
  // by eleven zero bytes.
  EXPECT_EQ(read(PredefinedKey::LocalMachine, base + "StartupFolder", "app.lnk"),
            RegistryValue::binary(std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(StartupApproval, DisabledValueCarriesTheFiletimeLittleEndian) {
  // Every byte of the time is different, so a wrong byte order would show: after 3 and three zero
  // bytes comes 8, the lowest byte, and 1 comes last.
  EXPECT_EQ(startup_approval_value(false, 0x0102030405060708ULL),
            (std::array<std::uint8_t, 12>{3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  // The initialiser {2} fills the other eleven bytes with zero, which proves that the given time
  // is ignored for an enabled entry.
  EXPECT_EQ(startup_approval_value(true, 0x0102030405060708ULL), (std::array<std::uint8_t, 12>{2}));
}

}  // namespace
}  // namespace vexa::optimizer
