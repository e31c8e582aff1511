// The kept hardware picture: worker reports, details updates, forwarding with change detection,
// the frame monitor's sample and the stored snapshot.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/ipc/server_message.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/store.h"
#include "libs/system/system_codec.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/system_monitor/telemetry.h"
#include "service/vexa-service/src/system_monitor/worker_link_errors.h"
#include "tests/support/temp_folder.h"

namespace vexa::service::system_monitor {
namespace {

namespace du = system::details_update;

system::System report_with_ram(double total) {
  system::System s;
  s.cpu.name = "Ryzen 7";
  s.cpu.current_load = 12.5;
  s.ram.total = total;
  s.ram.usage = 40.0;
  s.motherboard.chipset = "X670";
  s.details.name = "from the worker";
  return s;
}

struct Subscriber {
  std::shared_ptr<SystemTelemetryState> store = std::make_shared<SystemTelemetryState>();
  std::pair<runtime::Sender<OutboundFrame>, runtime::Receiver<OutboundFrame>> queue =
      runtime::make_channel<OutboundFrame>(256);
  codec::ServerEncodeBuffer buffer;

  Subscriber() { store->state.lock()->connection.emplace(SystemTelemetry::ConnectionSlot{.updates = queue.first}); }

  // The telemetry update a report produced, decoded.
  system::IncomingTelemetry report(system::System s) {
    auto outcome = store_worker_report(*store, std::move(s), true, buffer);
    EXPECT_TRUE(outcome.update.frame.has_value());
    auto message = ipc::decode_server_message(*outcome.update.frame);
    EXPECT_TRUE(message.has_value());
    return std::get<ipc::server::SystemUpdate>(*message).system.telemetry();
  }
};

TEST(SystemTelemetry, FirstUpdateCarriesInventoryAndDetailsThenOnlyChangesAndEvery64th) {
  Subscriber sub;
  std::vector<std::pair<bool, bool>> carried;  // (inventory, details) per update
  for (int i = 0; i < 66; ++i) {
    auto update = sub.report(report_with_ram(16.0));
    carried.emplace_back(update.inventory.has_value(), update.details.has_value());
    EXPECT_EQ(update.live.ram.total, 16.0);
    EXPECT_FALSE(update.live.cpu.name.has_value()) << "static fields travel in the inventory";
  }
  for (std::size_t i = 0; i < carried.size(); ++i) {
    const bool full = i == 0 || i == 64;
    EXPECT_EQ(carried[i], std::make_pair(full, full)) << "update " << i + 1;
  }
  // The store keeps the whole picture.
  const auto kept = sub.store->state.lock()->last_system;
  EXPECT_EQ(kept.cpu.name, "Ryzen 7");
  EXPECT_EQ(kept.motherboard.chipset, "X670");
}

TEST(SystemTelemetry, AChangedPartIsSentAgain) {
  Subscriber sub;
  (void)sub.report(report_with_ram(16.0));
  auto changed = report_with_ram(16.0);
  changed.cpu.name = "Ryzen 9";
  auto update = sub.report(std::move(changed));
  ASSERT_TRUE(update.inventory.has_value());
  EXPECT_EQ(update.inventory->cpu.name, "Ryzen 9");
  EXPECT_FALSE(update.details.has_value());

  codec::ServerEncodeBuffer buffer;
  auto details = store_details_update(*sub.store, du::Uptime{"2026-12-17T10:00:00+00:00"}, true, buffer);
  ASSERT_TRUE(details.frame.has_value());
  auto message = ipc::decode_server_message(*details.frame);
  const auto& telemetry = std::get<ipc::server::SystemUpdate>(*message).system.telemetry();
  ASSERT_TRUE(telemetry.details.has_value());
  EXPECT_EQ(telemetry.details->system_up_time, "2026-12-17T10:00:00+00:00");
  EXPECT_FALSE(telemetry.inventory.has_value());
}

TEST(SystemTelemetry, NothingIsBuiltWithoutAConnectedDesktop) {
  auto store = std::make_shared<SystemTelemetryState>();
  codec::ServerEncodeBuffer buffer;
  auto outcome = store_worker_report(*store, report_with_ram(8.0), true, buffer);
  EXPECT_FALSE(outcome.update.frame.has_value());
  EXPECT_EQ(store->state.lock()->last_system.ram.total, 8.0);

  Subscriber sub;
  auto disconnected = store_worker_report(*sub.store, report_with_ram(8.0), false, sub.buffer);
  EXPECT_FALSE(disconnected.update.frame.has_value());
}

TEST(SystemTelemetry, ReportsKeepTheServicesOwnDetailsBoardCpuNameAndMemoryFacts) {
  auto store = std::make_shared<SystemTelemetryState>();
  codec::ServerEncodeBuffer buffer;
  (void)store_details_update(*store, du::Memory{"DDR5", 2, 6000, 5600, true}, false, buffer);
  (void)store_details_update(*store, du::Cpu{3400, 1024, 32768, true}, false, buffer);
  (void)store_details_update(*store, du::RegistryDetails{.name = "DESKTOP-1"}, false, buffer);
  (void)store_worker_report(*store, report_with_ram(32.0), false, buffer);

  system::System bare;  // empty board, no CPU name, the worker's own memory facts
  bare.ram.type = "worker";
  bare.ram.speed = 1;
  bare.cpu.logical_processor_count = 0;
  (void)store_worker_report(*store, bare, false, buffer);
  const auto kept = store->state.lock()->last_system;
  EXPECT_EQ(kept.motherboard.chipset, "X670");
  EXPECT_EQ(kept.cpu.name, "Ryzen 7");
  EXPECT_EQ(kept.cpu.base_frequency, 3400u);
  EXPECT_EQ(kept.cpu.l3_cache_size, 32768u);
  EXPECT_EQ(kept.ram.type, "DDR5");
  EXPECT_EQ(kept.ram.speed, 6000u);
  EXPECT_EQ(kept.ram.channels, 2u);
  EXPECT_EQ(kept.details.name, "DESKTOP-1") << "details never come from the worker";

  system::System board_only;
  board_only.motherboard.chipset = "B650";
  (void)store_worker_report(*store, board_only, false, buffer);
  EXPECT_EQ(store->state.lock()->last_system.motherboard, board_only.motherboard);
}

TEST(SystemTelemetry, SampleUsesTheGpuWithTheMostMemory) {
  struct Case {
    std::vector<double> totals;
    double chosen_load;
  };
  for (const auto& c : {Case{{8000, 8000}, 1.0}, Case{{4000, 12000}, 2.0}, Case{{-1, 0}, 1.0}}) {
    system::System s;
    s.ram.usage = 50.0;
    for (std::size_t i = 0; i < c.totals.size(); ++i) {
      system::Gpu gpu;
      gpu.memory.total = c.totals[i];
      gpu.memory.used = 2500.0;
      gpu.load.core = static_cast<double>(i + 1);
      s.gpus.push_back(gpu);
    }
    const auto sample = hardware_sample_of(s);
    EXPECT_EQ(sample.gpu_load, static_cast<float>(c.chosen_load));
    EXPECT_EQ(sample.gpu_vram_usage, 2.5f);
    EXPECT_EQ(sample.ram_load, 50.0f);
  }
  EXPECT_FALSE(hardware_sample_of(system::System{}).gpu_load.has_value());
}

TEST(SystemTelemetry, AssembledSystemUsesTheLastInventoryAndDetailsTheWorkerSent) {
  InventoryCache cache;
  system::System full = report_with_ram(16.0);
  system::System live = full;
  auto inventory = system::split_inventory(live);
  live.details = {};
  auto first = assemble_system(cache, system::IncomingTelemetry{live, inventory, full.details});
  EXPECT_EQ(first, full);
  auto second = assemble_system(cache, system::IncomingTelemetry{live, std::nullopt, std::nullopt});
  EXPECT_EQ(second, full);
}

TEST(LastSystem, LargeSnapshotKeepsTheNewestEventsThatFitAndReadsBack) {
  system::System s;
  const std::string message(900, 'm');
  for (int i = 0; i < 32; ++i) s.details.crash_events.push_back(system::CrashEvent{41, message, "t"});
  for (int p = 0; p < 40; ++p) {
    auto& list = s.details.reliability_events["product " + std::to_string(p)];
    for (int i = 0; i < 48; ++i) list.push_back(system::ReliabilityEvent{1000, message, "src", "prod", "t"});
  }
  auto fitted = stored_system::fit_last_system(s);
  ASSERT_TRUE(fitted.has_value());
  ASSERT_TRUE(fitted->kept.has_value());
  const auto kept = *fitted->kept;
  EXPECT_LE(fitted->bytes.size(), kLastSystemLimitBytes);
  auto back = system::decode_stored_system(fitted->bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->details.crash_events.size(), std::min<std::size_t>(32, kept - kept % 2));
  EXPECT_EQ(back->details.reliability_events.begin()->second.size(), kept);
  // One more per list does not fit.
  auto one_more = s;
  for (auto& [product, list] : one_more.details.reliability_events) list.resize(kept + 1);
  one_more.details.crash_events.resize(std::min<std::size_t>(32, (kept + 1) - (kept + 1) % 2));
  std::vector<std::uint8_t> bytes;
  system::encode_system(one_more, bytes);
  EXPECT_GT(bytes.size(), kLastSystemLimitBytes);
}

TEST(LastSystem, SmallSnapshotIsStoredUnchangedAndReadAtTheNextStart) {
  TempFolder folder;
  auto database = store::Database::open((folder.path() / "service.db").string());
  ASSERT_TRUE(database.has_value());
  SystemTelemetryState telemetry;
  telemetry.state.lock()->last_system = report_with_ram(64.0);
  stored_system::save_last_system(telemetry, *database);
  EXPECT_EQ(stored_system::load_last_system(*database), report_with_ram(64.0));
}

TEST(LastSystem, NothingFitsWithoutEvents) {
  system::System s;
  s.motherboard.slots.assign(2, std::string(600'000, 's'));
  auto fitted = stored_system::fit_last_system(s);
  ASSERT_FALSE(fitted.has_value());
  EXPECT_GT(fitted.error(), kLastSystemLimitBytes);
}

}  // namespace
}  // namespace vexa::service::system_monitor
