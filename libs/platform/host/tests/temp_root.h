#pragma once
// A fresh host root per test, prepared like a new Windows machine and removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/host/machine.h"

namespace vexa::platform::host::testing {

class TempRoot {
 public:
  explicit TempRoot(bool prepare = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-platform-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    if (prepare) {
      EXPECT_TRUE(prepare_host_root(path_).has_value());
    }
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path drive_c() const { return path_ / "drives" / "C"; }

 private:
  std::filesystem::path path_;
};

}  // namespace vexa::platform::host::testing
