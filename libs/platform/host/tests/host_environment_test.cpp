/*
 * Checks the Windows view of environment variables, code pages, drives and files that is built
 * over a temporary root folder. The objects under test are made once per test; the tests then
 * change settings through helper functions or by writing into the root, and ask the same objects
 * again. Changes therefore travel only through the folder on disk, and a value cached too long
 * shows up as a wrong answer. Faults set on the root take the same way and force errors on chosen
 * calls.
 */
#include "libs/platform/host/host_environment.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/live_counters.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/utf16.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;

class HostEnvironmentTest : public ::testing::Test {
 protected:
  // Expands in two calls, as Windows callers do: an empty buffer asks for the size, terminator
  // included, and a buffer of exactly that size receives the text. Both calls must answer the same
  // number.
  std::string expand(std::string_view text) {
    const std::u16string source = utf8_to_utf16(text);
    const std::uint32_t size = environment_->expand_environment_strings(source, {});
    EXPECT_GT(size, 0u);
    // Filled with question marks so that a terminator the call failed to write would be noticed;
    // zeros would hide it.
    std::u16string buffer(size, u'?');
    EXPECT_EQ(environment_->expand_environment_strings(source, buffer), size);
    EXPECT_EQ(buffer.back(), u'\0');
    buffer.pop_back();
    return utf16_to_utf8(buffer);
  }
  // Comes first because the environment and the file system below are built from its path.
  testing::TempRoot root_;
  std::unique_ptr<SystemEnvironment> environment_ = make_system_environment(root_.path(), "player");
  HostFileSystem files_{root_.path()};
};

TEST_F(HostEnvironmentTest, ExpandsWindowsDefaultsAndTheRootsVariables) {
  EXPECT_EQ(expand("%SystemRoot%\\Fonts"), "C:\\Windows\\Fonts");
  EXPECT_EQ(expand("%userprofile%|%APPDATA%|%LocalAppData%"),
            "C:\\Users\\player|C:\\Users\\player\\AppData\\Roaming|C:\\Users\\player\\AppData\\Local");
  EXPECT_EQ(expand("%ProgramFiles(x86)%|%ProgramData%|%TEMP%"),
            "C:\\Program Files (x86)|C:\\ProgramData|C:\\Users\\player\\AppData\\Local\\Temp");
  // An unknown name stays as written with both its percent signs, SystemDrive becomes C:, and the
  // last percent sign, having no partner, is kept.
  EXPECT_EQ(expand("%UNSET%%SystemDrive%%"), "%UNSET%C:%");
  ASSERT_TRUE(set_environment_variable(root_.path(), "Games", "D:\\Games"));
  // No value removes the variable, even one that has a built-in default: it then stays unexpanded
  // and reads as nullopt.
  ASSERT_TRUE(set_environment_variable(root_.path(), "USERPROFILE", std::nullopt));
  // Names match in any case: Games was set and GAMES is found.
  EXPECT_EQ(expand("%GAMES%|%USERPROFILE%"), "D:\\Games|%USERPROFILE%");
  EXPECT_EQ(environment_->variable("games"), "D:\\Games");
  EXPECT_EQ(environment_->variable("UserProfile"), std::nullopt);
}

TEST_F(HostEnvironmentTest, EveryChangeOfTheVariablesFileIsSeenAtTheNextCall) {
  const fs::path file = root_.path() / "environment";
  ASSERT_TRUE(set_environment_variable(root_.path(), "Games", "D:\\A"));
  EXPECT_EQ(expand("%Games%"), "D:\\A");
  // Same length, written within the timestamp's resolution.
  ASSERT_TRUE(set_environment_variable(root_.path(), "Games", "D:\\B"));
  EXPECT_EQ(expand("%Games%"), "D:\\B");
  // A file that has not changed for a while is kept; writing it again is still seen.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(expand("%Games%"), "D:\\B");
  // Asked twice with the file unchanged in between, so the second answer may come from what was
  // kept and must be the same.
  EXPECT_EQ(expand("%Games%"), "D:\\B");
  ASSERT_TRUE(set_environment_variable(root_.path(), "Games", "D:\\C"));
  EXPECT_EQ(expand("%Games%"), "D:\\C");
  // Without the file the variable is simply unset; it does not linger from the last reading.
  fs::remove(file);
  EXPECT_EQ(expand("%Games%"), "%Games%");
}

TEST_F(HostEnvironmentTest, ExpansionAsksForTheSizeAndCanBeMadeToFail) {
  const std::u16string source = u"%SystemRoot%";
  std::u16string small(3, u'x');
  // C:\Windows has 10 characters, and the terminator makes 11. The same number is answered for a
  // buffer of 3, which tells the caller how much to provide.
  EXPECT_EQ(environment_->expand_environment_strings(source, small), 11u);
  EXPECT_EQ(small, u"xxx") << "a buffer that is too small is left alone";
  ASSERT_TRUE(FaultTable(root_.path()).set("environment", "expand", 0, 1));
  // Even a mere question for the size fails, and failure is 0, which no success gives since the
  // terminator always counts.
  EXPECT_EQ(environment_->expand_environment_strings(source, {}), 0u);
}

TEST_F(HostEnvironmentTest, CodePageIsASettingAndTextDecodesThroughIt) {
  EXPECT_EQ(environment_->ansi_code_page(), 1252u);
  ASSERT_TRUE(set_ansi_code_page(root_.path(), 1251));
  EXPECT_EQ(environment_->ansi_code_page(), 1251u);
  // The same four bytes give different letters by encoding: 0xC8 is И in windows-1251 and È in
  // windows-1252.
  const std::vector<std::uint8_t> cyrillic = {0xC8, 0xE3, 0xF0, 0xFB};
  EXPECT_EQ(environment_->decode_text("windows-1251", cyrillic).value(), "Игры");
  EXPECT_EQ(environment_->decode_text("windows-1252", cyrillic).value(), "Èãðû");
  // Each character takes two bytes here, so six bytes give three characters.
  EXPECT_EQ(
      environment_->decode_text("Shift_JIS", std::vector<std::uint8_t>{0x83, 0x51, 0x81, 0x5B, 0x83, 0x80}).value(),
      "ゲーム");
  EXPECT_EQ(environment_->decode_text("no-such-encoding", cyrillic).error().code, win::kInvalidParameter);
  // The byte 0xFF occurs nowhere in valid UTF-8. It is reported as an error and not replaced by a
  // substitute character.
  EXPECT_EQ(environment_->decode_text("UTF-8", std::vector<std::uint8_t>{0xFF}).error().code,
            win::kNoUnicodeTranslation);
}

TEST_F(HostEnvironmentTest, DrivesComeFromTheRootsFoldersAndTypeTable) {
  auto volumes = make_volumes(root_.path());
  fs::create_directories(root_.path() / "drives" / "D");
  // Bit n stands for the n-th letter after A: C is bit 2, D bit 3 and Z bit 25. D is present
  // because of the folder just made.
  EXPECT_EQ(volumes->logical_drives(), (1u << 2) | (1u << 3) | (1u << 25));
  EXPECT_EQ(volumes->drive_type("C:\\"), DriveType::Fixed);
  EXPECT_EQ(volumes->drive_type("D:\\"), DriveType::Fixed);
  EXPECT_EQ(volumes->drive_type("Z:\\"), DriveType::Remote);
  EXPECT_EQ(volumes->drive_type("Q:\\"), DriveType::NoRootDir);
  ASSERT_TRUE(set_drive_type(root_.path(), 'd', DriveType::CdRom));
  // Q has no folder; its entry in the type table alone changes its answer from NoRootDir.
  ASSERT_TRUE(set_drive_type(root_.path(), 'Q', DriveType::Removable));
  EXPECT_EQ(volumes->drive_type("d:\\"), DriveType::CdRom);
  EXPECT_EQ(volumes->drive_type("Q:\\"), DriveType::Removable);
}

TEST_F(HostEnvironmentTest, ListingsComeInNtfsOrder) {
  const fs::path folder = root_.drive_c() / "Order";
  fs::create_directories(folder);
  for (const char* name : {"b", "A", "_x", "a2", "C"}) std::ofstream(folder / name) << "x";
  auto entries = files_.list_directory(WinPath("C:\\Order"));
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Names compare as if in upper case. The underscore (0x5F) then follows C (0x43), whereas in
  // lower case it would precede a (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a2", "b", "C", "_x"}));
}

TEST_F(HostEnvironmentTest, AttributesCanonicalFormAndAttributeOpens) {
  const fs::path games = root_.drive_c() / "Games";
  fs::create_directories(games / "Foo");
  std::ofstream(games / "Foo" / "Foo.exe") << "MZ";
  // Points back to its own grandparent, so a path can go round through it, as the canonicalized
  // one below does.
  fs::create_directory_symlink(games, games / "Foo" / "Back");
  fs::create_symlink(games / "gone", games / "Dangling");

  auto folder = files_.attributes(WinPath("C:\\games\\foo"));
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->directory);
  EXPECT_FALSE(folder->reparse_point);
  auto link = files_.attributes(WinPath("C:\\Games\\Foo\\Back"));
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->directory);
  EXPECT_TRUE(link->reparse_point);
  // Attributes describe the link itself, so they are answered even though its target does not
  // exist.
  EXPECT_TRUE(files_.attributes(WinPath("C:\\Games\\Dangling")).value().reparse_point);
  EXPECT_EQ(files_.attributes(WinPath("C:\\Games\\None")).error().code, win::kFileNotFound);
  // A missing folder on the way gives another code than a missing last name, as in the line above.
  EXPECT_EQ(files_.attributes(WinPath("C:\\None\\x")).error().code, win::kPathNotFound);

  // The link resolves to C:\Games, the rest leads down again, and each name takes the case it has
  // on disk.
  EXPECT_EQ(files_.canonicalize(WinPath("c:\\GAMES\\foo\\back\\FOO\\foo.EXE")).value().text(),
            "\\\\?\\C:\\Games\\Foo\\Foo.exe");
  EXPECT_EQ(files_.canonicalize(WinPath("C:\\Games\\None")).error().code, win::kFileNotFound);

  EXPECT_TRUE(files_.open_for_attributes(WinPath("C:\\Games\\Foo")).has_value());
  // Opening follows the link, so the missing target counts here, unlike for attributes.
  EXPECT_EQ(files_.open_for_attributes(WinPath("C:\\Games\\Dangling")).error().code, win::kFileNotFound);
  FaultTable faults(root_.path());
  ASSERT_TRUE(faults.set("file", "open_attributes", win::kNotReady, std::nullopt, "c:\\games\\foo\\foo.exe"));
  ASSERT_TRUE(faults.set("file", "list", win::kAccessDenied, std::nullopt, "c:\\games\\foo"));
  // The fault was set with a lower-case path and still applies to this spelling.
  EXPECT_EQ(files_.open_for_attributes(WinPath("C:\\GAMES\\Foo\\Foo.exe")).error().code, win::kNotReady);
  EXPECT_EQ(files_.list_directory(WinPath("C:\\Games\\Foo")).error().code, win::kAccessDenied);
  // The fault names the folder Foo alone, so its parent still lists.
  EXPECT_TRUE(files_.list_directory(WinPath("C:\\Games")).has_value());
}

}  // namespace
}  // namespace vexa::platform::host
