// The shared record readers over arbitrary bytes, as the service reads the sensor worker's telemetry
// and the desktop program reads the system and CPU messages.
//
// Input: one selector byte (which reader, and the service's or the desktop's schedule), then the
// payload. A reader must never crash, hang or allocate beyond its budget; a value it accepts must
// re-encode to the size its size pass predicts and read back.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"
#include "libs/system/system_codec.h"

namespace {

using vexa::codec::ChargeSchedule;
using vexa::codec::Decoder;

template <typename T, typename Read>
void check(std::span<const std::uint8_t> payload, ChargeSchedule schedule, Read read) {
  Decoder d(payload, schedule);
  auto value = read(d);
  if (!value) {
    (void)value.error().text();
    return;
  }
  if (d.consumed() + d.remaining() != payload.size()) std::abort();
  const std::vector<std::uint8_t> bytes = vexa::codec::encode_to_vec(*value);
  if (bytes.size() > d.consumed() || vexa::codec::encoded_size(*value) != bytes.size()) std::abort();
  Decoder again(bytes, ChargeSchedule::desktop());
  if (!read(again) || again.remaining() != 0) std::abort();
  (void)vexa::debug::debug_string(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::system;
  if (size < 1) return 0;
  const ChargeSchedule schedule = (data[0] & 0x80) != 0 ? ChargeSchedule::desktop() : ChargeSchedule::service();
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  switch ((data[0] & 0x7F) % 6) {
    case 0: check<IncomingTelemetry>(payload, schedule, [](Decoder& d) { return decode_incoming_telemetry(d); }); break;
    case 1: check<IncomingSystem>(payload, schedule, [](Decoder& d) { return decode_incoming_system(d); }); break;
    case 2: check<SystemInventory>(payload, schedule, [](Decoder& d) { return decode_system_inventory(d); }); break;
    case 3: check<CpuInfo>(payload, schedule, [](Decoder& d) { return decode_cpu_info(d); }); break;
    case 4: check<Details>(payload, schedule, [](Decoder& d) { return decode_details(d); }); break;
    default:
      check<std::optional<DesiredMask>>(payload, schedule, [](Decoder& d) { return decode_optional_desired_mask(d); });
      break;
  }
  return 0;
}
