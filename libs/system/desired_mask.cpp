#include "libs/system/desired_mask.h"

namespace vexa::system {

void encode_optional_desired_mask(std::vector<std::uint8_t>& out, const std::optional<DesiredMask>& mask) {
  codec::encode_append(out, mask);
}

std::uint64_t optional_desired_mask_encoded_size(const std::optional<DesiredMask>& mask) {
  return codec::encoded_size(mask);
}

codec::DecodeResult<std::optional<DesiredMask>> decode_optional_desired_mask(codec::Decoder& d) {
  return codec::decode_value<std::optional<DesiredMask>>(d);
}

codec::DecodeResult<std::optional<LegacyDesiredMask>> decode_optional_legacy_desired_mask(codec::Decoder& d) {
  return codec::decode_value<std::optional<LegacyDesiredMask>>(d);
}

void encode_optional_byte(std::vector<std::uint8_t>& out, std::optional<std::uint8_t> value) {
  codec::encode_append(out, value);
}

codec::DecodeResult<std::optional<std::uint8_t>> decode_optional_byte(codec::Decoder& d) {
  return codec::decode_value<std::optional<std::uint8_t>>(d);
}

}  // namespace vexa::system
