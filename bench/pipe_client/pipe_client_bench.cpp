// What the desktop program does with one full system update from the service (about 100 KB on the
// wire), next to the decode alone in the same run: decipher the frame, decode the message, merge
// it into the system cache and write the JSON the main window receives. The whole path should
// stay within 4× the decode.

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/system_snapshot.h"
#include "common/ipc/server_message.h"
#include "libs/crypto/session_cipher.h"
#include "libs/system/telemetry.h"
#include "src/contract/system_record.h"

namespace vexa::app::bench {
namespace {

// The service's sending end and the desktop's receiving end of one direction: the same key and
// counter, so that the keystreams advance together.
crypto::DirectionCipher cipher() {
  std::array<std::uint8_t, crypto::kSessionKeySize> key{};
  std::array<std::uint8_t, crypto::kSessionIvSize> iv{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13);
  return crypto::DirectionCipher::from_key_and_iv(key, iv).value();
}

std::vector<std::uint8_t> encoded_update() {
  return ipc::encode_server_message_to_vec(vexa::bench::full_snapshot()).value();
}

void BM_PipeClient_DecodeOnly(benchmark::State& state) {
  const auto bytes = encoded_update();
  for (auto _ : state) {
    auto message = ipc::decode_server_message(bytes);
    if (!message) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(message);
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_PipeClient_DecodeOnly);

void BM_PipeClient_SystemUpdate(benchmark::State& state) {
  const auto plain = encoded_update();
  auto service_send = cipher();
  auto desktop_receive = cipher();
  system::SystemMergeCache cache;
  std::vector<std::uint8_t> frame;
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame = plain;
    service_send.apply(frame);
    state.ResumeTiming();
    desktop_receive.apply(frame);
    auto message = ipc::decode_server_message(frame);
    if (!message || !std::holds_alternative<ipc::server::SystemUpdate>(*message)) {
      state.SkipWithError("decode failed");
      break;
    }
    const auto merged =
        system::merge_system_state(cache, std::move(std::get<ipc::server::SystemUpdate>(*message).system));
    const auto json = contract::system_json(merged);
    json_bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["encoded_bytes"] = static_cast<double>(plain.size());
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
}
BENCHMARK(BM_PipeClient_SystemUpdate);

}  // namespace
}  // namespace vexa::app::bench
