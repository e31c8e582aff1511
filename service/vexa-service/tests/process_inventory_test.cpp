/*
 * Checks the two enumeration passes, one for identities and one for observations, against a
 * process table held in memory. Each test fills the snapshot entries, the processes that can be
 * opened and their CPU times, runs a pass through api_, and compares the result and mostly also
 * the number of opens it took. Entries carry different amounts of data, because a pass should open
 * a process just for what its entry lacks. The fakes are joined by pid alone, so tests that run
 * several cases on one pid reset the maps between them.
 */
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/cpu_sets.h"
#include "libs/platform/processes.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/process_monitor/windows/api/identity.h"
#include "service/vexa-service/tests/process_monitor_fakes.h"

namespace vexa::service::process_monitor {
namespace {

// The parent tests rest on the order of these two values: a parent is linked when it was created
// before its child.
constexpr FileTime kOlder = 1'000'000;
constexpr FileTime kYounger = 2'000'000;

// What an open of a process id finds.
struct LiveProcess {
  std::string image;
  FileTime created = 0;
  // When set, open() fails with this code and never builds a handle, so the other fields go
  // unused.
  std::optional<std::uint32_t> open_error;
  std::uint64_t working_set = 0;
};

// Works on its own copy of the LiveProcess, so a test may clear or refill the `live` map without
// changing a handle that is already open.
class FakeHandle final : public platform::ProcessHandle {
 public:
  FakeHandle(std::uint32_t pid, LiveProcess live) : pid_(pid), live_(std::move(live)) {}
  std::uint32_t pid() const override { return pid_; }
  platform::WinResult<platform::WinPath> image_path() const override { return platform::WinPath(live_.image); }
  platform::WinResult<FileTime> creation_time() const override { return live_.created; }
  platform::WinResult<std::uint32_t> exit_code() override { return platform::kStillActive; }
  platform::WinResult<platform::MemoryCounters> memory() const override {
    return platform::MemoryCounters{.working_set_bytes = live_.working_set};
  }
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
    // Counted before the lookup, so refused opens count too. The access rights are ignored, which
    // means a pid refused once is refused again on a second try with fewer rights, giving two
    // opens.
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

// Carries neither image path, creation time nor usage, so a pass has to open the process to learn
// them.
platform::ProcessEntry named(std::uint32_t pid, std::uint32_t parent, std::string exe) {
  return platform::ProcessEntry{pid, parent, std::move(exe)};
}

// The executable name is what follows the last backslash: "C:\\Games\\Game.exe" gives "Game.exe".
// Without a backslash, npos + 1 wraps to 0 and the whole string is kept.
platform::ProcessEntry identified(std::uint32_t pid, std::uint32_t parent, std::string image, FileTime created) {
  platform::ProcessEntry e{pid, parent, image.substr(image.find_last_of('\\') + 1)};
  e.image_path = platform::WinPath(image);
  e.creation_time = created;
  return e;
}

// An entry that carries identity and usage, as the host's snapshot reads them.
platform::ProcessEntry observed(std::uint32_t pid, std::string image, FileTime created, platform::ProcessUsage usage) {
  platform::ProcessEntry e = identified(pid, 1, std::move(image), created);
  e.usage = usage;
  return e;
}

// Answers process times by id (creation time, kernel and user time); no CPU sets.
class TimesCpuSets final : public platform::CpuSetRecordsOnly {
 public:
  std::map<std::uint32_t, platform::ProcessCpuTimes> times;
  platform::WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t>,
                                                           std::uint32_t& returned_length) override {
    // Success with a length of zero tells the caller that there are no CPU set records to read.
    returned_length = 0;
    return {};
  }
  platform::WinResult<platform::ProcessCpuTimes> get_process_times(const platform::ProcessHandle& process) override {
    auto it = times.find(process.pid());
    // A pid without an entry stands for a process that opens but whose times cannot be read.
    if (it == times.end()) return std::unexpected(platform::WinError{platform::win::kAccessDenied});
    return it->second;
  }
};

class ProcessInventoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<SnapshotProcesses> processes_ = std::make_shared<SnapshotProcesses>();
  std::shared_ptr<TimesCpuSets> cpu_sets_ = std::make_shared<TimesCpuSets>();
  // Shares both fakes with the test, so whatever a test changes in them is seen by the next pass.
  // The fakes must be declared above it, since members are initialised in declaration order.
  ProcessApi api_{processes_, std::make_shared<CpuSetMapCell>(cpu_sets_)};
  runtime::ManualClock clock_;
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
  // Pid 1 is named as the parent but has no entry in the snapshot, so there is nothing to link.
  EXPECT_EQ(game.parent, std::nullopt);
  const auto& helper = std::get<Observation>((*inventory)[1]);
  EXPECT_EQ(helper.identity, (ProcessIdentity{"helper", "C:\\Games\\helper.exe", kYounger, 11}));
  // Pid 10 is in the snapshot and was created at 1,000,000, before the helper's 2,000,000, so the
  // link holds and records the parent's creation time along with its pid.
  EXPECT_EQ(helper.parent, (ProcessRef{std::nullopt, kOlder, 10}));
}

TEST_F(ProcessInventoryTest, EntriesWithoutAnIdentityAreOpenedOneByOne) {
  struct Case {
    std::string_view name;
    std::string exe;
    std::optional<LiveProcess> live;
    InventoryEntry want;
  };
  // The snapshot name and the opened image are compared by key, without case or extension:
  // "Game.exe" and "GAME.EXE" both give "game", so the full identity is accepted. With "other.exe"
  // the keys differ, and the result shrinks to a bare name, taken from the opened image. If the
  // open fails, the name comes from the snapshot.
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
    // Without this the "gone" case would find the process left by the case before it.
    processes_->live.clear();
    if (c.live) processes_->live[20] = *c.live;
    processes_->opens = 0;
    auto inventory = enumerate_process_identities(api_);
    ASSERT_TRUE(inventory) << inventory.error();
    // One try is enough for identities, even when it is denied; the observation pass further down
    // makes a second one.
    EXPECT_EQ(processes_->opens, 1);
    ASSERT_EQ(inventory->size(), 1u);
    EXPECT_EQ((*inventory)[0], c.want);
  }
}

TEST_F(ProcessInventoryTest, SnapshotIdentitiesLinkOnlyAParentOlderThanItsChild) {
  constexpr FileTime kFuture = std::numeric_limits<FileTime>::max();
  // Pid 32 passes the age check, as its parent's 2,000,000 is below kFuture, so its missing link
  // comes from the creation time lying ahead of the pass. Pid 30 has no link either, because pid 1
  // is not listed.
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

TEST_F(ProcessInventoryTest, ObservationsTheSnapshotCarriesAreTakenWithoutOpeningAnyProcess) {
  // Nothing can be opened: every fact must come from the snapshot itself.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // For pid 40 the CPU time is 30 + 12 = 42. For pid 41 a plain 64-bit sum of kMax - 1 and 5 would
  // wrap to 3, which would look like an almost idle process.
  processes_->entries = {
      observed(40, "C:\\Games\\Game.exe", kOlder, {.kernel_time = 30, .user_time = 12, .working_set_bytes = 4096}),
      observed(41, "C:\\a\\busy.exe", kYounger, {.kernel_time = kMax - 1, .user_time = 5, .working_set_bytes = 0})};
  auto sampled = enumerate_process_observations(api_, clock_);
  ASSERT_TRUE(sampled) << sampled.error().text();
  EXPECT_EQ(processes_->opens, 0);
  ASSERT_EQ(sampled->size(), 2u);
  const SampledProcess& game = (*sampled)[0];
  EXPECT_EQ(game.name, "game");
  EXPECT_EQ(game.pid, 40u);
  EXPECT_EQ(game.executable_path, "C:\\Games\\Game.exe");
  EXPECT_EQ(game.creation_time, kOlder);
  EXPECT_EQ(game.cpu_time, 42u);
  EXPECT_EQ(game.working_set_bytes, 4096u);
  EXPECT_EQ(game.sampled_at, clock_.now());
  const SampledProcess& busy = (*sampled)[1];
  EXPECT_EQ(busy.cpu_time, kMax) << "kernel plus user time saturates rather than wrapping";
  EXPECT_EQ(busy.working_set_bytes, 0u) << "an empty working set is a reading, not a missing one";
}

TEST_F(ProcessInventoryTest, ObservationsOpenAProcessOnlyForWhatItsEntryDoesNotCarry) {
  struct Case {
    std::string_view name;
    platform::ProcessEntry entry;
    std::optional<LiveProcess> live;
    std::optional<platform::ProcessCpuTimes> times;
    int opens;  // the open with memory rights, then (refused) the one without
    SampledProcess want;
  };
  // 8192 differs from the 512 that the opened process reports, so the expected working set shows
  // which source was used.
  const platform::ProcessUsage usage{.kernel_time = 7, .user_time = 3, .working_set_bytes = 8192};
  platform::ProcessEntry usage_only = named(50, 1, "tool.exe");
  usage_only.usage = usage;
  // In the first case the path stays the entry's, although the handle offers another, while the
  // creation time is the one read together with the CPU time: kYounger, not the entry's kOlder.
  // CPU time is 100 + 20 = 120. When the times cannot be read, the creation time stays empty too,
  // even though the handle could report one. After failed opens, the name and any usage in the
  // entry are still returned.
  const Case cases[] = {
      {"identity without usage", identified(50, 1, "C:\\a\\tool.exe", kOlder),
       LiveProcess{"C:\\b\\other.exe", kYounger, std::nullopt, 512}, platform::ProcessCpuTimes{kYounger, 100, 20}, 1,
       SampledProcess{"tool", 50, 512, "C:\\a\\tool.exe", kYounger, 120, {}}},
      {"usage without identity", usage_only, LiveProcess{"C:\\a\\tool.exe", kOlder, std::nullopt, 512},
       platform::ProcessCpuTimes{kOlder, 100, 20}, 1,
       SampledProcess{"tool", 50, 8192, "C:\\a\\tool.exe", kOlder, 120, {}}},
      {"nothing and no times", named(50, 1, "tool.exe"), LiveProcess{"C:\\a\\tool.exe", kOlder, std::nullopt, 512},
       std::nullopt, 1, SampledProcess{"tool", 50, 512, "C:\\a\\tool.exe", std::nullopt, std::nullopt, {}}},
      {"nothing and denied", named(50, 1, "prot.exe"), LiveProcess{"", 0, platform::win::kAccessDenied}, std::nullopt,
       2, SampledProcess{"prot", 50, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}},
      {"usage and gone", usage_only, std::nullopt, std::nullopt, 2,
       SampledProcess{"tool", 50, 8192, std::nullopt, std::nullopt, std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processes_->entries = {c.entry};
    processes_->live.clear();
    if (c.live) processes_->live[50] = *c.live;
    cpu_sets_->times.clear();
    if (c.times) cpu_sets_->times[50] = *c.times;
    processes_->opens = 0;
    auto sampled = enumerate_process_observations(api_, clock_);
    ASSERT_TRUE(sampled) << sampled.error().text();
    EXPECT_EQ(processes_->opens, c.opens);
    ASSERT_EQ(sampled->size(), 1u);
    // The time of sampling is not compared, since the expected values leave it at its default.
    const SampledProcess& got = (*sampled)[0];
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.pid, c.want.pid);
    EXPECT_EQ(got.working_set_bytes, c.want.working_set_bytes);
    EXPECT_EQ(got.executable_path, c.want.executable_path);
    EXPECT_EQ(got.creation_time, c.want.creation_time);
    EXPECT_EQ(got.cpu_time, c.want.cpu_time);
  }
}

}  // namespace
}  // namespace vexa::service::process_monitor
