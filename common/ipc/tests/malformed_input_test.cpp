// Malformed input at the service's decoder of desktop messages: each case fails with the expected
// error. Forged counts fail without large allocations, there and at the desktop's decoder of
// service messages.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/ipc/client_message.h"
#include "common/ipc/server_message.h"
#include "common/ipc/tests/wire_bytes.h"

// The largest single allocation while `g_track` is set (this binary's operator new).
namespace {
std::atomic<bool> g_track{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

void* operator new(std::size_t n) {
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {}
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vexa::ipc {
namespace {

using codec::DecodeError;
using codec::IntegerType;
using test_support::Bytes;
using test_support::bytes;
using test_support::cat;

// A VPN create request whose configuration starts with `head` and has empty fields after it.
Bytes create_interface_with(const Bytes& head, const Bytes& tail = bytes({0, 0, 0, 0, 0, 0})) {
  return cat({bytes({2, 1}), head, tail});
}

// A split-tunnel update carrying these split-tunnel bytes.
Bytes split_tunnel_update(const Bytes& config) { return cat({bytes({2, 5, 1}), config}); }

// A context-menu CreateEntry whose entry is a chain of `levels` nested submenus.
Bytes nested_submenus(int levels) {
  Bytes out = bytes({16, 1, 2, 0, 0, 0});
  for (int i = 0; i < levels; ++i) {
    const bool innermost = i == levels - 1;
    out.insert(out.end(), {0, 0, 1, static_cast<std::uint8_t>(innermost ? 0 : 1)});  // label "", no icon, Submenu
  }
  return out;
}

struct Case {
  std::string_view name;
  Bytes wire;
  DecodeError want;
};

std::vector<Case> cases() {
  const Bytes contract_head = bytes({0, 12, 1, 1});
  return {
      {"empty payload", {}, DecodeError::unexpected_end(1)},
      {"client tick with a trailing byte", bytes({7, 0}), DecodeError::other("client message contains trailing bytes")},
      {"pid with a trailing byte", bytes({6, 1, 9}), DecodeError::other("client message contains trailing bytes")},
      {"ClientMessage index 17", bytes({17}), DecodeError::unexpected_variant("ClientMessage", 0, 16, 17)},
      {"bool byte 2", bytes({3, 2}), DecodeError::invalid_boolean(2)},
      {"ServiceControlMode 5", bytes({8, 5, 0}), DecodeError::unexpected_variant("ServiceControlMode", 0, 4, 5)},
      {"BackgroundIsolationPreset 5", bytes({9, 5}),
       DecodeError::unexpected_variant("BackgroundIsolationPreset", 0, 4, 5)},
      {"MaskKind 2", bytes({5, 1, 2}), DecodeError::unexpected_variant("MaskKind", 0, 1, 2)},
      {"43,691 texts exceed the budget however few bytes follow", bytes({12, 251, 0xAB, 0xAA}),
       DecodeError::limit_exceeded()},
      {"43,690 texts fit the budget and then run out of bytes", bytes({12, 251, 0xAA, 0xAA}),
       DecodeError::unexpected_end(1)},
      {"count that overflows the reservation", bytes({12, 253, 255, 255, 255, 255, 255, 255, 255, 255}),
       DecodeError::limit_exceeded()},
      {"text that is not UTF-8", bytes({12, 1, 2, 0xC3, 0x28}), DecodeError::utf8(0)},
      {"text length past the end", bytes({12, 1, 5, "ab"}), DecodeError::unexpected_end(3)},
      {"u32 with the 64-bit marker", bytes({6, 253, 1, 0, 0, 0, 0, 0, 0, 0}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U64)},
      {"u32 with the 128-bit marker", bytes({6, 254}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::U128)},
      {"reserved marker 255", bytes({6, 255}),
       DecodeError::invalid_integer_type(IntegerType::U32, IntegerType::Reserved)},
      {"u64 with the 128-bit marker", bytes({11, 0, 254}),
       DecodeError::invalid_integer_type(IntegerType::U64, IntegerType::U128)},
      {"OptimizerRequest index 0 is unassigned", bytes({0, 0}),
       DecodeError::unexpected_variant("OptimizerRequest", 1, 14, 0)},
      {"OptimizerRequest index 15", bytes({0, 15}), DecodeError::unexpected_variant("OptimizerRequest", 1, 14, 15)},
      {"NetworkAdminRequest 3", bytes({0, 11, 3}), DecodeError::unexpected_variant("NetworkAdminRequest", 0, 2, 3)},
      {"option tag 2 in the optimizer config", bytes({0, 1, 0, 0, 0, 2}),
       DecodeError::unexpected_variant("Option<u32>", 0, 1, 2)},
      {"service value option tag 2", bytes({0, 1, 0, 0, 1, 1, "a", 2}),
       DecodeError::unexpected_variant("Option<bool>", 0, 1, 2)},
      {"OptimizerTweak 23", cat({contract_head, bytes({0, 23})}),
       DecodeError::unexpected_variant("OptimizerTweak", 0, 22, 23)},
      {"VerificationExpectation 3", cat({contract_head, bytes({3})}),
       DecodeError::unexpected_variant("VerificationExpectation", 0, 2, 3)},
      {"VerificationCheck 4", cat({contract_head, bytes({0, 0, 1, 4})}),
       DecodeError::unexpected_variant("VerificationCheck", 0, 3, 4)},
      {"RegistryValue 3", cat({contract_head, bytes({0, 0, 1, 0, 0, 0, 0, 0, 3})}),
       DecodeError::unexpected_variant("RegistryValue", 0, 2, 3)},
      {"WindowsCustomizeAdminOp 11", bytes({0, 13, 1, 2, 11}),
       DecodeError::unexpected_variant("WindowsCustomizeAdminOp", 0, 10, 11)},
      {"MachineStartupSource 3", bytes({0, 13, 1, 2, 10, 3}),
       DecodeError::unexpected_variant("MachineStartupSource", 0, 2, 3)},
      {"FrameMonitorRequest 10", bytes({1, 10}), DecodeError::unexpected_variant("FrameMonitorRequest", 0, 9, 10)},
      {"BoostProfileSource 2", bytes({1, 6, 1, 1, "g", 1, "p", 2}),
       DecodeError::unexpected_variant("BoostProfileSource", 0, 1, 2)},
      {"ProcessFilter 2", bytes({1, 0, 1, "i", 0, 0, 0, 0, 2}),
       DecodeError::unexpected_variant("ProcessFilter", 0, 1, 2)},
      {"VpnRequest 7", bytes({2, 7}), DecodeError::unexpected_variant("VpnRequest", 0, 6, 7)},
      {"private key tag 2", create_interface_with(bytes({2})),
       DecodeError::unexpected_variant("Option<WireGuardKey>", 0, 1, 2)},
      {"private key with 31 bytes left", cat({bytes({2, 1, 1}), Bytes(31, 7)}), DecodeError::unexpected_end(1)},
      {"IpAddr tag 2", create_interface_with(bytes({0, 1, 2})), DecodeError::unexpected_variant("IpAddr", 0, 1, 2)},
      {"IPv4 prefix 33", create_interface_with(bytes({0, 1, 0, 10, 0, 0, 2, 33})),
       DecodeError::other_string("prefix length 33 exceeds the address family maximum of 32")},
      {"IPv6 prefix 129", create_interface_with(cat({bytes({0, 1, 1}), Bytes(16, 0), bytes({129})})),
       DecodeError::other_string("prefix length 129 exceeds the address family maximum of 128")},
      {"SocketAddr tag 2", create_interface_with(cat({bytes({0, 0, 0, 1}), Bytes(32, 1), bytes({0, 2})})),
       DecodeError::unexpected_variant("SocketAddr", 0, 1, 2)},
      {"handshake seconds past the system clock",
       create_interface_with(cat({bytes({0, 0, 0, 1}), Bytes(32, 1), bytes({0, 0, 1, 2, 3, 4, 0, 1, 253}),
                                  Bytes(8, 0xFF), bytes({252, 0x00, 0xCA, 0x9A, 0x3B})})),
       DecodeError::invalid_duration()},
      {"handshake past the largest system time",
       create_interface_with(cat({bytes({0, 0, 0, 1}), Bytes(32, 1), bytes({0, 0, 1, 2, 3, 4, 0, 1, 253}),
                                  bytes({0, 0, 0, 0, 0, 0, 0, 1}), bytes({0})})),
       DecodeError::invalid_system_time()},
      {"SplitTunnelMode 2", split_tunnel_update(bytes({1, 2})),
       DecodeError::unexpected_variant("SplitTunnelMode", 0, 1, 2)},
      {"SplitTunnelDnsMode 2", split_tunnel_update(bytes({1, 0, 2})),
       DecodeError::unexpected_variant("SplitTunnelDnsMode", 0, 1, 2)},
      {"RouteType 3", split_tunnel_update(bytes({1, 0, 0, 0, 1, 3})),
       DecodeError::unexpected_variant("RouteType", 0, 2, 3)},
      {"app active byte 2", split_tunnel_update(bytes({1, 0, 0, 1, 0, 0, 2})), DecodeError::invalid_boolean(2)},
      {"app path not UTF-8", split_tunnel_update(bytes({1, 0, 0, 1, 0, 2, 0xFF, 0xFE})), DecodeError::utf8(0)},
      {"ContextMenuAction 7", bytes({16, 1, 2, 7}), DecodeError::unexpected_variant("ContextMenuAction", 0, 6, 7)},
      {"ContextMenuScope 2", bytes({16, 1, 2, 4, 2}), DecodeError::unexpected_variant("ContextMenuScope", 0, 1, 2)},
      {"ContextMenuPreset 22", bytes({16, 1, 2, 5, 22, 1}),
       DecodeError::unexpected_variant("ContextMenuPreset", 0, 21, 22)},
      {"ContextMenuEntryKind 2", bytes({16, 1, 2, 0, 0, 0, 0, 0, 2}),
       DecodeError::unexpected_variant("ContextMenuEntryKind", 0, 1, 2)},
      {"icon option tag 2", bytes({16, 1, 2, 0, 0, 0, 0, 2}),
       DecodeError::unexpected_variant("Option<String>", 0, 1, 2)},
      {"34 nested submenus", nested_submenus(34), DecodeError::other("context-menu entry is nested too deeply")},
  };
}

TEST(ClientMessageDecoding, RefusesMalformedInputWithTheSpecifiedError) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto got = decode_client_message(c.wire);
    ASSERT_FALSE(got.has_value()) << debug_text(*got);
    EXPECT_EQ(got.error(), c.want) << got.error().debug_text() << " want " << c.want.debug_text();
  }
}

TEST(ClientMessageDecoding, ErrorTextsNameTheTypeRangeAndValue) {
  auto got = decode_client_message(bytes({17}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "unexpected variant of ClientMessage: found 17, allowed 0 to 16");
  got = decode_client_message(bytes({7, 0}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "client message contains trailing bytes");
}

TEST(ClientMessageDecoding, ThirtyThreeNestedSubmenusDecode) {
  auto got = decode_client_message(nested_submenus(33));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // The nesting counter is back at zero after a refused decode as after a successful one.
  ASSERT_FALSE(decode_client_message(nested_submenus(34)).has_value());
  EXPECT_TRUE(decode_client_message(nested_submenus(33)).has_value());
}

TEST(ClientMessageDecoding, ForgedCountsDoNotAllocateLargeBlocks) {
  const Bytes forged[] = {
      bytes({12, 251, 0xAA, 0xAA}),                         // 43,690 texts, no bytes
      bytes({9, 0, 0, 0, 0, 252, 0x40, 0x0D, 0x03, 0x00}),  // 200,000 anchors
      bytes({1, 6, 251, 0x10, 0x27}),                       // 10,000 boost entries
      bytes({2, 1, 0, 252, 0x00, 0x80, 0x00, 0x00}),        // 32,768 networks
      bytes({0, 1, 252, 0x00, 0x40, 0x00, 0x00}),           // 16,384 debloat items
  };
  for (const auto& wire : forged) {
    g_largest = 0;
    g_track = true;
    auto got = decode_client_message(wire);
    g_track = false;
    ASSERT_FALSE(got.has_value());
    EXPECT_LT(g_largest.load(), 4096u) << got.error().debug_text();
  }
}

// The desktop's budget is 256 MiB, so a count it cannot honour must be refused before anything is
// reserved for it.
TEST(ServerMessageDecoding, ForgedCountsDoNotAllocateLargeBlocks) {
  const Bytes count_2_40 = bytes({253, 0, 0, 0, 0, 0, 1, 0, 0});
  Bytes before_gpus = bytes({0, 0});
  for (const Bytes& record : {codec::encode_to_vec(system::Motherboard{}), codec::encode_to_vec(system::Cpu{})})
    before_gpus = cat({before_gpus, record});
  const Bytes forged[] = {
      cat({before_gpus, count_2_40}),                                 // gpus of a system snapshot
      cat({bytes({21}), count_2_40}),                                 // process snapshot entries
      cat({bytes({1}), count_2_40}),                                  // recordings
      cat({bytes({17, 0}), count_2_40}),                              // CPU labels
      cat({bytes({14, 13, 0, 0, 0, 0, 1}), count_2_40}),              // split-tunnel interpolation values
      cat({bytes({10, 0, 0}), Bytes(8, 0), bytes({1}), count_2_40}),  // debloat results of an aborted run
  };
  for (const auto& wire : forged) {
    g_largest = 0;
    g_track = true;
    auto got = decode_server_message(wire);
    g_track = false;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), DecodeError::limit_exceeded()) << got.error().debug_text();
    EXPECT_LT(g_largest.load(), 4096u) << got.error().debug_text();
  }
}

}  // namespace
}  // namespace vexa::ipc
