#include "libs/overlaylib/overlay_message.h"

#include <limits>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/codec/record.h"

namespace vexa::overlay {

bool value_matches_source(OverlayDataSource source, const OverlayValue& value) {
  switch (source) {
    case OverlayDataSource::LiveBoostIndicator: return value.index() == 1;
    case OverlayDataSource::BackgroundControl: return value.index() == 2;
    case OverlayDataSource::CoreDirector: return value.index() == 3;
    default: return value.index() == 0;
  }
}

void overlay_value_encoded_size(const OverlayValue& value, std::uint64_t& total) {
  total += codec::encoded_size(value);
}

void encode_overlay_value(const OverlayValue& value, std::vector<std::uint8_t>& out) {
  codec::encode_append(out, value);
}

std::string_view overlay_message_name(const OverlayMessage& message) {
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::kTypeName; },
                    static_cast<const OverlayMessage::variant&>(message));
}

std::uint64_t overlay_message_size(const OverlayMessage& message) { return codec::encoded_size(message); }

std::vector<std::uint8_t> encode_overlay_message(const OverlayMessage& message) {
  return codec::encode_to_vec(message);
}

std::expected<OverlayMessage, codec::DecodeError> decode_overlay_message(std::span<const std::uint8_t> payload) {
  auto decoded =
      codec::decode_message<OverlayMessage>(payload, codec::ChargeSchedule::service(), kOverlayTrailingBytesText);
  if (!decoded) return decoded;
  // The period's nanoseconds carry into its seconds; a carry past u64 is no duration.
  if (auto* init = std::get_if<message::InitializeExternal>(&*decoded); init != nullptr && init->period) {
    auto& period = *init->period;
    const std::uint64_t carry = period.nanos / 1'000'000'000u;
    if (carry > std::numeric_limits<std::uint64_t>::max() - period.secs)
      return std::unexpected(codec::DecodeError::invalid_duration());
    period.secs += carry;
    period.nanos %= 1'000'000'000u;
  }
  return decoded;
}

}  // namespace vexa::overlay
