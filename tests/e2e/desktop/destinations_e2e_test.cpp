// The commands that write where a page says, end to end: VEXA.exe on an installed host root, the
// test as the window `main` on the loopback bridge and as a second program of the user that swaps
// a Desktop folder for a link to the program's data folder while each command is held (by the
// host's hold on creating the replacement file) right after it judged its destination.

#include <sys/stat.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "common/recording/recording_file.h"
#include "libs/platform/host/faults.h"
#include "libs/platform/win_path.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRecordingId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kRefusal = "refusing to write into the program's own data (";

class DestinationsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-destinations-e2e"));
    user_ = root_.maker_folder().parent_path().parent_path().parent_path();
    fs::create_directories(user_ / "Desktop");
    windows_user_ = "C:\\Users\\" + user_.filename().string();
    // A saved recording the page has not loaded: `save_recording` writes it from its file.
    ipc::Recording seed;
    seed.started = 0;
    seed.stopped = 20'000'000;
    seed.finished = true;
    seed.process_filter = ipc::filter::Name{"quake3.exe"};
    seed.summary_floats = {60.0f, 10'000'000.0f};
    seed.cpu_start = {5'000'000, 15'000'001, 25'000'002};
    for (auto* series :
         {&seed.cpu_busy, &seed.cpu_wait, &seed.gpu_latency, &seed.gpu_busy, &seed.video_busy, &seed.gpu_wait,
          &seed.display_latency, &seed.displayed_time, &seed.click_to_photon_latency, &seed.average_cpu_fps})
      *series = {16.5f, 60.0f, 0.001f};
    fs::create_directories(root_.maker_folder() / "FrameMonitor");
    const auto bytes = recording::encode_recording_file(seed);
    std::ofstream(root_.maker_folder() / "FrameMonitor" / kRecordingId, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The commands that take a destination. `build_bat_file` writes only with a system snapshot of a
  // processor its built-in profile knows, which this machine's service need not give: it is asked
  // where the destination is judged (refused or a folder) and written by the unit tests.
  static std::vector<std::pair<std::string, json::Value>> commands(const std::string& target, bool to_write = false) {
    std::vector<std::pair<std::string, json::Value>> out = {
        {"export_debug_info", {{"path", target}}},
        {"save_recording", {{"id", kRecordingId}, {"path", target}}},
    };
    if (!to_write)
      out.push_back({"build_bat_file", {{"game", "bdo"}, {"gamePath", "C:\\Games\\BDO"}, {"outputPath", target}}});
    return out;
  }

  // The database file's identity: a file put in its place has another.
  std::pair<dev_t, ino_t> database_identity() const {
    struct stat st {};
    EXPECT_EQ(::stat(root_.database().c_str(), &st), 0);
    return {st.st_dev, st.st_ino};
  }

  DesktopRoot root_;
  fs::path user_;
  std::string windows_user_;
};

TEST_F(DestinationsE2e, AFolderSwappedForALinkToTheDataFolderNeverLetsAWriteReachIt) {
  auto program = root_.start_program();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->invoke("set_flag", {{"key", "trayIcon"}, {"flag", true}}), json::Value(nullptr));
  const auto identity = database_identity();
  const auto desktop = user_ / "Desktop";
  const std::string target = windows_user_ + "\\Desktop\\out\\vexa.db";
  const std::string qualifier = platform::ascii_lower(platform::WinPath(target).text());
  const platform::host::FaultTable faults(root_.root());
  const fs::path held = root_.root() / "faults" / ("file.replace." + qualifier + ".held");

  for (const auto& [command, args] : commands(target, true)) {
    SCOPED_TRACE(command);
    fs::create_directory(desktop / "out");
    ASSERT_TRUE(faults.set_hold("file", "replace", platform::host::kHoldBefore, qualifier));
    auto answer =
        std::async(std::launch::async, [&main, command = command, args = args] { return main->invoke(command, args); });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(held) && answer.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    if (!fs::exists(held) && answer.wait_for(0s) == std::future_status::ready) {
      const auto early = answer.get();
      FAIL() << "answered before its write: " << (early ? early->dump() : early.error().dump());
    }
    ASSERT_TRUE(fs::exists(held)) << "the command reached its write\n" << root_.log();
    // The second program: the folder goes, a link to the data folder takes its name.
    fs::rename(desktop / "out", desktop / "out.moved");
    fs::create_directory_symlink(root_.maker_folder(), desktop / "out");
    faults.clear("file", "replace", qualifier);
    const auto got = answer.get();
    EXPECT_TRUE(got.has_value()) << got.error().dump();
    EXPECT_GT(fs::file_size(desktop / "out.moved" / "vexa.db"), 0u) << "written in the folder that was judged";
    EXPECT_EQ(database_identity(), identity) << "the database is the file it was";
    EXPECT_FALSE(fs::exists(root_.maker_folder() / "vexa.csv"));
    fs::remove(desktop / "out");
    fs::remove_all(desktop / "out.moved");
  }

  // The link in place before a command judges its destination: refused.
  fs::create_directory_symlink(root_.maker_folder(), desktop / "out");
  for (const auto& [command, args] : commands(target)) {
    SCOPED_TRACE(command);
    const auto got = main->invoke(command, args);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().get<std::string>().starts_with(kRefusal)) << got.error().dump();
  }
  EXPECT_EQ(database_identity(), identity);

  main.reset();
  program.reset();
  program = root_.start_program();
  main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("get_flag", {{"key", "trayIcon"}}), json::Value(true)) << root_.log();
  EXPECT_EQ(root_.stored_option("trayIcon"), std::string("\x01", 1));
}

// This machine's drive named through its loopback share or the object namespace is that drive:
// the program's data is refused by every such name, and a Desktop file is written by each.
TEST_F(DestinationsE2e, TheLoopbackShareAndObjectNamespaceFormsAreThisMachinesDrive) {
  auto program = root_.start_program();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->invoke("set_flag", {{"key", "trayIcon"}, {"flag", true}}), json::Value(nullptr));
  const auto identity = database_identity();
  const std::string after_drive = windows_user_.substr(3);  // "Users\<name>"
  const std::vector<std::string> drives = {"\\\\127.1\\c$\\", "\\\\LOCALHOST.\\C$\\",
                                           "\\\\?\\GLOBALROOT\\GLOBAL??\\C:\\", "\\\\.\\GLOBALROOT\\??\\C:\\",
                                           "\\\\?\\UNC\\localhost\\c$\\"};
  int written = 0;
  for (const auto& drive : drives) {
    SCOPED_TRACE(drive);
    for (const auto& [command, args] : commands(drive + after_drive + "\\AppData\\Local\\VexaDigital\\vexa.db")) {
      SCOPED_TRACE(command);
      const auto got = main->invoke(command, args);
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().get<std::string>().starts_with(kRefusal)) << got.error().dump();
    }
    for (const auto& [command, args] :
         commands(drive + after_drive + "\\Desktop\\written " + std::to_string(++written) + ".csv", true)) {
      SCOPED_TRACE(command);
      const auto got = main->invoke(command, args);
      EXPECT_TRUE(got.has_value()) << got.error().dump();
    }
    EXPECT_GT(fs::file_size(user_ / "Desktop" / ("written " + std::to_string(written) + ".csv")), 0u);
  }
  EXPECT_EQ(database_identity(), identity);

  // A folder, by its own name or as a drive's root, is answered as one.
  for (const std::string& folder : {windows_user_ + "\\Desktop", std::string("\\\\127.1\\c$\\"), std::string("C:\\")}) {
    SCOPED_TRACE(folder);
    for (const auto& [command, args] : commands(folder)) {
      SCOPED_TRACE(command);
      EXPECT_EQ(main->invoke(command, args), std::unexpected(json::Value("the destination is a folder, not a file (" +
                                                                         platform::WinPath(folder).text() + ")")));
    }
  }

  main.reset();
  program.reset();
  program = root_.start_program();
  main = root_.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->invoke("get_flag", {{"key", "trayIcon"}}), json::Value(true)) << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
