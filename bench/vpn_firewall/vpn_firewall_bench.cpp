// BM_VpnFirewall_RemoveFirewallSublayers: remove_firewall_sublayers over 5,000 filters of the main
// sublayer spread on the four ALE layers; BM_VpnFirewall_DeleteByIdOneTransaction deletes the same
// ids one by one in one transaction. The goal: the first within 2x of the second.
// BM_WfpCheck_Evaluate decides one flow over 10,000 filters; BM_WfpCheck_LinearPass matches each
// filter once without deciding. The goal: the first within 2x of the second.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "libs/platform/host/host_filtering_engine.h"
#include "libs/platform/host/machine.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/filtering.h"

namespace {

namespace fw = vexa::service::vpn_service::firewall;
namespace host = vexa::platform::host;
using vexa::platform::FilterAction;

constexpr int kFilters = 5000;

fw::FilterIds install(const fw::EngineHandle& engine) {
  fw::FilterIds ids;
  auto r = fw::run_wfp_transaction(engine, [&](fw::FilterTransaction& tx) -> fw::WfpResult<void> {
    if (auto s = tx.add_sublayer(fw::kMainSublayerKey, fw::kMainSublayerName, fw::kSublayerWeight); !s) return s;
    for (int i = 0; i < kFilters / 4; ++i) {
      auto a = tx.add_ipv4_address_filters(FilterAction::Block, 1, fw::kMainSublayerKey, std::nullopt, {}, 0);
      auto b = tx.add_ipv6_address_filters(FilterAction::Block, 1, fw::kMainSublayerKey, std::nullopt, {}, 0);
      if (!a || !b) return std::unexpected(1u);
      ids.insert(ids.end(), a->begin(), a->end());
      ids.insert(ids.end(), b->begin(), b->end());
    }
    return {};
  });
  if (!r) std::abort();
  return ids;
}

// A fresh host root for one benchmark, removed afterwards.
struct Fixture {
  std::filesystem::path root;
  std::optional<fw::EngineHandle> engine;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-bench-wfp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    if (!host::prepare_host_root(root)) std::abort();
    engine.emplace(*fw::open_wfp_engine(host::make_host_filtering_engine(root)));
  }
  ~Fixture() {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_VpnFirewall_RemoveFirewallSublayers(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    install(*f.engine);
    state.ResumeTiming();
    if (!fw::deactivate_layers(*f.engine)) std::abort();
  }
}
BENCHMARK(BM_VpnFirewall_RemoveFirewallSublayers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VpnFirewall_DeleteByIdOneTransaction(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    const auto ids = install(*f.engine);
    state.ResumeTiming();
    auto r = fw::run_wfp_transaction(*f.engine, [&](fw::FilterTransaction& tx) -> fw::WfpResult<void> {
      for (auto id : ids)
        if (auto d = tx.delete_filter(id); !d) return d;
      return tx.delete_sublayer(fw::kMainSublayerKey);
    });
    if (!r) std::abort();
  }
}
BENCHMARK(BM_VpnFirewall_DeleteByIdOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<vexa::platform::Filter> check_filters() {
  using namespace vexa::platform;
  std::vector<Filter> filters;
  for (int i = 0; i < 10000; ++i) {
    Filter f;
    f.id = static_cast<std::uint64_t>(i + 1);
    f.sublayer = i % 2 == 0 ? fw::kMainSublayerKey : fw::kDnsSublayerKey;
    f.layer = static_cast<Layer>(1 + i % 4);
    f.weight = static_cast<std::uint8_t>(i % 10);
    f.action = i % 3 == 0 ? FilterAction::Block : FilterAction::Permit;
    const bool v6 = is_ipv6_layer(f.layer);
    if (v6)
      f.conditions.push_back({ConditionField::IpRemoteAddress, MatchType::Equal, V6AddrMask{{0xFE, 0x80}, 10}});
    else
      f.conditions.push_back({ConditionField::IpRemoteAddress, MatchType::Equal,
                              V4AddrMask{0x0A000000u + static_cast<std::uint32_t>(i), 0xFF000000u}});
    f.conditions.push_back({ConditionField::IpRemotePort, MatchType::Equal, static_cast<std::uint16_t>(i % 100)});
    filters.push_back(std::move(f));
  }
  return filters;
}

host::Flow check_flow() {
  host::Flow flow;
  flow.remote_address = vexa::platform::Ipv4Address{10, 1, 2, 3};
  flow.remote_port = 40;
  flow.local_interface = 7;
  return flow;
}

void BM_WfpCheck_Evaluate(benchmark::State& state) {
  const auto filters = check_filters();
  const std::vector<vexa::platform::Sublayer> sublayers{{fw::kMainSublayerKey, "main", "", 0, 0xFFFF},
                                                        {fw::kDnsSublayerKey, "dns", "", 0, 0xFFFF}};
  const auto flow = check_flow();
  for (auto _ : state) benchmark::DoNotOptimize(host::evaluate_flow(filters, sublayers, flow));
}
BENCHMARK(BM_WfpCheck_Evaluate)->Unit(benchmark::kMicrosecond);

void BM_WfpCheck_LinearPass(benchmark::State& state) {
  const auto filters = check_filters();
  const auto flow = check_flow();
  for (auto _ : state) {
    std::size_t matches = 0;
    for (const auto& f : filters) matches += host::filter_matches(f, flow) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(BM_WfpCheck_LinearPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
