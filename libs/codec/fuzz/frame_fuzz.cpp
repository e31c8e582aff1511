// The frame reader over arbitrary bytes, under every direction's format, with reads cut into chunks
// of any size and a cipher applied to each payload.
//
// Input: one selector byte (format and whether a cipher runs), one chunk-size byte, then the
// stream. Frames are read until the stream ends or fails; the reader must never crash, hang,
// return a payload over its limit, or allocate much more than the bytes that really arrived.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "libs/codec/frame.h"
#include "libs/codec/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::codec;
  if (size < 2) return 0;
  static constexpr FrameFormat kFormats[] = {
      kClientToServiceFrames, kServiceToClientFrames, kServiceToClientHandshakeFrames,
      kWorkerFrames,          kOverlayFrames,         FrameFormat{4, 16},
      FrameFormat{8, 0},      FrameFormat{4, 300}};
  const FrameFormat format = kFormats[data[0] % 8];
  const bool enciphered = (data[0] & 0x80) != 0;
  const std::size_t chunk = data[1] == 0 ? SIZE_MAX : data[1];
  const std::span<const std::uint8_t> stream_bytes(data + 2, size - 2);

  std::uint8_t key = data[0];
  PayloadCipherFn cipher([&key](std::span<std::uint8_t> payload) {
    for (auto& b : payload) b ^= key++;
  });
  MemoryReadStream stream(stream_bytes, chunk);
  std::size_t payload_total = 0;
  for (;;) {
    auto frame = read_frame(stream, format, enciphered ? &cipher : nullptr);
    if (!frame) {
      (void)frame.error().text();
      break;
    }
    if (!frame->has_value()) break;
    if ((*frame)->size() > format.max_payload) std::abort();
    payload_total += (*frame)->size() + format.prefix_bytes;
    if (payload_total > stream_bytes.size()) std::abort();
  }
  return 0;
}
