#include "libs/crypto/session_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include "libs/crypto/tests/hex.h"

namespace vexa::crypto {
namespace {

using test::fixed;
using test::from_hex;
using test::to_hex;

// The RFC 7748 section 6.1 shared secret, carried through the whole derivation. Expected values
// were computed independently with the OpenSSL command line:
//   salt: printf vexa-ipc-salt-v1 | openssl dgst -sha256
//   PRK:  openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<secret>
//                     -kdfopt hexsalt:<salt> -kdfopt mode:EXTRACT_ONLY HKDF
//   keys: openssl kdf -keylen 32|16 -kdfopt digest:SHA256 -kdfopt hexkey:<PRK>
//                     -kdfopt info:<label> -kdfopt mode:EXPAND_ONLY HKDF
//   keystream: head -c 32 /dev/zero | openssl enc -aes-256-ctr -K <key> -iv <iv>
constexpr std::string_view kSharedSecret = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
constexpr std::string_view kSalt = "d0f040abfce45eb363812c63db28fe6ecb706a48fc7cef5cb07c676d3f9b2425";
constexpr std::string_view kPrk = "a8a9e734bc36471b99c514479de24276c37bf53779e88b10b32d39221a11a78a";
constexpr std::string_view kSsKey = "9a3151b4d906fefa48de1fddebceb53e9c9269126522c756255aebde06aa0360";
constexpr std::string_view kSsIv = "0b4ee8549398ef3ff3d26cf9d9addc33";
constexpr std::string_view kSrKey = "e7d631b84be3000f636c0a95ed2eeba80f14ba39f6da8b472df5bfe7bfa1323d";
constexpr std::string_view kSrIv = "52a5c63187ec23d1a1a6da0cded6810a";
constexpr std::string_view kSsKeystream32 = "39321d184cca3d1f71c2afa8c924fda31769cfc139bd2784b83d77f54b7351f3";
constexpr std::string_view kSrKeystream32 = "fc4968b013f007f909c6bf48d6e00777c3c702082a8ea067ba89d65b806413a2";

SharedSecret fixture_secret() {
  const auto bytes = from_hex(kSharedSecret);
  return SharedSecret(fixed<32>(bytes));
}

DirectionCipher cipher_from_hex(std::string_view key_hex, std::string_view iv_hex) {
  const auto key = from_hex(key_hex);
  const auto iv = from_hex(iv_hex);
  auto cipher = DirectionCipher::from_key_and_iv(fixed<32>(key), fixed<16>(iv));
  if (!cipher) throw std::runtime_error(cipher.error().text);
  return std::move(*cipher);
}

std::vector<std::uint8_t> keystream(DirectionCipher& cipher, std::size_t n) {
  std::vector<std::uint8_t> bytes(n, 0);
  cipher.apply(bytes);
  return bytes;
}

std::vector<std::uint8_t> sample_payload(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x41});
  return bytes;
}

// Reference counter mode built only from single-block AES (ECB) and a byte-wise 128-bit
// big-endian increment, so the test does not trust OpenSSL's CTR counter handling.
std::vector<std::uint8_t> reference_keystream(std::span<const std::uint8_t> key, std::array<std::uint8_t, 16> counter,
                                              std::size_t blocks) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx, EVP_aes_256_ecb(), key.data(), nullptr, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<std::uint8_t> out(blocks * 16);
  for (std::size_t i = 0; i < blocks; ++i) {
    int written = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data() + i * 16, &written, counter.data(), 16), 1);
    for (int b = 15; b >= 0 && ++counter[static_cast<std::size_t>(b)] == 0; --b) {}
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(SessionCipherSalt, IsSha256OfTheDocumentedText) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(kHkdfSaltSource.data(), kHkdfSaltSource.size(), digest.data(), &size, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(kHkdfSaltSource, "vexa-ipc-salt-v1");
  EXPECT_EQ(to_hex(digest), to_hex(kHkdfSalt));
  EXPECT_EQ(to_hex(kHkdfSalt), kSalt);
}

TEST(SessionCipherHkdf, ExpandMatchesRfc5869TestCase1) {
  const auto prk = from_hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  std::vector<std::uint8_t> okm(42);
  auto done = hkdf_expand(fixed<32>(prk), info, okm);
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(to_hex(okm), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(SessionCipherHkdf, LabelsDeriveTheDocumentedKeysAndIvs) {
  auto prk = hkdf_extract_fixed_salt(fixture_secret());
  ASSERT_TRUE(prk.has_value()) << prk.error().text;
  EXPECT_EQ(to_hex(prk->bytes()), kPrk);

  struct Case {
    std::string_view label;
    std::size_t size;
    std::string_view want;
  };
  const Case cases[] = {
      {kClientToServerLabels.key, 32, kSsKey},
      {kClientToServerLabels.iv, 16, kSsIv},
      {kServerToClientLabels.key, 32, kSrKey},
      {kServerToClientLabels.iv, 16, kSrIv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> out(c.size);
    const std::span<const std::uint8_t> info(reinterpret_cast<const std::uint8_t*>(c.label.data()), c.label.size());
    ASSERT_TRUE(hkdf_expand(prk->bytes(), info, out).has_value());
    EXPECT_EQ(to_hex(out), c.want);
  }
  EXPECT_EQ(kClientToServerLabels.key, "ss-key");
  EXPECT_EQ(kClientToServerLabels.iv, "ss-iv");
  EXPECT_EQ(kServerToClientLabels.key, "sr-key");
  EXPECT_EQ(kServerToClientLabels.iv, "sr-iv");
}

TEST(SessionCipherRoles, EachRoleSendsAndReceivesWithItsLabels) {
  struct Case {
    std::string_view name;
    Role role;
    std::string_view send_keystream;
    std::string_view receive_keystream;
  };
  const Case cases[] = {
      {"server sends sr, receives ss", Role::Server, kSrKeystream32, kSsKeystream32},
      {"client sends ss, receives sr", Role::Client, kSsKeystream32, kSrKeystream32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = derive_session_cipher(fixture_secret(), c.role);
    ASSERT_TRUE(session.has_value()) << session.error().text;
    EXPECT_EQ(to_hex(keystream(session->send, 32)), c.send_keystream);
    EXPECT_EQ(to_hex(keystream(session->receive, 32)), c.receive_keystream);
  }
}

TEST(SessionCipherRoles, BothEndsOfAFreshExchangeUnderstandEachOther) {
  auto server_keys = X25519KeyPair::generate();
  auto client_keys = X25519KeyPair::generate();
  ASSERT_TRUE(server_keys && client_keys);
  auto server_secret = server_keys->shared_secret(client_keys->public_key());
  auto client_secret = client_keys->shared_secret(server_keys->public_key());
  ASSERT_TRUE(server_secret && client_secret);
  auto server = derive_session_cipher(*server_secret, Role::Server);
  auto client = derive_session_cipher(*client_secret, Role::Client);
  ASSERT_TRUE(server && client);

  // Several frames each way, interleaved, of sizes that end inside blocks.
  for (const std::size_t size : {145u, 10u, 0u, 1u, 4096u, 33u}) {
    SCOPED_TRACE(size);
    const auto plain = sample_payload(size);

    auto to_client = plain;
    server->send.apply(to_client);
    if (size >= 16) {
      EXPECT_NE(to_client, plain);
    }
    client->receive.apply(to_client);
    EXPECT_EQ(to_client, plain);

    auto to_server = plain;
    client->send.apply(to_server);
    if (size >= 16) {
      EXPECT_NE(to_server, plain);
    }
    server->receive.apply(to_server);
    EXPECT_EQ(to_server, plain);
  }
}

TEST(SessionCipherRoles, TwoClientsCannotReadEachOther) {
  auto a = derive_session_cipher(fixture_secret(), Role::Client);
  auto b = derive_session_cipher(fixture_secret(), Role::Client);
  ASSERT_TRUE(a && b);
  const auto plain = sample_payload(64);
  auto frame = plain;
  a->send.apply(frame);
  b->receive.apply(frame);
  EXPECT_NE(frame, plain);
}

TEST(SessionCipherKeystream, RunsOnAcrossFrameBoundaries) {
  const std::vector<std::vector<std::size_t>> splits = {
      {10, 22}, {0, 10, 0, 22}, {16, 16}, {1, 15, 16}, {31, 1}, {5, 5, 5, 5, 5, 5, 2},
  };
  auto whole = cipher_from_hex(kSsKey, kSsIv);
  auto one_frame = sample_payload(32);
  whole.apply(one_frame);

  for (const auto& split : splits) {
    SCOPED_TRACE(::testing::PrintToString(split));
    auto cipher = cipher_from_hex(kSsKey, kSsIv);
    auto frames = sample_payload(32);
    std::span<std::uint8_t> rest(frames);
    for (const std::size_t size : split) {
      cipher.apply(rest.first(size));
      rest = rest.subspan(size);
    }
    EXPECT_EQ(to_hex(frames), to_hex(one_frame));
  }
}

TEST(SessionCipherKeystream, MovedCipherContinuesWhereItStopped) {
  auto reference = cipher_from_hex(kSrKey, kSrIv);
  const auto want = keystream(reference, 40);

  auto first = cipher_from_hex(kSrKey, kSrIv);
  auto head = keystream(first, 13);
  DirectionCipher moved = std::move(first);
  auto tail = keystream(moved, 27);
  head.insert(head.end(), tail.begin(), tail.end());
  EXPECT_EQ(to_hex(head), to_hex(want));

  // A moved-from direction has no stream left; using it is a programming error, not garbage.
  std::array<std::uint8_t, 4> frame{};
  EXPECT_DEATH(first.apply(frame), "moved-from DirectionCipher");
}

TEST(SessionCipherKeystream, CounterIsOneBigEndian128BitNumber) {
  struct Case {
    std::string_view name;
    std::string_view iv;
  };
  const Case cases[] = {
      {"wraps from 2^128-1 to 0", "ffffffffffffffffffffffffffffffff"},
      {"carries out of the low 32 bits", "0123456789abcdef01234567fffffffe"},
      {"carries out of the low 64 bits", "0123456789abcdefffffffffffffffff"},
      {"carries into the top byte", "7fffffffffffffffffffffffffffffff"},
      {"derived iv", kSsIv},
  };
  const auto key = from_hex(kSsKey);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto iv = from_hex(c.iv);
    std::array<std::uint8_t, 16> counter{};
    std::copy(iv.begin(), iv.end(), counter.begin());
    auto cipher = cipher_from_hex(kSsKey, c.iv);
    EXPECT_EQ(to_hex(keystream(cipher, 4 * 16)), to_hex(reference_keystream(key, counter, 4)));
  }
}

TEST(SessionCipherKeystream, AllOnesIvGivesAesOfZeroAsSecondBlock) {
  // Independent values: openssl enc -aes-256-ecb -nopad -K <ss-key> over ff..ff and over 00..00.
  auto cipher = cipher_from_hex(kSsKey, "ffffffffffffffffffffffffffffffff");
  const auto stream = keystream(cipher, 32);
  EXPECT_EQ(to_hex(std::span(stream).first(16)), "f734d4130427e7c1e78ebeca3a5e60bf");
  EXPECT_EQ(to_hex(std::span(stream).subspan(16)), "fe1c8082b199e5d003337d32a2cf10a6");
}

}  // namespace
}  // namespace vexa::crypto
