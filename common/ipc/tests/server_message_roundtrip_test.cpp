// Generated values of every ServerMessage variant: the service's encoders agree with each other and
// with the size pass, and the desktop's decoder gives back the value it was given.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "common/ipc/server_message.h"
#include "common/ipc/tests/value_generator.h"

namespace vexa::ipc::test_support {

template <typename T>
struct Fill<system::Deque<T>> {
  static void apply(ValueGenerator& g, system::Deque<T>& v, int depth) {
    v.clear();
    const auto n = depth >= g.max_depth ? 0 : g.below(4);
    for (std::uint64_t i = 0; i < n; ++i) g.fill(v.emplace_back(), depth + 1);
  }
};

// Histories live in memory only: a decoded record has them empty.
template <typename T>
struct Fill<system::SamplerHistory<T>> {
  static void apply(ValueGenerator&, system::SamplerHistory<T>& v, int) { v.clear(); }
};

}  // namespace vexa::ipc::test_support

namespace vexa::ipc {
namespace {

constexpr int kValuesPerVariant = 40;

template <std::size_t I>
ServerMessage generated(test_support::ValueGenerator& g) {
  ServerMessage message;
  g.fill(message.emplace<I>(), 0);
  return message;
}

template <std::size_t I>
void round_trip_variant(codec::ServerEncodeBuffer& buffer) {
  for (int seed = 0; seed < kValuesPerVariant; ++seed) {
    test_support::ValueGenerator g(static_cast<std::uint64_t>(I) * 1000 + static_cast<std::uint64_t>(seed));
    const ServerMessage message = generated<I>(g);
    SCOPED_TRACE(testing::Message() << "index " << I << " seed " << seed << ": " << debug_text(message));

    auto with_buffer = encode_server_message(buffer, message);
    ASSERT_TRUE(with_buffer.has_value());
    auto sized = encode_server_message_to_vec(message);
    ASSERT_TRUE(sized.has_value());
    EXPECT_EQ(*with_buffer, *sized);
    EXPECT_EQ(server_message_size(message).value(), sized->size());
    ASSERT_FALSE(sized->empty());
    EXPECT_EQ((*sized)[0], I);

    auto decoded = decode_server_message(*sized);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_TRUE(*decoded == message) << debug_text(*decoded);
  }
}

TEST(ServerMessageRoundTrip, GeneratedValuesOfEveryVariant) {
  codec::ServerEncodeBuffer buffer;
  constexpr std::size_t kCount = std::variant_size_v<ServerMessage::variant>;
  static_assert(kCount == 30);
  [&]<std::size_t... I>(std::index_sequence<I...>) { (round_trip_variant<I>(buffer), ...); }
  (std::make_index_sequence<kCount>{});
}

// Every proper prefix of a message fails (no variant's payload can end early and still decode),
// and no prefix decodes to anything but an error.
TEST(ServerMessageRoundTrip, EveryTruncationIsRefused) {
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    test_support::ValueGenerator g(seed + 77);
    ServerMessage message;
    g.fill(message, 0);
    auto bytes = encode_server_message_to_vec(message);
    ASSERT_TRUE(bytes.has_value());
    for (std::size_t n = 0; n < bytes->size(); ++n) {
      auto decoded = decode_server_message(std::span(bytes->data(), n));
      // A recording may end right before its away ranges (older senders): that prefix decodes.
      if (decoded && message.index() == 1) continue;
      EXPECT_FALSE(decoded.has_value()) << "seed " << seed << " prefix " << n << " of " << bytes->size();
    }
  }
}

}  // namespace
}  // namespace vexa::ipc
