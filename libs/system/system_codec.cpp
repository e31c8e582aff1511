#include "libs/system/system_codec.h"

#include "libs/codec/record.h"

namespace vexa::system {

codec::DecodeResult<Motherboard> decode_motherboard(codec::Decoder& d) { return codec::decode_value<Motherboard>(d); }

codec::DecodeResult<Details> decode_details(codec::Decoder& d) { return codec::decode_value<Details>(d); }

codec::DecodeResult<Cpu> decode_cpu_record(codec::Decoder& d) { return codec::decode_value<Cpu>(d); }

codec::DecodeResult<std::vector<Gpu>> decode_gpu_list(codec::Decoder& d) {
  return codec::decode_value<std::vector<Gpu>>(d);
}

codec::DecodeResult<System> decode_system_record(codec::Decoder& d) { return codec::decode_value<System>(d); }

codec::DecodeResult<SystemInventory> decode_system_inventory(codec::Decoder& d) {
  return codec::decode_value<SystemInventory>(d);
}

codec::DecodeResult<IncomingTelemetry> decode_incoming_telemetry(codec::Decoder& d) {
  return codec::decode_value<IncomingTelemetry>(d);
}

codec::DecodeResult<IncomingSystem> decode_incoming_system(codec::Decoder& d) {
  return codec::decode_value<IncomingSystem>(d);
}

codec::DecodeResult<CpuInfo> decode_cpu_info(codec::Decoder& d) { return codec::decode_value<CpuInfo>(d); }

std::uint64_t system_encoded_size(const System& system) { return codec::encoded_size(system); }

void encode_system(const System& system, std::vector<std::uint8_t>& out) { codec::encode_append(out, system); }

std::uint64_t incoming_system_encoded_size(const IncomingSystem& value) { return codec::encoded_size(value); }

void encode_incoming_system(const IncomingSystem& value, std::vector<std::uint8_t>& out) {
  codec::encode_append(out, value);
}

std::uint64_t incoming_telemetry_encoded_size(const IncomingTelemetry& value) { return codec::encoded_size(value); }

void encode_incoming_telemetry(const IncomingTelemetry& value, std::vector<std::uint8_t>& out) {
  codec::encode_append(out, value);
}

std::uint64_t cpu_info_encoded_size(const CpuInfo& info) { return codec::encoded_size(info); }

void encode_cpu_info(const CpuInfo& info, std::vector<std::uint8_t>& out) { codec::encode_append(out, info); }

std::optional<System> decode_stored_system(std::span<const std::uint8_t> stored) {
  if (stored.size() > kStoredSystemLimitBytes) return std::nullopt;
  codec::Decoder d(stored, codec::ChargeSchedule::service());
  auto system = decode_system_record(d);
  if (!system || d.remaining() != 0) return std::nullopt;
  return std::move(*system);
}

}  // namespace vexa::system
