// Frame transport: prefixes byte for byte, the per-direction limits, stream ends, the cipher hook,
// and the same frames over a real Unix stream socket pair (blocking and awaitable).

#include <cstdint>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

#include "libs/codec/frame.h"
#include "libs/codec/memory_stream.h"

namespace vexa::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds wire bytes by hand, so the readers are tested without the writer. The length goes out
// most significant byte first, in `width` bytes, followed by `payload_bytes` bytes of 0x5A. The
// two sizes are independent, so a test can announce more than it sends: frame_bytes(65'537, 8, 0)
// gives 00 00 00 00 00 01 00 01 and no payload.
Bytes frame_bytes(std::uint64_t length, std::uint8_t width, std::size_t payload_bytes) {
  Bytes out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.resize(out.size() + payload_bytes, 0x5A);
  return out;
}

// XOR with a running counter: a stand-in for a stream cipher whose keystream runs on across frames.
struct CountingCipher {
  // Number of payload bytes processed so far. The tests read it to see how much keystream was
  // used, and two ends agree only while their positions advance in step.
  std::uint64_t position = 0;
  void operator()(std::span<std::uint8_t> payload) {
    // Position 0 XORs with 1, position 1 with 8, position 2 with 15; the cast keeps the low eight
    // bits. Applying the same positions a second time restores the data, so the same type serves
    // both for sending and for receiving.
    for (auto& b : payload) b ^= static_cast<std::uint8_t>(position++ * 7 + 1);
  }
};

TEST(Frame, WriterPrefixesTheBigEndianLengthOfEachDirection) {
  Bytes payload{1, 2, 3};
  MemoryWriteStream four;
  ASSERT_TRUE(write_frame(four, kClientToServiceFrames, payload).has_value());
  EXPECT_EQ(four.bytes, (Bytes{0, 0, 0, 3, 1, 2, 3}));

  // The same payload in the other direction gets an eight-byte prefix, so both ends must agree on
  // the format before a frame is read.
  MemoryWriteStream eight;
  ASSERT_TRUE(write_frame(eight, kServiceToClientFrames, payload).has_value());
  EXPECT_EQ(eight.bytes, (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}));

  // Four payload bytes give the prefix value 4: the length counts the payload and leaves out the
  // prefix itself.
  Bytes heartbeat{0xFF, 0xFF, 0xFF, 0xFF};
  MemoryWriteStream overlay;
  ASSERT_TRUE(write_frame(overlay, kOverlayFrames, heartbeat).has_value());
  EXPECT_EQ(overlay.bytes, (Bytes{0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct LimitCase {
  const char* name;
  FrameFormat format;
  // Length announced in the prefix; the payload is sent with it only when the case is to be
  // accepted.
  std::uint64_t length;
  bool accepted;
};

TEST(Frame, ReaderAcceptsUpToTheLimitOfItsDirection) {
  const LimitCase cases[] = {
      {"client_exactly_1_MiB", kClientToServiceFrames, 1'048'576, true},
      {"client_1_MiB_plus_1", kClientToServiceFrames, 1'048'577, false},
      {"worker_exactly_1_MiB", kWorkerFrames, 1'048'576, true},
      {"worker_1_MiB_plus_1", kWorkerFrames, 1'048'577, false},
      {"service_before_handshake_65536", kServiceToClientHandshakeFrames, 65'536, true},
      {"service_before_handshake_65537", kServiceToClientHandshakeFrames, 65'537, false},
      {"service_after_handshake_65537", kServiceToClientFrames, 65'537, true},
      {"service_over_256_MiB", kServiceToClientFrames, 268'435'457, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused frame is refused from its prefix alone, whatever follows.
    const Bytes wire = frame_bytes(c.length, c.format.prefix_bytes, c.accepted ? c.length : 0);
    MemoryReadStream in(wire, 4096);
    auto got = read_frame(in, c.format);
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      // Two layers are checked: the outer result says whether reading failed, the inner optional
      // whether a frame arrived. Both must hold a value before the payload can be looked at.
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->size(), c.length);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, FrameErrorKind::TooLarge);
      EXPECT_EQ(got.error().text(), "frame size too big");
      EXPECT_EQ(got.error().length, c.length);
      // The position stops after 4 or 8 bytes depending on the format, which shows that the limit
      // is checked before the payload is touched.
      EXPECT_EQ(in.position(), c.format.prefix_bytes) << "nothing of the payload is read";
    }
  }
}

TEST(Frame, WriterRefusesOverTheLimitBeforeEnciphering) {
  CountingCipher keystream;
  // std::ref lets the wrapper work on `keystream` itself. With a copy inside the wrapper, the
  // position checked below would stay 0 whatever the writer did.
  PayloadCipherFn cipher(std::ref(keystream));
  Bytes exactly(1'048'576, 0);
  Bytes over(1'048'577, 0);
  MemoryWriteStream out;
  auto refused = write_frame(out, kClientToServiceFrames, over, &cipher);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FrameErrorKind::TooLarge);
  EXPECT_EQ(refused.error().length, 1'048'577u);
  EXPECT_EQ(refused.error().limit, 1'048'576u);
  // The size check has to come before the cipher. Otherwise this refusal would advance the
  // position by 1'048'577, and the next frame would no longer match the peer's keystream.
  EXPECT_EQ(keystream.position, 0u) << "a refused payload consumes no keystream";
  EXPECT_TRUE(out.bytes.empty());
  // The same stream and cipher go on after the refusal. The total of 4 + 1'048'576 bytes shows
  // that exactly the limit is allowed and that the refused frame left nothing behind.
  ASSERT_TRUE(write_frame(out, kClientToServiceFrames, exactly, &cipher).has_value());
  EXPECT_EQ(out.bytes.size(), 4u + 1'048'576u);
}

TEST(Frame, StreamEndsBetweenAndInsideFrames) {
  struct EndCase {
    const char* name;
    Bytes wire;
    // True where the input ends on a frame boundary, which is a normal end and not an error.
    bool clean_end;
  };
  const EndCase cases[] = {
      {"nothing", {}, true},
      {"two_bytes_of_the_prefix", {0, 0}, false},
      {"payload_cut_short", {0, 0, 0, 3, 1, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReadStream in(c.wire);
    auto got = read_frame(in, kWorkerFrames);
    if (c.clean_end) {
      ASSERT_TRUE(got.has_value());
      // Empty input gives a successful result with no frame in it. Ending after 2 of 4 prefix
      // bytes, or after 2 of 3 payload bytes, is an error instead, with the same kind and text for
      // both.
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, FrameErrorKind::Truncated);
      EXPECT_EQ(got.error().text(), "bytes remaining on stream");
    }
  }
}

TEST(Frame, ZeroLengthFrameIsAnEmptyPayload) {
  // Two frames back to back: four zero bytes announce length 0, then 0, 0, 0, 1 announces the
  // single byte 9.
  const Bytes wire{0, 0, 0, 0, 0, 0, 0, 1, 9};
  MemoryReadStream in(wire, 1);
  auto first = read_frame(in, kWorkerFrames);
  // A frame of length 0 must come back as a present but empty payload. If it came back as no
  // frame, a caller would take it for the end of the stream and miss the frame behind it.
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_TRUE((*first)->empty());
  auto second = read_frame(in, kWorkerFrames);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, Bytes{9});
}

TEST(Frame, CipherTouchesThePayloadOnlyAndRunsOnAcrossFrames) {
  // The sender and the receiver have separate counters, as two peers would. A shared one would
  // already stand at 5 when reading begins, and deciphering would use the wrong bytes.
  CountingCipher send_keys;
  CountingCipher receive_keys;
  PayloadCipherFn send(std::ref(send_keys));
  PayloadCipherFn receive(std::ref(receive_keys));
  MemoryWriteStream wire;
  Bytes first{10, 20, 30};
  Bytes second{40, 50};
  ASSERT_TRUE(write_frame(wire, kClientToServiceFrames, first, &send).has_value());
  ASSERT_TRUE(write_frame(wire, kClientToServiceFrames, second, &send).has_value());
  EXPECT_EQ((Bytes{wire.bytes.begin(), wire.bytes.begin() + 4}), (Bytes{0, 0, 0, 3}));
  // The keystream 1, 8, 15 turns 10, 20, 30 into 11, 28, 17. The prefixes before and after stay
  // readable, because the receiver needs the length before it can decipher anything.
  EXPECT_NE((Bytes{wire.bytes.begin() + 4, wire.bytes.begin() + 7}), (Bytes{10, 20, 30}));
  EXPECT_EQ((Bytes{wire.bytes.begin() + 7, wire.bytes.begin() + 11}), (Bytes{0, 0, 0, 2}));

  MemoryReadStream in(wire.bytes);
  // Frames must be read in the order they were sent: the second was enciphered from position 3,
  // which the receiver reaches only after the three bytes of the first.
  EXPECT_EQ(**read_frame(in, kClientToServiceFrames, &receive), (Bytes{10, 20, 30}));
  EXPECT_EQ(**read_frame(in, kClientToServiceFrames, &receive), (Bytes{40, 50}));
  // 3 + 2 payload bytes; the eight prefix bytes use no keystream.
  EXPECT_EQ(send_keys.position, 5u);
}

TEST(Frame, CipherObjectsWithAnApplyMethodPlugIn) {
  struct Direction {
    std::uint8_t key;
    void apply(std::span<std::uint8_t> bytes) {
      for (auto& b : bytes) b ^= key;
    }
  } direction{0x0F};
  // Direction has no call operator, only apply(), and PayloadCipherRef adapts it to the cipher
  // argument of write_frame. With key 0x0F the bytes 0x01, 0x02 become 0x0E, 0x0D.
  PayloadCipherRef cipher(direction);
  Bytes payload{0x01, 0x02};
  MemoryWriteStream out;
  ASSERT_TRUE(write_frame(out, kOverlayFrames, payload, &cipher).has_value());
  EXPECT_EQ(out.bytes, (Bytes{0, 0, 0, 2, 0x0E, 0x0D}));
}

TEST(Frame, TooLargeTextsNameTheSizeAndTheLimit) {
  EXPECT_EQ((ServerFrameTooLarge{268'435'457, 268'435'456}.text()),
            "server message encodes to 268435457 bytes, over the 268435456-byte frame limit");
  // check_frame_size returns a value only when the size is over the limit, so the dereference
  // relies on 1'048'577 being one too many. The exact limit, checked below, gives an empty
  // optional.
  EXPECT_EQ(frame_too_large_text("worker", *check_frame_size(1'048'577, kWorkerFrames)),
            "worker message encodes to 1048577 bytes, over the 1048576-byte frame limit");
  EXPECT_FALSE(check_frame_size(1'048'576, kOverlayFrames).has_value());
}

// Makes a payload whose bytes depend on their place, so lost or shifted data shows up in a
// comparison. The values wrap after 255 and repeat with a period of 256: seed 3 gives 3, 4, ...
// 255, 0, 1. Different seeds tell the frames of one test apart, and n of 0 gives an empty payload.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

TEST(Frame, ReaderIntoABufferFailsAsTheOwningReaderDoes) {
  struct Case {
    const char* name;
    Bytes wire;
    FrameFormat format;
    std::optional<FrameErrorKind> error;  // none: the clean end between frames
  };
  const Case cases[] = {
      {"nothing", {}, kWorkerFrames, std::nullopt},
      {"prefix_cut_short", {0, 0, 0}, kWorkerFrames, FrameErrorKind::Truncated},
      {"payload_cut_short", {0, 0, 0, 3, 1, 2}, kWorkerFrames, FrameErrorKind::Truncated},
      {"over_the_limit", frame_bytes(1'048'577, 4, 0), kWorkerFrames, FrameErrorKind::TooLarge},
      {"over_the_handshake_limit", frame_bytes(65'537, 8, 0), kServiceToClientHandshakeFrames,
       FrameErrorKind::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingCipher keystream;
    PayloadCipherFn cipher(std::ref(keystream));
    MemoryReadStream in(c.wire, 2);
    Bytes payload(16, 0xEE);  // a buffer left over from an earlier frame
    auto got = read_frame_into(in, c.format, payload, &cipher);
    // Checked for every case, before the branches: deciphering waits until the payload is
    // complete, so a frame cut short or refused leaves the receiving position where it was.
    EXPECT_EQ(keystream.position, 0u) << "nothing is deciphered of a frame that was not read whole";
    if (!c.error) {
      ASSERT_TRUE(got.has_value());
      // This reader reports the end between frames as a successful false, where the owning reader
      // returns an empty optional.
      EXPECT_FALSE(*got);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, *c.error);
    if (*c.error == FrameErrorKind::TooLarge) {
      EXPECT_EQ(in.position(), c.format.prefix_bytes) << "nothing of the payload is read";
    }
  }
}

TEST(Frame, ReaderIntoABufferKeepsItsCapacityFromFrameToFrame) {
  // The sizes rise and fall, with an empty frame in between, so the buffer has to shrink and grow
  // again without leftovers from the frame before.
  const std::vector<Bytes> sent{pattern(300'000, 1), pattern(10, 2), {}, pattern(1'048'576, 3), pattern(70'000, 4)};
  MemoryWriteStream wire;
  // Each payload is copied out of the const list, which gives the writer a mutable buffer and
  // keeps `sent` intact for the comparison below.
  for (Bytes payload : sent) ASSERT_TRUE(write_frame(wire, kClientToServiceFrames, payload).has_value());
  MemoryReadStream in(wire.bytes, 100'000);
  Bytes payload;
  const std::uint8_t* storage = nullptr;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    auto got = read_frame_into(in, kClientToServiceFrames, payload);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_TRUE(*got);
    EXPECT_EQ(payload, sent[i]);
    // Earlier frames may still make the buffer reallocate, so the address is taken after the
    // largest one. The 70'000 bytes that follow fit into that capacity and must leave the address
    // unchanged.
    if (i == 3) storage = payload.data();  // the largest frame so far
    if (i == 4) {
      EXPECT_EQ(payload.data(), storage) << "a smaller frame is read into the same storage";
    }
  }
  EXPECT_FALSE(*read_frame_into(in, kClientToServiceFrames, payload));
}

TEST(Frame, ForgedLengthCostsNoMoreThanAMebibyteBeyondTheBytesSent) {
  // The desktop's reader after the handshake accepts 256 MiB; this frame announces 200 MiB and
  // brings 3 MiB before the stream ends.
  const Bytes wire = frame_bytes(200u << 20, 8, 3u << 20);
  // Both readers get the same input. The capacity can be checked for the buffer form alone, since
  // the owning reader hands back no payload when it fails.
  for (const bool owning : {true, false}) {
    SCOPED_TRACE(owning ? "read_frame" : "read_frame_into");
    MemoryReadStream in(wire, 1u << 20);
    Bytes payload;
    const auto kind = owning ? read_frame(in, kServiceToClientFrames).error().kind
                             : read_frame_into(in, kServiceToClientFrames, payload).error().kind;
    EXPECT_EQ(kind, FrameErrorKind::Truncated);
    // The reader took in whatever was there, 8 + 3'145'728 bytes, before it reported the stream as
    // cut short.
    EXPECT_EQ(in.position(), wire.size());
    if (!owning) {
      // 3 MiB arrived, so the bound is 3 + 1 = 4 MiB. Sizing the buffer from the prefix would have
      // taken 200 MiB for the same input.
      EXPECT_LE(payload.capacity(), 4u << 20) << "grown with the bytes that came, not to the length";
    }
  }
}

TEST(Frame, FramesOverAMebibyteAreReadWhole) {
  // 5'242'883 bytes: well over a mebibyte and not a multiple of one, so reading in large steps has
  // to finish with a short one.
  const Bytes big = pattern((5u << 20) + 3, 7);
  MemoryWriteStream wire;
  Bytes copy = big;
  ASSERT_TRUE(write_frame(wire, kServiceToClientFrames, copy).has_value());
  MemoryReadStream in(wire.bytes, 300'000);
  auto got = read_frame(in, kServiceToClientFrames);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, big);
}

TEST(Frame, BlockingFramesCrossAUnixSocketPair) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  const Bytes big = pattern(1'048'576, 3);
  // The writer needs its own thread: a blocking write of 1 MiB can fill the socket's buffer and
  // then waits until the other end reads. On a single thread neither side would get any further.
  std::thread writer([&] {
    Bytes copy = big;
    Bytes small{1, 2};
    EXPECT_TRUE(write_frame(a, kClientToServiceFrames, copy).has_value());
    EXPECT_TRUE(write_frame(a, kClientToServiceFrames, small).has_value());
    // Closing the socket gives the third read its end of stream; with the socket left open that
    // read would block forever.
    a.close();
  });
  auto first = read_frame(b, kClientToServiceFrames);
  auto second = read_frame(b, kClientToServiceFrames);
  auto end = read_frame(b, kClientToServiceFrames);
  // The join comes before the first ASSERT, because a failing ASSERT returns from the test, and
  // destroying a std::thread that is still joinable terminates the process.
  writer.join();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, big);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(**second, (Bytes{1, 2}));
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());
}

TEST(Frame, AwaitableFramesCrossAUnixSocketPairWithTheCipher) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  // 145 bytes fit the handshake limit of 65'536, while 300'000 do not, so the last frame passes
  // only if the reader has raised its limit by then.
  const std::vector<Bytes> sent{pattern(145, 0), {}, pattern(300'000, 9)};
  std::vector<Bytes> received;
  bool ended = false;
  CountingCipher send_keys, receive_keys;
  PayloadCipherFn send(std::ref(send_keys));
  PayloadCipherFn receive(std::ref(receive_keys));

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (Bytes payload : sent) {
          auto r = co_await async_write_frame(a, kServiceToClientFrames, payload, &send);
          EXPECT_TRUE(r.has_value());
        }
        // Without the close the reader would wait for another frame and io.run() would not return.
        a.close();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The format is a local of the reading loop: the first frame is read under the handshake
        // limit, the later ones under the larger one.
        FrameFormat format = kServiceToClientHandshakeFrames;
        for (;;) {
          auto r = co_await async_read_frame(b, format, &receive);
          if (!r.has_value()) {
            // ASSERT macros leave with a plain return, which a coroutine does not allow, so the
            // failure is recorded and the coroutine ends through co_return.
            ADD_FAILURE() << r.error().text();
            co_return;
          }
          if (!r->has_value()) {
            ended = true;
            co_return;
          }
          received.push_back(std::move(**r));
          format = kServiceToClientFrames;  // the handshake matched: raise the limit
        }
      },
      asio::detached);
  // Both coroutines run here, interleaved on this one thread, and the call returns when both have
  // finished. The locals they capture by reference have to live until then.
  io.run();
  EXPECT_EQ(received, sent);
  // Set only at an end between frames, so the flag tells a proper finish from a reader that
  // stopped on an error.
  EXPECT_TRUE(ended);
}

TEST(Frame, AwaitableReaderIntoABufferReusesItWithTheCipher) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  const std::vector<Bytes> sent{pattern(400'000, 5), {}, pattern(33, 6), pattern(2'000'000, 8)};
  std::vector<Bytes> received;
  bool ended = false;
  CountingCipher send_keys, receive_keys;
  PayloadCipherFn send(std::ref(send_keys));
  PayloadCipherFn receive(std::ref(receive_keys));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (Bytes payload : sent) EXPECT_TRUE((co_await async_write_frame(a, kServiceToClientFrames, payload, &send)));
        a.close();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // One buffer for the whole loop: it goes from 400'000 bytes to empty, to 33 and up to
        // 2'000'000.
        Bytes payload;
        for (;;) {
          auto r = co_await async_read_frame_into(b, kServiceToClientFrames, payload, &receive);
          if (!r.has_value()) {
            ADD_FAILURE() << r.error().text();
            co_return;
          }
          if (!*r) {
            ended = true;
            co_return;
          }
          // Copied and not moved: a move would give the storage away, and the next read would no
          // longer reuse it.
          received.push_back(payload);
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(ended);
  // Both ends stand at 400'000 + 0 + 33 + 2'000'000 = 2'400'033, so the empty frame used no
  // keystream on either side.
  EXPECT_EQ(receive_keys.position, send_keys.position);
}

TEST(Frame, AwaitableReaderRefusesAnOversizedPrefix) {
  asio::io_context io;
  asio::local::stream_protocol::socket a(io), b(io);
  asio::local::connect_pair(a, b);
  const Bytes wire = frame_bytes(65'537, 8, 0);
  // Just the eight prefix bytes are sent and `a` stays open, so the reader has to refuse from the
  // prefix. If it waited for payload first, io.run() would hang.
  asio::write(a, asio::buffer(wire));
  // Stays empty until the coroutine stores its result, so a reader that never finished is told
  // apart from one that returned an error.
  std::optional<FrameReadResult> got;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await async_read_frame(b, kServiceToClientHandshakeFrames); },
      asio::detached);
  io.run();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().kind, FrameErrorKind::TooLarge);
}

}  // namespace
}  // namespace vexa::codec
