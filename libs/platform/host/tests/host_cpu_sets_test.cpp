// CPU sets (simulated per process instance) and affinity (real) on this machine, against real
// child processes.

#include <sched.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/host_cpu_sets.h"
#include "libs/platform/host/host_processes.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/process_events.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

// Ties the process and CPU-set facilities to one temporary root, so that a child started by the
// first is known to the second. root_ has to stay the first member: the others are initialised
// from its path, in order of declaration.
class HostCpuSetsTest : public ::testing::Test {
 protected:
  // Puts a copy of /bin/sleep on drive C under the wanted name and starts it, giving a test a real
  // process with a game's image path. The argument ends the child after 30 seconds even if a test
  // stops early. A failed spawn is recorded and yields null, so callers must check the pointer
  // before using it.
  std::unique_ptr<ChildProcess> spawn_game(const std::string& name) {
    std::filesystem::create_directories(root_.drive_c() / "Games");
    std::filesystem::copy_file("/bin/sleep", root_.drive_c() / "Games" / name,
                               std::filesystem::copy_options::overwrite_existing);
    auto child = processes_.spawn(io_.get_executor(), {.image = WinPath("C:\\Games\\" + name), .arguments = {"30"}});
    EXPECT_TRUE(child);
    return child ? std::move(*child) : nullptr;
  }

  testing::TempRoot root_;
  HostProcesses processes_{root_.path()};
  HostCpuSets cpu_sets_{root_.path()};
  asio::io_context io_;
};

TEST_F(HostCpuSetsTest, SystemRecordsFollowTheTopologyFileWithIdsApartFromProcessorNumbers) {
  ProcessorTopologyModel model;
  model.vendor = vendor_bytes_of("GenuineIntel");
  // Each set bit is one logical processor: 0x3 and 0xC hold two each, 0x10 and 0x1 one each, which
  // makes the six records expected below. The last number is the efficiency class, and the last
  // core sits in group 1.
  model.cores = {{{{0x3, 0}}, true, 1}, {{{0xC, 0}}, true, 1}, {{{0x10, 0}}, false, 0}, {{{0x1, 1}}, false, 0}};
  model.caches = {{3, 16, 64, 1 << 20, CacheType::Unified, {{0x1F, 0}}}};
  ASSERT_TRUE(write_topology_file(root_.path(), model));

  std::uint32_t needed = 0;
  // An empty buffer asks for the size: the call fails, but still fills in the bytes needed for the
  // second call.
  EXPECT_EQ(cpu_sets_.get_system_cpu_set_information({}, needed).error().code, win::kInsufficientBuffer);
  EXPECT_EQ(needed, 6 * kCpuSetRecordBytes);
  std::vector<std::uint8_t> buffer(needed);
  ASSERT_TRUE(cpu_sets_.get_system_cpu_set_information(buffer, needed));
  auto records = host_cpu_set_records(root_.path());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 6u);
  // Ids count up from 256, so a processor number passed by mistake is not a valid id.
  EXPECT_EQ((*records)[0].id, 256u);
  // The core index is the number of the core's first logical processor, not its place in the list:
  // processor 3 belongs to mask 0xC, whose lowest bit is 2.
  EXPECT_EQ((*records)[3].core_index, 2);
  EXPECT_EQ((*records)[3].efficiency_class, 1);
  EXPECT_EQ((*records)[4].efficiency_class, 0);
  EXPECT_EQ((*records)[5].group, 1);
  EXPECT_EQ((*records)[5].logical_processor_index, 0);
  // The byte layout: Size, Type, Id, Group, LogicalProcessorIndex, CoreIndex at their offsets.
  EXPECT_EQ(buffer[0], kCpuSetRecordBytes);
  // Records are 32 bytes, so record 3 starts at byte 96 and its id at byte 104. Its value 256 + 3
  // = 259 is 0x0103, so in little-endian order the byte after the first is 1.
  EXPECT_EQ(read_le_u32(buffer, 32 * 3 + 8), 259u);
  EXPECT_EQ(buffer[32 * 3 + 9], 1);
  EXPECT_EQ(buffer[32 * 3 + 14], 3);
  EXPECT_EQ(buffer[32 * 3 + 15], 2);
}

TEST_F(HostCpuSetsTest, ParkedProcessorsOfTheTopologyFileCarryTheParkedFlag) {
  ProcessorTopologyModel model;
  model.vendor = vendor_bytes_of("AuthenticAMD");
  model.cores = {{{{0x3, 0}}, true, 0}, {{{0xC, 0}}, true, 0}, {{{0x1, 1}}, false, 0}};
  // Mask 0x4 in group 0 is processor 2, and mask 0x1 in group 1 is that group's processor 0. They
  // become records 2 and 4, since group 0 supplies the first four.
  model.parked = {{0x4, 0}, {0x1, 1}};
  ASSERT_TRUE(write_topology_file(root_.path(), model));
  // Read back first, so that a parked list lost in the file is told apart from a flag missing in
  // the records.
  auto reread = read_topology_file(root_.path());
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->parked, model.parked);

  std::uint32_t needed = 0;
  (void)cpu_sets_.get_system_cpu_set_information({}, needed);
  std::vector<std::uint8_t> buffer(needed);
  ASSERT_TRUE(cpu_sets_.get_system_cpu_set_information(buffer, needed));
  ASSERT_EQ(needed, 5 * kCpuSetRecordBytes);
  const std::uint8_t flags[] = {0, 0, kCpuSetParked, 0, kCpuSetParked};  // (0,0) (0,1) (0,2) (0,3) (1,0)
  // The flags sit at byte 19 of a record, so those of record 2 are at 32 * 2 + 19 = 83.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(buffer[32 * i + 19], flags[i]) << "record " << i;
}

TEST_F(HostCpuSetsTest, DefaultCpuSetsBelongToOneProcessInstance) {
  auto game = spawn_game("cs2.exe");
  ASSERT_TRUE(game);
  auto records = host_cpu_set_records(root_.path());
  ASSERT_TRUE(records);
  ASSERT_FALSE(records->empty());
  // A nonzero start value shows that the call itself writes the zero. With no sets assigned, an
  // empty buffer is large enough and the call succeeds.
  std::uint32_t count = 7;
  ASSERT_TRUE(cpu_sets_.get_process_default_cpu_sets(*game, {}, count));
  EXPECT_EQ(count, 0u);

  // Last id first, so that an implementation that sorts the ids would be noticed on a machine with
  // several processors.
  const std::vector<std::uint32_t> ids = {records->back().id, records->front().id};
  ASSERT_TRUE(cpu_sets_.set_process_default_cpu_sets(*game, ids));
  EXPECT_EQ(cpu_sets_.get_process_default_cpu_sets(*game, {}, count).error().code, win::kInsufficientBuffer);
  ASSERT_EQ(count, 2u);
  std::vector<std::uint32_t> read(2);
  ASSERT_TRUE(cpu_sets_.get_process_default_cpu_sets(*game, read, count));
  EXPECT_EQ(read, ids);  // kept in the order given

  // Another program of the same run sees them through its own facility.
  HostCpuSets other{root_.path()};
  // Opened with the limited query right alone, which has to be enough for reading the sets.
  auto reopened = processes_.open(game->pid(), process_access::kQueryLimitedInformation);
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(other.get_process_default_cpu_sets(**reopened, read, count));
  EXPECT_EQ(count, 2u);

  const std::uint32_t unknown[] = {4};  // a processor number, not a CPU-set id
  EXPECT_EQ(cpu_sets_.set_process_default_cpu_sets(*game, unknown).error().code, win::kInvalidParameter);
  // An empty list is valid and removes the assignment.
  ASSERT_TRUE(cpu_sets_.set_process_default_cpu_sets(*game, {}));
  ASSERT_TRUE(cpu_sets_.get_process_default_cpu_sets(*game, {}, count));
  EXPECT_EQ(count, 0u);

  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(game->wait(5s).value());
  (void)game->exit_code();  // reaped: the handle now names an ended process
  // The same ids were accepted earlier, so the refusal can only come from the process having
  // ended.
  EXPECT_EQ(cpu_sets_.set_process_default_cpu_sets(*game, ids).error().code, win::kInvalidParameter);
}

TEST_F(HostCpuSetsTest, AffinityIsTheRealSchedulerMask) {
  auto game = spawn_game("quake3.exe");
  ASSERT_TRUE(game);
  auto masks = cpu_sets_.get_process_affinity_mask(*game);
  ASSERT_TRUE(masks);
  ASSERT_NE(masks->system_mask, 0u);
  // Keeps just the lowest set bit: for 0b1100 the complement plus one ends in 0100, and the AND
  // leaves 0b0100. A zero mask would give zero, hence the check above.
  const std::uint64_t lowest = masks->system_mask & (~masks->system_mask + 1);
  ASSERT_TRUE(cpu_sets_.set_process_affinity_mask(*game, lowest));
  cpu_set_t set;
  CPU_ZERO(&set);
  // Asks the kernel directly, so a mask that was only remembered by the facility would not pass.
  ASSERT_EQ(::sched_getaffinity(static_cast<pid_t>(game->pid()), sizeof(set), &set), 0);
  EXPECT_EQ(CPU_COUNT(&set), 1);
  EXPECT_EQ(cpu_sets_.get_process_affinity_mask(*game)->process_mask, lowest);
  EXPECT_EQ(cpu_sets_.get_process_group_affinity(*game).value(), std::vector<std::uint16_t>{0});
  EXPECT_EQ(cpu_sets_.set_process_affinity_mask(*game, 0).error().code, win::kInvalidParameter);
  ASSERT_TRUE(cpu_sets_.set_process_affinity_mask(*game, masks->system_mask));
  EXPECT_EQ(cpu_sets_.get_process_affinity_mask(*game)->process_mask, masks->system_mask);
  auto times = cpu_sets_.get_process_times(*game);
  ASSERT_TRUE(times);
  // Both facilities must report the same creation time for one process.
  EXPECT_EQ(times->creation_time, game->creation_time().value());
  ASSERT_TRUE(game->terminate(1));
  ASSERT_TRUE(game->wait(5s).value());
}

}  // namespace
}  // namespace vexa::platform::host
