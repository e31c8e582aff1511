/*
 * Gives a test a temporary directory with mode 0755 and, unless the test asks for a bare one, runs
 * prepare_host_root over it.
 */
#pragma once
// A fresh host root per test, prepared like a new Windows machine and removed afterwards.

#include <filesystem>

#include <gtest/gtest.h>

#include "libs/platform/host/machine.h"
#include "tests/support/temp_folder.h"

namespace vexa::platform::host::testing {

class TempRoot {
 public:
  // Passing false leaves the folder empty, for tests that do the preparation themselves or need it
  // undone.
  explicit TempRoot(bool prepare = true) {
    std::filesystem::permissions(folder_.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    if (prepare) {
      EXPECT_TRUE(prepare_host_root(folder_.path()).has_value());
    }
  }

  [[nodiscard]] const std::filesystem::path& path() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path drive_c() const { return folder_.path() / "drives" / "C"; }

 private:
  // Created before the constructor body runs, which already uses its path.
  TempFolder folder_{"vexa-platform"};
};

}  // namespace vexa::platform::host::testing
