#pragma once
// The one temporary folder of every test: a fresh folder under the system's temporary folder, made
// when the fixture is built and removed with everything in it when the fixture goes. The name
// starts with `prefix`, so a folder left behind by a crashed test tells whose it was.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/root_processes.h"

namespace vexa {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "vexa-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder " << pattern;
    path_ = pattern;
  }
  // Programs a test left running against the folder (as a host root) are stopped first.
  ~TempFolder() {
    stop_processes_of_root(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The temporary folder of the processes started meanwhile (TMPDIR), put back at the end. A death
// test's child runs the whole test again, its fixture's folder included, and ends without removing
// it: made inside this test's own folder, it goes with that one.
class ChildTemporaryFolder {
 public:
  explicit ChildTemporaryFolder(const std::filesystem::path& folder) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ChildTemporaryFolder() {
    if (before_) {
      ::setenv("TMPDIR", before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ChildTemporaryFolder(const ChildTemporaryFolder&) = delete;
  ChildTemporaryFolder& operator=(const ChildTemporaryFolder&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace vexa
