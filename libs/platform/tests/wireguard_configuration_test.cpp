// The WireGuard library's configuration buffer: byte-exact layout, and the buffers it refuses.

#include <gtest/gtest.h>

#include "libs/platform/wireguard_library.h"

namespace vexa::platform {
namespace {

using namespace wireguard;

// The low `n` bytes of `v`, lowest first; `n` may be at most 8, since a shift by 64 or more is
// undefined.
std::vector<std::uint8_t> le(std::uint64_t v, int n) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// One interface with one peer and one allowed network, the smallest configuration that uses all
// three record kinds. The keys are assigned before fill() because there must be a value to write
// into. The fill bytes differ, so swapped keys would show up.
Configuration one_peer() {
  Configuration c;
  c.private_key = Key{};
  c.private_key->fill(0x11);
  c.listen_port = 51820;
  c.replace_peers = true;
  Peer p;
  p.public_key = Key{};
  p.public_key->fill(0x22);
  p.endpoint = Endpoint{kFamilyIpv4, {203, 0, 113, 10}, 51820};
  p.replace_allowed_ips = true;
  p.last_handshake = 133'000'000'000'000'000;
  p.allowed_ips = {AllowedIp{kFamilyIpv4, {10, 8, 0, 0}, 24}};
  c.peers = {p};
  return c;
}

TEST(WireGuardConfiguration, LayoutIsByteExact) {
  // Built by hand, independent of the encoder. Fields that are not set still take their place as
  // zeros, which keeps the offsets of the later ones fixed.
  std::vector<std::uint8_t> want;
  auto add = [&](std::vector<std::uint8_t> b) { want.insert(want.end(), b.begin(), b.end()); };
  add(le(2 | 4 | 8, 4));  // private key, listen port, replace peers
  add(le(51820, 2));
  add(le(0, 2));
  add(std::vector<std::uint8_t>(32, 0x11));
  add(std::vector<std::uint8_t>(32, 0));
  add(le(1, 4));
  add(le(1 | 8 | 16, 4));  // public key, endpoint, replace allowed IPs
  add(le(0, 4));
  add(std::vector<std::uint8_t>(32, 0x22));
  add(std::vector<std::uint8_t>(32, 0));
  add(le(0, 2));      // keep-alive
  add(le(2, 2));      // IPv4
  add(le(51820, 2));  // port
  add(le(0, 2));
  add({203, 0, 113, 10});
  add(std::vector<std::uint8_t>(12, 0));
  add(le(0, 8));
  add(le(0, 8));
  add(le(133'000'000'000'000'000, 8));
  add(le(1, 4));
  add(le(0, 4));
  add(le(2, 2));
  add({24, 0, 10, 8, 0, 0});
  add(std::vector<std::uint8_t>(12, 0));
  // Guards the expectation itself: a field forgotten above stops the test here, before the encoder
  // is blamed.
  ASSERT_EQ(want.size(), kInterfaceBytes + kPeerBytes + kAllowedIpBytes);

  const auto bytes = encode_wireguard_configuration(one_peer());
  EXPECT_EQ(bytes, want);
  EXPECT_EQ(decode_wireguard_configuration(bytes), one_peer());
}

// Each buffer differs from a valid one in a single point, so a refusal can only come from that
// point. Length is checked both ways: one byte too many fails like one too few.
TEST(WireGuardConfiguration, RefusesBuffersThatDoNotHold) {
  const auto good = encode_wireguard_configuration(one_peer());
  auto trailing = good;
  trailing.push_back(0);
  auto short_by_one = good;
  short_by_one.pop_back();
  auto wide_prefix = good;
  // The prefix length follows the two-byte family of the allowed network; 33 exceeds the 32 bits
  // of an IPv4 address.
  wide_prefix[kInterfaceBytes + kPeerBytes + 2] = 33;
  auto bad_family = good;
  // Skips the peer's flags, the four bytes after them, two 32-byte fields and the keep-alive to
  // reach the endpoint's family.
  bad_family[kInterfaceBytes + 4 + 4 + 64 + 2] = 9;
  auto huge_count = good;
  // The peer count is the interface's last four bytes; its low byte turns 1 into 255 peers, far
  // more than the buffer holds.
  huge_count[kInterfaceBytes - 4] = 0xFF;
  for (const auto& bytes : {trailing, short_by_one, wide_prefix, bad_family, huge_count})
    EXPECT_EQ(decode_wireguard_configuration(bytes).error().code, win::kInvalidData);
}

}  // namespace
}  // namespace vexa::platform
