#pragma once
// A fresh host root per test with the platform facilities the notifier uses, and small helpers
// to look at its state folder from outside.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/machine.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/known_folders.h"
#include "notifier/state.h"

namespace vexa::notifier::testing {

inline std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline std::optional<std::string> read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_host_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string snooze_bytes(std::uint64_t timestamp, std::uint64_t cooldown) {
  const auto bytes = encode_snooze_state(SnoozeState{timestamp, cooldown});
  return std::string(bytes.begin(), bytes.end());
}

class NotifierRoot {
 public:
  NotifierRoot() : platform_(platform::host::make_platform(root_.path())) {
    auto local = platform_.known_folders->get(platform::KnownFolder::LocalAppData);
    EXPECT_TRUE(local.has_value());
    state_folder_ = local->join("VexaDigital");
    auto host = platform_.files->native_path(state_folder_);
    EXPECT_TRUE(host.has_value());
    state_host_ = *host;
  }

  const std::filesystem::path& root() const { return root_.path(); }
  platform::Platform& platform() { return platform_; }
  platform::FileSystem& files() { return *platform_.files; }
  // C:\Users\<name>\AppData\Local\VexaDigital and its host folder (not created here).
  const platform::WinPath& state_folder() const { return state_folder_; }
  const std::filesystem::path& state_host() const { return state_host_; }
  std::filesystem::path host_file(std::string_view name) const { return state_host_ / name; }

  std::optional<std::string> snooze() const { return read_host_file(host_file("snooze.u")); }

 private:
  platform::host::testing::TempRoot root_;
  platform::Platform platform_;
  platform::WinPath state_folder_;
  std::filesystem::path state_host_;
};

}  // namespace vexa::notifier::testing
