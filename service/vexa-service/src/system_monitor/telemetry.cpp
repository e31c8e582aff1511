/*
 * Keeps one System up to date from two sources, worker reports and the service's own details
 * results, and prepares the desktop update that follows from each change. Both store operations
 * take the telemetry lock, change the kept System, and call forward_system_update before the lock
 * goes. That step takes the kept System apart, encodes it without copying the live part, and puts
 * it together again. The caller gets back a PendingUpdate and passes it to deliver once the lock
 * is free, so a full queue does not hold up other users of the System.
 */
#include "service/vexa-service/src/system_monitor/telemetry.h"

#include <cmath>
#include <utility>

#include "common/ipc/server_message.h"
#include "libs/runtime/log.h"
#include "libs/runtime/panic.h"

namespace vexa::service::system_monitor {
namespace {

namespace du = system::details_update;

bool motherboard_empty(const system::Motherboard& m) { return m == system::Motherboard{}; }

// An absent reading stays absent, so a missing sensor is not recorded as 0.
std::optional<float> narrow(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return static_cast<float>(*v);
}

// Panics on a poisoned lock, because the kept System may then have been left half changed. The
// returned guard holds the lock for as long as the caller's variable lives.
auto lock_store(SystemTelemetryState& store) {
  auto state = store.state.lock();
  if (state.poisoned()) panic("system telemetry lock");
  return state;
}

}  // namespace

system::System assemble_system(InventoryCache& cache, system::IncomingTelemetry telemetry) {
  return system::merge_system_state(cache, system::IncomingSystem(std::move(telemetry)));
}

// Memory and CPU results match no branch here because their fields sit in System::ram and
// System::cpu, outside Details; store_details_update patches those itself before it would come
// here.
void apply_details_update(system::Details& details, system::SystemDetailsUpdate update) {
  std::visit(
      [&](auto&& u) {
        using U = std::decay_t<decltype(u)>;
        if constexpr (std::is_same_v<U, du::Drivers>) {
          details.drivers = std::move(u.drivers);
        } else if constexpr (std::is_same_v<U, du::Uptime>) {
          details.system_up_time = std::move(u.boot_time);
        } else if constexpr (std::is_same_v<U, du::Crashes>) {
          details.crash_events = std::move(u.events);
        } else if constexpr (std::is_same_v<U, du::Reliability>) {
          details.reliability_events = std::move(u.events);
        } else if constexpr (std::is_same_v<U, du::RegistryDetails>) {
          details.operating_system = std::move(u.operating_system);
          details.bios_version = std::move(u.bios_version);
          details.bios_release = std::move(u.bios_release);
          details.display_version = std::move(u.display_version);
          details.name = std::move(u.name);
          details.microcode_version = std::move(u.microcode_version);
        }
      },
      std::move(update));
}

ipc::HardwareSample hardware_sample_of(const system::System& s) {
  ipc::HardwareSample sample;
  sample.cpu_load = static_cast<float>(s.cpu.current_load);
  sample.cpu_frequency = static_cast<float>(s.cpu.current_maximum_frequency);
  sample.cpu_power = narrow(s.cpu.current_power);
  sample.cpu_temperature = narrow(s.cpu.current_temperature);
  sample.ram_load = static_cast<float>(s.ram.usage);
  const system::Gpu* chosen = system::primary_gpu(s);
  // Without a GPU the GPU fields keep the defaults of the sample.
  if (chosen != nullptr) {
    sample.gpu_load = static_cast<float>(chosen->load.core);
    sample.gpu_frequency = static_cast<float>(chosen->clock.core);
    sample.gpu_power = static_cast<float>(chosen->power);
    sample.gpu_temperature = narrow(chosen->temperature);
    // Divides by 1000, not 1024: a used value of 8192 is recorded as 8.192.
    sample.gpu_vram_usage = static_cast<float>(chosen->memory.used) / 1000.0f;
  }
  return sample;
}

// The caller must hold the lock, since the kept System is incomplete between the first move and
// the merge at the end. Whatever happens to the encoding, all three parts have to be put back
// before returning.
PendingUpdate forward_system_update(SystemTelemetry& telemetry, bool connected, codec::ServerEncodeBuffer& buffer) {
  // Returns before anything is moved or counted. Changes made while no desktop is connected are
  // still found later, because the comparison is with what was last sent.
  if (!telemetry.connection || !connected || telemetry.connection->updates.is_closed()) return {};
  auto& slot = *telemetry.connection;
  auto& kept = telemetry.last_system;
  auto inventory = system::split_inventory(kept);
  auto details = std::move(kept.details);
  // A moved-from value is unspecified, so it is reset; the live part would otherwise carry
  // leftovers of the details.
  kept.details = {};
  const bool inventory_changed = !slot.inventory_sent || *slot.inventory_sent != inventory;
  const bool details_changed = !slot.details_sent || *slot.details_sent != details;
  // A full update sets the counter to 63; the next 63 updates bring it down to 0, and the one
  // after those is full again.
  const bool full = slot.updates_until_full == 0;

  system::IncomingTelemetry update;
  update.live = std::move(kept);
  if (inventory_changed || full) update.inventory = std::move(inventory);
  if (details_changed || full) update.details = std::move(details);
  ipc::ServerMessage message{ipc::server::SystemUpdate{system::IncomingSystem{std::move(update)}}};
  auto frame = ipc::encode_server_message(buffer, message);

  // Everything goes back into the kept System.
  auto& back = std::get<system::IncomingTelemetry>(std::get<ipc::server::SystemUpdate>(message).system);
  kept = std::move(back.live);
  // When the inventory was left out of the update, the local variable still holds it, so it is
  // complete in both cases. The same goes for the details.
  if (back.inventory) inventory = std::move(*back.inventory);
  if (back.details) details = std::move(*back.details);

  PendingUpdate pending;
  // The counter and the remembered copies move on only after a successful encoding. After a
  // failure the same differences show up again at the next update and are tried again.
  if (frame) {
    slot.updates_until_full = full ? kFullRefreshEvery : slot.updates_until_full - 1;
    if (inventory_changed) slot.inventory_sent = inventory;
    if (details_changed) slot.details_sent = details;
    pending.frame = std::move(*frame);
    pending.to = slot.updates;
  } else {
    log::warn(kTelemetryTarget, "failed to serialize live system telemetry: {}", frame.error().text());
  }
  kept.details = std::move(details);
  system::merge_inventory(kept, std::move(inventory));
  return pending;
}

// The guard lives until the return, so the patch and the frame built from it belong to the same
// state of the System.
PendingUpdate store_details_update(SystemTelemetryState& store, system::SystemDetailsUpdate update, bool connected,
                                   codec::ServerEncodeBuffer& buffer) {
  auto state = lock_store(store);
  auto& kept = state->last_system;
  if (auto* memory = std::get_if<du::Memory>(&update)) {
    kept.ram.type = std::move(memory->type);
    kept.ram.speed = memory->speed;
    kept.ram.configured_speed = memory->configured_speed;
    kept.ram.channels = static_cast<std::uint16_t>(memory->channels);
    kept.ram.overclock_detected = memory->overclock_detected;
  } else if (auto* cpu = std::get_if<du::Cpu>(&update)) {
    kept.cpu.base_frequency = cpu->base_frequency;
    kept.cpu.l2_cache_size = cpu->l2_cache_size;
    kept.cpu.l3_cache_size = cpu->l3_cache_size;
    kept.cpu.virtualization_enabled = cpu->virtualization_enabled;
  } else {
    apply_details_update(kept.details, std::move(update));
  }
  return forward_system_update(*state, connected, buffer);
}

// Fills the gaps of the new report from the kept System and then replaces it. Anything to be
// carried over must be moved into `s` before that assignment, or it is lost.
ReportOutcome store_worker_report(SystemTelemetryState& store, system::System s, bool connected,
                                  codec::ServerEncodeBuffer& buffer) {
  auto state = lock_store(store);
  auto& kept = state->last_system;
  s.details = std::move(kept.details);
  kept.details = {};
  if (motherboard_empty(s.motherboard)) s.motherboard = std::move(kept.motherboard);
  // The three names are taken over together, so they describe the same processor. The logical
  // processor count is replaced only when the report has none.
  if (!s.cpu.name) {
    s.cpu.name = std::move(kept.cpu.name);
    s.cpu.short_name = std::move(kept.cpu.short_name);
    s.cpu.manufacturer = std::move(kept.cpu.manufacturer);
    if (s.cpu.logical_processor_count == 0) s.cpu.logical_processor_count = kept.cpu.logical_processor_count;
  }
  // These fields and the memory fields below come from the service's own collection, so the kept
  // values win even when the report has filled them in.
  s.cpu.base_frequency = kept.cpu.base_frequency;
  s.cpu.l2_cache_size = kept.cpu.l2_cache_size;
  s.cpu.l3_cache_size = kept.cpu.l3_cache_size;
  s.cpu.virtualization_enabled = kept.cpu.virtualization_enabled;
  s.ram.type = std::move(kept.ram.type);
  s.ram.speed = kept.ram.speed;
  s.ram.configured_speed = kept.ram.configured_speed;
  s.ram.channels = kept.ram.channels;
  s.ram.overclock_detected = kept.ram.overclock_detected;
  kept = std::move(s);
  ReportOutcome outcome;
  outcome.sample = hardware_sample_of(kept);
  outcome.update = forward_system_update(*state, connected, buffer);
  return outcome;
}

// Takes the update by value, so the coroutine owns the frame and the sender while it waits for
// room.
asio::awaitable<void> deliver(PendingUpdate update) {
  if (!update.frame || !update.to) co_return;
  auto sent = co_await update.to->send(std::move(*update.frame));
  (void)sent;
}

}  // namespace vexa::service::system_monitor
