// Opening the account API's sealed envelope (tag check, then zstd decompression in 8192-byte
// steps under the 8 MiB cap) next to the bare work it cannot avoid: one HMAC-SHA-256 of the same
// bytes plus one zstd decompression of the same frame into a buffer sized in advance. Goal: the
// envelope within 1.2 times the bare pair, compared in the same run, for a 4 MiB payload.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <random>
#include <string>

#include <zstd.h>

#include "src/auth/account_api/envelope.h"

namespace {

using namespace vexa::app::auth;

constexpr std::size_t kPayloadBytes = 4 * 1024 * 1024;

struct Sealed {
  AccountApiMessageKey key{};
  std::string payload;
  std::string body;
};

// A record-like payload: repeated structure with varying numbers, so zstd works for its ratio.
Sealed make_sealed() {
  Sealed s;
  for (std::size_t i = 0; i < s.key.size(); ++i) s.key[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  std::mt19937 random(7);
  s.payload.reserve(kPayloadBytes);
  while (s.payload.size() < kPayloadBytes) {
    s.payload += "node-";
    s.payload += std::to_string(random() % 100000);
    s.payload.push_back(static_cast<char>(random() & 0xFF));
  }
  s.payload.resize(kPayloadBytes);
  auto body = encode_api_request(s.payload, s.key);
  if (!body) std::abort();
  s.body = std::move(*body);
  return s;
}

const Sealed& sealed() {
  static const Sealed s = make_sealed();
  return s;
}

void BM_Envelope_Decode4MiB(benchmark::State& state) {
  const auto& s = sealed();
  for (auto _ : state) {
    auto payload = decode_api_response(s.body, s.key);
    if (!payload || payload->size() != kPayloadBytes) std::abort();
    benchmark::DoNotOptimize(payload->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_Envelope_Decode4MiB)->Unit(benchmark::kMillisecond);

void BM_Envelope_BareHmacAndDecompress4MiB(benchmark::State& state) {
  const auto& s = sealed();
  const std::string_view frame = std::string_view(s.body).substr(0, s.body.size() - kEnvelopeTagBytes);
  for (auto _ : state) {
    unsigned char tag[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), s.key.data(), static_cast<int>(s.key.size()),
         reinterpret_cast<const unsigned char*>(frame.data()), frame.size(), tag, &length);
    benchmark::DoNotOptimize(tag);
    std::string out(kPayloadBytes, '\0');
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != kPayloadBytes) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadBytes));
}
BENCHMARK(BM_Envelope_BareHmacAndDecompress4MiB)->Unit(benchmark::kMillisecond);

}  // namespace
