// Throughput of the session cipher on frame payloads of typical sizes: a small message (64 B),
// a page-sized one (4 KiB) and a frame near the transport's 1 MiB limit; plus the per-connection
// cost of the key exchange and derivation.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"

namespace {

using vexa::crypto::derive_session_cipher;
using vexa::crypto::Role;
using vexa::crypto::X25519KeyPair;

vexa::crypto::SessionCipher make_session() {
  auto server = X25519KeyPair::generate();
  auto client = X25519KeyPair::generate();
  if (!server || !client) std::abort();
  auto secret = server->shared_secret(client->public_key());
  if (!secret) std::abort();
  auto session = derive_session_cipher(*secret, Role::Server);
  if (!session) std::abort();
  return std::move(*session);
}

void BM_SessionCipher_Apply(benchmark::State& state) {
  auto session = make_session();
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    session.send.apply(payload);
    benchmark::DoNotOptimize(payload.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SessionCipher_Apply)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

// One end's work per connection: fresh key pair, agreement, extract and both directions.
void BM_SessionCipher_Negotiate(benchmark::State& state) {
  auto peer = X25519KeyPair::generate();
  if (!peer) std::abort();
  for (auto _ : state) {
    auto own = X25519KeyPair::generate();
    auto secret = own->shared_secret(peer->public_key());
    auto session = derive_session_cipher(*secret, Role::Client);
    benchmark::DoNotOptimize(session);
  }
}
BENCHMARK(BM_SessionCipher_Negotiate);

}  // namespace
