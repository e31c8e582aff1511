/*
 * Gives each test its own host platform whose registry and drives live under a temporary folder.
 * SetUp lays out the drive folders and then builds the platform on that root; the helpers fill it
 * afterwards, registry values through the platform's own registry and files straight through the
 * host file system. The other writing helpers end in set() or write(), whose fatal assertions
 * leave only the helper itself, so a failed preparation step is recorded while the test body runs
 * on.
 */
#pragma once
// A host platform on a temporary root for the startup-item tests: Run values, approval values,
// files on the simulated drives (executables with version resources, shortcuts) and packages.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/file_system.h"
#include "libs/platform/host/host_packages.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/known_folders.h"
#include "libs/platform/registry.h"
#include "libs/platform/utf16.h"
#include "src/installed_apps/tests/shell_link_writer.h"
#include "src/personalize/logged_reads.h"
#include "src/personalize/startup/startup_source.h"
#include "tests/support/icon_files.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::personalize::startup {

class StartupFixture : public ::testing::Test {
 protected:
  // The drive folders exist before make_platform is given the root, so drives C and D are in place
  // from the platform's first moment.
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "drives" / "C");
    std::filesystem::create_directories(root_.path() / "drives" / "D");
    p_ = platform::host::make_platform(root_.path());
  }

  platform::Registry& registry() { return *p_.registry; }

  // The key is created when absent and reused otherwise, so several values can go under one key
  // without preparing it.
  void set(Hive hive, std::string_view key, std::string_view name, const platform::RegistryValue& value) {
    auto created = registry().create_key(hive_key(hive), key, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(created.has_value()) << key;
    ASSERT_TRUE(registry().set_value(created->key, name, value).has_value()) << name;
  }
  // The source must have a Run key, because the result of run_key_path is dereferenced unchecked.
  void run_value(StartupSource source, std::string_view name, std::string_view command) {
    set(source_hive(source), *run_key_path(source), name, platform::RegistryValue::string(command));
  }
  void approve(StartupSource source, std::string_view name, std::vector<std::uint8_t> bytes) {
    set(source_hive(source), approval_key_path(source), name, platform::RegistryValue::binary(bytes));
  }
  // An unopened key and an unreadable value both give nullopt, so a caller cannot tell absence
  // from denial.
  std::optional<platform::RegistryValue> get(Hive hive, std::string_view key, std::string_view name) {
    auto opened = registry().open_key(hive_key(hive), key, platform::reg::kKeyRead);
    if (!opened) return std::nullopt;
    auto value = registry().query_value(*opened, name);
    if (!value) return std::nullopt;
    return *value;
  }

  // Written as the installer would (the program's own rights may not reach every folder).
  void write(const platform::WinPath& path, const std::vector<std::uint8_t>& bytes) {
    auto native = p_.files->native_path(path);
    ASSERT_TRUE(native.has_value()) << path.text() << " " << native.error().code;
    std::filesystem::create_directories(native->parent_path());
    // Truncation makes a second write to the same path replace the file, so one test can reuse a
    // path for several contents.
    std::ofstream out(*native, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path.text();
  }
  void write_text(const platform::WinPath& path, std::string_view text) {
    write(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // An executable whose version resource holds these strings.
  void executable(const platform::WinPath& path,
                  const std::vector<std::pair<std::u16string, std::u16string>>& strings) {
    testing::Resource version{std::uint16_t{16}, std::uint16_t{1}, 0x0409, testing::version_block(strings)};
    write(path, testing::pe_file({version}));
  }
  void shortcut(const platform::WinPath& path, const installed_apps::testing::ShellLinkFields& fields) {
    write(path, installed_apps::testing::write_shell_link(fields));
  }
  platform::WinPath folder(platform::KnownFolder which) { return *p_.known_folders->get_unverified(which); }

  // Declared before p_, and members are destroyed in reverse order, so the platform goes before
  // the root it was built on.
  TempFolder root_{"vexa-startup"};
  platform::Platform p_;
};

}  // namespace vexa::app::personalize::startup
