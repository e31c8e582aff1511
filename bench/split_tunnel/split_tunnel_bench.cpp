// BM_SplitTunnel_ChangedNetworks: the networks whose routing changed between two coverages of 2,000
// networks each (half of them shared); BM_SplitTunnel_ChangedNetworksFromConfigs the same from the
// configurations' route texts (validation included). BM_SplitTunnel_SortRangesOnce sorts the same
// 4,000 address ranges once. The goal: the first within 3x of the second.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "service/vexa-service/src/vpn_service/platform/windows/split_tunnel/split_tunnel.h"

namespace {

namespace st = vexa::service::vpn_service::split_tunnel;
namespace ipc = vexa::ipc;

constexpr int kNetworks = 2000;

struct Configs {
  ipc::SplitTunnelConfig before;
  ipc::SplitTunnelConfig after;
  std::vector<st::IpNetwork> before_networks;
  std::vector<st::IpNetwork> after_networks;
  std::vector<st::IpNetwork> all;
};

Configs make_configs() {
  std::mt19937 random(42);
  auto network = [&] {
    const auto prefix = static_cast<unsigned>(16 + random() % 13);
    const std::uint32_t address = (0x0B000000u | (random() & 0x00FFFFFFu)) & (0xFFFFFFFFu << (32 - prefix));
    return fmt::format("{}.{}.{}.{}/{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF,
                       prefix);
  };
  Configs c;
  for (int i = 0; i < kNetworks; ++i) {
    const auto shared = network();
    c.before.routes.push_back({ipc::RouteType::Network, i % 2 == 0 ? shared : network(), true, false});
    c.after.routes.push_back({ipc::RouteType::Network, i % 2 == 0 ? shared : network(), true, false});
  }
  for (const auto& r : c.before.routes)
    if (auto n = st::parse_static_route(r)) c.before_networks.push_back(*n);
  for (const auto& r : c.after.routes)
    if (auto n = st::parse_static_route(r)) c.after_networks.push_back(*n);
  c.all = c.before_networks;
  c.all.insert(c.all.end(), c.after_networks.begin(), c.after_networks.end());
  return c;
}

void BM_SplitTunnel_ChangedNetworks(benchmark::State& state) {
  const auto c = make_configs();
  for (auto _ : state) {
    auto changed = st::changed_ipv4_networks(c.before_networks, c.after_networks);
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_SplitTunnel_ChangedNetworks)->Unit(benchmark::kMicrosecond);

void BM_SplitTunnel_ChangedNetworksFromConfigs(benchmark::State& state) {
  const auto c = make_configs();
  for (auto _ : state) {
    auto changed = st::changed_networks(&c.before, c.after, {}, {});
    benchmark::DoNotOptimize(changed);
  }
}
BENCHMARK(BM_SplitTunnel_ChangedNetworksFromConfigs)->Unit(benchmark::kMicrosecond);

void BM_SplitTunnel_SortRangesOnce(benchmark::State& state) {
  const auto c = make_configs();
  std::vector<st::Ipv4Range> ranges;
  for (const auto& n : c.all) ranges.push_back(st::ipv4_range(n));
  for (auto _ : state) {
    auto copy = ranges;
    std::ranges::sort(copy, [](const st::Ipv4Range& a, const st::Ipv4Range& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SplitTunnel_SortRangesOnce)->Unit(benchmark::kMicrosecond);

}  // namespace
