/*
 * Reads protobuf wire values from a ProtoReader by advancing its position. Lengths are read as
 * varints and then checked against the bytes left, so views, texts and skips share one bounds
 * check. Callers read a tag as a varint first, then pick the read or skip that fits its wire type.
 */
#include "libs/codec/proto_reader.h"

#include <algorithm>

#include "libs/runtime/utf8.h"

namespace vexa::codec {
namespace {

// Nine bytes carry 63 bits at seven each; the tenth supplies bit 63.
constexpr std::size_t kMaxVarintBytes = 10;

std::unexpected<ProtoError> fail(ProtoErrorKind kind, std::uint64_t wire_type = 0) {
  return std::unexpected(ProtoError{kind, wire_type});
}

// Moves past `count` bytes when they lie within the buffer.
std::expected<void, ProtoError> advance(ProtoReader& reader, std::uint64_t count) {
  // The position is a public field, so it is clamped to keep the subtraction from wrapping.
  // Comparing against what is left also avoids overflow in position + count: with 10 bytes at
  // position 7, a count of 4 fails and the position stays 7.
  const std::size_t left = reader.data.size() - std::min(reader.position, reader.data.size());
  if (count > left) return fail(ProtoErrorKind::Truncated);
  reader.position += static_cast<std::size_t>(count);
  return {};
}

}  // namespace

std::string proto_error_text(const ProtoError& error) {
  switch (error.kind) {
    case ProtoErrorKind::Truncated: return "truncated payload";
    case ProtoErrorKind::VarintOverflow: return "varint exceeds 64 bits";
    case ProtoErrorKind::LengthOverflow: return "length prefix does not fit usize";
    case ProtoErrorKind::UnsupportedWireType: return "unsupported wire type " + std::to_string(error.wire_type);
  }
  return "truncated payload";
}

std::expected<std::uint64_t, ProtoError> read_protobuf_varint(ProtoReader& reader) {
  if (reader.at_end()) return fail(ProtoErrorKind::Truncated);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
    if (reader.at_end()) return fail(ProtoErrorKind::Truncated);
    const std::uint8_t byte = reader.data[reader.position++];
    if (i + 1 == kMaxVarintBytes) {
      // A continuation bit on the tenth byte means truncated if the buffer ends there, and
      // overflow if more bytes follow.
      if ((byte & 0x80) != 0) return fail(reader.at_end() ? ProtoErrorKind::Truncated : ProtoErrorKind::VarintOverflow);
      return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
    }
    // Low groups come first: 0xAC 0x02 gives 0x2C, then 2 << 7 is added, making 300.
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return value;  // not reached: the tenth byte always returns
}

std::expected<std::span<const std::uint8_t>, ProtoError> read_protobuf_view(ProtoReader& reader) {
  auto length = read_protobuf_varint(reader);
  if (!length) return std::unexpected(length.error());
  const std::size_t start = reader.position;
  if (auto moved = advance(reader, *length); !moved) return std::unexpected(moved.error());
  // A zero length yields an empty range, not an error.
  return reader.data.subspan(start, reader.position - start);
}

std::expected<std::string, ProtoError> read_protobuf_bytes(ProtoReader& reader) {
  auto view = read_protobuf_view(reader);
  if (!view) return std::unexpected(view.error());
  // The text can be longer than the length on the wire, as U+FFFD takes three bytes in UTF-8.
  return utf8_lossy(as_chars(*view));
}

std::expected<void, ProtoError> skip_protobuf_field(ProtoReader& reader, std::uint64_t wire_type) {
  switch (wire_type) {
    case kWireVarint: {
      auto value = read_protobuf_varint(reader);
      if (!value) return std::unexpected(value.error());
      return {};
    }
    case kWireFixed64: return advance(reader, 8);
    case kWireLengthDelimited: {
      // Uses the view, not the text reader, so skipping copies nothing.
      auto view = read_protobuf_view(reader);
      if (!view) return std::unexpected(view.error());
      return {};
    }
    case kWireFixed32: return advance(reader, 4);
    default: return fail(ProtoErrorKind::UnsupportedWireType, wire_type);
  }
}

}  // namespace vexa::codec
