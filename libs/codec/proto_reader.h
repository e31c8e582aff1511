#pragma once
// A minimal reader of the Protocol Buffers wire format: walks an untyped message field by field
// (varints, length-delimited texts and nested messages, skipping by wire type) without a schema.
// Every length is checked against the buffer before use; the reader never reads outside its
// buffer and allocates only the texts it returns. A nested message is read by a second reader
// over the range `read_protobuf_view` returns. Borrowed view: the bytes must outlive the reader.
// Any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vexa::codec {

enum class ProtoErrorKind : std::uint8_t { Truncated, VarintOverflow, LengthOverflow, UnsupportedWireType };

struct ProtoError {
  ProtoErrorKind kind = ProtoErrorKind::Truncated;
  std::uint64_t wire_type = 0;  // UnsupportedWireType only
  friend bool operator==(const ProtoError&, const ProtoError&) = default;
};

// "truncated payload", "varint exceeds 64 bits", "length prefix does not fit usize",
// "unsupported wire type N".
[[nodiscard]] std::string proto_error_text(const ProtoError& error);

struct ProtoReader {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;  // the next byte to read; after an error it carries no meaning

  [[nodiscard]] bool at_end() const { return position >= data.size(); }
};

// Wire types of a field tag (tag & 7); the field number is tag >> 3.
inline constexpr std::uint64_t kWireVarint = 0;
inline constexpr std::uint64_t kWireFixed64 = 1;
inline constexpr std::uint64_t kWireLengthDelimited = 2;
inline constexpr std::uint64_t kWireFixed32 = 5;

// One base-128 varint of at most ten bytes; of the tenth only its lowest bit counts (bit 63).
[[nodiscard]] std::expected<std::uint64_t, ProtoError> read_protobuf_varint(ProtoReader& reader);
// A varint length and that many bytes, as text with each invalid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::expected<std::string, ProtoError> read_protobuf_bytes(ProtoReader& reader);
// A varint length and that many bytes, as a range of the same buffer (a nested message).
[[nodiscard]] std::expected<std::span<const std::uint8_t>, ProtoError> read_protobuf_view(ProtoReader& reader);
// Moves past one value of the wire type: 0 varint, 1 eight bytes, 2 length-delimited, 5 four bytes.
[[nodiscard]] std::expected<void, ProtoError> skip_protobuf_field(ProtoReader& reader, std::uint64_t wire_type);

}  // namespace vexa::codec
