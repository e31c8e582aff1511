// Splitting the static inventory off a live System and restoring it, and the merge that makes one
// complete System from each system message.

#include <gtest/gtest.h>

#include "libs/system/telemetry.h"
#include "libs/system/tests/record_generator.h"

namespace vexa::system {
namespace {

// Split and merge work in memory and not through the codec, so filled histories must survive too,
// and the generator is asked for them.
TEST(InventorySplit, RestoreUndoesSplitExactly) {
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    testing::RecordGenerator gen(seed, /*fill_histories=*/true);
    System system = gen.make<System>();
    // Devices sharing an index keep their pairing.
    if (system.gpus.size() >= 2) system.gpus[1].index = system.gpus[0].index;
    // The copy has to be taken before the split, which empties the static fields of its argument
    // in place.
    const System original = system;
    SystemInventory inventory = split_inventory(system);
    merge_inventory(system, std::move(inventory));
    EXPECT_EQ(system, original);
  }
}

// Static facts move out and their fields go back to defaults: an absent option for the CPU name, 0
// for the cache size, an empty text for the RAM type. Measured values such as loads and usage stay
// where they were.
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
  // The disk's index, 7, becomes the key in the inventory, and merging uses it to find the device
  // again.
  ASSERT_EQ(inventory.disks.count(7), 1u);
  EXPECT_EQ(inventory.disks.at(7).front().serial_number, "S1");
}

// An index need not be unique. Records under the same key are queued in list order and handed back
// in that order, so the first device with index 3 gets the first record again. Reordering the
// devices between split and merge would swap their names.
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

// Both devices have index 0 but there is only one record. The first device takes it, and the
// second finds none left and keeps the name it had. The record under index 9 matches no device and
// creates none.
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

// A live record as telemetry carries it: the static facts taken out.
System live_part(System system) {
  (void)split_inventory(system);
  // Details travel beside the inventory in a telemetry message, not within it, so they are cleared
  // in a step of their own.
  system.details = {};
  return system;
}

TEST(SystemMerge, TelemetryWithoutInventoryOrDetailsTakesTheLastOnes) {
  testing::RecordGenerator gen(7, /*fill_histories=*/false);
  const System full = gen.make<System>();
  // The split works on a copy because the full record is still needed as the expected result.
  System probe = full;
  const SystemInventory inventory = split_inventory(probe);

  SystemMergeCache cache;
  // The first message brings both optional parts. It restores the full record and fills the cache
  // that the later messages depend on.
  EXPECT_EQ(merge_system_state(cache, IncomingTelemetry{live_part(full), inventory, full.details}), full);

  System next = full;
  next.cpu.current_load = 99.0;
  next.details.name = "ignored: the live record's own details are never used";
  System live = live_part(next);
  // Puts back the details that live_part removed, so that the live record disagrees with the
  // cached ones. The merged result must show the cached details.
  live.details = next.details;
  System merged = merge_system_state(cache, IncomingTelemetry{live, std::nullopt, std::nullopt});
  EXPECT_EQ(merged.cpu.current_load, 99.0);
  EXPECT_EQ(merged.cpu.name, full.cpu.name);
  EXPECT_EQ(merged.motherboard, full.motherboard);
  EXPECT_EQ(merged.details, full.details);
  // The cache keeps its own copy for the next message.
  EXPECT_EQ(cache.inventory, inventory);
  // A second message without inventory must give the same devices. It would not if the first merge
  // had used up the cached inventory.
  EXPECT_EQ(merge_system_state(cache, IncomingTelemetry{live_part(next), std::nullopt, std::nullopt}).gpus,
            merged.gpus);
}

// The two parts are cached independently. A message with only an inventory replaces the CPU name
// and leaves the old host name, and the next one, with only details, does the reverse.
TEST(SystemMerge, TelemetryInventoryAndDetailsReplaceTheCachedOnes) {
  SystemMergeCache cache;
  cache.inventory.cpu.name = "old";
  cache.details.name = "old host";
  SystemInventory inventory;
  inventory.cpu.name = "new";
  Details details;
  details.name = "new host";

  System merged = merge_system_state(cache, IncomingTelemetry{System{}, inventory, std::nullopt});
  EXPECT_EQ(merged.cpu.name, "new");
  EXPECT_EQ(merged.details.name, "old host");
  merged = merge_system_state(cache, IncomingTelemetry{System{}, std::nullopt, details});
  EXPECT_EQ(merged.cpu.name, "new");
  EXPECT_EQ(merged.details.name, "new host");
}

TEST(SystemMerge, ASnapshotComesBackUnchangedAndRefillsTheCache) {
  testing::RecordGenerator gen(11, /*fill_histories=*/false);
  System snapshot = gen.make<System>();
  // Two disks under one index check that the cached inventory keeps their order too.
  if (snapshot.disks.size() >= 2) snapshot.disks[1].index = snapshot.disks[0].index;
  SystemMergeCache cache;
  // Details left from before must be overwritten by the snapshot, not merged into it.
  cache.details.name = "from an earlier connection";

  EXPECT_EQ(merge_system_state(cache, IncomingSystem{snapshot}), snapshot);
  EXPECT_EQ(cache.details, snapshot.details);
  // A following telemetry message without inventory gets the snapshot's static facts back.
  EXPECT_EQ(merge_system_state(cache, IncomingTelemetry{live_part(snapshot), std::nullopt, std::nullopt}), snapshot);
}

}  // namespace
}  // namespace vexa::system
