/*
 * Turns overlay messages and hotkey reports into bytes and back. Messages go through the codec
 * library, which works from the fields listed by each record, while a hotkey report has a fixed
 * layout packed here by hand. Item lists are cut by measured size before they are encoded, and a
 * decoded period is normalised before it reaches the caller. The functions share no state.
 */
#include "libs/overlaylib/overlay_message.h"

#include <limits>

#include "libs/codec/decoder.h"
#include "libs/codec/encoder.h"
#include "libs/codec/record.h"

namespace vexa::overlay {

// The numbers are positions among the OverlayValue alternatives, so the two must change together.
// A source without its own case counts as text.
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

std::vector<message::AddItem> split_add_item(std::vector<OverlayItemEntry> entries, std::uint64_t limit) {
  // A message is its variant index (one byte) and the entry count (a varint, nine bytes at most)
  // before the entries.
  constexpr std::uint64_t kHead = 1 + 9;
  std::vector<message::AddItem> out;
  std::uint64_t size = 0;
  for (auto& entry : entries) {
    const std::uint64_t entry_size = codec::encoded_size(entry);
    // An entry that does not fit opens a new message, even if it exceeds the limit alone. With
    // limit 200 and 111-byte entries, 10 + 111 fits but 121 + 111 = 232 does not, so each gets its
    // own message.
    if (out.empty() || size + entry_size > limit) {
      out.emplace_back();
      size = kHead;
    }
    out.back().entries.push_back(std::move(entry));
    size += entry_size;
  }
  return out;
}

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
    // At most 4, since nanos is a u32. The room left in secs is tested before the addition, which
    // would otherwise wrap to a small value.
    const std::uint64_t carry = period.nanos / 1'000'000'000u;
    if (carry > std::numeric_limits<std::uint64_t>::max() - period.secs)
      return std::unexpected(codec::DecodeError::invalid_duration());
    period.secs += carry;
    period.nanos %= 1'000'000'000u;
  }
  return decoded;
}

std::vector<std::uint8_t> encode_hotkey_report(const HotkeyReport& report) {
  std::vector<std::uint8_t> out;
  out.reserve(kHotkeyReportSize);
  // Low byte first whatever the host order; the cast keeps a negative id's bit pattern, so -1
  // becomes FF FF FF FF.
  for (const std::uint32_t word :
       {static_cast<std::uint32_t>(report.id), report.modifiers, report.virtual_key, report.error})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  return out;
}

std::optional<HotkeyReport> decode_hotkey_report(std::span<const std::uint8_t> frame) {
  // Must come before word(), which reads up to byte 15 without a check.
  if (frame.size() != kHotkeyReportSize) return std::nullopt;
  auto word = [&](std::size_t at) {
    return std::uint32_t{frame[at]} | (std::uint32_t{frame[at + 1]} << 8) | (std::uint32_t{frame[at + 2]} << 16) |
           (std::uint32_t{frame[at + 3]} << 24);
  };
  return HotkeyReport{static_cast<std::int32_t>(word(0)), word(4), word(8), word(12)};
}

}  // namespace vexa::overlay
