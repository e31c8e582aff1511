// Frames read from one end of a pipe: into one kept buffer, deciphered as their pieces arrive,
// and a forged length that costs no more than the bytes really sent.

#include "common/ipc/pipe_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace vexa::ipc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Cipher = codec::PayloadCipherRef<crypto::DirectionCipher>;

// A pipe end that hands out the bytes given, at most `piece` bytes per read, then the end.
class BytesPipe final : public platform::PipeStream {
 public:
  BytesPipe(Bytes bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  asio::awaitable<platform::WinResult<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    // The bytes left bound the read as well, so at_ stops at the end of bytes_ and the subtraction
    // never wraps; from there on every read gives 0, which stands for the end of the pipe.
    const std::size_t n = std::min({out.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    co_return n;
  }
  asio::awaitable<platform::WinResult<void>> write_all(std::span<const std::uint8_t>) override {
    co_return platform::WinResult<void>{};
  }
  void cancel() override {}
  void close() override {}
  [[nodiscard]] std::size_t position() const { return at_; }

 private:
  Bytes bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// Each call starts the same keystream from its beginning, so a sender and a receiver made by
// separate calls stay in step as long as both pass the same number of bytes in the same order.
crypto::DirectionCipher keystream() {
  constexpr std::array<std::uint8_t, 32> kKey = {9, 8, 7};
  constexpr std::array<std::uint8_t, 16> kIv = {6};
  return crypto::DirectionCipher::from_key_and_iv(kKey, kIv).value();
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  // i * 31 runs through all 256 byte values and then repeats, so i >> 9 shifts the pattern every
  // 512 bytes: with seed 1, byte 256 is 1 like byte 0, but byte 512 is 2. A block that lands 512
  // bytes off thus shows.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
  return out;
}

// The wire bytes of the payloads as frames of `format`, enciphered with one keystream in order.
Bytes wire_of(const std::vector<Bytes>& payloads, codec::FrameFormat format) {
  crypto::DirectionCipher send = keystream();
  Bytes wire;
  // The copy is needed because apply enciphers in place, while the caller compares its plain
  // payloads later.
  for (Bytes payload : payloads) {
    send.apply(payload);
    const auto prefix = codec::frame_detail::make_prefix(payload.size(), format.prefix_bytes);
    // Only the first prefix_bytes of the array belong to this format, and they go out
    // unenciphered.
    wire.insert(wire.end(), prefix.begin(), prefix.begin() + format.prefix_bytes);
    wire.insert(wire.end(), payload.begin(), payload.end());
  }
  return wire;
}

// Runs one coroutine to its end on a context of its own; get() then hands over the result or
// rethrows what the coroutine threw.
template <typename T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

TEST(PipeFrames, FramesReadIntoOneBufferKeepItsStorageAndComeDecipheredWhateverThePieces) {
  const std::vector<Bytes> payloads = {
      pattern(1'048'576, 1), pattern(10, 2), {}, pattern(1'048'576, 3), pattern(65'537, 4)};
  const Bytes wire = wire_of(payloads, codec::kClientToServiceFrames);
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{65'536}, std::size_t{7'001}, std::size_t{613}}) {
    SCOPED_TRACE(piece);
    BytesPipe pipe(wire, piece);
    // One receiving cipher serves all frames of a pass, because the sender enciphered all payloads
    // with one keystream; a new one per frame would garble the second.
    crypto::DirectionCipher receive_keys = keystream();
    Cipher receive(receive_keys);
    codec::FrameBuffer buffer;
    const std::uint8_t* storage = nullptr;
    for (const Bytes& want : payloads) {
      auto read = run(read_pipe_frame_into(pipe, codec::kClientToServiceFrames, buffer, &receive));
      ASSERT_TRUE(read.has_value()) << read.error().text();
      ASSERT_TRUE(*read);
      ASSERT_EQ(Bytes(buffer.begin(), buffer.end()), want);
      // The first payload is one of the two largest, so no later frame needs more room.
      if (storage == nullptr) storage = buffer.data();
      EXPECT_EQ(buffer.data(), storage) << "the first frame's storage serves every later one";
    }
    auto end = run(read_pipe_frame_into(pipe, codec::kClientToServiceFrames, buffer, &receive));
    ASSERT_TRUE(end.has_value());
    // The end of the pipe between two frames is the value false and not an error, unlike an end
    // inside a frame.
    EXPECT_FALSE(*end);
    EXPECT_EQ(pipe.position(), wire.size());
  }
}

TEST(PipeFrames, AFreshFrameReadsTheSameAsOneReadIntoAKeptBuffer) {
  const std::vector<Bytes> payloads = {pattern(300'000, 5), pattern(1, 6), pattern(2'100'000, 7)};
  const Bytes wire = wire_of(payloads, codec::kServiceToClientFrames);
  BytesPipe pipe(wire, 50'000);
  crypto::DirectionCipher receive_keys = keystream();
  Cipher receive(receive_keys);
  for (const Bytes& want : payloads) {
    auto read = run(read_pipe_frame(pipe, codec::kServiceToClientFrames, &receive));
    ASSERT_TRUE(read.has_value() && read->has_value());
    // The first star opens the result, the second the optional frame within it; both were checked
    // above.
    EXPECT_EQ(**read, want);
  }
}

TEST(PipeFrames, AForgedLengthIntoAKeptBufferCostsNoMoreThanAMebibyteBeyondTheBytesSent) {
  // The desktop's reader accepts 256 MiB; this frame announces 200 MiB and brings 3 MiB.
  Bytes wire(8, 0);
  const auto prefix = codec::frame_detail::make_prefix(200u << 20, 8);
  std::copy_n(prefix.begin(), 8, wire.begin());
  const Bytes sent = pattern(3u << 20, 8);
  wire.insert(wire.end(), sent.begin(), sent.end());
  BytesPipe pipe(wire, 1u << 20);
  codec::FrameBuffer buffer;
  buffer.reserve(1u << 20);  // what earlier frames of a mebibyte left
  auto read = run(read_pipe_frame_into(pipe, codec::kServiceToClientFrames, buffer, nullptr));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, PipeIoError::Kind::Truncated);
  EXPECT_EQ(pipe.position(), wire.size());
  // 3 MiB arrived, and one more mebibyte of slack gives the bound of 4 MiB; storage sized from the
  // announced length would hold 200 MiB.
  EXPECT_LE(buffer.capacity(), 4u << 20) << "grown with the bytes that came, not to the length";
}

TEST(PipeFrames, AKeptBufferGivesBackTheStorageOfAFrameFarLargerThanTheNext) {
  const std::vector<Bytes> payloads = {pattern(6u << 20, 9), pattern(100, 10), pattern(600'000, 11)};
  const Bytes wire = wire_of(payloads, codec::kServiceToClientFrames);
  BytesPipe pipe(wire, 1u << 20);
  crypto::DirectionCipher receive_keys = keystream();
  Cipher receive(receive_keys);
  codec::FrameBuffer buffer;
  std::vector<std::size_t> capacities;
  for (const Bytes& want : payloads) {
    auto read = run(read_pipe_frame_into(pipe, codec::kServiceToClientFrames, buffer, &receive));
    ASSERT_TRUE(read.has_value() && *read);
    ASSERT_EQ(Bytes(buffer.begin(), buffer.end()), want);
    capacities.push_back(buffer.capacity());
  }
  EXPECT_GE(capacities[0], 6u << 20);
  EXPECT_LE(capacities[1], 1u << 20) << "six mebibytes are not kept for a frame of 100 bytes";
  // 600,000 bytes fit in one mebibyte, so the bound holds for this frame too.
  EXPECT_LE(capacities[2], 1u << 20);
}

}  // namespace
}  // namespace vexa::ipc
