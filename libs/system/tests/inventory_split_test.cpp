// Splitting the static inventory off a live System and restoring it.

#include <gtest/gtest.h>

#include "libs/system/telemetry.h"
#include "libs/system/tests/record_generator.h"

namespace vexa::system {
namespace {

TEST(InventorySplit, RestoreUndoesSplitExactly) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    testing::RecordGenerator gen(seed, /*fill_histories=*/true);
    System system = gen.make<System>();
    // Devices sharing an index keep their pairing.
    if (system.gpus.size() >= 2) system.gpus[1].index = system.gpus[0].index;
    const System original = system;
    SystemInventory inventory = split_inventory(system);
    merge_inventory(system, std::move(inventory));
    EXPECT_EQ(system, original);
  }
}

TEST(InventorySplit, SplitLeavesStaticFieldsEmptyAndLiveValuesInPlace) {
  System system;
  system.motherboard.name = "Board";
  system.cpu.name = "CPU";
  system.cpu.l3_cache_size = 32768;
  system.cpu.current_load = 12.5;
  system.ram.type = "DDR5";
  system.ram.usage = 40.0;
  Storage disk;
  disk.index = 7;
  disk.serial_number = "S1";
  disk.activity = 3.0;
  system.disks = {disk};

  SystemInventory inventory = split_inventory(system);
  EXPECT_EQ(system.motherboard, Motherboard{});
  EXPECT_FALSE(system.cpu.name.has_value());
  EXPECT_EQ(system.cpu.l3_cache_size, 0u);
  EXPECT_EQ(system.cpu.current_load, 12.5);
  EXPECT_EQ(system.ram.type, "");
  EXPECT_EQ(system.ram.usage, 40.0);
  ASSERT_EQ(system.disks.size(), 1u);
  EXPECT_FALSE(system.disks[0].serial_number.has_value());
  EXPECT_EQ(system.disks[0].activity, 3.0);

  EXPECT_EQ(inventory.motherboard.name, "Board");
  EXPECT_EQ(inventory.cpu.l3_cache_size, 32768u);
  EXPECT_EQ(inventory.ram.type, "DDR5");
  ASSERT_EQ(inventory.disks.count(7), 1u);
  EXPECT_EQ(inventory.disks.at(7).front().serial_number, "S1");
}

TEST(InventorySplit, TwoAdaptersOfOneIndexShareADequeInListOrder) {
  System system;
  Gpu first;
  first.index = 3;
  first.name = "first";
  Gpu second = first;
  second.name = "second";
  system.gpus = {first, second};

  SystemInventory inventory = split_inventory(system);
  ASSERT_EQ(inventory.gpus.size(), 1u);
  const auto& deque = inventory.gpus.at(3);
  ASSERT_EQ(deque.size(), 2u);
  EXPECT_EQ(deque[0].name, "first");
  EXPECT_EQ(deque[1].name, "second");

  merge_inventory(system, std::move(inventory));
  EXPECT_EQ(system.gpus[0].name, "first");
  EXPECT_EQ(system.gpus[1].name, "second");
}

TEST(InventorySplit, RestoreGivesEachRecordToOneDeviceAndDropsTheRest) {
  System system;
  Gpu a;
  a.index = 0;
  a.name = "kept by the second";
  system.gpus = {a, a};
  SystemInventory inventory;
  GpuInventory only;
  only.name = "from inventory";
  inventory.gpus[0] = {only};
  inventory.gpus[9] = {GpuInventory{}};  // no device has index 9

  merge_inventory(system, std::move(inventory));
  EXPECT_EQ(system.gpus[0].name, "from inventory");
  EXPECT_EQ(system.gpus[1].name, "kept by the second");
}

}  // namespace
}  // namespace vexa::system
