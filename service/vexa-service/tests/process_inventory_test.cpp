#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/processes.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"

namespace vexa::service::process_monitor {
namespace {

constexpr FileTime kOlder = 1'000'000;
constexpr FileTime kYounger = 2'000'000;

// What an open of a process id finds.
struct LiveProcess {
  std::string image;
  FileTime created = 0;
  std::optional<std::uint32_t> open_error;
};

class FakeHandle final : public platform::ProcessHandle {
 public:
  FakeHandle(std::uint32_t pid, LiveProcess live) : pid_(pid), live_(std::move(live)) {}
  std::uint32_t pid() const override { return pid_; }
  platform::WinResult<platform::WinPath> image_path() const override { return platform::WinPath(live_.image); }
  platform::WinResult<FileTime> creation_time() const override { return live_.created; }
  platform::WinResult<std::uint32_t> exit_code() override { return platform::kStillActive; }
  platform::WinResult<platform::MemoryCounters> memory() const override { return platform::MemoryCounters{}; }
  platform::WinResult<std::string> owner_sid() const override { return fail(); }
  platform::WinResult<void> terminate(std::uint32_t) override { return fail(); }
  platform::WinResult<bool> wait(std::chrono::milliseconds) override { return true; }

 private:
  static std::unexpected<platform::WinError> fail() {
    return std::unexpected(platform::WinError{platform::win::kAccessDenied});
  }
  std::uint32_t pid_;
  LiveProcess live_;
};

// A snapshot of fixed entries; opens find `live` by id and are counted.
class SnapshotProcesses final : public platform::Processes {
 public:
  std::vector<platform::ProcessEntry> entries;
  std::map<std::uint32_t, LiveProcess> live;
  int opens = 0;

  platform::WinResult<std::vector<platform::ProcessEntry>> snapshot() override { return entries; }
  platform::WinResult<std::unique_ptr<platform::ProcessHandle>> open(std::uint32_t pid, std::uint32_t) override {
    ++opens;
    auto it = live.find(pid);
    if (it == live.end()) return std::unexpected(platform::WinError{platform::win::kInvalidParameter});
    if (it->second.open_error) return std::unexpected(platform::WinError{*it->second.open_error});
    return std::make_unique<FakeHandle>(pid, it->second);
  }
  platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn(const asio::any_io_executor&,
                                                                     const platform::SpawnOptions&) override {
    return std::unexpected(platform::WinError{platform::win::kCallNotImplemented});
  }
  platform::WinResult<platform::WinPath> current_executable() override {
    return std::unexpected(platform::WinError{platform::win::kCallNotImplemented});
  }
  std::uint32_t current_process_id() override { return 1; }
};

platform::ProcessEntry named(std::uint32_t pid, std::uint32_t parent, std::string exe) {
  return platform::ProcessEntry{pid, parent, std::move(exe)};
}

platform::ProcessEntry identified(std::uint32_t pid, std::uint32_t parent, std::string image, FileTime created) {
  platform::ProcessEntry e{pid, parent, image.substr(image.find_last_of('\\') + 1)};
  e.image_path = platform::WinPath(image);
  e.creation_time = created;
  return e;
}

class ProcessInventoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<SnapshotProcesses> processes_ = std::make_shared<SnapshotProcesses>();
  ProcessApi api_{processes_, std::make_shared<CpuSetMapCell>(
                                  std::make_shared<testing::FakeCpuSets>(std::vector<platform::CpuSetRecord>{}))};
};

TEST_F(ProcessInventoryTest, IdentitiesTheSnapshotCarriesAreTakenWithoutOpeningAnyProcess) {
  // Nothing can be opened: each identity must come from the snapshot itself.
  processes_->entries = {identified(10, 1, "C:\\Games\\Game.exe", kOlder),
                         identified(11, 10, "C:\\Games\\helper.exe", kYounger)};
  auto inventory = enumerate_process_identities(api_);
  ASSERT_TRUE(inventory) << inventory.error();
  EXPECT_EQ(processes_->opens, 0);
  ASSERT_EQ(inventory->size(), 2u);
  const auto& game = std::get<Observation>((*inventory)[0]);
  EXPECT_EQ(game.identity, (ProcessIdentity{"game", "C:\\Games\\Game.exe", kOlder, 10}));
  EXPECT_EQ(game.parent, std::nullopt);
  const auto& helper = std::get<Observation>((*inventory)[1]);
  EXPECT_EQ(helper.identity, (ProcessIdentity{"helper", "C:\\Games\\helper.exe", kYounger, 11}));
  EXPECT_EQ(helper.parent, (ProcessRef{std::nullopt, kOlder, 10}));
}

TEST_F(ProcessInventoryTest, EntriesWithoutAnIdentityAreOpenedOneByOne) {
  struct Case {
    std::string_view name;
    std::string exe;
    std::optional<LiveProcess> live;
    InventoryEntry want;
  };
  const Case cases[] = {
      {"same key", "Game.exe", LiveProcess{"D:\\Games\\GAME.EXE", kOlder},
       Observation{ProcessIdentity{"game", "D:\\Games\\GAME.EXE", kOlder, 20}, std::nullopt, std::nullopt}},
      {"other key", "game.exe", LiveProcess{"C:\\Tools\\other.exe", kOlder}, NameOnly{20, "other"}},
      {"denied", "prot.exe", LiveProcess{"", 0, platform::win::kAccessDenied}, NameOnly{20, "prot"}},
      {"gone", "gone.exe", std::nullopt, NameOnly{20, "gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes_->entries = {named(20, 1, c.exe)};
    processes_->live.clear();
    if (c.live) processes_->live[20] = *c.live;
    processes_->opens = 0;
    auto inventory = enumerate_process_identities(api_);
    ASSERT_TRUE(inventory) << inventory.error();
    EXPECT_EQ(processes_->opens, 1);
    ASSERT_EQ(inventory->size(), 1u);
    EXPECT_EQ((*inventory)[0], c.want);
  }
}

TEST_F(ProcessInventoryTest, SnapshotIdentitiesLinkOnlyAParentOlderThanItsChild) {
  constexpr FileTime kFuture = std::numeric_limits<FileTime>::max();
  processes_->entries = {
      identified(30, 1, "C:\\a\\parent.exe", kYounger),
      identified(31, 30, "C:\\a\\older_child.exe", kOlder),  // id 30 was reused by a younger process
      identified(32, 30, "C:\\a\\late_child.exe", kFuture),  // created after the pass began
      identified(33, 99, "C:\\a\\orphan.exe", kYounger),     // its parent is not in the snapshot
  };
  auto inventory = enumerate_process_identities(api_);
  ASSERT_TRUE(inventory) << inventory.error();
  ASSERT_EQ(inventory->size(), 4u);
  for (const auto& entry : *inventory) {
    SCOPED_TRACE(entry_pid(entry));
    EXPECT_EQ(std::get<Observation>(entry).parent, std::nullopt);
  }
}

}  // namespace
}  // namespace vexa::service::process_monitor
