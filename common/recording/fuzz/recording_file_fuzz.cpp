// The decoder of recording files (the user's recordings folder, read by the service and the desktop
// program), fed arbitrary file contents.
//
// A decode must never crash, hang or allocate beyond what the file's size allows. A recording that
// decodes must encode to a file of the same size that decodes again.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/recording/recording_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa::recording;
  auto recording = decode_recording_file(std::span(data, size));
  if (!recording) {
    (void)recording.error().text();
    return 0;
  }
  const auto encoded = encode_recording_file(*recording);
  if (encoded.size() != size) std::abort();
  if (!decode_recording_file(encoded)) std::abort();
  return 0;
}
