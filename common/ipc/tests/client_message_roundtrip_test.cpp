// Round trips over generated values: whatever the desktop encodes, the service decodes to an
// equal value, in exactly the bytes the size pass counted.

#include <array>
#include <cstdint>
#include <variant>

#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/tests/value_generator.h"

namespace vexa::ipc {
namespace {

using test_support::ValueGenerator;

constexpr int kValuesPerVariant = 1000;

template <std::size_t I>
ClientMessage generate_variant(ValueGenerator& g) {
  ClientMessage m;
  g.fill(variant_of(m).template emplace<I>(), 1);
  return m;
}

template <std::size_t... I>
ClientMessage generate_of(std::size_t index, ValueGenerator& g, std::index_sequence<I...>) {
  ClientMessage m;
  (void)((index == I ? (m = generate_variant<I>(g), true) : false) || ...);
  return m;
}

// Which alternatives of the nested families the generated messages reached.
struct Coverage {
  std::array<bool, 14> optimizer{};
  std::array<bool, 10> frame_monitor{};
  std::array<bool, 7> vpn{};
  std::array<bool, 7> context_menu{};
  std::array<bool, 11> admin_op{};

  void note(const ClientMessage& m) {
    if (auto* o = std::get_if<client::Optimizer>(&m)) {
      optimizer[o->request.index()] = true;
      if (auto* w = std::get_if<optimizer::WindowsCustomizeAdmin>(&o->request)) admin_op[w->op.index()] = true;
    } else if (auto* f = std::get_if<client::FrameMonitor>(&m)) {
      frame_monitor[f->request.index()] = true;
    } else if (auto* v = std::get_if<client::Vpn>(&m)) {
      vpn[v->request.index()] = true;
    } else if (auto* c = std::get_if<client::ContextMenuAction>(&m)) {
      context_menu[c->action.index()] = true;
    }
  }
};

template <std::size_t N>
bool all(const std::array<bool, N>& seen) {
  for (bool s : seen)
    if (!s) return false;
  return true;
}

TEST(ClientMessageRoundTrip, EveryVariantDecodesToTheValueEncoded) {
  constexpr std::size_t kVariants = std::variant_size_v<
      std::variant<client::Optimizer, client::FrameMonitor, client::Vpn, client::BackgroundService, client::SetGameMask,
                   client::ClearGameMask, client::Pid, client::KeepAlive, client::ServiceControl,
                   client::BackgroundIsolation, client::RequestProcessSnapshot, client::ClearProcessIsolation,
                   client::SetTrackedProcessKeys, client::ResolveExternalMaskConflict, client::SetGameMaskForIdentity,
                   client::ClearGameMaskForIdentity, client::ContextMenuAction>>;
  static_assert(kVariants == 17);
  ValueGenerator g(20240611);
  Coverage coverage;
  for (std::size_t index = 0; index < kVariants; ++index) {
    for (int i = 0; i < kValuesPerVariant; ++i) {
      const ClientMessage sent = generate_of(index, g, std::make_index_sequence<kVariants>{});
      ASSERT_EQ(sent.index(), index);
      coverage.note(sent);
      auto size = client_message_size(sent);
      auto bytes = encode_client_message_to_vec(sent);
      ASSERT_TRUE(size.has_value());
      ASSERT_TRUE(bytes.has_value());
      ASSERT_EQ(bytes->size(), *size);
      ASSERT_EQ(bytes->capacity(), *size) << "the write pass must not grow the buffer";
      EXPECT_EQ(bytes->front(), index);
      auto received = decode_client_message(*bytes);
      ASSERT_TRUE(received.has_value()) << received.error().text() << "\n" << debug_text(sent);
      ASSERT_EQ(*received, sent) << debug_text(sent) << "\n" << debug_text(*received);
    }
  }
  EXPECT_TRUE(all(coverage.optimizer));
  EXPECT_TRUE(all(coverage.frame_monitor));
  EXPECT_TRUE(all(coverage.vpn));
  EXPECT_TRUE(all(coverage.context_menu));
  EXPECT_TRUE(all(coverage.admin_op));
}

TEST(ClientMessageRoundTrip, EveryTruncationOfAValidMessageIsRefused) {
  ValueGenerator g(7);
  for (int i = 0; i < 300; ++i) {
    const ClientMessage sent = generate_of(g.below(17), g, std::make_index_sequence<17>{});
    const auto bytes = encode_client_message_to_vec(sent).value();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      auto got = decode_client_message(std::span(bytes.data(), cut));
      // A recording ending right before its away ranges is the one short form that still reads.
      if (got) {
        auto* fm = std::get_if<client::FrameMonitor>(&sent);
        ASSERT_TRUE(fm && std::holds_alternative<frame_monitor::New>(fm->request)) << debug_text(sent);
        continue;
      }
      EXPECT_EQ(got.error().kind, codec::DecodeErrorKind::UnexpectedEnd) << debug_text(sent) << " cut " << cut;
    }
  }
}

}  // namespace
}  // namespace vexa::ipc
