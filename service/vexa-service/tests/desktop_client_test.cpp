// The desktop-program check on real processes: a child whose image is VEXA.exe beside (or away
// from, or in a folder named like the installation folder but for letter case) the service
// executable.
#include "service/vexa-service/src/platform/windows/desktop_client.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/drive_table.h"
#include "libs/platform/host/host_file_system.h"
#include "libs/platform/host/host_processes.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::platform_windows {
namespace {

using namespace std::chrono_literals;

class ProcessesWithExecutable final : public platform::Processes {
 public:
  ProcessesWithExecutable(std::shared_ptr<platform::Processes> real, platform::WinPath executable)
      : real_(std::move(real)), executable_(std::move(executable)) {}
  platform::WinResult<std::vector<platform::ProcessEntry>> snapshot() override { return real_->snapshot(); }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override {
    return real_->open(pid, access);
  }
  platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn(const asio::any_io_executor& executor,
                                                                     const platform::SpawnOptions& options) override {
    return real_->spawn(executor, options);
  }
  platform::WinResult<platform::WinPath> current_executable() override { return executable_; }
  std::uint32_t current_process_id() override { return real_->current_process_id(); }

 private:
  std::shared_ptr<platform::Processes> real_;
  platform::WinPath executable_;
};

TEST(DesktopClient, OnlyVexaExeBesideTheServiceCounts) {
  TempFolder folder;
  platform::host::DriveTable drives(folder.path());
  auto real = std::make_shared<platform::host::HostProcesses>(folder.path());
  platform::host::HostFileSystem files(folder.path());
  const auto installed = folder.path() / "installed";
  const auto elsewhere = folder.path() / "elsewhere";
  // The same Windows path as the installation folder, another folder on this file system.
  const auto other_case = folder.path() / "INSTALLED";
  for (const auto& f : {installed, elsewhere, other_case}) std::filesystem::create_directories(f);
  std::filesystem::copy_file("/bin/sleep", installed / "VEXA.exe");
  std::filesystem::copy_file("/bin/sleep", installed / "other.exe");
  std::filesystem::copy_file("/bin/sleep", elsewhere / "VEXA.exe");
  std::filesystem::copy_file("/bin/sleep", other_case / "VEXA.exe");

  asio::io_context context;
  auto start = [&](const std::filesystem::path& image) {
    auto child = real->spawn(context.get_executor(),
                             platform::SpawnOptions{.image = drives.to_windows(image), .arguments = {"30"}});
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
  };
  auto desktop = start(installed / "VEXA.exe");
  auto other = start(installed / "other.exe");
  auto stray = start(elsewhere / "VEXA.exe");
  auto look_alike = start(other_case / "VEXA.exe");

  ProcessesWithExecutable service(real, drives.to_windows(installed / "vexa_service.exe"));
  EXPECT_TRUE(is_desktop_program(service, files, desktop->pid()));
  EXPECT_FALSE(is_desktop_program(service, files, other->pid()));
  EXPECT_FALSE(is_desktop_program(service, files, stray->pid()));
  EXPECT_FALSE(is_desktop_program(service, files, look_alike->pid()));
  EXPECT_FALSE(is_desktop_program(service, files, 0x7FFFFFF0u));  // no such process

  for (auto* child : {desktop.get(), other.get(), stray.get(), look_alike.get()}) {
    (void)child->terminate(1);
    (void)child->wait(5s);
  }
}

}  // namespace
}  // namespace vexa::service::platform_windows
