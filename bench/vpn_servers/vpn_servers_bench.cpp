// The server list as the program receives and hands it on, against parsing its JSON form: a list
// of 2,000 entries of 5 groups (two nodes each), then
//   BM_ServerList_DecodeAndWrite   its binary form decoded and the front-end's JSON written
//   BM_ServerList_JsonParse        that JSON text parsed into a document by nlohmann
// The goal: decoding and writing within 2x of the parse in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/vpn_servers/server_list_fixture.h"
#include "libs/json/value.h"
#include "src/vpn/server_list.h"

namespace {

using namespace vexa;

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::string json_text;

  Fixture() {
    const auto entries = app::vpn::bench::make_server_list(2000, 5);
    bytes = app::vpn::encode_server_list(entries);
    json_text = app::vpn::serialize_server_entries(entries);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ServerList_DecodeAndWrite(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto decoded = app::vpn::decode_server_list(f.bytes);
    if (!decoded) state.SkipWithError("the list did not decode");
    std::string text = app::vpn::serialize_server_entries(*decoded);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_ServerList_DecodeAndWrite)->Unit(benchmark::kMillisecond);

void BM_ServerList_JsonParse(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto parsed = json::Value::parse(f.json_text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.json_text.size()));
}
BENCHMARK(BM_ServerList_JsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
