/*
 * Stands in for a Windows machine inside a temporary folder: each drive is a folder under
 * "drives", and registry access goes through the platform bundle built on the same root. A test
 * lays out files, keys and faults first, then passes platform_ to a scanner and inspects its
 * candidates and diagnostics. Log text is available only after capture_log has been called. The
 * free functions at the end shorten common lookups in scan results and build a context with a
 * games catalogue.
 */
#pragma once
// A fresh host root per test with its platform bundle, and small helpers to lay out files,
// links, registry values and faults the scanners then find. Also captures log lines.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/file_system.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/host/host_environment.h"
#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/registry.h"
#include "libs/runtime/log.h"
#include "src/installed_apps/diagnostics.h"
#include "src/installed_apps/scanners/provider.h"
#include "tests/support/temp_folder.h"

namespace vexa::app::installed_apps::testing {

class ScanFixture : public ::testing::Test {
 protected:
  ScanFixture() : platform_(platform::host::make_platform(root_.path())) {}
  // Runs before any member is destroyed, so logging has stopped by the time root_, which holds the
  // log file, goes away.
  ~ScanFixture() override { log::shutdown(); }

  // The host path of a Windows path ("C:\Games\x.exe").
  [[nodiscard]] std::filesystem::path host(std::string_view windows_path) const {
    auto native = platform_.files->native_path(platform::WinPath(windows_path));
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller receives an empty path.
    EXPECT_TRUE(native.has_value()) << windows_path;
    return native.value_or(std::filesystem::path());
  }
  std::filesystem::path make_folder(std::string_view windows_path) const {
    const auto path = drive_path(windows_path);
    std::filesystem::create_directories(path);
    return path;
  }
  // Creates the file (and its folders) with `bytes`.
  std::filesystem::path make_file(std::string_view windows_path, std::string_view bytes = "MZ") const {
    const auto path = drive_path(windows_path);
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // when the path is returned. An existing file is overwritten.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A symbolic link at `link` (a Windows path) to the host path `target`.
  void make_link(std::string_view link, const std::filesystem::path& target) const {
    const auto path = drive_path(link);
    std::filesystem::create_directories(path.parent_path());
    // The directory form matters on Windows hosts, where links to files and to folders differ. It
    // throws if something already exists at the link's place.
    std::filesystem::create_directory_symlink(target, path);
  }
  void add_drive(char letter) const {
    // Makes a drive that exists but is empty, using the same folder layout as drive_path.
    std::filesystem::create_directories(root_.path() / "drives" / std::string(1, letter));
  }

  void set_string(platform::PredefinedKey hive, std::string_view key, std::string_view name, std::string_view value,
                  std::uint32_t type = platform::reg::kSz) const {
    set_value(hive, key, name, platform::RegistryValue::string(value, type));
  }
  void set_value(platform::PredefinedKey hive, std::string_view key, std::string_view name,
                 const platform::RegistryValue& value) const {
    // Also opens a key that already exists, so several values can be written to one key by
    // repeated calls.
    auto created =
        platform_.registry->create_key(platform::RegistryKey::predefined(hive), key, platform::reg::kKeyAllAccess);
    // A failed ASSERT leaves only this helper; the test that called it continues, though it is
    // marked as failed.
    ASSERT_TRUE(created.has_value()) << key;
    ASSERT_TRUE(platform_.registry->set_value(created->key, name, value).has_value());
  }
  void create_key(platform::PredefinedKey hive, std::string_view key) const {
    auto created =
        platform_.registry->create_key(platform::RegistryKey::predefined(hive), key, platform::reg::kKeyAllAccess);
    ASSERT_TRUE(created.has_value()) << key;
  }
  void set_file_fault(std::string_view op, std::string_view windows_path, std::uint32_t code) const {
    // The fault is stored under the lower-cased path, so the caller may spell it in any case. The
    // table is opened on the test's own root, which keeps the fault out of other tests.
    ASSERT_TRUE(
        platform::host::FaultTable(root_.path())
            .set("file", op, code, std::nullopt, platform::ascii_lower(platform::WinPath(windows_path).text())));
  }

  // Captures every log line of the test (DEBUG and up) in a file; `log_text` reads it back.
  void capture_log() {
    log_file_ = root_.path() / "test.log";
    log::init({.file = log_file_, .max_level = log::Level::Debug});
  }
  [[nodiscard]] std::string log_text() const {
    // Brings pending lines into the file before it is read. The text covers everything since
    // capture_log, so a test that scans twice needs search strings that tell the runs apart.
    // Without capture_log the file name is empty and so is the result.
    log::flush_sync();
    std::ifstream in(log_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  [[nodiscard]] const std::filesystem::path& root() const { return root_.path(); }
  [[nodiscard]] platform::FileSystem& files() const { return *platform_.files; }

  // Must stay ahead of platform_, which is built from its path; destruction runs in reverse, so
  // the platform is released while the folder object still exists.
  platform::host::testing::TempRoot root_;
  platform::Platform platform_;

 private:
  // Maps "C:\Games\x.exe" to drives/C/Games/x.exe under the root, creating nothing itself. The
  // path must have a drive letter, because the optional is dereferenced unchecked.
  [[nodiscard]] std::filesystem::path drive_path(std::string_view windows_path) const {
    const platform::WinPath path(windows_path);
    std::filesystem::path out = root_.path() / "drives" / std::string(1, *path.drive_letter());
    for (const auto& c : path.components()) out /= c;
    return out;
  }
  std::filesystem::path log_file_;
};

[[nodiscard]] inline std::uint64_t rejected(const ProviderDiagnostics& d, RejectReason reason) {
  for (const auto& [r, n] : d.records_rejected)
    if (r == reason) return n;
  // A reason that was never counted has no entry, so it reads as zero.
  return 0;
}

// A context whose games catalogue names these processes (or paths).
[[nodiscard]] inline ScannerContext context_with_games(std::vector<std::string> names) {
  // A context without this step, such as a plain {}, has no games catalogue, which the launcher
  // tests use as the unavailable case.
  ScannerContext context;
  context.games_registry = GamesRegistrySnapshot::from_process_names(names);
  return context;
}

[[nodiscard]] inline const contract::SplitTunnelApp& app_of(const AppCandidate& candidate) {
  // Throws std::bad_variant_access if the candidate holds another alternative. The reference
  // points into the candidate, which must outlive its use.
  return std::get<AppFind>(candidate).app;
}

}  // namespace vexa::app::installed_apps::testing
