#include "libs/platform/wireguard_library.h"

#include <cstring>

namespace vexa::platform {
namespace {

using namespace wireguard;

constexpr std::uint32_t kIfPublicKey = 1, kIfPrivateKey = 2, kIfListenPort = 4, kIfReplacePeers = 8;
constexpr std::uint32_t kPeerPublicKey = 1, kPeerPresharedKey = 2, kPeerKeepalive = 4, kPeerEndpoint = 8,
                        kPeerReplaceAllowedIps = 16;

class Writer {
 public:
  template <typename T>
  void put(T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // little-endian on every target we build
    out_.insert(out_.end(), raw, raw + sizeof(T));
  }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  template <typename T>
  bool get(T& value) {
    if (in_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, in_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  template <std::size_t N>
  bool bytes(std::array<std::uint8_t, N>& out) {
    if (in_.size() - at_ < N) return false;
    std::memcpy(out.data(), in_.data() + at_, N);
    at_ += N;
    return true;
  }
  bool skip(std::size_t n) {
    if (in_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  [[nodiscard]] bool done() const { return at_ == in_.size(); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
};

bool valid_prefix(std::uint16_t family, std::uint8_t prefix) {
  return (family == kFamilyIpv4 && prefix <= 32) || (family == kFamilyIpv6 && prefix <= 128);
}

}  // namespace

std::vector<std::uint8_t> encode_wireguard_configuration(const Configuration& config) {
  Writer w;
  std::uint32_t flags = 0;
  if (config.public_key) flags |= kIfPublicKey;
  if (config.private_key) flags |= kIfPrivateKey;
  if (config.listen_port) flags |= kIfListenPort;
  if (config.replace_peers) flags |= kIfReplacePeers;
  w.put(flags);
  w.put<std::uint16_t>(config.listen_port.value_or(0));
  w.put<std::uint16_t>(0);
  w.bytes(config.private_key.value_or(Key{}));
  w.bytes(config.public_key.value_or(Key{}));
  w.put(static_cast<std::uint32_t>(config.peers.size()));
  for (const auto& peer : config.peers) {
    std::uint32_t pf = 0;
    if (peer.public_key) pf |= kPeerPublicKey;
    if (peer.preshared_key) pf |= kPeerPresharedKey;
    if (peer.persistent_keepalive) pf |= kPeerKeepalive;
    if (peer.endpoint) pf |= kPeerEndpoint;
    if (peer.replace_allowed_ips) pf |= kPeerReplaceAllowedIps;
    w.put(pf);
    w.put<std::uint32_t>(0);
    w.bytes(peer.public_key.value_or(Key{}));
    w.bytes(peer.preshared_key.value_or(Key{}));
    w.put<std::uint16_t>(peer.persistent_keepalive.value_or(0));
    const Endpoint endpoint = peer.endpoint.value_or(Endpoint{});
    w.put(endpoint.family);
    w.put(endpoint.port);
    w.put<std::uint16_t>(0);
    w.bytes(endpoint.address);
    w.put(peer.tx_bytes);
    w.put(peer.rx_bytes);
    w.put(peer.last_handshake);
    w.put(static_cast<std::uint32_t>(peer.allowed_ips.size()));
    w.put<std::uint32_t>(0);
    for (const auto& ip : peer.allowed_ips) {
      w.put(ip.family);
      w.put(ip.prefix_length);
      w.put<std::uint8_t>(0);
      w.bytes(ip.address);
    }
  }
  return w.take();
}

WinResult<Configuration> decode_wireguard_configuration(std::span<const std::uint8_t> bytes) {
  const auto bad = std::unexpected(WinError{win::kInvalidData});
  Reader r(bytes);
  Configuration config;
  std::uint32_t flags = 0, peer_count = 0;
  std::uint16_t port = 0;
  Key private_key{}, public_key{};
  if (!r.get(flags) || !r.get(port) || !r.skip(2) || !r.bytes(private_key) || !r.bytes(public_key) ||
      !r.get(peer_count))
    return bad;
  if (flags & kIfPrivateKey) config.private_key = private_key;
  if (flags & kIfPublicKey) config.public_key = public_key;
  if (flags & kIfListenPort) config.listen_port = port;
  config.replace_peers = (flags & kIfReplacePeers) != 0;
  if (peer_count > bytes.size() / kPeerBytes) return bad;
  for (std::uint32_t i = 0; i < peer_count; ++i) {
    Peer peer;
    std::uint32_t pf = 0, ip_count = 0;
    Key pk{}, psk{};
    std::uint16_t keepalive = 0;
    Endpoint endpoint;
    if (!r.get(pf) || !r.skip(4) || !r.bytes(pk) || !r.bytes(psk) || !r.get(keepalive) || !r.get(endpoint.family) ||
        !r.get(endpoint.port) || !r.skip(2) || !r.bytes(endpoint.address) || !r.get(peer.tx_bytes) ||
        !r.get(peer.rx_bytes) || !r.get(peer.last_handshake) || !r.get(ip_count) || !r.skip(4))
      return bad;
    if (pf & kPeerPublicKey) peer.public_key = pk;
    if (pf & kPeerPresharedKey) peer.preshared_key = psk;
    if (pf & kPeerKeepalive) peer.persistent_keepalive = keepalive;
    if (pf & kPeerEndpoint) {
      if (endpoint.family != kFamilyIpv4 && endpoint.family != kFamilyIpv6) return bad;
      peer.endpoint = endpoint;
    }
    peer.replace_allowed_ips = (pf & kPeerReplaceAllowedIps) != 0;
    if (ip_count > bytes.size() / kAllowedIpBytes) return bad;
    for (std::uint32_t k = 0; k < ip_count; ++k) {
      AllowedIp ip;
      if (!r.get(ip.family) || !r.get(ip.prefix_length) || !r.skip(1) || !r.bytes(ip.address)) return bad;
      if (!valid_prefix(ip.family, ip.prefix_length)) return bad;
      peer.allowed_ips.push_back(ip);
    }
    config.peers.push_back(std::move(peer));
  }
  if (!r.done()) return bad;
  return config;
}

}  // namespace vexa::platform
