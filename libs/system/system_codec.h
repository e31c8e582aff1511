#pragma once
// Readers and writers of the inventory, telemetry and CPU-information records, shared by the
// service, the sensor worker and the desktop program.
//
// Every decoder takes the decoder of the enclosing message or stored value: its remaining bytes,
// its running budget and its charge schedule (libs/codec/decoder.h). The service decodes under
// `ChargeSchedule::service()` (1 MiB per message or stored value, the declared item reservations of
// the records), the desktop program under `ChargeSchedule::desktop()` (256 MiB per message, the
// in-memory size of each item); the readers are the same. A decoder reads exactly one value, leaves
// the decoder after it and never looks at what follows: refusing trailing bytes is the top-level
// caller's task. On a fault it stops, releases everything it built and returns the fault.
//
// The encoders write the fields in declaration order. Text-keyed maps are written in their hash
// map's iteration order, so equal records may encode differently; readers do not depend on it. The
// size functions return exactly what the encoders append and allocate nothing.
//
// All functions are pure and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "libs/codec/decoder.h"
#include "libs/system/cpu_info.h"
#include "libs/system/inventory.h"
#include "libs/system/telemetry.h"

namespace vexa::system {

// The largest stored `lastSystem` value (and the service's decode budget).
inline constexpr std::size_t kStoredSystemLimitBytes = 1'048'576;

// Records of the inventory (the two the service's decoders share, and the rest of a `System`).
[[nodiscard]] codec::DecodeResult<Motherboard> decode_motherboard(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<Details> decode_details(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<Cpu> decode_cpu_record(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<std::vector<Gpu>> decode_gpu_list(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<System> decode_system_record(codec::Decoder& d);

// Telemetry records.
[[nodiscard]] codec::DecodeResult<SystemInventory> decode_system_inventory(codec::Decoder& d);
[[nodiscard]] codec::DecodeResult<IncomingTelemetry> decode_incoming_telemetry(codec::Decoder& d);
// The variant index (a varint u32, charged 4): 0 `Snapshot`, 1 `Telemetry`, else an unexpected
// variant naming "IncomingSystem", allowed 0 to 1.
[[nodiscard]] codec::DecodeResult<IncomingSystem> decode_incoming_system(codec::Decoder& d);

// CPU information (`ServerMessage` 17).
[[nodiscard]] codec::DecodeResult<CpuInfo> decode_cpu_info(codec::Decoder& d);

[[nodiscard]] std::uint64_t system_encoded_size(const System& system);
void encode_system(const System& system, std::vector<std::uint8_t>& out);
[[nodiscard]] std::uint64_t incoming_system_encoded_size(const IncomingSystem& value);
void encode_incoming_system(const IncomingSystem& value, std::vector<std::uint8_t>& out);
[[nodiscard]] std::uint64_t incoming_telemetry_encoded_size(const IncomingTelemetry& value);
void encode_incoming_telemetry(const IncomingTelemetry& value, std::vector<std::uint8_t>& out);
[[nodiscard]] std::uint64_t cpu_info_encoded_size(const CpuInfo& info);
void encode_cpu_info(const CpuInfo& info, std::vector<std::uint8_t>& out);

// The service's reading of its stored snapshot (`lastSystem`): the `System` when `stored` is at most
// 1 MiB and decodes, under a fresh service budget, to exactly one `System` with no byte left over;
// otherwise nothing. Never an error: the caller treats nothing as "no stored snapshot".
[[nodiscard]] std::optional<System> decode_stored_system(std::span<const std::uint8_t> stored);

}  // namespace vexa::system
