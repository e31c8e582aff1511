/*
 * Turns frame failures into text: fixed phrases for size and truncation, the stream's own message
 * for I/O, and one shared wording for oversized messages.
 */
#include "libs/codec/frame.h"

#include <fmt/core.h>

namespace vexa::codec {

std::string FrameError::text() const {
  switch (kind) {
    case FrameErrorKind::TooLarge: return "frame size too big";
    case FrameErrorKind::Truncated: return "bytes remaining on stream";
    case FrameErrorKind::Io: return io.message();
  }
  // Reached only when kind holds no named enumerator, since each case above returns.
  return io.message();
}

std::string frame_too_large_text(std::string_view sender, FrameTooLarge e) {
  return fmt::format("{} message encodes to {} bytes, over the {}-byte frame limit", sender, e.encoded, e.limit);
}

std::string ServerFrameTooLarge::text() const { return frame_too_large_text("server", FrameTooLarge{encoded, limit}); }

}  // namespace vexa::codec
