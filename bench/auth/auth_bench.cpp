// The cost of validating an ID token (split, decode, RS256 signature, claims, user record) next
// to one bare RS256 verification of the same token: the checks around the signature should add
// little (goal: within 1.5 times the bare verification, compared in the same run).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <openssl/evp.h>

#include "src/auth/id_token.h"
#include "tests/fakes/identity_provider.h"

namespace {

using namespace vexa;

struct Fixture {
  fakes::JwtSigner signer;
  std::string token;
  app::auth::VerificationKey key;
  app::auth::IdTokenExpectations expect;

  static Fixture make() {
    fakes::JwtSigner signer;
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    json::Value header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "bench-key"}};
    json::Value claims{{"iss", "https://idp.bench.invalid/"},
                       {"sub", "user|42"},
                       {"aud", "bench-client"},
                       {"exp", seconds + 3600},
                       {"iat", seconds},
                       {"nonce", "n"},
                       {"name", "Ada"},
                       {"email", "ada@example.invalid"},
                       {"picture", nullptr},
                       {"vexa_reset_available", true}};
    std::string token = signer.sign(header, claims);
    auto key = app::auth::VerificationKey::from_components(signer.modulus(), signer.exponent());
    if (!key) std::abort();
    return Fixture{std::move(signer), std::move(token), *key,
                   app::auth::IdTokenExpectations{"bench-client", "https://idp.bench.invalid/", "n", now}};
  }
};

Fixture& fixture() {
  static Fixture f = Fixture::make();
  return f;
}

void BM_DecodeIdToken(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto user = app::auth::decode_id_token(f.token, f.key, f.expect);
    if (!user) std::abort();
    benchmark::DoNotOptimize(user->sub.data());
  }
}
BENCHMARK(BM_DecodeIdToken);

void BM_BareDigestVerify(benchmark::State& state) {
  auto& f = fixture();
  const auto last_dot = f.token.rfind('.');
  const std::string signed_text = f.token.substr(0, last_dot);
  const auto signature = app::auth::base64url_decode(std::string_view(f.token).substr(last_dot + 1));
  if (!signature) std::abort();
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, f.key.get());
    const int ok = EVP_DigestVerify(ctx, signature->data(), signature->size(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size());
    EVP_MD_CTX_free(ctx);
    if (ok != 1) std::abort();
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareDigestVerify);

}  // namespace
