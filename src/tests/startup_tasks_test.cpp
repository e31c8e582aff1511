#include "src/setup/startup_tasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "libs/platform/file_system.h"
#include "libs/platform/host/machine.h"
#include "libs/runtime/runtime.h"
#include "src/tests/auth_support.h"

namespace vexa::app {
namespace {

constexpr std::string_view kFirst = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kSecond = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kThird = "a3bb189e-8bf9-3888-9912-ace4e6543002";
constexpr std::string_view kFourth = "16fd2706-8baf-433b-82eb-8c7fada847da";

class SavedRecordingsDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("vexa-saved-recordings-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(platform::host::prepare_host_root(root_).has_value());
    platform_ = platform::host::make_platform(root_);
    folder_ = platform::WinPath("C:\\Users\\Player\\AppData\\Local\\VexaDigital\\FrameMonitor");
    ASSERT_TRUE(platform_.files->create_directories(folder_).has_value());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(std::string_view name) {
    const std::uint8_t byte = 1;
    ASSERT_TRUE(platform_.files->write_file(folder_.join(name), std::span(&byte, 1)).has_value());
  }
  std::filesystem::path native(std::string_view name) {
    return platform_.files->native_path(folder_.join(name)).value();
  }

  std::filesystem::path root_;
  platform::Platform platform_;
  platform::WinPath folder_;
};

TEST_F(SavedRecordingsDiscovery, OnlyPlainFilesNamedLikeARecordingCount) {
  write(kFirst);
  write(std::string(kSecond) + ".tmp");
  write(".tmp" + std::string(kThird));
  write("notes.txt");
  ASSERT_TRUE(platform_.files->create_directories(folder_.join(kThird)).has_value());
  // Links named like recordings: to a recording, to a folder, and dangling.
  std::filesystem::create_symlink(native(kFirst), native(kFourth));
  std::filesystem::create_directory_symlink(native(kThird), native("5b0d7a4e-5a8f-4e44-9a2b-1c3d5e7f9a0b"));
  std::filesystem::create_symlink(native("missing"), native("d1c5a6a0-3f4b-4c2d-8e9f-0a1b2c3d4e5f"));

  SavedRecordings saved;
  load_saved_recordings(*platform_.files, folder_, saved);
  EXPECT_EQ(saved.ids, std::vector<std::string>{std::string(kFirst)});

  SavedRecordings none;
  load_saved_recordings(*platform_.files, folder_.join("absent"), none);
  EXPECT_TRUE(none.ids.empty());
}

TEST(BackgroundServiceFlag, WaitsForRoomAndGivesUpOnTheProgramsEnd) {
  runtime::Runtime rt(runtime::RuntimeOptions{"flag-test", 1, {}});
  auto [tx, rx] = runtime::make_channel<ipc::ClientMessage>(1);
  ASSERT_TRUE(tx.try_send(ipc::ClientMessage(ipc::client::KeepAlive{})).has_value());
  runtime::CancellationToken token;
  auto pushed = rt.spawn(push_background_service_flag(tx, true, token));
  // The queue is full: the flag waits for the room the first message leaves.
  auto first = testing::await_on(rt, rx.recv());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::holds_alternative<ipc::client::KeepAlive>(*first));
  auto second = testing::await_on(rt, rx.recv());
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(std::holds_alternative<ipc::client::BackgroundService>(*second));
  EXPECT_EQ(std::get<ipc::client::BackgroundService>(*second), ipc::client::BackgroundService{true});
  (void)testing::await_on(rt, pushed.join());

  // A full queue at the program's end: the flag is dropped and the task ends.
  ASSERT_TRUE(tx.try_send(ipc::ClientMessage(ipc::client::KeepAlive{})).has_value());
  runtime::CancellationToken ending;
  auto dropped = rt.spawn(push_background_service_flag(tx, false, ending));
  ending.cancel();
  (void)testing::await_on(rt, dropped.join());
  auto left = rx.try_recv();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(std::holds_alternative<ipc::client::KeepAlive>(*left));
  EXPECT_FALSE(rx.try_recv().has_value());
  rt.shutdown();
}

}  // namespace
}  // namespace vexa::app
