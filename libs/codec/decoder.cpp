#include "libs/codec/decoder.h"

#include "libs/runtime/utf8.h"

namespace vexa::codec {
DecodeResult<codec::u128> Decoder::read_uint(int natural_width, IntegerType type) {
  if (form_ == IntForm::Fixed) return take_le(static_cast<std::size_t>(natural_width));
  auto marker = take_byte();
  if (!marker) return std::unexpected(marker.error());
  IntegerType found;
  std::size_t width;
  switch (*marker) {
    case kVarintMarkerU16:
      found = IntegerType::U16;
      width = 2;
      break;
    case kVarintMarkerU32:
      found = IntegerType::U32;
      width = 4;
      break;
    case kVarintMarkerU64:
      found = IntegerType::U64;
      width = 8;
      break;
    case kVarintMarkerU128:
      found = IntegerType::U128;
      width = 16;
      break;
    case 255: return std::unexpected(DecodeError::invalid_integer_type(type, IntegerType::Reserved));
    default: return static_cast<codec::u128>(*marker);
  }
  if (static_cast<int>(width) > natural_width) return std::unexpected(DecodeError::invalid_integer_type(type, found));
  return take_le(width);
}

DecodeResult<std::span<const std::uint8_t>> Decoder::byte_view() {
  auto n = length();
  if (!n) return std::unexpected(n.error());
  if (auto c = charge(*n); !c) return std::unexpected(c.error());
  if (*n > remaining()) return std::unexpected(DecodeError::unexpected_end(*n - remaining()));
  std::span<const std::uint8_t> view(data_ + pos_, static_cast<std::size_t>(*n));
  pos_ += view.size();
  return view;
}

DecodeResult<std::string> Decoder::str() {
  auto view = byte_view();
  if (!view) return std::unexpected(view.error());
  const std::size_t valid = utf8_valid_prefix(*view);
  if (valid != view->size()) return std::unexpected(DecodeError::utf8(valid));
  return std::string(reinterpret_cast<const char*>(view->data()), view->size());
}

}  // namespace vexa::codec
